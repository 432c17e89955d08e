// A recording's target turned into what the recorders need: the display, the grabbed rectangle
// and the source size.
//
// The *_on forms are pure (tables of displays in, values out); the others list the displays and
// read the cursor, and block while the display server answers. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "corvane/media/recording_config.h"
#include "corvane/platform/displays.h"

namespace corvane::media {

// The display of the choice, else the one under the cursor (else the first primary, else the
// first), else the first primary, else the first; nothing for an empty list.
std::optional<platform::DisplayInfo> choose_display(const std::vector<platform::DisplayInfo>& displays, DisplayChoice choice,
                                                    std::optional<platform::ScreenPoint> cursor);

// A region is usable when isRegion holds and both sides are at least 16.
bool region_usable(bool is_region, const RectArea& region);

// The desktop rectangle grabbed on that display: the clamped region, else the whole display;
// nothing for a display below 16 pixels.
std::optional<RectArea> capture_rect_on(const platform::DisplayInfo& display, bool is_region, const RectArea& region);
std::optional<RectArea> resolve_capture_rect(DisplayChoice choice, bool is_region, const RectArea& region);

// The chosen display and the whole list; the "Primary" 1920 × 1080 fallback with an empty list
// when nothing is listed.
std::pair<platform::DisplayInfo, std::vector<platform::DisplayInfo>> pick_capture_monitor(DisplayChoice choice);

// Whether a region leaves so little of the display that a border around it would be pointless.
bool region_covers_display(const RectArea& region, const platform::DisplayInfo& display);

inline constexpr const char* kChooseWindowFirst = "请先选择要录制的应用窗口";
inline constexpr const char* kWindowGone = "目标应用窗口已关闭或无法访问，请重新选择窗口";

// The size the output is derived from.
Result<std::pair<std::uint32_t, std::uint32_t>> resolve_source_size(const RecordingConfig& config, DisplayChoice choice);

}  // namespace corvane::media
