// The program's start-up: builds the web-view shell, installs the scheme server, the command
// dispatcher and the window-event handling, produces the application context on a thread with an
// 8 MiB stack, creates the main window (a start for the tray leaves it for its first need), runs
// the setup hook and then the event loop.
#pragma once

#include <functional>

namespace corvane::shell {
class Application;
class WebWindow;
}

namespace corvane::app {

struct AppState;

struct RunHooks {
    // Runs on the UI thread once the main window exists; registers the state it builds.
    std::function<void(shell::Application&)> setup;
    // The Exit steps; runs once, on the UI thread, right before the event loop ends.
    std::function<void(shell::Application&)> on_exit;
};

// Never returns: the process ends with the event loop's exit code.
[[noreturn]] void run(int argc, char** argv, RunHooks hooks);

// Once the event loop has ended, the program starts its executable again (the file at the path
// it was started from, which an update may have replaced) with the same arguments. Any thread.
void request_restart_after_exit();

// The main window, made now if the start left it for its first need (a start with "--minimized"
// does: its page is the largest one, and the tray program idles without it). nullptr if it cannot
// be made. UI thread.
shell::WebWindow* ensure_main_window(shell::Application& app);

// The state commands and the scheme server use; set by the setup hook. Any thread.
void register_app_state(AppState* state);
AppState* registered_app_state();

}  // namespace corvane::app
