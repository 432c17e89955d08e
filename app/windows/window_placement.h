// Where our windows go when a start opens more than one, and how big a fixed-size page's window is
// at a larger font DPI.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/rect_area.h"

namespace corvane::app {

// Where two windows go on a work area so that both are seen: side by side, centred as a pair and a
// gap apart, where it is wide enough; else the first at the area's top-left corner and the second
// at its bottom-right, the first showing along the top and the left. Physical pixels.
struct PairOrigins {
    std::pair<std::int32_t, std::int32_t> first, second;
    bool operator==(const PairOrigins&) const = default;
};
PairOrigins pair_origins(const RectArea& work, std::pair<std::int32_t, std::int32_t> first,
                         std::pair<std::int32_t, std::int32_t> second, std::int32_t gap);
// The work area of the display under the pointer (the primary one where the pointer is unknown).
// Blocks while the display server answers.
std::optional<RectArea> pointer_work_area();
// The origin `label` takes at its next appearance from open_tool_window instead of being centred.
// UI thread.
void plan_tool_window_origin(std::string label, std::pair<std::int32_t, std::int32_t> origin);
void forget_planned_origin(std::string_view label);
// A fixed-size page's window grown with the font scale (font DPI / 96), whose page the web view
// zooms by as much, kept within `room` and never below the size given. Logical pixels.
std::pair<int, int> font_scaled_size(std::pair<int, int> size, double font_scale, std::pair<int, int> room);
// The desktop's font scale as the web views apply it: GTK's font DPI over 96. UI thread.
double desktop_font_scale();
}  // namespace corvane::app
