#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "corvane/platform/window_system.h"

namespace corvane::platform {
namespace {

struct FakeWindow {
    Edges rect;
    std::string title;
    std::uint32_t pid = 1;
    bool shell = false, visible = true, minimized = false, maximized = false;
};

class FakeWindows final : public WindowSystem {
public:
    std::map<std::uint32_t, FakeWindow> windows;
    std::optional<std::uint32_t> active;
    Result<std::vector<RawWindow>> listed = std::vector<RawWindow>{};
    std::vector<std::pair<std::uint32_t, RectArea>> moves;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> struts;  // window, thickness
    std::optional<Edges> work_area;

    Result<std::vector<RawWindow>> list_windows() override { return listed; }
    std::optional<std::uint32_t> active_window() override { return active; }
    std::optional<std::string> window_title(std::uint32_t w) override { return windows.at(w).title; }
    std::optional<std::uint32_t> window_pid(std::uint32_t w) override { return windows.at(w).pid; }
    bool is_shell_window(std::uint32_t w) override { return windows.at(w).shell; }
    bool is_window(std::uint32_t w) override { return windows.count(w) != 0; }
    bool is_visible(std::uint32_t w) override { return windows.at(w).visible; }
    bool is_minimized(std::uint32_t w) override { return windows.at(w).minimized; }
    bool is_maximized(std::uint32_t w) override { return windows.at(w).maximized; }
    void unminimize(std::uint32_t w) override { windows.at(w).minimized = false; }
    void set_maximized(std::uint32_t w, bool m) override { windows.at(w).maximized = m; }
    std::optional<Edges> outer_rect(std::uint32_t w) override { return windows.at(w).rect; }
    bool move_outer_rect(std::uint32_t w, const RectArea& r) override {
        moves.emplace_back(w, r);
        windows.at(w).rect = {r.x, r.y, r.x + std::int32_t(r.width), r.y + std::int32_t(r.height)};
        return true;
    }
    std::optional<Edges> desktop_work_area() override { return work_area; }
    bool set_dock_strut(std::uint32_t w, DockEdge, std::uint32_t thickness, const Edges&) override {
        struts.emplace_back(w, thickness);
        if (work_area) work_area->right = thickness ? 3840 - std::int32_t(thickness) : 3840;
        return true;
    }
};

class TwoMonitors final : public ScreenSource {
public:
    Result<std::vector<RawDisplay>> enumerate_displays() override {
        return std::vector<RawDisplay>{{1, "LEFT", 1.0, 0, 0, 1920, 1080, true}, {2, "RIGHT", 1.0, 1920, 0, 1920, 1080, false}};
    }
    Result<RgbaFrame> grab_area(const RectArea&, CursorInGrab) override { return fail("no"); }
    std::optional<ScreenPoint> cursor_position() override { return std::nullopt; }
    Status move_cursor(ScreenPoint) override { return fail("no"); }
};

DisplayInfo display(std::uint32_t id, std::int32_t x) {
    DisplayInfo d;
    d.display_id = id, d.x = x;
    return d;
}

// The records are process-wide; every test starts from a clean state.
class WindowHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        *appbar_state().lock_ignoring_poison() = {};
        *fitted_window_state().lock_ignoring_poison() = {};
        wm.work_area = Edges{0, 0, 3840, 1080};
    }
    // Makes the window the fit target through the same path the dock uses.
    void target(std::uint32_t id, FakeWindow w) {
        wm.windows[id] = w;
        wm.active = id;
        foreground_is_taskbar(wm);
        ASSERT_EQ(fit_target_window(), id);
    }
    FakeWindows wm;
    TwoMonitors screens;
};

TEST_F(WindowHelpers, FitTargetIgnoresShellHiddenAndOwnWindows) {
    target(10, {{0, 0, 800, 600}, "editor"});
    struct Case {
        const char* what;
        FakeWindow w;
    } cases[] = {{"shell", {{}, "panel", 5, true}},
                 {"hidden", {{}, "x", 5, false, false}},
                 {"minimised", {{}, "x", 5, false, true, true}},
                 {"no pid", {{}, "x", 0}},
                 {"our own", {{}, "x", std::uint32_t(getpid())}}};
    for (const Case& c : cases) {
        wm.windows[20] = c.w;
        wm.active = 20;
        foreground_is_taskbar(wm);
        EXPECT_EQ(fit_target_window(), 10u) << c.what;
    }
}

