/*
 * Makes one step's picture and saves it to history. capture_sop_step() grabs a display, turns the
 * click into picture pixels, lets choose_window() crop and name the picture, then stamps and saves
 * it. The order matters: the crop shifts the marker, so the stamp must be drawn after it, at the
 * final position.
 */
#include "sop/sop_step.h"

#include <algorithm>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/screen_grab.h"
#include "corvane/platform/window_system.h"
#include "corvane/sop_stamp.h"
#include "corvane/text_utils.h"
#include "history/save_to_history.h"
#include "lib/events.h"

namespace corvane::app {
namespace {

constexpr std::uint32_t kMinWindowWidth = 160, kMinWindowHeight = 120;

bool fits_filter(const platform::CaptureWindowRect& w) {
    return w.rect.width >= kMinWindowWidth && w.rect.height >= kMinWindowHeight && !platform::is_own_window_title(w.title);
}

// The sums are made in 64 bits, so a rectangle near the top of the 32-bit range cannot overflow.
bool holds(const RectArea& r, std::int64_t x, std::int64_t y) {
    return x >= r.x && y >= r.y && x < std::int64_t(r.x) + r.width && y < std::int64_t(r.y) + r.height;
}

// Keeps a coordinate within 0 to size - 1; a size of 0 gives 0, because std::clamp needs an upper
// bound not below the lower one.
std::int32_t clamp_to(std::int64_t v, std::uint32_t size) {
    return std::int32_t(std::clamp<std::int64_t>(v, 0, std::max<std::int64_t>(std::int64_t(size) - 1, 0)));
}

// The marker is set exactly when the step has a click, and choose_window() relies on that when it
// reads it.
struct StepPicture {
    RgbaFrame frame;
    std::optional<platform::ScreenPoint> marker;  // in picture pixels
    std::string app_name, title;                  // the chosen window's, when one was chosen
};

// Cuts the picture to the window's rectangle; false (and nothing changed) when the crop fails.
bool crop_to(StepPicture& picture, const RectArea& rect) {
    auto crop = platform::crop_frame(picture.frame, rect);
    if (!crop) return false;
    picture.frame = std::move(*crop);
    return true;
}

// The first fitting window in the list's order wins; with a click it must also hold the marker. If
// none fits, the picture stays whole and unnamed.
void choose_window(StepPicture& picture, const platform::DisplayInfo& display, bool with_click, bool capture_window) {
    if (with_click && !capture_window) return;
    const auto windows = platform::list_top_level_windows(display.x, display.y, display.width_px, display.height_px);
    for (const auto& w : windows) {
        if (!fits_filter(w) || (with_click && !holds(w.rect, picture.marker->x, picture.marker->y))) continue;
        if (!with_click) {
            picture.app_name = w.app_name, picture.title = w.title;
            // A failed crop is ignored here: there is no marker to shift, and the window's names
            // still describe the step.
            if (capture_window) (void)crop_to(picture, w.rect);
            return;
        }
        // A failed crop keeps the whole display, named after the foreground window only.
        if (!crop_to(picture, w.rect)) return;
        picture.app_name = w.app_name, picture.title = w.title;
        // A marker at (500, 300) in a window at (200, 100) moves to (300, 200). The frame is
        // already the cropped one, so the clamp uses its new size.
        picture.marker = platform::ScreenPoint{clamp_to(std::int64_t(picture.marker->x) - w.rect.x, picture.frame.width),
                                               clamp_to(std::int64_t(picture.marker->y) - w.rect.y, picture.frame.height)};
        return;
    }
}

}  // namespace

Result<SopStepResult> capture_sop_step(AppState& state, std::optional<platform::ScreenPoint> click,
                                       std::uint32_t step_number, bool capture_window) {
    // The cursor only helps to choose the display; it does not become a marker.
    const std::optional<platform::ScreenPoint> point = click ? click : platform::cursor_position();
    auto displays = platform::list_display_infos();
    const auto display_id = platform::display_at_point(displays ? *displays : std::vector<platform::DisplayInfo>{}, point);
    auto grab = platform::find_active_display(display_id);
    if (!grab) return fail("捕获步骤画面失败: " + grab.error().text());

    platform::WindowSource foreground;
    if (auto source = platform::foreground_window_source(); source && !platform::is_own_window_title(source->title))
        foreground = *source;

    StepPicture picture{std::move(grab->frame), std::nullopt, {}, {}};
    // On a display starting at x 1920, a click at x 2000 becomes picture x 80.
    if (click)
        picture.marker = platform::ScreenPoint{clamp_to(std::int64_t(click->x) - grab->display.x, picture.frame.width),
                                               clamp_to(std::int64_t(click->y) - grab->display.y, picture.frame.height)};
    choose_window(picture, grab->display, click.has_value(), capture_window);

    if (picture.marker)
        stamp_click_marker(picture.frame, picture.marker->x, picture.marker->y, step_number);
    else
        stamp_corner_badge(picture.frame, step_number);

    // The foreground window's names come first, and a blank one falls back to the chosen window's.
    // Program and title are decided separately, so they may come from different windows.
    const std::string app = trim_white_space(foreground.app_name).empty() ? picture.app_name : foreground.app_name;
    const std::string title = trim_white_space(foreground.title).empty() ? picture.title : foreground.title;
    const std::string step_title = sop_step_title(step_number, app, title);
    auto item = save_image_as_history_item(state, picture.frame, step_title, CaptureHistoryKind::Screenshot, "");
    if (!item) return fail("写入 SOP 步骤截图失败");
    emit_event("history-updated", true);
    return SopStepResult{item->id, step_title};
}

}  // namespace corvane::app
