/*
 * Shows and hides two frameless floating web windows, one at the mouse cursor and one near the top
 * of a display, and works out where they go. Each show function does its window work on the UI
 * thread: it looks the window up by label, creates it hidden if there is none, places it, brings
 * it to the front, and emits its event once that work has succeeded. Closing only hides the
 * window, so the next show finds it again. The origin functions are plain arithmetic on display
 * rectangles, done in 64 bits and clamped to 32 on return.
 */
#include "windows/clipboard_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "capture/capture_session.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

// Logical units; the origin functions multiply them by the display's scale to get physical pixels.
constexpr int kPopupWidth = 440, kPopupHeight = 540, kPopupMargin = 24;
constexpr int kTeleprompterWidth = 520, kTeleprompterHeight = 240, kTeleprompterTop = 36;
constexpr shell::Rgba kWindowBackground{0x0F, 0x17, 0x2A, 0xFF};

int clamp32(std::int64_t v) {
    return int(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

int scaled(int logical, double scale) { return clamp32(std::llround(double(logical) * scale)); }

// The floor of 0.5 keeps a zero or negative scale from collapsing the sizes.
double window_scale(const platform::DisplayInfo& d) { return std::max(d.scale_factor, 0.5); }

// The far edges are exclusive: a display 1920 wide at x 0 holds 1919 but not 1920, so a point on
// the seam of two adjacent displays belongs to one of them.
bool holds(const platform::DisplayInfo& d, std::int64_t x, std::int64_t y) {
    return d.x <= x && x < std::int64_t(d.x) + d.width_px && d.y <= y && y < std::int64_t(d.y) + d.height_px;
}

// A frameless, always-on-top page window kept off the taskbar, made hidden.
shell::WindowOptions floating_window_options(std::string_view label, const char* view, const char* title, int width,
                                             int height, bool resizable) {
    shell::WindowOptions o;
    o.label = std::string(label);
    o.url = std::string("index.html?view=") + view;
    o.title = title;
    o.width = width;
    o.height = height;
    o.resizable = resizable;
    o.decorations = false;
    o.always_on_top = true;
    o.visible = false;
    o.skip_taskbar = true;
    o.background = kWindowBackground;
    o.map_after_view = true;
    return o;
}

shell::WindowOptions popup_options() {
    return floating_window_options(kClipboardPopupLabel, "clipboard", "珂梵 Corvane 剪贴板", kPopupWidth, kPopupHeight,
                                   false);
}

shell::WindowOptions teleprompter_options() {
    return floating_window_options(kTeleprompterLabel, "teleprompter", "珂梵 Corvane 录屏隐形提词器", kTeleprompterWidth,
                                   kTeleprompterHeight, true);
}

// A failed query gives an empty list, which callers take as a reason to leave the window where it
// is, not as an error.
std::vector<platform::DisplayInfo> monitors() {
    auto displays = platform::list_display_infos();
    return displays ? *displays : std::vector<platform::DisplayInfo>{};
}

// Does nothing when no display is found for the point, so a new window then keeps the position it
// was created with.
void place_teleprompter(shell::WebWindow& window, std::optional<platform::ScreenPoint> near) {
    const auto displays = monitors();
    if (displays.empty()) return;
    auto id = platform::display_at_point(displays, near);
    auto it = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return id && d.display_id == *id; });
    if (it == displays.end()) return;
    auto [x, y] = teleprompter_origin(*it);
    window.move_to(x, y);
}

void bring_up(shell::WebWindow& window) {
    window.set_always_on_top(true);
    window.show();
    force_window_to_foreground(window);
    wake_window_paint(window, true);
}

void hide_by_label(shell::Application& app, std::string_view label) {
    run_on_ui([&app, label] {
        if (auto* window = app.window(label)) window->hide();
        return 0;
    });
}

}  // namespace

std::optional<std::pair<int, int>> clipboard_popup_origin(platform::ScreenPoint cursor,
                                                          const std::vector<platform::DisplayInfo>& displays) {
    auto it = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return holds(d, cursor.x, cursor.y); });
    if (it == displays.end()) return std::nullopt;
    const double s = window_scale(*it);
    const std::int64_t w = scaled(kPopupWidth, s), h = scaled(kPopupHeight, s), m = scaled(kPopupMargin, s);
    // On a 1920 × 1080 display at scale 1, a cursor at (1900, 1000) asks for (1680, 865); the
    // limits below are 24 to 1456 and 24 to 516, so the popup goes to (1456, 516).
    std::int64_t x = std::int64_t(cursor.x) - w / 2, y = std::int64_t(cursor.y) - h / 4;
    const std::int64_t left = std::int64_t(it->x) + m, top = std::int64_t(it->y) + m;
    // std::clamp needs its low bound not above its high one. On a display too small for the popup
    // and its margins, max makes both bounds equal and the popup sits at the left or top margin.
    const std::int64_t right = std::max(left, std::int64_t(it->x) + it->width_px - w - m);
    const std::int64_t bottom = std::max(top, std::int64_t(it->y) + it->height_px - h - m);
    return std::pair{clamp32(std::clamp(x, left, right)), clamp32(std::clamp(y, top, bottom))};
}

