// What the settings commands ask of the shell and of other features, as callbacks installed at
// start-up. Until a hook is installed the commands that need a result report an honest error, and
// preparation steps are skipped.
#pragma once

#include <functional>
#include <string>

#include "corvane/result.h"

namespace corvane::app {

struct AppState;

struct ShellHooks {
    // Shows, un-minimises and focuses the main window (UI work posted by the hook itself).
    std::function<Status()> show_main_window;
    // Asks the event loop to stop with the code. Called from any thread.
    std::function<void(int code)> request_exit;
    // Ends the event loop and starts the program again once it has ended; returns at once.
    std::function<void()> restart;
};

// The steps of prepare_for_exit, in their order. Each may block (joining workers) and runs on a
// blocking-pool thread, never on the UI thread; a missing step is skipped.
struct ExitPreparationHooks {
    std::function<void(AppState&)> close_native_border_window;
    std::function<void(AppState&)> remove_dock_appbar;
    std::function<void(AppState&)> restore_fitted_window;
    std::function<void(AppState&)> stop_active_recordings;
    std::function<void(AppState&)> flush_history_store;
    std::function<void(AppState&)> flush_clipboard_store;
    // Whether a screen or GIF recording runs (the update installation refuses then).
    std::function<bool(AppState&)> recording_running;
};

// Copies of the hooks in force; any thread.
ShellHooks shell_hooks();
void set_shell_hooks(ShellHooks hooks);
ExitPreparationHooks exit_preparation_hooks();
void set_exit_preparation_hooks(ExitPreparationHooks hooks);

// Runs the preparation steps once per call, in order; calls from several threads run one after
// the other. Blocking: call it off the UI thread.
void prepare_for_exit(AppState& state);

// Runs prepare_for_exit on the blocking pool and then requests the exit with `code`, so the
// caller (often the UI thread) never waits for a worker that may itself need the UI thread.
// Without an installed exit hook the process ends with std::exit(code) after the preparation.
void prepare_and_exit(AppState& state, int code);

}  // namespace corvane::app
