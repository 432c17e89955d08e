// The click watcher of a step recording: one thread ("corvane-sop-click-watcher") that takes the
// left presses of the session's click source and captures a step for each accepted one.
//
// A press counts when the recording is not paused, at least 450 ms after the watcher started and
// 420 ms after the last step, while fewer than 50 steps are recorded, and not on one of our own
// visible windows (toasts, the recording border and click-through pins let clicks through).
// Presses made while a step is being captured are dropped, not replayed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "corvane/guarded.h"
#include "corvane/platform/displays.h"

namespace corvane::shell {
class Application;
}
namespace corvane::platform {
class ClickSource;
}

namespace corvane::app {

struct AppState;
struct SopRecorderState;
template <class T>
using SharedFlag = std::shared_ptr<std::atomic<T>>;

struct SopWatcherInputs {
    SharedFlag<bool> stop_requested;
    SharedFlag<bool> paused;
    SharedFlag<bool> capture_active_window;
    std::shared_ptr<Guarded<SopRecorderState>> snapshot;
    std::uint64_t started_at_ms = 0;
    std::shared_ptr<platform::ClickSource> clicks;
};

// The thread body; returns once stop_requested is seen.
void run_sop_click_watcher(shell::Application* app, AppState& state, SopWatcherInputs in);

// Whether the screen point lies on one of the program's own visible windows that keep clicks.
// Reads the window list on the UI thread (waits for it there when called elsewhere).
bool is_own_window_point(shell::Application& app, AppState& state, platform::ScreenPoint point);

}  // namespace corvane::app
