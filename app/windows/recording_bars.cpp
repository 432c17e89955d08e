/*
 * Creates, places, shows and hides two recording bars through one shared path, with a BarKind
 * constant supplying what differs between them. Showing creates the bar if needed, places it,
 * shows it without activating it, then emits the bar's event and refreshes the border menu's
 * record; hiding ends with the same refresh. Placement is separate arithmetic: one function scales
 * the logical size, another picks a corner that avoids the recorded region if it can. Locks on the
 * recording state are released before window work begins, since that work waits for the UI thread.
 */
#include "windows/recording_bars.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "corvane/media/recording_targets.h"
#include "corvane/shell/application.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "windows/recording_border.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

constexpr int kRecorderBarWidth = 780, kGifBarWidth = 430, kBarHeight = 56;

// What differs between the bars. prewarm_error ends in a colon and a space because the creation
// error is appended to it; mode is the name passed to sync_recording_border.
struct BarKind {
    const char* label;
    const char* url;
    const char* title;
    int width;
    const char* prewarm_error;
    const char* unavailable;
    const char* mode;
    const char* shown_event;
};

constexpr BarKind kRecorderBar{kRecorderBarLabel, "index.html?view=recorder", "珂梵 Corvane 录屏控制栏", kRecorderBarWidth,
                               "failed to pre-warm recorder bar window: ", "recorder bar window unavailable", "mp4",
                               "recorder-bar-updated"};
constexpr BarKind kGifBar{kGifBarLabel, "index.html?view=gif", "珂梵 Corvane GIF 录制栏", kGifBarWidth,
                          "failed to pre-warm gif bar window: ", "gif bar window unavailable", "gif", "gif-bar-updated"};

