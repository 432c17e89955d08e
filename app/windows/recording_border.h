// The recording border as features use it: shown around a region in a mode's colour and hidden.
// The window itself is the platform's native border (corvane/platform/recording_border.h); this
// layer works out its geometry and colour, keeps the state its right-click menu shows and
// announces "recording-border-updated". The menu itself is windows/border_menu.h.
//
// Threads: any thread. No lock of the state is held during window work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json.h"
#include "corvane/rect_area.h"
#include "corvane/result.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kRecordingBorderUpdated = "recording-border-updated";

// Payload of "recording-border-updated".
struct RecordingBorderState {
    bool active = false;
    bool paused = false;
    std::string mode;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t borderPx = 4;
    bool operator==(const RecordingBorderState&) const = default;
};
const RecordFields<RecordingBorderState>& json_fields(RecordingBorderState*);

// 0xRRGGBB: paused amber, "scroll" sky blue, "gif" blue, anything else red.
std::uint32_t border_color_for_mode(std::string_view mode, bool paused);

// Where the native window goes for a region relative to a display at (ox, oy) of that scale.
struct BorderPlacement {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    std::int32_t band = 4;
    bool operator==(const BorderPlacement&) const = default;
};
BorderPlacement recording_border_placement(std::int32_t ox, std::int32_t oy, const RectArea& region, double scale);

// Shows the border just outside the region. Fails when no native border can be shown (the caller
// then captures without one).
Status show_recording_border(AppState& state, std::int32_t ox, std::int32_t oy, const RectArea& region, double scale,
                             std::string_view mode);
// Hides it (also when none is shown) and emits the inactive state.
void hide_recording_border();
// Recolours a shown border for a paused or running take of `mode` ("mp4" or "gif") and refreshes
// the menu's state; a hidden border only keeps the colour for its next showing.
void apply_recording_border_style(AppState& state, bool paused, std::string_view mode);

// What the border's right-click menu shows: the mode it serves ("mp4", "gif" or "scroll"), whether
// that recording is paused and records a (muted) microphone, and which companion windows are up.
struct NativeBorderMenuState {
    std::optional<std::string> mode;
    bool paused = false;
    bool bar_visible = false;
    bool microphone_recorded = false;
    bool microphone_muted = false;
    bool camera_bubble_visible = false;
    bool teleprompter_visible = false;
    bool operator==(const NativeBorderMenuState&) const = default;
};

// Rebuilds the menu's state for `mode` (without one: from what runs now).
void sync_recording_border(AppState& state, std::optional<std::string> mode);
// The state last stored; the default (no mode) when its lock is poisoned.
NativeBorderMenuState border_menu_state();

}  // namespace corvane::app
