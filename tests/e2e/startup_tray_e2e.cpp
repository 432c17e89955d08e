// Start-up of the real program with a tray host: the tray icon, the hidden overlay, the recorder
// bar 2.2 s later, what closing the main window means, a panel that restarts, and quitting from
// the tray menu.
#include <gtest/gtest.h>

#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;

std::string tray_icon_window() {
    auto ids = x_windows_matching("\\(\"corvane_tray\" \"corvane_tray\"\\)");
    return ids.empty() ? std::string() : ids.front();
}

// Whether the icon's window sits inside a running panel's window tree.
bool icon_in_a_panel() {
    const std::string icon = tray_icon_window();
    if (icon.empty()) return false;
    for (const auto& panel : x_windows_matching("\"panel\""))
        if (run_command("xwininfo -tree -id " + panel + " 2>/dev/null").find(icon + " ") != std::string::npos) return true;
    return false;
}

// Asks the window manager to close the window, as the title bar's close button does.
void close_like_a_user(std::uint64_t xid) {
    run_command("xdotool windowactivate --sync " + std::to_string(xid) + " key --clearmodifiers alt+F4");
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        tray = std::make_unique<TrayHost>();
    }
    std::unique_ptr<Program> start(bool consent) {
        auto program = std::make_unique<Program>(ProgramOptions{.consent = consent});
        started = std::chrono::steady_clock::now();
        return program;
    }
    std::unique_ptr<TrayHost> tray;
    std::chrono::steady_clock::time_point started;
};

