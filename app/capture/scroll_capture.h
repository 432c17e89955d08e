// Scrolling capture as the user drives it: starting a session over a region, the HUD window
// beside it, pins held back meanwhile, and the finishes (pin, save, annotate, copy) and cancel.
//
// Functions run on runtime tasks (never on the UI thread: they wait for window work there and for
// blocking work on the pool), except where said.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_executor.h"
#include "capture/scroll_session.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kScrollHudLabel = "scroll-hud";
inline constexpr std::string_view kScrollHudUpdated = "scroll-hud-updated";

Result<ScrollCaptureProgress> start_scroll_capture(AppState& state, const RectArea& region,
                                                   std::optional<std::uint32_t> display_id, bool auto_scroll);
Result<ScrollCaptureProgress> get_scroll_progress(AppState& state);
// Any thread.
Result<ScrollCaptureProgress> toggle_scroll_auto(AppState& state, bool enabled);
// Never fails.
void cancel_scroll_capture_session(AppState& state);
// A failure keeps the stopped session (and its long image) in the slot and shows the HUD again
// with the failure, so the user can finish another way or cancel.
Result<CaptureActionResult> finish_scroll_capture_session(AppState& state, std::string_view action,
                                                          const std::optional<std::string>& target_path);

// Shows the pin windows held back during the session.
void restore_scroll_deferred_pins(AppState& state);
// The exit path: stops the worker of a stored session. Blocking.
void stop_scroll_capture_for_exit(AppState& state);

}  // namespace corvane::app
