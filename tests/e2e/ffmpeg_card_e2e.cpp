// The FFmpeg card of the settings tab in the real program: detecting /usr/bin/ffmpeg, enabling it,
// stopping it, installing a copy as the plug-in with its digest, and a plug-in that no longer
// matches its manifest.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// JSON quotes and escapes the text, and a JSON string is also a JavaScript string literal, so
// labels and values can be spliced into a script as they are.
std::string js(const std::string& text) { return Json(text).dump(); }

// The script answers false for a button that is missing or disabled, so a caller that asserts true
// also checks that the button could be pressed. JSON.stringify runs in the page to put quotes
// round the label inside the attribute selector.
std::string click(const std::string& label) {
    return "const el = document.querySelector('[aria-label=' + JSON.stringify(" + js(label) +
           ") + ']'); if (!el || el.disabled) return false; el.click(); return true;";
}

// Assigning el.value from a script fires no event, so the input event is dispatched by hand for
// the page's listeners to notice the new text. Without it the field would look filled while the
// page still held the old value.
std::string type(const std::string& label, const std::string& value) {
    return "const el = document.querySelector('[aria-label=' + JSON.stringify(" + js(label) + ") + ']'); if (!el) return false; "
           "el.value = " + js(value) + "; el.dispatchEvent(new Event('input', {bubbles: true})); return true;";
}

// The card is found by its heading text. While it is not on the page the answer is an empty string
// rather than null, so a poll simply fails to match and tries again.
const char* kCardText =
    "const card = [...document.querySelectorAll('section.set-card')].find((s) => "
    "s.textContent.includes('按需扩展：独立 FFmpeg 专业转码插件')); return card ? card.textContent : ''";

void shoot_card(Program& program, const std::string& name) {
    program.eval("main", "const card = [...document.querySelectorAll('section.set-card')].find((s) => "
                         "s.textContent.includes('按需扩展：独立 FFmpeg')); card?.scrollIntoView({block: 'center'}); return 0");
    // Leaves time for the scroll and the repaint before the picture is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    screenshot(name);
}

// With /usr/bin on the PATH, detection can report the system binary as found through PATH, which
// is the wording the first test waits for.
std::vector<std::pair<std::string, std::string>> env_with_path() {
    std::vector<std::pair<std::string, std::string>> env;
    env.emplace_back("PATH", "/usr/bin:/bin");
    return env;
}

// The ASSERT macros leave by a plain return, so this helper has to stay void. The window is
// awaited before the click because a loaded page may still belong to a hidden window.
void open_settings(Program& program) {
    ASSERT_TRUE(program.wait_for_page("main"));
    program.eval("main", invoke_script("show_main_window", "{}"));
    ASSERT_TRUE(Program::wait_until([&] { return program.window_visible("main"); }, 15000));
    ASSERT_EQ(program.eval("main", click("切换到设置中心")), Json(true));
}

