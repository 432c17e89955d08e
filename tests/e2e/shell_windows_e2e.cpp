// Windows of the real program: the corner toast's place, focus and hiding, and the reload of a
// page whose web process died.
#include <gtest/gtest.h>

#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        program = std::make_unique<Program>();
        ASSERT_TRUE(program->wait_for_page("main"));
    }
    std::unique_ptr<Program> program;
};

TEST_F(Windows, ToastSitsBottomRightTakesNoFocusAndHides) {
    // The main window is focused by the start-up; the toast must leave it so.
    ASSERT_TRUE(Program::wait_until([&] { return !run_command("xdotool getactivewindow 2>/dev/null").empty(); }));
    const std::string active_before = run_command("xdotool getactivewindow");
    const auto shown_at = std::chrono::steady_clock::now();
    ASSERT_EQ(program->eval("main", invoke_script("show_corner_toast", "{payload: {title: '已保存', subtitle: '截图已复制到剪贴板', kind: 'success'}}")),
              (Json{{"ok", nullptr}}));
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("toast"); }));
    const Json toast = program->window("toast");
    const std::string xwininfo = run_command("xwininfo -id " + std::to_string(toast["xid"].get<std::uint64_t>()));
    EXPECT_NE(xwininfo.find("Absolute upper-left X:  1580"), std::string::npos) << xwininfo;
    EXPECT_NE(xwininfo.find("Absolute upper-left Y:  940"), std::string::npos) << xwininfo;
    EXPECT_NE(xwininfo.find("Width: 320"), std::string::npos) << xwininfo;
    EXPECT_NE(xwininfo.find("Height: 76"), std::string::npos) << xwininfo;
    EXPECT_EQ(run_command("xdotool getactivewindow"), active_before);
    if (const char* shot = std::getenv("CORVANE_SCREENSHOT_DIR"))
        run_command("import -window root " + std::string(shot) + "/toast.png");

    ASSERT_TRUE(Program::wait_until([&] { return program->window("toast")["visible"] == false; }, 15000));
    EXPECT_GE(std::chrono::steady_clock::now() - shown_at, std::chrono::milliseconds(2200));
    EXPECT_EQ(run_command("xdotool getactivewindow"), active_before);
}

TEST_F(Windows, ALaterToastKeepsTheWindowUp) {
    ASSERT_EQ(program->eval("main", invoke_script("show_corner_toast", "{payload: {title: 'one'}}")), (Json{{"ok", nullptr}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const auto second = std::chrono::steady_clock::now();
    ASSERT_EQ(program->eval("main", invoke_script("show_corner_toast", "{payload: {title: 'two'}}")), (Json{{"ok", nullptr}}));
    ASSERT_TRUE(Program::wait_until([&] { return program->window("toast")["visible"] == false; }, 15000));
    EXPECT_GE(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(2200));
}

// The card fades in and rises its 4 px from the map on: frames between hidden and shown are seen.
TEST_F(Windows, ToastCardFadesInAsItsWindowMaps) {
    ASSERT_TRUE(program->wait_for_page("toast"));
    ASSERT_EQ(program->eval("toast", R"(
        const card = document.querySelector('.cv-toast-card');
        window.__fade = [];
        const until = performance.now() + 1500;
        const tick = () => {
          const style = getComputedStyle(card);
          window.__fade.push([Number(style.opacity), new DOMMatrix(style.transform).f]);
          if (performance.now() < until) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        return true)"), Json(true));
    ASSERT_EQ(program->eval("main", invoke_script("show_corner_toast", "{payload: {title: '已复制'}}")), (Json{{"ok", nullptr}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1700));
    const Json fade = program->eval("toast", "return window.__fade");
    ASSERT_TRUE(fade.is_array() && !fade.empty()) << fade.dump();
    bool between = false;
    for (const Json& f : fade) {
        const double opacity = f[0].get<double>(), lift = f[1].get<double>();
        if (opacity > 0.05 && opacity < 0.95 && lift > 0.2 && lift < 3.8) between = true;
    }
    EXPECT_TRUE(between) << "no frame of the fade: " << fade.dump();
    EXPECT_EQ(fade.back(), (Json{1, 0})) << fade.dump();
}

// A tool window opened for the first time maps with its view built, not as a blank box that its
// scripts fill later: the first moment it is seen mapped, its page already has content.
TEST_F(Windows, AToolWindowOpenedTheFirstTimeMapsWithItsView) {
    struct Case {
        const char* command;
        const char* args;
        const char* label;
    };
    for (const Case& c : {Case{"open_teleprompter_with_text", "{text: '第一段'}", "teleprompter"},
                          Case{"open_clipboard_popup", "{}", "clipboard-popup"}}) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(program->window(c.label).is_object()) << "made before its first open";
        ASSERT_EQ(program->eval("main", invoke_script(c.command, c.args)), (Json{{"ok", nullptr}}));
        std::uint64_t xid = 0;
        ASSERT_TRUE(Program::wait_until([&] {
            const Json w = program->window(c.label);
            if (w.is_object() && w.contains("xid")) xid = w["xid"].get<std::uint64_t>();
            return xid != 0 && x_window_mapped(xid);
        }, 10000));
        EXPECT_EQ(program->eval(c.label, "return !!document.getElementById('app')?.hasChildNodes();", 5000), Json(true));
        screenshot(std::string("first-open-") + c.label);
    }
}

TEST_F(Windows, ACrashedPageReloadsAtMostThreeTimesIn15Seconds) {
    for (int crash = 1; crash <= 4; ++crash) {
        ASSERT_EQ(program->eval("main", "window.__beforeCrash = true; return 1"), Json(1));
        const auto victims = web_processes_of(program->pid());
        ASSERT_FALSE(victims.empty()) << "no web process found";
        for (pid_t v : victims) ::kill(v, SIGKILL);
        if (crash <= 3) {
            EXPECT_TRUE(Program::wait_until([&] {
                return program->eval("main", "return typeof window.__CORVANE__ === 'object' && !window.__beforeCrash") == Json(true);
            })) << "crash " << crash << " was not followed by a reload";
            // The other windows' pages were killed too and are being relaunched; a process killed
            // during WebKit's launch handshake ends the whole program (WebKit's own fatal error),
            // which is not what this test is about. Let those launches finish first.
            std::this_thread::sleep_for(std::chrono::seconds(1));
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            EXPECT_NE(program->eval("main", "return typeof window.__CORVANE__ === 'object'"), Json(true))
                << "the fourth crash within 15 s reloaded the page";
        }
    }
}

}  // namespace
}  // namespace corvane::e2e
