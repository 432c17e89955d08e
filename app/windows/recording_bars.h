// The recording bars: the recorder bar of a screen recording (`recorder-bar`, view `recorder`) and
// the gif bar of a region GIF recording (`gif-bar`, view `gif`). Both are created once, hidden,
// undecorated, above other windows and off the taskbar and pager, and are then only shown (without
// taking the focus) and hidden. They stay in the capture-exclusion registry: seen on the screen,
// never in a grab.
//
// Threads: any thread; window work runs on the UI thread and is waited for. No lock of the state
// is held across window work.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "corvane/platform/displays.h"
#include "corvane/rect_area.h"
#include "corvane/result.h"

namespace corvane::app {

struct AppState;

inline constexpr const char* kRecorderBarLabel = "recorder-bar";
inline constexpr const char* kGifBarLabel = "gif-bar";

// Where a bar of bar_width × bar_height physical pixels goes on the display: the top centre, or
// next to the region (below, else above, else at the bottom centre) when it would cover it.
std::pair<std::int32_t, std::int32_t> place_capture_bar(const platform::DisplayInfo& display, std::uint32_t bar_width,
                                                        std::uint32_t bar_height, const std::optional<RectArea>& region);

// The bar's physical size on a display of that scale for a logical size: at least 200 × 40.
std::pair<std::uint32_t, std::uint32_t> capture_bar_physical_size(double scale, std::uint32_t width, std::uint32_t height);

// The gif bar: placed by the display and region (centred on its screen without a display),
// shown, announced with "gif-bar-updated". Fails with "failed to pre-warm gif bar window: …" or
// "gif bar window unavailable".
Status show_gif_bar(AppState& state, const std::optional<platform::DisplayInfo>& display, const std::optional<RectArea>& region);
void hide_gif_bar(AppState& state);

// The recorder bar. prewarm creates it hidden (2.2 s after start, or at first use).
Status prewarm_recorder_bar();
Status show_recorder_bar_window(AppState& state, const std::optional<platform::DisplayInfo>& display,
                                const std::optional<RectArea>& region);
void hide_recorder_bar_window(AppState& state);
// Shows the bar of the running screen recording on its display; false when none runs.
Result<bool> bring_up_recorder_bar(AppState& state);
// Hides the bar ("后台") and emits "recorder-bar-hidden"; the recording goes on.
void dismiss_recorder_bar(AppState& state);

bool bar_window_visible(const char* label);

}  // namespace corvane::app
