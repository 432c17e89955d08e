// Ten pictures the system's loader is slow on, opened by later launches as a file manager opens
// them, while the program runs as the desktop starts it: the main window's history list and the
// capture key answer as they do with nothing decoding, and no more than two decoder children work
// at once. Judged against the same commands measured first in the same program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A dilation's work grows with the square of its radius: the loader spends its whole deadline on
// this small file.
std::string slow_svg(int n) {
    return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="2400" height="2400"><defs><filter id="m">)svg"
           R"svg(<feMorphology operator="dilate" radius="120"/><feMorphology operator="erode" radius="120"/></filter></defs>)svg"
           R"svg(<g filter="url(#m)"><rect width="2400" height="2400" fill="#1e3cc8"/><circle cx="1200" cy="1200" r=")svg" +
           std::to_string(300 + n) + R"svg(" fill="#c81e1e"/></g></svg>)svg";
}

class OpenQueueStallE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        const Json settings = {{"autoCopyAfterCapture", false}, {"autoSaveToHistory", false}, {"playShutterSound", false},
                               {"showMagnifier", false}};
        program = std::make_unique<Program>(ProgramOptions{.arguments = {"--minimized"}, .consent = true, .settings = settings});
        folder = fs::path(program->dir()) / "downloads";
        fs::create_directories(folder);
        ASSERT_TRUE(Program::wait_until([&] { return program->wait_for_page("overlay", 1000); }, 30000));
        // A later launch without a file brings the main window up, as the desktop's launcher does.
        ASSERT_EQ(program->launch_again({}, folder, 10s), std::optional<int>(0));
        ASSERT_TRUE(program->wait_for_page("main"));
        ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("capture"); }, 20000));
    }

    // How long the main window's history list takes to answer.
    std::chrono::milliseconds list_history() {
        const auto start = Clock::now();
        const Json r = program->eval("main", invoke_script("list_history", "{}"), 120000);
        EXPECT_TRUE(r.contains("ok")) << r.dump();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    // How long the capture key takes to show the overlay; Escape closes it again.
    std::chrono::milliseconds capture_key() {
        const auto start = Clock::now();
        run_command("xdotool mousemove 2600 500 key F1");
        EXPECT_TRUE(Program::wait_until([&] { return program->window_visible("overlay"); }, 120000));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        run_command("xdotool key Escape");
        EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 30000));
        return took;
    }

    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<Program> program;
    fs::path folder;
};

TEST_F(OpenQueueStallE2e, CommandsAnswerAsFastWhileSlowPicturesDecode) {
    std::chrono::milliseconds list_alone{0}, key_alone{0};
    for (int i = 0; i < 3; ++i) {
        list_alone = std::max(list_alone, list_history());
        key_alone = std::max(key_alone, capture_key());
    }

    for (int n = 0; n < 10; ++n) {
        const fs::path file = folder / ("slow-" + std::to_string(n) + ".svg");
        std::ofstream(file) << slow_svg(n);
        ASSERT_EQ(program->launch_again({file.string()}, folder, 10s), std::optional<int>(0)) << file;
    }
    ASSERT_TRUE(Program::wait_until([&] { return decoder_children(program->pid()) > 0; }, 30000)) << "nothing decodes";
    int most_children = 0;
    auto count_children = [&] { most_children = std::max(most_children, decoder_children(program->pid())); };
    count_children();

    // A generous bound: scheduling on a loaded machine, never a file's decode, may stretch these.
    auto bound = [](std::chrono::milliseconds alone) { return std::max(alone * 8, alone + 3s); };
    std::chrono::milliseconds list_busy{0}, key_busy{0};
    for (int i = 0; i < 3; ++i) {
        list_busy = std::max(list_busy, list_history());
        count_children();
        key_busy = std::max(key_busy, capture_key());
        count_children();
    }
    std::printf("list_history %lld ms alone, %lld ms while decoding; capture key %lld ms alone, %lld ms while decoding; "
                "%d decoder children at most\n", (long long)list_alone.count(), (long long)list_busy.count(),
                (long long)key_alone.count(), (long long)key_busy.count(), most_children);
    ASSERT_GT(decoder_children(program->pid()), 0) << "the slow pictures were done before the commands were timed";
    EXPECT_LE(list_busy, bound(list_alone)) << "list_history took " << list_busy.count() << " ms, alone "
                                            << list_alone.count() << " ms";
    EXPECT_LE(key_busy, bound(key_alone)) << "the capture key took " << key_busy.count() << " ms, alone "
                                          << key_alone.count() << " ms";
    EXPECT_LE(most_children, 2) << "decoder children at work at once";
    EXPECT_TRUE(program->running());
}

}  // namespace
}  // namespace corvane::e2e
