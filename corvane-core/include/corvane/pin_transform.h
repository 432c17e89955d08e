// The arithmetic of pin windows, free of windows: where a new pin goes and how big it is, the
// window size of a scaled and turned pin, where a resized or nudged window may stand, the baking of
// a pin's rotation, flips and grey into pixels, and the model of the pin's context menu with the
// parser of its item ids.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/pin_meta.h"
#include "corvane/rect_area.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane {

// A monitor on the virtual desktop, physical pixels.
struct PinDisplay {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;

    bool operator==(const PinDisplay&) const = default;
};

struct PinPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const PinPoint&) const = default;
};

struct PinSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const PinSize&) const = default;
};

// The display under the cursor, else the first primary one, else the first; none for an empty list.
std::optional<PinDisplay> choose_pin_display(std::span<const PinDisplay> displays,
                                             std::optional<PinPoint> cursor);

struct PinPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t original_width = 1;  // the image size, 0 raised to 1
    std::uint32_t original_height = 1;
    double scale = 1.0;

    bool operator==(const PinPlacement&) const = default;
};

// Where a new pin window stands. With `rect` the window takes the rectangle when it fits 85 % of
// the display, else it is shrunk into it; without, it is fitted into 960 × 720 and cascaded by
// `existing_pins` (the number of pins already open) from 120 px off the display's corner.
PinPlacement place_new_pin(std::optional<PinDisplay> display, std::uint32_t original_width,
                           std::uint32_t original_height, std::optional<RectArea> rect,
                           std::size_t existing_pins);

// Any angle to 0, 90, 180 or 270 (nearest quarter, halves going up).
std::int32_t pin_quarter_turn(std::int64_t degrees);

// The normal window size of an image at `scale` (clamped to 0.2..4) turned by `rotation_deg`;
// at least 44 × 32.
PinSize compute_pin_window_size(std::uint32_t original_width, std::uint32_t original_height,
                                double scale, std::int32_t rotation_deg);

// What the window tells about itself before it is resized back to its normal state.
struct PinWindowNow {
    std::optional<PinPoint> position;  // outer position, when readable
    std::optional<PinSize> size;       // outer size, when readable
    std::optional<PinDisplay> monitor; // the monitor it is on, when known
};

// Where a pin window goes when it takes its normal `target` size: leaving the bar or thumbnail
// (`was_compact`) it stays at its corner (`recorded` when the window cannot tell), otherwise it
// keeps its centre; either way it keeps 8 px off the monitor's edges. None: the window stays.
std::optional<PinPoint> plan_pin_normal_position(const PinWindowNow& now, PinSize target,
                                                 bool was_compact, PinPoint recorded);

// Square of a pin that must stay on some monitor after a nudge.
inline constexpr std::uint32_t kPinNudgeKeepVisible = 32;

// The position after a nudge of (dx, dy), each clamped to ±200. A move that would leave less than
// 32 × 32 of the window on every monitor stops at the edge of the monitor the window overlaps most
// (the first one when it overlaps none). With no monitors the move is not limited.
PinPoint plan_pin_nudge(PinPoint position, PinSize size, std::int32_t dx, std::int32_t dy,
                        std::span<const PinDisplay> monitors);

// The pixels as the pin shows them: turned, then flipped, then grey; opacity and scale are not
// applied. Errors: "image dimensions must be non-zero", "image pixel buffer size overflow",
// "RGBA buffer length mismatch: expected {}, got {}".
Result<RgbaFrame> render_pin_transform(const RgbaFrame& frame, const PinMeta& meta);

// Whether render_pin_transform gives the frame unchanged (no turn, flip or grey): then a caller
// that only reads the pixels may use the frame itself.
bool pin_transform_keeps_pixels(const PinMeta& meta);

// The factor by which a pin's page may load its frame shrunk: the largest of 1 and
// kFrameShrinkFactors whose shrunk image still has as many pixels as the window shows at `scale`
// (a side of the frame times `scale`). 1 for a scale that is not a finite positive number.
std::uint32_t pin_frame_shrink_factor(double scale);

// ---- context menu --------------------------------------------------------------------------

struct PinMenuElement {
    enum class Kind { Item, Check, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id;     // "pinctx|<pinId>|<action>"; empty for separators and submenus
    std::string label;  // submenus: their title
    bool enabled = true;
    bool checked = false;
    std::vector<PinMenuElement> children;

    bool operator==(const PinMenuElement&) const = default;
};

inline constexpr std::string_view kPinMenuIdPrefix = "pinctx|";

std::string pin_menu_item_id(std::string_view pin_id, std::string_view action);

// The elements of a pin's context menu in order, mirroring its rotation, scale, opacity and modes.
std::vector<PinMenuElement> build_pin_menu_model(const PinMeta& meta);

// "pinctx|<pinId>|<action>" to its parts: the pin id ends at the first bar after the prefix, the
// action is the rest (bars included). None for foreign ids, a missing bar or an empty part.
std::optional<PinContextActionPayload> parse_pin_menu_item_id(std::string_view id);

}  // namespace corvane