std::int32_t sat(std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

std::int32_t round_sat(double v) {
    // NaN has to go first: clamp would let it through, and converting it to an integer is
    // undefined.
    if (std::isnan(v)) return 0;
    return sat(std::int64_t(std::clamp(std::round(v), double(INT32_MIN), double(INT32_MAX))));
}

// Limits the scale to 0.5 to 4; NaN and infinity count as 1.
double bar_scale(double scale) { return std::isfinite(scale) ? std::clamp(scale, 0.5, 4.0) : 1.0; }

// Creates the bar hidden when it does not exist yet. UI thread.
Status ensure_bar(shell::Application& app, const BarKind& bar) {
    if (app.window(bar.label)) return ok();
    shell::WindowOptions o = hidden_tool_window_options(bar.label, bar.url, bar.title, bar.width, kBarHeight);
    // Clicking the bar should not take the keyboard focus from the window being recorded.
    o.accept_focus = false;
    o.background = shell::Rgba{0x0F, 0x17, 0x2A, 0xFF};
    auto created = app.create_window(o);
    if (!created) return fail(bar.prewarm_error + created.error());
    set_window_capture_excluded(**created, true);
    return ok();
}

Status show_bar(AppState& state, const BarKind& bar, const std::optional<platform::DisplayInfo>& display,
                const std::optional<RectArea>& region) {
    auto* app = shell::Application::current();
    if (!app) return fail(bar.unavailable);
    const Status shown = run_on_ui([&]() -> Status {
        // Needed even after a pre-warm, which may not have run yet or may have failed.
        CORVANE_TRY(ensure_bar(*app, bar));
        shell::WebWindow* w = app->window(bar.label);
        if (!w) return fail(bar.unavailable);
        const int logical = std::max(1, w->scale_factor());
        if (display) {
            // The corner is computed from the display's own scale, which may be fractional, while
            // the resize below uses the window's whole-number scale.
            const auto [bw, bh] = capture_bar_physical_size(display->scale_factor, std::uint32_t(bar.width), kBarHeight);
            const auto [x, y] = place_capture_bar(*display, bw, bh, region);
            w->move_to(x, y);
            w->resize(bar.width * logical, kBarHeight * logical);
            w->move_to(x, y);
        } else if (auto screen = app->primary_display()) {
            // No display given: centre on the primary one. If there is none either, size and
            // position stay as they are.
            const int pw = bar.width * logical, ph = kBarHeight * logical;
            w->resize(pw, ph);
            w->move_to(screen->x + (screen->width - pw) / 2, screen->y + (screen->height - ph) / 2);
        }
        w->set_always_on_top(true);
        set_window_capture_excluded(*w, true);
        w->show_inactive();
        wake_window_paint(*w, true);
        return ok();
    });
    if (!shown) return shown;
    emit_event(bar.shown_event, true);
    // Must follow the window work, because the refresh records whether the bar is visible at that
    // moment.
    sync_recording_border(state, std::string(bar.mode));
    return ok();
}

void hide_bar(AppState& state, const BarKind& bar) {
    if (auto* app = shell::Application::current()) {
        run_on_ui([app, &bar] {
            if (shell::WebWindow* w = app->window(bar.label)) w->hide();
            return 0;
        });
    }
    // Runs even without an application, so the menu record still follows the recorder's state.
    sync_recording_border(state, std::string(bar.mode));
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> capture_bar_physical_size(double scale, std::uint32_t width, std::uint32_t height) {
    const double s = bar_scale(scale);
    // The minimum applies after scaling: 780 × 56 at 1.5 gives 1170 × 84, while 430 × 56 at 0.5
    // gives 215 × 28, raised to 215 × 40.
    return {std::max<std::uint32_t>(std::uint32_t(std::lround(width * s)), 200),
            std::max<std::uint32_t>(std::uint32_t(std::lround(height * s)), 40)};
}

std::pair<std::int32_t, std::int32_t> place_capture_bar(const platform::DisplayInfo& d, std::uint32_t bar_width,
                                                        std::uint32_t bar_height, const std::optional<RectArea>& region) {
    const double s = bar_scale(d.scale_factor);
    const auto [px, py] = tool_bar_position(d, std::int32_t(std::min<std::uint32_t>(bar_width, INT32_MAX)));
    if (!region) return {px, py};
    const std::int64_t w = std::max<std::int64_t>(bar_width > INT32_MAX ? 540 : std::int64_t(bar_width), 200);
    const std::int64_t h = std::max<std::int64_t>(bar_height > INT32_MAX ? 56 : std::int64_t(bar_height), 40);
    const RectArea& r = *region;
    // The region is relative to the display's origin; from here on its edges are in desktop
    // coordinates.
    const std::int32_t rl = sat(std::int64_t(d.x) + r.x), rt = sat(std::int64_t(d.y) + r.y);
    const std::int32_t rr = sat(std::int64_t(rl) + r.width), rb = sat(std::int64_t(rt) + r.height);
    // Edges that merely touch do not overlap, so a region starting right under the bar leaves it
    // at its usual place.
    const bool overlaps = rl < px + w && px < rr && rt < py + h && py < rb;
    if (!overlaps) return {px, py};
    const std::int32_t m12 = round_sat(12 * s), m16 = round_sat(16 * s), m24 = round_sat(24 * s);
    const std::int64_t dw = d.width_px, dh = d.height_px;
    const std::int32_t min_x = sat(std::int64_t(d.x) + m12);
    // Raised to min_x when the bar is wider than the display allows, so that it then starts at the
    // left margin.
    const std::int32_t hi_x = std::max(min_x, sat(std::int64_t(d.x) + dw - (w + m12)));
    const auto clamp_x = [&](std::int64_t v) { return v < min_x ? min_x : v < hi_x ? std::int32_t(v) : hi_x; };
    const std::int64_t cx = std::int64_t(rl) + (std::int64_t(r.width) - w) / 2;
    const std::int32_t below = sat(std::int64_t(rb) + m16);
    // Below fits if the bar ends at least m12 above the display's bottom. On a 1920 × 1080 display
    // at scale 1, a 1000 × 600 region at (400, 0) puts a 780 × 56 bar at (510, 616), as 616 + 56
    // is within 1068.
    if (!(std::int64_t(d.y) + dh - m12 < std::int64_t(below) + h)) return {clamp_x(cx), below};
    const std::int32_t above = sat(std::int64_t(rt) - m16 - h);
    if (!(above < std::int64_t(d.y) + m12)) return {clamp_x(cx), above};
    // Neither side has room, so the bar covers part of the region. With the whole 1920 × 1080
    // display as region, a 780 × 56 bar goes to (570, 1000). On a very short display the top
    // margin wins.
    return {clamp_x(std::int64_t(d.x) + (dw - w) / 2), sat(std::max(std::int64_t(d.y) + dh - h - m24, std::int64_t(d.y) + m12))};
}

bool bar_window_visible(const char* label) {
    auto* app = shell::Application::current();
    if (!app) return false;
    return run_on_ui([app, label] {
        shell::WebWindow* w = app->window(label);
        return w && w->is_visible();
    });
}

Status show_gif_bar(AppState& state, const std::optional<platform::DisplayInfo>& display, const std::optional<RectArea>& region) {
    return show_bar(state, kGifBar, display, region);
}

void hide_gif_bar(AppState& state) { hide_bar(state, kGifBar); }

Status prewarm_recorder_bar() {
    auto* app = shell::Application::current();
    if (!app) return fail(kRecorderBar.unavailable);
    return run_on_ui([app] { return ensure_bar(*app, kRecorderBar); });
}

Status show_recorder_bar_window(AppState& state, const std::optional<platform::DisplayInfo>& display,
                                const std::optional<RectArea>& region) {
    return show_bar(state, kRecorderBar, display, region);
}

void hide_recorder_bar_window(AppState& state) { hide_bar(state, kRecorderBar); }

Result<bool> bring_up_recorder_bar(AppState& state) {
    {
        // The block drops this lock before the next one is taken. A lock that cannot be had counts
        // as no recording.
        auto recorder = state.video_recorder.lock();
        if (!recorder || !(*recorder)->has_value()) return false;
    }
    media::DisplayChoice choice;
    std::optional<RectArea> region;
    if (auto rec = state.recording_state.lock()) {
        const auto& c = (*rec)->config;
        if (c.displayId != 0) choice = c.displayId;
        // A region under 32 px in either direction is ignored, and the bar takes the place it has
        // without a region.
        if (c.isRegion && c.region.width >= 32 && c.region.height >= 32) region = c.region;
    }
    const auto display = media::pick_capture_monitor(choice).first;
    CORVANE_TRY(show_recorder_bar_window(state, display, region));
    return true;
}

void dismiss_recorder_bar(AppState& state) {
    // Only the window is touched; no recorder is stopped or paused here.
    hide_recorder_bar_window(state);
    emit_event("recorder-bar-hidden", true);
}

}  // namespace corvane::app
