// One step of a step recording: the display under the click grabbed (our bars kept out), cut to
// the clicked window when asked, stamped with the click marker or the corner badge, named after
// the program and window, and saved as a history item.
//
// Blocks for the grab, the drawing and the file write: call it from the watcher thread or the
// blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvane/platform/displays.h"
#include "corvane/result.h"

namespace corvane::app {

struct AppState;

struct SopStepResult {
    std::string history_id;
    std::string title;
};

// Without a click point the step takes the cursor's display and gets the corner badge. Emits
// "history-updated" after the item is saved.
Result<SopStepResult> capture_sop_step(AppState& state, std::optional<platform::ScreenPoint> click,
                                       std::uint32_t step_number, bool capture_window);

}  // namespace corvane::app