TEST_F(WindowHelpers, FitRemembersTheFirstRectangleAndRestoresIt) {
    target(11, {{100, 100, 900, 700}, "editor"});
    EXPECT_FALSE(fit_window_into_rect({0, 0, 199, 600}, wm));
    EXPECT_TRUE(wm.moves.empty());
    ASSERT_TRUE(fit_window_into_rect({0, 0, 200, 160}, wm));
    ASSERT_TRUE(fit_window_into_rect({0, 0, 1500, 1080}, wm));
    EXPECT_EQ(wm.moves.back().second, (RectArea{0, 0, 1500, 1080}));
    restore_fitted_window(wm);
    EXPECT_EQ(wm.windows[11].rect, (Edges{100, 100, 900, 700}));
    EXPECT_FALSE(fitted_window_state().lock_ignoring_poison()->active);
}

TEST_F(WindowHelpers, MaximisedWindowStaysMaximisedAndIsNotRemembered) {
    target(12, {{0, 0, 1920, 1080}, "browser"});
    wm.windows[12].maximized = true;
    EXPECT_TRUE(fit_window_into_rect({0, 0, 1500, 1080}, wm));
    EXPECT_TRUE(wm.windows[12].maximized);
    EXPECT_TRUE(wm.moves.empty());
    restore_fitted_window(wm);
    EXPECT_TRUE(wm.moves.empty());
}

TEST_F(WindowHelpers, RestoreLeavesAChangedOrTinyWindowAloneButClearsTheRecord) {
    target(13, {{0, 0, 99, 500}, "tiny"});
    ASSERT_TRUE(fit_window_into_rect({0, 0, 1500, 1080}, wm));
    restore_fitted_window(wm);
    EXPECT_EQ(wm.moves.size(), 1u);

    target(14, {{0, 0, 800, 600}, "later maximised"});
    ASSERT_TRUE(fit_window_into_rect({0, 0, 1500, 1080}, wm));
    wm.windows[14].maximized = true;
    restore_fitted_window(wm);
    EXPECT_EQ(wm.moves.size(), 2u);
    EXPECT_FALSE(fitted_window_state().lock_ignoring_poison()->active);
}

TEST_F(WindowHelpers, WorkAreaWhileDockedIsTheOneBefore) {
    EXPECT_EQ(work_area_for_rect(display(2, 1920), screens, wm), (RectArea{1920, 0, 1920, 1080}));
    ASSERT_TRUE(reserve_dock_appbar(77, DockEdge::Right, 300, display(2, 1920), screens, wm));
    EXPECT_EQ(wm.work_area->right, 3540);
    EXPECT_EQ(work_area_for_rect(display(2, 1920), screens, wm), (RectArea{1920, 0, 1920, 1080}));
    EXPECT_EQ(work_area_for_rect(display(1, 0), screens, wm), (RectArea{0, 0, 1920, 1080}));

    remove_dock_appbar(wm);
    remove_dock_appbar(wm);
    ASSERT_EQ(wm.struts.size(), 2u) << "the second remove has nothing to give back";
    EXPECT_EQ(wm.struts[1], (std::pair<std::uint32_t, std::uint32_t>{77, 0}));
}

TEST_F(WindowHelpers, NoStrutWhereAnotherMonitorLiesBeyondTheEdge) {
    // LEFT's right edge faces RIGHT: a strut there is measured from the screen's right and would
    // take RIGHT's whole width too. LEFT's left edge and RIGHT's right edge face nothing.
    EXPECT_FALSE(reserve_dock_appbar(77, DockEdge::Right, 380, display(1, 0), screens, wm));
    EXPECT_FALSE(reserve_dock_appbar(77, DockEdge::Left, 380, display(2, 1920), screens, wm));
    EXPECT_TRUE(wm.struts.empty());
    EXPECT_FALSE(appbar_state().lock_ignoring_poison()->registered);
    EXPECT_TRUE(reserve_dock_appbar(77, DockEdge::Left, 380, display(1, 0), screens, wm));
    EXPECT_TRUE(reserve_dock_appbar(77, DockEdge::Right, 380, display(2, 1920), screens, wm));
}

