#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "corvane/platform/window_system.h"
#include "x_test_client.h"

extern char** environ;

namespace corvane::platform {
namespace {

using test::eventually;

// An xterm with a title of this test's own, on the LEFT monitor (the grab tests paint the right one).
class XtermWindow : public ::testing::Test {
protected:
    void SetUp() override {
        CORVANE_REQUIRE_TEST_WORLD();
        // A title of this test alone: the xterm of the test before may still be on the screen.
        title = "corvane itest 终端 " + std::to_string(getpid()) + " " +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::vector<std::string> args = {"xterm", "-T", title, "-geometry", "80x24+300+150", "-e", "sleep", "600"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&xterm, "xterm", nullptr, nullptr, argv.data(), environ), 0);
        ASSERT_TRUE(eventually([&] {
            auto source = foreground_window_source();
            return source && source->title == title;
        })) << "the xterm never became the foreground window";
        window = *window_system().active_window();
        ASSERT_TRUE(eventually([&] { return window_system().is_visible(window); }));
        // The rectangle the tests start from is the framed one: until the window manager has set
        // the frame's extents, the outer rectangle is the bare client's.
        ASSERT_TRUE(eventually([&] {
            return test::run_output("xprop -id " + std::to_string(window) + " _NET_FRAME_EXTENTS").find('=') !=
                   std::string::npos;
        })) << "the window manager never framed the xterm";
        // And placed it: the rectangle the tests start from is the one the window manager settled on.
        ASSERT_TRUE(test::XTestClient().window_manager_caught_up()) << "the window manager does not answer";
    }
    void TearDown() override {
        if (xterm > 0) {
            kill(xterm, SIGTERM);
            waitpid(xterm, nullptr, 0);
        }
    }
    pid_t xterm = 0;
    std::string title;
    std::uint32_t window = 0;
};

TEST_F(XtermWindow, ForegroundSourceAndWindowList) {
    EXPECT_EQ(foreground_window_source(), (WindowSource{"xterm", title}));
    auto outer = window_system().outer_rect(window);
    ASSERT_TRUE(outer);
    auto listed = list_top_level_windows(0, 0, 1920, 1080);
    auto it = std::find_if(listed.begin(), listed.end(), [&](const CaptureWindowRect& w) { return w.window_id == window; });
    ASSERT_NE(it, listed.end());
    EXPECT_EQ(it->title, title);
    EXPECT_EQ(it->app_name, "xterm");
    EXPECT_EQ(it->z_order, 0) << "the newest, focused window is on top";
    EXPECT_EQ(it->rect.x, outer->left);
    EXPECT_EQ(find_window_by_id(window), (RectArea{outer->left, outer->top, std::uint32_t(outer->right - outer->left),
                                                   std::uint32_t(outer->bottom - outer->top)}));
}

TEST_F(XtermWindow, FitBesideTheDockAndRestore) {
    auto before = window_system().outer_rect(window);
    ASSERT_TRUE(before);
    foreground_is_taskbar();
    ASSERT_EQ(fit_target_window(), window);
    ASSERT_TRUE(fit_window_into_rect({60, 40, 900, 700}));
    // xterm sizes itself in whole character cells, so the size lands within one cell.
    EXPECT_TRUE(eventually([&] {
        auto now = window_system().outer_rect(window);
        return now && now->left == 60 && now->top == 40 && std::abs(now->right - 960) < 20 &&
               std::abs(now->bottom - 740) < 24;
    }));
    restore_fitted_window();
    EXPECT_TRUE(eventually([&] { return window_system().outer_rect(window) == before; }))
        << "before " << before->left << "," << before->top << "," << before->right << "," << before->bottom << " now "
        << window_system().outer_rect(window)->left << "," << window_system().outer_rect(window)->top << ","
        << window_system().outer_rect(window)->right << "," << window_system().outer_rect(window)->bottom;
}

class DockStrut : public ::testing::Test {
protected:
    void SetUp() override {
        CORVANE_REQUIRE_TEST_WORLD();
        *appbar_state().lock_ignoring_poison() = {};
    }
    test::XTestClient client;
};

// The first work area of the root window as xprop reports it: x, y, width, height.
std::vector<long> workarea() {
    auto text = test::run_output("xprop -root _NET_WORKAREA");
    std::vector<long> values;
    const char* p = text.c_str() + std::min(text.size(), text.find('=') + 1);
    while (values.size() < 4 && *p) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p) break;
        values.push_back(v);
        p = end + (*end == ',' ? 1 : 0);
    }
    return values;
}

TEST_F(DockStrut, ReservationShrinksTheWorkAreaAndRemovalRestoresIt) {
    auto displays = list_display_infos();
    ASSERT_TRUE(displays);
    const DisplayInfo& last = displays->back();
    const auto full = workarea();
    const long screen_right = long(last.x) + long(last.width_px);
    ASSERT_EQ(full, (std::vector<long>{0, 0, screen_right, 1080}));

    xcb_window_t dock = client.pattern_window(std::int16_t(screen_right - 240), 0, 240, 1080, 0x223344u, true);
    client.set_atom_property(dock, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK");
    client.map(dock);
    const std::optional<Edges> full_edges = Edges{0, 0, std::int32_t(screen_right), 1080};
    ASSERT_EQ(window_system().desktop_work_area(), full_edges);
    ASSERT_TRUE(reserve_dock_appbar(dock, DockEdge::Right, 240, last));
    // The wait ends on the window manager's announcement; the limit is far beyond it.
    const std::optional<Edges> reserved_edges = Edges{0, 0, std::int32_t(screen_right - 240), 1080};
    EXPECT_EQ(window_system().wait_for_work_area_change(full_edges, std::chrono::seconds(20)), reserved_edges);
    const std::vector<long> reserved = {0, 0, screen_right - 240, 1080};
    EXPECT_TRUE(eventually([&] { return workarea() == reserved; })) << workarea()[2];
    EXPECT_EQ(work_area_for_rect(last), (RectArea{last.x, 0, last.width_px, 1080})) << "the area before the dock";
    // Nothing changes: the wait gives the current area back once its limit passes.
    EXPECT_EQ(window_system().wait_for_work_area_change(reserved_edges, std::chrono::milliseconds(50)), reserved_edges);

    remove_dock_appbar();
    EXPECT_EQ(window_system().wait_for_work_area_change(reserved_edges, std::chrono::seconds(20)), full_edges);
    EXPECT_TRUE(eventually([&] { return workarea() == full; })) << workarea()[2];
    EXPECT_FALSE(appbar_state().lock_ignoring_poison()->registered);
}

}  // namespace
}  // namespace corvane::platform
