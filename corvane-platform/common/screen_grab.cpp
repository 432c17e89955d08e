/*
 * Takes a picture of a whole display or of a region of one. Both entry points list the displays
 * and choose one by the same rule. The region path first asks the source for just that rectangle;
 * if this fails or the size differs, it grabs the whole display and crops it.
 */
#include "corvane/platform/screen_grab.h"

#include "corvane/platform/image_codec.h"

#include <algorithm>

namespace corvane::platform {
namespace {

PlatformError screen_error(std::string detail) { return {PlatformErrorKind::ScreenCapture, std::move(detail)}; }

struct ChosenDisplay {
    std::size_t index = 0;
    DisplayInfo info;  // own name, every fallback applied
};

// Chooses by id (the first display when none has it); without an id, the display under the cursor
// as display_at_point sees it, then the first one whose primary flag reads true, then the first.
ChosenDisplay choose_display(const std::vector<RawDisplay>& raw, std::optional<std::uint32_t> display_id,
                             ScreenSource& source) {
    // Has to keep one entry per raw display in the same order, since the index found in raw also
    // picks from infos. The list must not be empty; both callers check that.
    auto infos = displays_with_fallbacks(raw);
    std::optional<std::uint32_t> target = display_id;
    if (!target) target = display_at_point(infos, source.cursor_position());
    std::size_t index = 0;
    // A target that matches no display leaves index 0; the primary flag is consulted only when
    // there is no target at all.
    if (target) {
        auto it = std::find_if(raw.begin(), raw.end(), [&](const RawDisplay& d) { return d.id == *target; });
        if (it != raw.end()) index = std::size_t(it - raw.begin());
    } else {
        auto it = std::find_if(raw.begin(), raw.end(), [](const RawDisplay& d) { return d.primary.value_or(false); });
        if (it != raw.end()) index = std::size_t(it - raw.begin());
    }
    return {index, infos[index]};
}

}  // namespace

// Returns a rectangle of at least 1 by 1 inside the display: on a width of 1920, x 1900 with width
// 100 becomes width 20, and x 2000 becomes x 1919 with width 1. The display's sides must not be 0,
// or size - 1 wraps around.
RectArea clamp_region_to_display(const RectArea& region, std::uint32_t width, std::uint32_t height) {
    auto clamp_start = [](std::int32_t v, std::uint32_t size) {
        return v < 0 ? 0u : std::min<std::uint32_t>(std::uint32_t(v), size - 1);
    };
    RectArea out;
    std::uint32_t left = clamp_start(region.x, width);
    std::uint32_t top = clamp_start(region.y, height);
    std::uint32_t avail_w = std::max<std::uint32_t>(width - left, 1);
    std::uint32_t avail_h = std::max<std::uint32_t>(height - top, 1);
    out.x = std::int32_t(left);
    out.y = std::int32_t(top);
    out.width = region.width == 0 ? 1 : std::min(region.width, avail_w);
    out.height = region.height == 0 ? 1 : std::min(region.height, avail_h);
    return out;
}

PlatformResult<ActiveDisplayGrab> find_active_display(std::optional<std::uint32_t> display_id, CursorInGrab cursor,
                                                      ScreenSource& source) {
    auto raw = source.enumerate_displays();
    if (!raw) return std::unexpected(screen_error(raw.error()));
    if (raw->empty()) return std::unexpected(screen_error("no active display detected"));
    ChosenDisplay chosen = choose_display(*raw, display_id, source);
    const DisplayInfo& d = chosen.info;
    auto frame = source.grab_area({d.x, d.y, d.width_px, d.height_px}, cursor);
    if (!frame) return std::unexpected(screen_error("capture_image failed: " + frame.error()));
    ActiveDisplayGrab grab{d, std::move(*frame)};
    // The frame's real size replaces the listed one, so the display record and the pixels agree.
    grab.display.width_px = grab.frame.width;
    grab.display.height_px = grab.frame.height;
    return grab;
}

PlatformResult<RgbaFrame> capture_display_rgba(std::optional<std::uint32_t> display_id, const RectArea& region,
                                               CursorInGrab cursor, ScreenSource& source) {
    auto raw = source.enumerate_displays();
    if (raw && !raw->empty()) {
        ChosenDisplay chosen = choose_display(*raw, display_id, source);
        const RawDisplay& r = (*raw)[chosen.index];
        // Tests the sizes the display itself reported, not the fallback ones; without them the
        // region cannot be clamped reliably.
        if (r.width.value_or(0) != 0 && r.height.value_or(0) != 0) {
            RectArea rect = clamp_region_to_display(region, *r.width, *r.height);
            // The region is relative to the display, the grab to the whole desktop: x 100 on a
            // display at 1920 becomes 2020.
            rect.x += chosen.info.x;
            rect.y += chosen.info.y;
            auto frame = source.grab_area(rect, cursor);
            if (frame && frame->width == rect.width && frame->height == rect.height) return std::move(*frame);
        }
    }
    // Lists and chooses again from the start, so errors of the direct attempt are dropped and only
    // those of this one reach the caller.
    auto whole = find_active_display(display_id, cursor, source);
    if (!whole) return std::unexpected(whole.error());
    return crop_frame(whole->frame, region);
}

}  // namespace corvane::platform