TEST_F(WindowHelpers, UnreservedFitTakesAMaximisedWindowOutAndRestoreMaximisesIt) {
    target(15, {{0, 0, 1920, 1080}, "browser"});
    wm.windows[15].maximized = true;
    ASSERT_TRUE(fit_window_into_rect({0, 0, 1540, 1080}, wm, FitMaximized::Unmaximize));
    EXPECT_FALSE(wm.windows[15].maximized) << "maximised it would lie under the dock";
    EXPECT_EQ(wm.windows[15].rect, (Edges{0, 0, 1540, 1080}));
    restore_fitted_window(wm);
    EXPECT_TRUE(wm.windows[15].maximized);
    EXPECT_FALSE(fitted_window_state().lock_ignoring_poison()->active);
}

TEST_F(WindowHelpers, WorkAreaWithoutMonitorsIsTheDisplayItself) {
    auto none = make_null_screen_source();
    DisplayInfo d = display(3, 50);
    EXPECT_EQ(work_area_for_rect(d, *none, wm), (RectArea{50, 0, 1920, 1080}));
}

TEST(OwnWindowTitle, Table) {
    struct Case {
        const char* title;
        bool own;
    } cases[] = {
        {"Corvane toast", true},      {"CORVANE Overlay", true},   {"珂梵 录屏控制栏", true},
        {"珂梵 - 剪贴板", true},      {"toast recipes", false},    {"Corvane Desktop", false},
        {"corvane SPLIT-DOCK", true}, {"Corvane GIF 录制栏", true}, {"corvane sop 录制栏", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_own_window_title(c.title), c.own) << c.title;
}

TEST(WindowList, SkipsAndClipsToTheArea) {
    FakeWindows wm;
    auto raw = [](std::uint32_t id, const char* title, const char* app, std::int32_t x, std::int32_t y, std::uint32_t w,
                  std::uint32_t h) { return RawWindow{id, title, app, x, y, w, h, false}; };
    RawWindow minimized = raw(6, "min", "app", 0, 0, 500, 500);
    minimized.minimized = true;
    RawWindow unreadable{7, std::nullopt, std::nullopt, 0, 0, 500, 500, false};
    wm.listed = std::vector<RawWindow>{
        raw(1, "half outside", "xterm", 1800, 100, 400, 300),  // 1800..2200 over an area starting at 1920
        minimized,
        raw(2, "sliver", "xterm", 1900, 0, 50, 500),          // 30 px inside
        raw(3, "Corvane overlay", "corvane", 1920, 0, 1920, 1080),
        raw(4, "", "Window Server", 2000, 0, 300, 300),
        unreadable,
        raw(5, "", "gimp", 1920, 0, 33, 33),
    };
    auto list = list_top_level_windows(1920, 0, 1920, 1080, wm);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (CaptureWindowRect{1, "half outside", "xterm", {0, 100, 280, 300}, 0}));
    EXPECT_EQ(list[1].window_id, 5u);
    EXPECT_EQ(list[1].z_order, 6) << "every window counts for the position, the skipped ones too";
    const std::string expected = R"({"windowId":1,"title":"half outside","appName":"xterm","rect":{"x":0,"y":100,"width":280,"height":300},"zOrder":0})";
    EXPECT_EQ(json_write(list[0]).dump(), expected);

    EXPECT_EQ(find_window_by_id(1, wm), (RectArea{1800, 100, 400, 300}));
    EXPECT_EQ(find_window_by_id(99, wm), std::nullopt);
    wm.listed = fail("no window manager");
    EXPECT_TRUE(list_top_level_windows(0, 0, 100, 100, wm).empty());
}

}  // namespace
}  // namespace corvane::platform
