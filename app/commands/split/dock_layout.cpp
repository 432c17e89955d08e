// The dock's window on a display edge and its reservation of that strip of the work area.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "commands/split/split_dock.h"
#include "corvane/platform/displays.h"
#include "corvane/platform/window_system.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

using platform::DisplayInfo;

constexpr shell::Rgba kDockBackground{0x0F, 0x17, 0x2A, 0xFF};
// The window manager publishes the shrunk work area a moment after the strut; a maximised window
// fitted before that would be maximised into the old one.
constexpr auto kWorkAreaChangeLimit = std::chrono::milliseconds(500);

// One layout pass's copy of the dock state, read under the lock and used after it is released.
// apply_split_dock_layout fills it by position, so the field order matters: swapping the
// neighbouring bools would still compile.
struct DockInputs {
    bool open = false;
    bool collapsed = false;
    SplitDockEdge edge = SplitDockEdge::Right;
    std::uint32_t widthLogical = 380;
    bool reserve = true;
    bool exclude = true;
    std::uint32_t displayId = 0;
};

// The negated test sends NaN to 0 along with zero and negative widths. Halves round away from
// zero, so 380.5 gives 381.
std::uint32_t rounded_width(double v) {
    if (!(v > 0)) return 0;
    return std::uint32_t(std::min<double>(std::llround(v), std::numeric_limits<std::uint32_t>::max()));
}

// NaN cannot be ordered by std::clamp, so a non-finite scale is caught first and counts as 1.0.
double layout_scale(double s) { return std::isfinite(s) ? std::clamp(s, 0.5, 4.0) : 1.0; }

// Tries the stored id, the display under the cursor, the default one, then the first listed. A
// failed listing is treated as an empty one, so the caller gets a display in every case.
DisplayInfo find_dock_display(std::uint32_t display_id) {
    auto listed = platform::list_display_infos();
    const std::vector<DisplayInfo> displays = listed ? *listed : std::vector<DisplayInfo>{};
    auto with_id = [&](std::uint32_t id) {
        return std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo& d) { return d.display_id == id; });
    };
    if (auto it = with_id(display_id); it != displays.end()) return *it;
    if (auto under = platform::display_at_point(displays, platform::cursor_position()))
        if (auto it = with_id(*under); it != displays.end()) return *it;
    auto primary = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.is_default; });
    if (primary != displays.end()) return *primary;
    if (!displays.empty()) return displays.front();
    // Only the id, name and default flag are set here; the other fields keep what DisplayInfo
    // gives them.
    DisplayInfo builtin;
    builtin.display_id = 1;
    builtin.name = "Primary";
    builtin.is_default = true;
    return builtin;
}

