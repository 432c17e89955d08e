// Private state of the Application, shared by the shell's GTK sources.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane/shell/application.h"

namespace corvane::shell {

struct Application::Impl {
    Application* self = nullptr;
    WebKitWebContext* context = nullptr;
    std::string invoke_key;
    std::unique_ptr<LoopbackMediaServer> media_server;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;

    SchemeHandler scheme_handler;
    IpcHandler ipc_handler;
    ShellAccessCheck shell_access_check;
    std::function<std::string(std::string_view)> save_folder_provider;
    std::string last_dialog_folder;  // the folder of the user's last choice in a file dialog
    std::function<bool(WebWindow&, const WindowEvent&)> window_event_handler;
    std::function<void()> exit_handler;
    bool exit_ran = false;
    int exit_code = 0;
    bool loop_running = false;
    // An exit asked for before the loop ran: run() then ends at once.
    bool exit_before_loop = false;
    std::vector<guint> signal_sources;
    // Takes the place of the plain exit on a session signal once set.
    std::function<void()> session_end_handler;
    bool test_hook_enabled = false;  // only with CORVANE_TEST_HOOK_SOCKET
    std::function<Result<Json>(std::string_view)> test_probe;

    WebWindow* window_of_view(WebKitWebView* view) const;
    // The web view of some window that still has one, or null: new views join its web process.
    WebKitWebView* any_live_view() const;
    bool deliver_window_event(WebWindow& window, const WindowEvent& event);
    void on_window_destroyed(WebWindow& window);
    void run_exit_handler_once();
    void quit_loop(int code);
    // Ends the loop as exit(code) does; before the loop runs, makes run() end at once. UI thread.
    void request_exit(int code);
};

// The scheme's request entry (application_gtk.cpp) and the bridge's (ipc_gtk.cpp).
void handle_ipc_request(Application::Impl& impl, WebKitURISchemeRequest* request);
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);
// A "shell:" operation for the window `call.window_label` (shell_operations_gtk.cpp); `done` runs
// once, on the UI thread.
void run_shell_operation(Application::Impl& impl, const IpcCall& call, std::function<void(Result<Json>)> done);
// Test hook (test_hook_gtk.cpp).
void start_test_hook(Application::Impl& impl, const std::string& socket_path);

}  // namespace corvane::shell
