// A start for the tray leaves the main page for its first need. What that page does once it has
// started (the automatic update check, the read of unread feedback replies) runs here at such a
// start instead, on the page's timing, and the first main page made afterwards takes the outcome
// in place of doing that work itself.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

struct AppState;

// Schedules the work of a start for the tray. Once per process; any thread.
void start_tray_start_checks(AppState& state);

// "take_tray_start_checks": waits until the start's work has ended and hands its outcome over
// once: {"updateCheck": bool, "update": UpdateCheckResult or null, "feedbackRead": bool,
// "unreadFeedbackCount": number}. Later calls, and calls in a process started otherwise, answer
// with both flags false, and the page does the work itself.
std::vector<CommandSpec> tray_start_commands();

}  // namespace corvane::app
