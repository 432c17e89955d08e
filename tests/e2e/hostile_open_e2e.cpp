// Hostile pictures opened with the program the way a file manager opens them (a later launch with
// the path), the program started as the desktop starts it: each is refused or shown, the program
// is idle again within seconds with no decoder left running, and a valid picture opens next.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e_support.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kHostile = fs::path(CORVANE_SOURCE_DIR) / "corvane-platform/tests/fixtures/hostile";

// CPU time of the program's own threads, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

class HostileOpenE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        program = std::make_unique<Program>(ProgramOptions{.arguments = {"--minimized"}, .consent = true});
        folder = fs::path(program->dir()) / "downloads";
        fs::create_directories(folder);
        // A start for the tray: the pre-created overlay is the first page.
        ASSERT_TRUE(Program::wait_until([&] { return program->wait_for_page("overlay", 1000); }, 30000));
    }

    // The photo editor's session as its own page has it, once its window is up.
    Json session() {
        if (!program->window_visible("photo-editor") || !program->wait_for_page("photo-editor", 5000)) return nullptr;
        const Json r = program->eval("photo-editor", invoke_script("get_active_photo_editor_session", "{}"));
        return r.contains("ok") ? r["ok"] : Json(nullptr);
    }

    // Idle: no decoder child, and under a tenth of a core over a second.
    bool idle_within(std::chrono::seconds limit) {
        const long hz = ::sysconf(_SC_CLK_TCK);
        return Program::wait_until([&] {
            if (decoder_children(program->pid()) != 0) return false;
            const long before = cpu_ticks(program->pid());
            std::this_thread::sleep_for(1s);
            return decoder_children(program->pid()) == 0 && cpu_ticks(program->pid()) - before < hz / 10;
        }, int(std::chrono::milliseconds(limit).count()));
    }

    std::unique_ptr<Program> program;
    fs::path folder;
};

TEST_F(HostileOpenE2e, EachIsRefusedOrShownAndAValidPictureOpensNext) {
    struct Case {
        const char* fixture;
        const char* name;  // as the user's file is called
    };
    const Case cases[] = {
        {"jpeg-spins-system-loader.jpg", "spins.psd"}, {"jpeg-spins-system-loader.jpg", "spins.heic"},
        {"bmp-offset-1gib.bmp", "offset.raf"},         {"bmp-info-header-2gib.bmp", "header.bmp"},
        {"gif-11585-no-data.gif", "empty.gif"},        {"png-11585-short-idat.png", "short.png"},
        {"webp-anim-11585.webp", "anim.webp"},         {"dng-lossless-no-data.dng", "nodata.dng"},
    };
    for (const Case& c : cases) {
        fs::copy_file(kHostile / c.fixture, folder / c.name);
        ASSERT_EQ(program->launch_again({(folder / c.name).string()}, folder, 5s), std::optional<int>(0)) << c.name;
        // The user is told of the refusal.
        EXPECT_TRUE(Program::wait_until([&] {
            return program->window_visible("toast") &&
                   program->eval("toast", "return document.body.innerText").dump().find("图片无法打开") !=
                       std::string::npos;
        }, 25000)) << c.name << ": no toast";
        EXPECT_TRUE(idle_within(20s)) << c.name << ": still busy";
        EXPECT_FALSE(program->window_visible("photo-editor")) << c.name << " was shown: " << session().dump();
    }
    run_command("convert -size 24x16 xc:green '" + (folder / "valid.png").string() + "'");
    ASSERT_EQ(program->launch_again({(folder / "valid.png").string()}, folder, 5s), std::optional<int>(0));
    ASSERT_TRUE(Program::wait_until([&] {
        const Json s = session();
        return s.is_object() && s["fileName"] == "valid.png";
    }, 20000)) << session().dump();
    EXPECT_EQ(session()["width"], 24);
    screenshot("hostile_open_valid_next");
}

// 64 bytes on which LibRaw faults, opened under a camera-RAW name: the program lives on, a toast
// says why, and the next picture opens.
TEST_F(HostileOpenE2e, ARawFileThatFaultsTheRawReaderLeavesTheProgramRunning) {
    fs::copy_file(kHostile / "raw-libraw-fault-64.dng", folder / "photo.dng");
    ASSERT_EQ(program->launch_again({(folder / "photo.dng").string()}, folder, 5s), std::optional<int>(0));
    std::string toast;
    EXPECT_TRUE(Program::wait_until([&] {
        if (!program->running() || !program->window_visible("toast")) return false;
        toast = program->eval("toast", "return document.body.innerText").dump();
        return toast.find("图片无法打开") != std::string::npos;
    }, 25000)) << "no toast; running: " << program->running();
    EXPECT_NE(toast.find("暂无法解码 DNG"), std::string::npos) << toast;
    // The cause is told whole: the subtitle is not cut at the card's edge, nor the card at the window's
    // (whose fade-in may still move it by a few pixels).
    const Json told = program->eval("toast", R"js(
        const subtitle = document.querySelector(".cv-toast-subtitle"), card = document.querySelector(".cv-toast-card");
        const s = subtitle.getBoundingClientRect(), c = card.getBoundingClientRect();
        return { text: subtitle.textContent, cut: subtitle.scrollWidth > subtitle.clientWidth || subtitle.scrollHeight > subtitle.clientHeight,
                 inside: s.bottom <= c.bottom && c.height <= window.innerHeight, lines: Math.round(s.height / 16) };)js");
    EXPECT_EQ(told["cut"], false) << told.dump();
    EXPECT_EQ(told["inside"], true) << told.dump();
    screenshot("hostile_open_raw_refused");
    EXPECT_TRUE(idle_within(20s));
    ASSERT_TRUE(program->running());
    EXPECT_FALSE(program->window_visible("photo-editor"));
    run_command("convert -size 24x16 xc:green '" + (folder / "after.png").string() + "'");
    ASSERT_EQ(program->launch_again({(folder / "after.png").string()}, folder, 5s), std::optional<int>(0));
    ASSERT_TRUE(Program::wait_until([&] {
        const Json s = session();
        return s.is_object() && s["fileName"] == "after.png";
    }, 20000)) << session().dump();
    EXPECT_TRUE(program->running());
}

// A picture only the system loaders read (ICO) is decoded by their child and shown.
TEST_F(HostileOpenE2e, APictureOnlyTheSystemReadsIsShownThroughItsChild) {
    run_command("convert -size 32x32 xc:blue '" + (folder / "icon.ico").string() + "'");
    ASSERT_EQ(program->launch_again({(folder / "icon.ico").string()}, folder, 5s), std::optional<int>(0));
    ASSERT_TRUE(Program::wait_until([&] {
        const Json s = session();
        return s.is_object() && s["fileName"] == "icon.ico";
    }, 20000)) << session().dump();
    EXPECT_EQ(session()["formatLabel"], "ICO");
    EXPECT_TRUE(idle_within(20s));
}

}  // namespace
}  // namespace corvane::e2e