std::pair<int, int> teleprompter_origin(const platform::DisplayInfo& d) {
    const double s = window_scale(d);
    const std::int64_t w = scaled(kTeleprompterWidth, s);
    // A 1920 px wide display at scale 1 gives (1920 - 520) / 2 = 700; one hardly wider than the
    // window, or narrower, gives 16.
    const std::int64_t inset = std::max<std::int64_t>((std::int64_t(d.width_px) - w) / 2, 16);
    return {clamp32(d.x + inset), clamp32(std::int64_t(d.y) + scaled(kTeleprompterTop, s))};
}

// Only the top-left corner is tested. It may lie up to 200 px left of a display or 80 px above it,
// so a window dragged partly past those edges is not moved back.
bool teleprompter_on_screen(int x, int y, const std::vector<platform::DisplayInfo>& displays) {
    return std::any_of(displays.begin(), displays.end(), [&](const platform::DisplayInfo& d) {
        return std::int64_t(d.x) - 200 <= x && x <= std::int64_t(d.x) + d.width_px && std::int64_t(d.y) - 80 <= y &&
               y <= std::int64_t(d.y) + d.height_px;
    });
}

Status show_clipboard_popup_window(shell::Application& app, AppState* state) {
    // Without a state the popup is not excluded from captures.
    const bool exclude = state && state->hide_self_from_capture.load();
    Status shown = run_on_ui([&]() -> Status {
        auto* window = app.window(kClipboardPopupLabel);
        if (!window) {
            auto created = app.create_window(popup_options());
            if (!created) return fail("failed to create clipboard popup window: " + created.error());
            window = *created;
        }
        disable_window_transitions(*window);
        // Applied at every show, so a setting changed while the popup was hidden takes effect now,
        // before it is visible.
        set_window_capture_excluded(*window, exclude);
        const auto cursor = platform::cursor_position();
        const auto displays = monitors();
        std::optional<std::pair<int, int>> origin;
        if (cursor) origin = clipboard_popup_origin(*cursor, displays);
        if (origin) {
            window->move_to(origin->first, origin->second);
            window->resize(kPopupWidth, kPopupHeight);
            // Moved again because the resize may have shifted the corner.
            window->move_to(origin->first, origin->second);
        } else if (!displays.empty()) {
            // No cursor position, or no display under it: centre on the first display, by the
            // window's own whole-number scale. With no displays either, the popup is shown where
            // it is.
            const auto& d = displays.front();
            const int scale = std::max(1, window->scale_factor());
            window->move_to(d.x + (int(d.width_px) - kPopupWidth * scale) / 2, d.y + (int(d.height_px) - kPopupHeight * scale) / 2);
        }
        bring_up(*window);
        return ok();
    });
    if (!shown) return shown;
    emit_event(kClipboardPopupOpened, true);
    return ok();
}

void close_clipboard_popup_window(shell::Application& app) { hide_by_label(app, kClipboardPopupLabel); }

Status show_teleprompter_window(shell::Application& app) {
    Status shown = run_on_ui([&]() -> Status {
        auto* window = app.window(kTeleprompterLabel);
        if (!window) {
            auto created = app.create_window(teleprompter_options());
            if (!created) return fail("failed to create teleprompter window: " + created.error());
            window = *created;
            disable_window_transitions(*window);
            place_teleprompter(*window, platform::cursor_position());
        } else {
            // An existing window keeps the place the user gave it, unless its corner is now off
            // every display, as after a monitor was unplugged.
            const auto g = window->frame_geometry();
            const auto displays = monitors();
            if (!displays.empty() && !teleprompter_on_screen(g.x, g.y, displays))
                place_teleprompter(*window, platform::ScreenPoint{g.x, g.y});
        }
        // Set before the window is brought up, so that it is already excluded when it appears.
        set_window_capture_excluded(*window, true);
        bring_up(*window);
        return ok();
    });
    if (!shown) return shown;
    emit_event(kTeleprompterUpdated, true);
    return ok();
}

void close_teleprompter_window(shell::Application& app) { hide_by_label(app, kTeleprompterLabel); }

bool floating_window_visible(shell::Application& app, std::string_view label) {
    return run_on_ui([&app, label] {
        const auto* window = app.window(label);
        return window && window->is_visible();
    });
}

}  // namespace corvane::app
