// Smart snapping: rectangular interface regions found in a grabbed screen image, so that the
// overlay can snap a selection to panels, dialogs and windows the window list does not know.
//
// Detection looks at pixels only. It reduces the image to a grid of luminance cells (at most 960
// cells along the longer side), marks cells where the luminance jumps across them, takes the rows
// and columns with the most marks as candidate lines and keeps the rectangles between two of each
// whose four sides are well covered by marks, strongest first, without near-duplicates.
//
// Pure functions: they touch no shared state and may run on any thread, several at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvane/json.h"
#include "corvane/rect_area.h"
#include "corvane/rgba_frame.h"

namespace corvane {

struct SmartSnapRect {
    RectArea rect;           // image pixels, origin at the top-left corner
    float confidence = 0.0f; // 0..1

    bool operator==(const SmartSnapRect&) const = default;
};

// {rect, confidence}, both required.
const RecordFields<SmartSnapRect>& json_fields(SmartSnapRect*);

inline constexpr std::size_t kMaxSmartSnapRects = 24;
inline constexpr std::size_t kMaxSnapLines = 28;

// Detected regions of an RGBA8 image (rows tightly packed, width * 4 bytes each), at most
// kMaxSmartSnapRects, highest confidence first. Never fails: an image it cannot handle (too small,
// a buffer shorter than width * height * 4 bytes) gives an empty list.
std::vector<SmartSnapRect> detect_smart_snap_rects(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height);

inline std::vector<SmartSnapRect> detect_smart_snap_rects(const RgbaFrame& frame) {
    return detect_smart_snap_rects(frame.pixels, frame.width, frame.height);
}

// Positions (ascending, at most kMaxSnapLines) of the local peaks of `counts` that reach
// `minimum`. Peaks closer than 4 positions merge into the stronger one; an empty list unless at
// least three counts are given.
std::vector<std::size_t> collect_snap_lines(std::span<const std::uint64_t> counts, std::uint64_t minimum);

// The first kMaxSmartSnapRects of `candidates`, taken strongest first (then larger first, then in
// the given order), leaving out each that overlaps one taken before it by 80 % or more of their
// union.
std::vector<SmartSnapRect> strongest_distinct_snap_rects(const std::vector<SmartSnapRect>& candidates);

}  // namespace corvane
