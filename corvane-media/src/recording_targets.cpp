#include "corvane/media/recording_targets.h"

#include <algorithm>
#include <limits>

#include "corvane/platform/screen_grab.h"
#include "corvane/platform/window_system.h"

namespace corvane::media {

using platform::DisplayInfo;

std::optional<DisplayInfo> choose_display(const std::vector<DisplayInfo>& displays, DisplayChoice choice,
                                          std::optional<platform::ScreenPoint> cursor) {
    if (displays.empty()) return std::nullopt;
    if (choice)
        for (const auto& d : displays)
            if (d.display_id == *choice) return d;
    if (auto id = platform::display_at_point(displays, cursor))
        for (const auto& d : displays)
            if (d.display_id == *id) return d;
    for (const auto& d : displays)
        if (d.is_default) return d;
    return displays.front();
}

bool region_usable(bool is_region, const RectArea& region) { return is_region && region.width >= 16 && region.height >= 16; }

namespace {

std::int32_t saturating_add(std::int32_t a, std::int64_t b) {
    const std::int64_t sum = std::int64_t(a) + b;
    return std::int32_t(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<RectArea> capture_rect_on(const DisplayInfo& display, bool is_region, const RectArea& region) {
    const std::uint32_t w = display.width_px, h = display.height_px;
    if (w < 16 || h < 16) return std::nullopt;
    if (!region_usable(is_region, region)) return RectArea{display.x, display.y, w, h};
    const std::int64_t x = std::clamp<std::int64_t>(region.x, 0, std::int64_t(w) - 1);
    const std::int64_t y = std::clamp<std::int64_t>(region.y, 0, std::int64_t(h) - 1);
    const std::uint32_t width = std::max<std::uint32_t>(1, std::min<std::uint64_t>(region.width, w - x));
    const std::uint32_t height = std::max<std::uint32_t>(1, std::min<std::uint64_t>(region.height, h - y));
    return RectArea{saturating_add(display.x, x), saturating_add(display.y, y), width, height};
}

std::optional<RectArea> resolve_capture_rect(DisplayChoice choice, bool is_region, const RectArea& region) {
    auto displays = platform::list_display_infos();
    if (!displays) return std::nullopt;
    auto display = choose_display(*displays, choice, platform::cursor_position());
    if (!display) return std::nullopt;
    return capture_rect_on(*display, is_region, region);
}

std::pair<DisplayInfo, std::vector<DisplayInfo>> pick_capture_monitor(DisplayChoice choice) {
    auto listed = platform::list_display_infos();
    std::vector<DisplayInfo> displays = listed ? std::move(*listed) : std::vector<DisplayInfo>{};
    if (auto chosen = choose_display(displays, choice, platform::cursor_position())) return {*chosen, displays};
    DisplayInfo fallback;
    fallback.display_id = choice.value_or(0);
    fallback.name = "Primary";
    fallback.is_default = true;
    return {fallback, displays};
}

bool region_covers_display(const RectArea& region, const DisplayInfo& display) {
    if (display.width_px == 0 || display.height_px == 0) return false;
    const std::uint64_t w = region.width, h = region.height;
    const bool nearly = region.x <= 4 && region.y <= 4 && std::min<std::uint64_t>(w + 8, 0xFFFFFFFFu) >= display.width_px &&
                        std::min<std::uint64_t>(h + 8, 0xFFFFFFFFu) >= display.height_px;
    return nearly || (w >= display.width_px && h >= display.height_px);
}

Result<std::pair<std::uint32_t, std::uint32_t>> resolve_source_size(const RecordingConfig& config, DisplayChoice choice) {
    if (config.targetKind == RecordingTargetKind::Window) {
        if (!config.targetWindowId) return fail(kChooseWindowFirst);
        if (auto frame = platform::capture_window_rgba(*config.targetWindowId)) return std::pair{frame->width, frame->height};
        if (auto rect = platform::find_window_by_id(*config.targetWindowId)) return std::pair{rect->width, rect->height};
        return fail(kWindowGone);
    }
    if (auto displays = platform::list_display_infos()) {
        if (auto display = choose_display(*displays, choice, platform::cursor_position());
            display && display->width_px >= 16 && display->height_px >= 16) {
            auto rect = capture_rect_on(*display, config.isRegion, config.region);
            return std::pair{rect->width, rect->height};
        }
    }
    if (region_usable(config.isRegion, config.region)) {
        auto frame = platform::capture_display_rgba(choice, config.region);
        if (!frame) return fail(frame.error().text());
        return std::pair{frame->width, frame->height};
    }
    auto grab = platform::find_active_display(choice);
    if (!grab) return fail(grab.error().text());
    return std::pair{grab->frame.width, grab->frame.height};
}

}  // namespace corvane::media