TEST(FfmpegCard, DetectEnableStopAndInstallInTheRealProgram) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    // Locals are destroyed in reverse order, so the lock declared before the program is held until
    // the program is gone.
    X11InputLock input;
    Program program(ProgramOptions{.consent = true, .settings = Json{{"onboardingCompleted", true}}, .env = env_with_path()});
    open_settings(program);
    // Reads the page afresh at each call, so a failure message prints the card as it is at that
    // moment.
    const auto card = [&] { return program.eval("main", kCardText).get<std::string>(); };
    const auto shows = [&](const std::string& text) {
        return Program::wait_until([&] { return card().find(text) != std::string::npos; }, 20000);
    };
    ASSERT_TRUE(shows("未安装（非必需）")) << card();
    shoot_card(program, "ffmpeg-card-empty");

    ASSERT_EQ(program.eval("main", click("自动检测系统 PATH、/usr/local/bin、/usr/bin、~/.local/bin 或 /snap/bin 中的 FFmpeg")), Json(true));
    ASSERT_TRUE(shows("PATH · ffmpeg version 5.1")) << card();
    shoot_card(program, "ffmpeg-card-candidates");

    // Registered before the first enable, so the list starts with that change. It lives on the
    // page's window object, where later evaluations read it back.
    program.eval("main", "window.__ffmpegEvents = []; window.__CORVANE__.listen('ffmpeg-status-updated', "
                         "(e) => window.__ffmpegEvents.push(e.payload.sourceKind)); return 0");
    ASSERT_EQ(program.eval("main", click("启用本机 FFmpeg：/usr/bin/ffmpeg")), Json(true));
    ASSERT_TRUE(shows("本机已启用 · ffmpeg version 5.1")) << card();
    EXPECT_NE(card().find("来源：本机系统 FFmpeg · 路径：/usr/bin/ffmpeg"), std::string::npos) << card();
    shoot_card(program, "ffmpeg-card-system");
    // The event may arrive after the card has changed, hence the poll. The whole list is compared,
    // not just its last entry.
    ASSERT_TRUE(Program::wait_until([&] { return program.eval("main", "return window.__ffmpegEvents") == Json{"system"}; }, 10000));
    const fs::path plugin_dir = program.config_dir() / "plugins" / "ffmpeg";
    // Enabling the system binary writes a manifest into the plug-in folder too; sourceKind tells
    // it from an installed copy.
    EXPECT_EQ(Json::parse(std::ifstream(plugin_dir / "manifest.json")).value("sourceKind", ""), "system");

    ASSERT_EQ(program.eval("main", click("停用并卸载可选 FFmpeg 专业转码插件")), Json(true));
    ASSERT_TRUE(shows("未安装（非必需）")) << card();
    // The whole folder goes, not just the manifest, so its absence further down shows that the
    // refused install left nothing.
    EXPECT_FALSE(fs::exists(plugin_dir));

    // A wrong digest is refused with the checksum text; the right one, upper-cased, installs.
    const std::string sha = run_command("sha256sum /usr/bin/ffmpeg | cut -c1-64 | tr -d '\\n'");
    ASSERT_EQ(program.eval("main", type("输入本机 FFmpeg 可执行文件路径", "/usr/bin/ffmpeg")), Json(true));
    // The digest has the 64 characters the field asks for, so the refusal comes from comparing
    // digests and not from the length.
    ASSERT_EQ(program.eval("main", type("输入必填的 64 位 FFmpeg SHA-256 校验哈希", std::string(64, '0'))), Json(true));
    ASSERT_EQ(program.eval("main", click("校验并安装可选 FFmpeg 插件")), Json(true));
    const auto status = [&] { return program.eval("main", "return document.querySelector('.main-status')?.textContent ?? ''").get<std::string>(); };
    ASSERT_TRUE(Program::wait_until([&] { return status().find("checksum mismatch") != std::string::npos; }, 20000)) << status();
    // The message has to quote the digest sha256sum gave, which shows that the file was really
    // hashed.
    EXPECT_NE(status().find(", got " + sha + ")."), std::string::npos) << status();
    EXPECT_FALSE(fs::exists(plugin_dir));
    // The "none" comes from the stop above; the refused install must not add a third entry.
    EXPECT_EQ(program.eval("main", "return window.__ffmpegEvents"), (Json{"system", "none"})) << "a refusal announces nothing";
    std::string upper = sha;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the digest is typed again; the path is still in its field from the refused attempt.
    ASSERT_EQ(program.eval("main", type("输入必填的 64 位 FFmpeg SHA-256 校验哈希", upper)), Json(true));
    ASSERT_EQ(program.eval("main", click("校验并安装可选 FFmpeg 插件")), Json(true));
    ASSERT_TRUE(shows("插件已安装 · ffmpeg version 5.1")) << card() << "\n" << status();
    // The digest was typed in upper case, yet the card has to show it in lower case.
    EXPECT_NE(card().find("SHA-256：" + sha), std::string::npos) << card();
    EXPECT_NE(card().find("已解锁能力：webm_vp9 · mov_export"), std::string::npos) << card();
    shoot_card(program, "ffmpeg-card-plugin");
}

// The binary is a real, runnable ffmpeg and the manifest claims verified: true, but its digest is
// 64 times 'a'. The card must therefore judge by the file's digest and not by the flag.
TEST(FfmpegCard, APluginThatNoLongerMatchesItsManifestUnlocksNothing) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    X11InputLock input;
    const auto prepare = [](const fs::path& data_root) {
        // Two levels up from the data root and down into config: base/x/y leads to base/config,
        // then kAppId, plugins and ffmpeg.
        const fs::path dir = data_root.parent_path().parent_path() / "config" / kAppId / "plugins" / "ffmpeg";
        fs::create_directories(dir);
        fs::copy_file("/usr/bin/ffmpeg", dir / "ffmpeg");
        // The owner may run the copy, so a missing execute bit cannot be what makes the card
        // reject it.
        fs::permissions(dir / "ffmpeg", fs::perms(0700));
        std::ofstream(dir / "manifest.json") << Json{{"sha256", std::string(64, 'a')}, {"version", "ffmpeg version old"},
                                                     {"verified", true}, {"sourceKind", "plugin"}, {"systemPath", ""}}
                                                    .dump(2);
    };
    Program program(ProgramOptions{.consent = true,
                                   .settings = Json{{"onboardingCompleted", true}},
                                   .env = env_with_path(),
                                   .prepare = prepare});
    open_settings(program);
    const auto card = [&] { return program.eval("main", kCardText).get<std::string>(); };
    ASSERT_TRUE(Program::wait_until([&] { return card().find("未通过校验") != std::string::npos; }, 20000)) << card();
    EXPECT_NE(card().find("卸载插件释放空间"), std::string::npos);
    shoot_card(program, "ffmpeg-card-unverified");
}

}  // namespace
}  // namespace corvane::e2e