// Callers add in 64 bits and narrow here, so a coordinate past the int32 range sticks at its limit
// instead of wrapping.
std::int32_t saturated(std::int64_t v) {
    return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

// The dock on the edge of the work area, and what is left beside it.
std::pair<RectArea, RectArea> dock_rects(const RectArea& work, std::uint32_t w, SplitDockEdge edge) {
    // Two empty rectangles; ensure_dock_window takes an empty one to mean that the window is not
    // to be moved or resized.
    if (work.width == 0 || work.height == 0) return {};
    // For a work area at x 0, 1920 wide, and w 380, rest is 1540. On the right the dock starts at
    // 1540 and the remainder at 0; on the left the dock starts at 0 and the remainder at 380.
    const std::uint32_t rest = work.width - std::min(w, work.width);
    const bool right = edge == SplitDockEdge::Right;
    RectArea dock{right ? saturated(std::int64_t(work.x) + rest) : work.x, work.y, w, work.height};
    RectArea remaining{right ? work.x : saturated(std::int64_t(work.x) + w), work.y, rest, work.height};
    return {dock, remaining};
}

// UI thread. The window's X id, 0 when it has none yet.
Result<std::uint32_t> ensure_dock_window(shell::Application& app, const RectArea& rect, bool exclude, bool place) {
    // The lambda reads the arguments by reference, which relies on run_on_ui returning only once
    // it has run.
    return run_on_ui([&]() -> Result<std::uint32_t> {
        auto* window = app.window(kSplitDockLabel);
        // The window is looked up by label and built hidden on first use; later layouts reuse it.
        if (!window) {
            shell::WindowOptions o;
            o.label = std::string(kSplitDockLabel);
            o.url = "index.html?view=split-dock";
            o.title = "珂梵 Corvane 分屏参考停靠栏";
            o.width = 380;
            o.height = 760;
            o.decorations = false;
            o.always_on_top = true;
            o.visible = false;
            o.skip_taskbar = true;
            o.background = kDockBackground;
            o.dock = true;
            if (rect.width != 0 && rect.height != 0) o.position = std::pair{rect.x, rect.y};
            auto created = app.create_window(o);
            if (!created) return fail("failed to open split-dock window: " + created.error());
            window = *created;
            disable_window_transitions(*window);
            set_window_capture_excluded(*window, exclude);
        }
        // Also applied to a reused window, since the capture setting may differ from the one it
        // was created with.
        window->set_always_on_top(true);
        set_window_capture_excluded(*window, exclude);
        if (place) {
            if (rect.width != 0 && rect.height != 0) {
                // Moved on both sides of the resize, so the last call decides the origin whatever
                // the resize did to it.
                window->move_to(rect.x, rect.y);
                window->resize(int(rect.width), int(rect.height));
                window->move_to(rect.x, rect.y);
            }
            window->show_inactive();
            // Only a realised window can join the capture exclusion.
            set_window_capture_excluded(*window, exclude);
            wake_window_paint(*window, true);
        }
        // A handle that does not fit 32 bits is reported as 0, which reserve_strip refuses, so the
        // dock is then placed without a strut.
        const auto handle = window->native_handle();
        return handle <= std::numeric_limits<std::uint32_t>::max() ? std::uint32_t(handle) : 0u;
    });
}

void show_dock_at(shell::Application& app, const RectArea& rect, bool exclude) {
    (void)ensure_dock_window(app, rect, exclude, true);
}

// Hidden, not destroyed: the next opening finds the same window under its label.
void hide_dock_window(shell::Application& app) {
    run_on_ui([&app] {
        if (auto* window = app.window(kSplitDockLabel)) window->hide();
        return 0;
    });
}

struct Reserved {
    RectArea dock;
    RectArea remaining;
    bool changed = false;  // the strut is new or moved: the work area changes once the dock shows
    // Read before the strut is set, so the wait for a work area change has an old value to compare
    // with.
    std::optional<platform::Edges> work_before;
};

// The strip reserved on the display's edge, or none when it cannot be (no window, no monitor,
// another monitor beyond that edge, a refusal): then the caller falls back to placing the dock.
std::optional<Reserved> reserve_strip(const DisplayInfo& display, std::uint32_t window, std::uint32_t w,
                                      SplitDockEdge edge) {
    if (window == 0 || w == 0) return std::nullopt;
    auto info = platform::monitor_info_for_rect(display);
    if (!info) return std::nullopt;
    const auto pedge = edge == SplitDockEdge::Left ? platform::DockEdge::Left : platform::DockEdge::Right;
    // Copied out, so this function no longer holds the lock when it calls into the platform below.
    const platform::AppBarState before = *platform::appbar_state().lock_ignoring_poison();
    // A strip held for another window, monitor or edge is given up before the new one is asked
    // for.
    if (before.registered && (before.window != window || before.monitor != info->monitor || before.edge != pedge))
        platform::remove_dock_appbar();
    // When this monitor already carries the strip, the width stored with it is used, so the cap
    // below is not taken from an area the strip has already narrowed. Otherwise the current work
    // area counts, and the monitor's full width if that is empty.
    std::uint32_t base = before.registered && before.monitor == info->monitor ? before.width : 0;
    if (base == 0) {
        const auto& wa = info->work_area;
        base = std::uint32_t(std::max<std::int64_t>(std::int64_t(wa.right) - wa.left, 0));
    }
    if (base == 0) base = std::max<std::uint32_t>(std::uint32_t(std::max(info->bounds.right - info->bounds.left, 1)), 1);
    // At most half the base, but the cap does not fall below 96: with a base of 1920, a w of 1200
    // becomes 960 and a w of 380 stays 380.
    const std::uint32_t band = std::min(w, std::max<std::uint32_t>(96, base / 2));
    const auto work_before = platform::window_system().desktop_work_area();
    // On refusal any earlier strip goes too, so none is left behind when the caller falls back to
    // plain placement.
    if (!platform::reserve_dock_appbar(window, pedge, band, display)) {
        platform::remove_dock_appbar();
        return std::nullopt;
    }
    const platform::AppBarState after = *platform::appbar_state().lock_ignoring_poison();
    const auto& b = info->bounds;
    // Between the panels above and below it: the work area's rows, which our side strut leaves alone.
    const auto& wa = info->work_area;
    // Bounds of 0 to 1080 and work rows of 32 to 1040 give top 32 and 1008 rows. Ranges that do
    // not overlap give 0 rows.
    const std::int32_t top = std::max(b.top, wa.top), bottom = std::min(b.bottom, wa.bottom);
    const std::uint32_t rows = std::uint32_t(std::max(bottom - top, 0));
    Reserved out;
    // Compared with the state copied before the calls above, because they alter the shared one.
    out.changed = !before.registered || before.window != window || before.monitor != info->monitor ||
                  before.edge != pedge || before.thickness != band;
    out.work_before = work_before;
    out.dock = {edge == SplitDockEdge::Right ? saturated(std::int64_t(b.right) - band) : b.left, top, band, rows};
    // The band is measured from the monitor's edge, not from the work area's. With the monitor
    // ending at 1920 and a band of 380 on the right, the remainder ends at 1540; if a panel
    // already ends the area at 1500, that tighter limit stays.
    const std::int64_t area_left = after.x, area_right = std::int64_t(after.x) + after.width;
    const std::int64_t left = edge == SplitDockEdge::Left ? std::max<std::int64_t>(area_left, std::int64_t(b.left) + band) : area_left;
    const std::int64_t right = edge == SplitDockEdge::Right ? std::min<std::int64_t>(area_right, std::int64_t(b.right) - band) : area_right;
    out.remaining = {saturated(left), after.y, std::uint32_t(std::max<std::int64_t>(right - left, 0)), after.height};
    return out;
}

// Stores the result and announces it. The event is built from a copy after the lock's scope ends,
// so it is not sent while this function holds the state.
Result<SplitDockState> write_layout(AppState& state, std::uint32_t display_id, const RectArea& dock,
                                    const RectArea& remaining, bool reserved) {
    SplitDockState snapshot;
    {
        auto s = CORVANE_TRY(state.split_dock.lock());
        s->displayId = display_id;
        s->dockRect = dock;
        s->remainingWorkRect = remaining;
        s->workAreaReservedActive = reserved;
        snapshot = *s;
    }
    emit_split_dock_updated(snapshot);
    return snapshot;
}

// The strip and the fitted window are given back before the dock is hidden. The stored rectangles
// keep their last values; only the reserved flag is cleared.
Result<SplitDockState> lay_out_closed(shell::Application& app, AppState& state) {
    release_split_dock_effects();
    hide_dock_window(app);
    SplitDockState snapshot;
    {
        auto s = CORVANE_TRY(state.split_dock.lock());
        s->workAreaReservedActive = false;
        snapshot = *s;
    }
    emit_split_dock_updated(snapshot);
    return snapshot;
}

}  // namespace

