// Our web-view application shell on GTK 3 + WebKitGTK: one process-wide Application owning
// labelled WebWindows that show the embedded page under corvane://localhost, the page bridge
// (commands as POST requests on our scheme, events by script evaluation), the scheme's resource
// handler and the loopback media server for <video>/<audio>.
//
// Unless a member says otherwise it must be called on the UI thread. The page bridge accepts calls
// only with this run's invoke key, from a web view showing our own origin; web views never
// navigate away from that origin (http, https, mailto and tel links go to the system opener).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json.h"
#include "corvane/result.h"
#include "corvane/shell/media_server.h"
#include "corvane/shell/scheme.h"
#include "corvane/shell/web_window.h"

namespace corvane::shell {

inline constexpr std::string_view kScheme = "corvane";
inline constexpr std::string_view kPageOrigin = "corvane://localhost";
// The shell's own plug-in commands carry this prefix and never reach the program's dispatcher.
inline constexpr std::string_view kPluginPrefix = "plugin:";
// Operations of the shell itself for the calling page's window ("shell:<area>:<operation>"),
// allowed one by one by the program's access check.
inline constexpr std::string_view kShellOperationPrefix = "shell:";

// Whether the page of window `window_label` may run `operation` ("dialog:save", …) with `args`.
using ShellAccessCheck = std::function<Status(std::string_view operation, std::string_view window_label, const Json& args)>;

// PageNotCommitted: a window shown before its page's first commit was mapped without it, after
// kPageCommitBound.
enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, WebProcessTerminated, PageNotCommitted };

struct WindowEvent {
    WindowEventKind kind;
    std::string label;
    WebProcessEnd process_end = WebProcessEnd::Crashed;  // for WebProcessTerminated
};

struct DisplayGeometry {
    int x = 0, y = 0, width = 0, height = 0;  // physical pixels
    double scale = 1.0;
};

// Sets the variables the shell and the web processes it starts read at their start (painting,
// allocator limits). Call it first in main, before any thread: setenv beside a thread reading the
// environment can free the array that thread reads. create() calls it too, and writes nothing
// when the variables already hold these values.
void prepare_process_environment();

class Application {
public:
    // Fails when there is no display or WebKit cannot start. At most one per process.
    static Result<std::unique_ptr<Application>> create();
    // The live application, or null. Any thread may read it; use post() to reach the UI thread.
    static Application* current();
    ~Application();

    void set_scheme_handler(SchemeHandler handler);
    void set_ipc_handler(IpcHandler handler);
    // CloseRequested: return true to keep the window open. Other kinds: the result is ignored.
    void set_window_event_handler(std::function<bool(WebWindow&, const WindowEvent&)> handler);
    // Without a check every shell operation is refused.
    void set_shell_access_check(ShellAccessCheck check);
    // The folder a save dialog starts in for a file of this name when the page names no folder
    // and the user has chosen none yet in this run (then the last one chosen is used).
    void set_save_folder_provider(std::function<std::string(std::string_view file_name)> provider);
    // Resolves a media id to a file path for the loopback media server (any thread).
    void set_media_resolver(MediaResolver resolver);
    // Runs once, on the UI thread, right before the event loop ends.
    void set_exit_handler(std::function<void()> handler);

    Result<WebWindow*> create_window(const WindowOptions& options);
    WebWindow* window(std::string_view label) const;
    std::vector<WebWindow*> windows() const;

    // Delivers an event to every window's page, or only to `label`'s. Any thread.
    void emit(std::string_view name, const Json& payload, std::optional<std::string> label = std::nullopt);

    const std::string& invoke_key() const;
    // "http://127.0.0.1:<port>/<token>", the origin and path prefix of the loopback media server.
    std::string media_base() const;
    std::string media_origin() const;

    std::optional<DisplayGeometry> primary_display() const;
    // Hands an http(s)/mailto/tel address to the system's default handler; others are refused.
    Status open_external(std::string_view url);

    // Runs `fn` on the UI thread (any thread may call).
    static void post(std::function<void()> fn);
    // True on the thread that created the application (the GTK main loop's thread).
    static bool on_ui_thread();

    // Runs the event loop until exit(); returns the exit code. The loop also ends when the last
    // window has been destroyed.
    int run();
    // Ends the event loop with `code` after the exit handler ran. Any thread.
    void exit(int code);
    // From now on SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C, a closed terminal) are
    // handled on the loop like exit(0): the exit handler runs and the process is not killed.
    void exit_on_session_signals();
    // Runs `handler` on the loop instead of exit(0) for those signals, from then on; it must see
    // to the exit itself and return at once (the loop goes on serving meanwhile).
    void set_session_end_handler(std::function<void()> handler);

    // The test hook is reachable only when CORVANE_TEST_HOOK_SOCKET names a socket at start.
    void start_test_hook_if_requested();
    // Answers the test hook's "probe" requests (figures a benchmark reads from the program, such
    // as the frame store's size), on the UI thread. Never called without the test hook.
    void set_test_probe(std::function<Result<Json>(std::string_view name)> probe);

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    Application();
    std::unique_ptr<Impl> m_impl;
};

}  // namespace corvane::shell