TEST_F(StartUp, TrayIconHiddenOverlayAndRecorderBarLater) {
    auto program = start(true);
    ASSERT_TRUE(Program::wait_until([&] { return program->window("overlay").is_object(); }, 20000));
    const auto overlay_seen = std::chrono::steady_clock::now();
    // Its X window comes with its page, which joins the main page's web process.
    ASSERT_TRUE(Program::wait_until([&] { return program->window("overlay")["xid"] != 0; }, 20000));
    const Json overlay = program->window("overlay");
    EXPECT_FALSE(overlay["visible"].get<bool>());
    EXPECT_FALSE(x_window_mapped(overlay["xid"].get<std::uint64_t>()));
    // The bar is created 2.2 s after set-up, not with it.
    if (overlay_seen - started < 1500ms) {
        EXPECT_TRUE(program->window("recorder-bar").is_null());
    }

    ASSERT_TRUE(Program::wait_until([] { return !tray_icon_window().empty(); }, 20000)) << "no tray icon embedded";
    EXPECT_NE(run_command("xwininfo -root -tree").find("\"珂梵 Corvane\": (\"corvane_tray\""), std::string::npos);

    ASSERT_TRUE(Program::wait_until([&] { return program->window("recorder-bar").is_object(); }, 20000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2200ms);
    const Json bar = program->window("recorder-bar");
    EXPECT_FALSE(bar["visible"].get<bool>());
    EXPECT_EQ(bar["width"], 780);
    EXPECT_NE(run_command("xwininfo -root -tree").find("珂梵 Corvane 录屏控制栏"), std::string::npos);
}

TEST_F(StartUp, ClosingTheMainWindowHidesItWithConsent) {
    auto program = start(true);
    ASSERT_TRUE(program->wait_for_page("main"));
    const auto xid = program->window("main")["xid"].get<std::uint64_t>();
    close_like_a_user(xid);
    ASSERT_TRUE(Program::wait_until([&] { return !program->window("main")["visible"].get<bool>(); }, 10000));
    EXPECT_TRUE(program->window("main").is_object()) << "the main window must only be hidden";
    EXPECT_TRUE(program->running());

    // The tray's double click brings it back.
    const std::string icon = tray_icon_window();
    ASSERT_FALSE(icon.empty());
    run_command("xdotool mousemove --window " + icon + " 16 15 click --repeat 2 --delay 80 1");
    EXPECT_TRUE(Program::wait_until([&] { return program->window("main")["visible"].get<bool>(); }, 10000));
}

TEST_F(StartUp, ClosingTheMainWindowWithoutConsentDestroysItAndTheTrayStays) {
    auto program = start(false);
    ASSERT_TRUE(program->wait_for_page("main"));
    close_like_a_user(program->window("main")["xid"].get<std::uint64_t>());
    ASSERT_TRUE(Program::wait_until([&] { return program->window("main").is_null(); }, 10000));
    // The hidden overlay keeps the process alive in the tray.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(program->running());
    EXPECT_FALSE(tray_icon_window().empty());
}

std::optional<XGeometry> tray_menu_geometry() { return shown_menu_geometry(); }

// With the tray host on the right monitor (1920..3839), as on a desk whose panel is there.
TEST_F(StartUp, TrayMenuOpensAtThePointerOnTheIconsMonitor) {
    if (run_command("xrandr --listmonitors").find("Monitors: 2") == std::string::npos)
        GTEST_SKIP() << "needs the two-monitor world (Xorg with the dummy driver)";
    tray.reset();
    tray = std::make_unique<TrayHost>(1);
    auto program = start(true);
    ASSERT_TRUE(program->wait_for_page("main"));
    ASSERT_TRUE(Program::wait_until([] { return !tray_icon_window().empty(); }, 20000));
    const XGeometry icon = x_geometry(std::stoull(tray_icon_window(), nullptr, 16));
    ASSERT_GE(icon.x, 1920) << "the tray host is expected on the right monitor";
    run_command("xdotool mousemove " + std::to_string(icon.center_x()) + " " + std::to_string(icon.center_y()) +
                " click 3");
    std::optional<XGeometry> menu;
    ASSERT_TRUE(Program::wait_until([&] { return (menu = tray_menu_geometry()).has_value(); }, 10000))
        << "the tray menu did not open\n" << run_command("xwininfo -root -tree");
    std::this_thread::sleep_for(300ms);
    menu = tray_menu_geometry();
    ASSERT_TRUE(menu);
    if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR"))
        run_command(std::string("import -window root ") + shots + "/tray-menu-right.png");
    // Wholly on the icon's monitor, and touching the pointer's column and row (GTK flips or slides
    // the menu to keep it on the monitor, so the pointer may lie on any of its edges).
    EXPECT_GE(menu->x, 1920);
    EXPECT_LE(menu->x + menu->width, 3840);
    EXPECT_LE(menu->x, icon.center_x());
    EXPECT_GE(menu->x + menu->width, icon.center_x());
    EXPECT_LE(menu->y, icon.center_y() + 40);
    run_command("xdotool key Escape");
}

// A panel that ends and comes back (a session's panel restarting, a crash) leaves the program
// running, its icon embedded again in the new one; the old panel's end races whatever GTK is
// telling its icon window at that moment, hence the cycles at different paces.
TEST_F(StartUp, TheProgramOutlivesItsPanelAndEmbedsInTheNextOne) {
    auto program = start(true);
    ASSERT_TRUE(program->wait_for_page("main"));
    ASSERT_TRUE(Program::wait_until([] { return !tray_icon_window().empty(); }, 20000));
    for (int cycle = 0; cycle < 12; ++cycle) {
        tray.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 4 * 60));
        tray = std::make_unique<TrayHost>();
        ASSERT_TRUE(Program::wait_until([&] { return icon_in_a_panel() || !program->running(); }, 20000))
            << "cycle " << cycle << ": no icon in the new panel";
        ASSERT_TRUE(program->running()) << "cycle " << cycle << ": the program ended with its panel";
    }
    EXPECT_TRUE(program->wait_for_page("main"));
}

TEST_F(StartUp, QuitFromTheTrayMenuEndsWithCodeZero) {
    auto program = start(true);
    ASSERT_TRUE(program->wait_for_page("main"));
    ASSERT_TRUE(Program::wait_until([] { return !tray_icon_window().empty(); }, 20000));
    run_command("xdotool mousemove --window " + tray_icon_window() + " 16 15 click 3");
    // The menu is a popup window of GTK's own; keys go to it once it is up and has its grab.
    const auto menu_up = [] {
        for (const auto& id : x_windows_matching("\"corvane\": \\(\"corvane\" \"Corvane\"\\)"))
            if (x_window_mapped(std::stoull(id, nullptr, 16))) return true;
        return false;
    };
    ASSERT_TRUE(Program::wait_until(menu_up, 10000)) << "the tray menu did not open\n" << run_command("xwininfo -root -tree");
    std::this_thread::sleep_for(300ms);
    if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR"))
        run_command(std::string("import -window root ") + shots + "/tray-menu.png");
    // Up from a freshly opened menu selects its last item, the quit item.
    run_command("xdotool key Up key Return");
    EXPECT_EQ(program->wait_exit(15s), std::optional<int>(0));
}

}  // namespace
}  // namespace corvane::e2e