Result<shell::Application*> split_application() {
    auto* app = shell::Application::current();
    if (!app) return fail("application shell unavailable");
    return app;
}

std::uint32_t split_dock_width(bool collapsed, std::uint32_t width_logical, double scale, std::uint32_t work_width) {
    const double s = layout_scale(scale);
    // Collapsed, the dock is 32 logical pixels wide but at least 24 physical: scale 0.5 gives 16,
    // raised to 24. A narrower work area still wins.
    if (collapsed) return std::min<std::uint32_t>(std::max<std::uint32_t>(rounded_width(32 * s), 24), work_width);
    // The logical width is limited before scaling and the physical one after: 380 at scale 1.5 is
    // 570, kept on a 1920 wide area (limit 960) but cut to 400 on an 800 wide one.
    const std::uint32_t logical = std::clamp<std::uint32_t>(width_logical, 240, 760);
    const std::uint32_t lower = std::min<std::uint32_t>(96, work_width);
    const std::uint32_t upper = std::min<std::uint32_t>(std::max<std::uint32_t>(96, work_width / 2), work_width);
    // std::clamp needs its low bound not to exceed the high one, hence the inner max. An area 80
    // wide makes both bounds 80.
    return std::clamp(rounded_width(logical * s), lower, std::max(lower, upper));
}

