// The setup hook: runs once, on the UI thread, when the event loop is ready and the main window
// exists. Decides the folders, builds and registers the one AppState, installs the crash hook,
// builds the tray, pre-creates the hidden overlay and (2.2 s later) the recorder bar, starts the
// background threads and, with privacy consent only, registers the global hotkeys and acts on the
// command line. Every failure inside is absorbed: set-up always completes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "corvane/result.h"

namespace corvane::shell {
class Application;
}

namespace corvane::app {

struct AppState;

inline constexpr const char* kMinimizedArgument = "--minimized";

// `arguments` is the process's argument list, program path first.
void setup_application(shell::Application& app, const std::vector<std::string>& arguments);

// The Exit steps of the event loop: the preparation for exit (recordings stopped, both list stores
// written) when a state is registered, on the blocking pool while this thread goes on serving
// what is posted to it, at most 10 s. UI thread, once, right before the loop ends.
void run_exit_steps(shell::Application& app);


// Body of "corvane-orphan-prune": at once the earlier takes no record names enter the history
// (their notice not before `next_notice_at`), 15 s after start one prune of unreferenced media
// files, then the history retention prune at once and every 6 hours. Never returns.
[[noreturn]] void run_maintenance_loop(AppState& state, std::chrono::steady_clock::time_point next_notice_at);

}  // namespace corvane::app