Result<SplitDockState> split_dock_snapshot(AppState& state) {
    auto s = CORVANE_TRY(state.split_dock.lock());
    return *s;
}

void emit_split_dock_updated(const SplitDockState& snapshot) { emit_event(kSplitDockUpdated, json_write(snapshot)); }

void release_split_dock_effects() {
    platform::remove_dock_appbar();
    platform::restore_fitted_window();
}

// Reads the inputs, picks a display, sizes the dock, then either reserves a strip or just places
// the window. The lock is dropped after the inputs are copied, as write_layout takes it again at
// the end.
Result<SplitDockState> apply_split_dock_layout(shell::Application& app, AppState& state, bool fit) {
    DockInputs in;
    {
        auto s = CORVANE_TRY(state.split_dock.lock());
        in = {s->open, s->collapsed, s->edge, s->widthLogical, s->reserveWorkArea, s->excludeFromCapture, s->displayId};
    }
    if (!in.open) return lay_out_closed(app, state);
    const DisplayInfo display = find_dock_display(in.displayId);
    // A collapsed dock reserves nothing, even with reservation switched on.
    const bool reserve = in.reserve && !in.collapsed;
    // Given back before the work area is read, so the dock is sized against the whole of it.
    // The window manager publishes the grown work area a moment later: until then the area
    // recorded before the reservation is the one in force.
    std::optional<RectArea> released;
    if (!reserve) {
        // Copied before the removal, since the recorded area is needed afterwards. It is used only
        // if it belongs to the monitor being laid out.
        const platform::AppBarState bar = *platform::appbar_state().lock_ignoring_poison();
        platform::remove_dock_appbar();
        if (bar.registered && bar.width != 0 && bar.height != 0)
            if (auto info = platform::monitor_info_for_rect(display); info && info->monitor == bar.monitor)
                released = RectArea{bar.x, bar.y, bar.width, bar.height};
    }
    const RectArea work = released.value_or(platform::work_area_for_rect(display));
    // An empty work area gives width 0, which reserve_strip also refuses.
    const std::uint32_t w = work.width == 0 || work.height == 0 ? 0 : split_dock_width(in.collapsed, in.widthLogical, display.scale_factor, work.width);
    auto [dock, remaining] = dock_rects(work, w, in.edge);
    // With a reservation pending the window is only created, not shown: the strut needs its id,
    // and the strip may differ from this rectangle.
    const std::uint32_t window = CORVANE_TRY(ensure_dock_window(app, dock, in.exclude, !reserve));
    // This path ends before any fitting, so fit has no effect here.
    if (!reserve) return write_layout(state, display.display_id, dock, remaining, false);

    if (auto strip = reserve_strip(display, window, w, in.edge)) {
        // The window manager honours the strut of a mapped dock only.
        show_dock_at(app, strip->dock, in.exclude);
        if (fit) {
            // An unchanged strut brings no new work area, so there would be nothing to wait for.
            if (strip->changed)
                (void)platform::window_system().wait_for_work_area_change(strip->work_before, kWorkAreaChangeLimit);
            (void)platform::fit_window_into_rect(strip->remaining);
        }
        return write_layout(state, display.display_id, strip->dock, strip->remaining, true);
    }
    // Nothing reserved: a maximised window would stay under the dock, so fitting takes it out of
    // maximised into the rectangle beside it.
    show_dock_at(app, dock, in.exclude);
    const bool fitted =
        fit && platform::fit_window_into_rect(remaining, platform::window_system(), platform::FitMaximized::Unmaximize);
    // Without a strut the flag records whether a window was fitted beside the dock; it stays false
    // when fit is off.
    return write_layout(state, display.display_id, dock, remaining, fitted);
}

}  // namespace corvane::app
