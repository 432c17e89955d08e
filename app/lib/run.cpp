#include "lib/run.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <tuple>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "lib/app_context.h"
#include "lib/dispatcher.h"
#include "lib/events.h"
#include "lib/scheme_routes.h"
#include "lib/scheme_server.h"
#include "lib/single_instance_handover.h"
#include "lib/window_events.h"
#include "state/media_housekeeping.h"
#include "windows/window_helpers.h"
#include "windows/window_placement.h"

namespace corvane::app {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

std::atomic<AppState*> g_state{nullptr};

struct ContextJob {
    std::optional<AppContext> context;
    std::string error;
};

AppContext build_app_context() { return generate_app_context(embedded_asset_store()); }

// The context is produced on a thread of its own with a large stack; a fault inside it ends the
// process with code 101.
AppContext produce_context_on_big_stack() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    ContextJob job;
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* job = static_cast<ContextJob*>(data);
            try {
                job->context = build_app_context();
            } catch (const std::exception& e) {
                job->error = e.what();
            } catch (...) {
                job->error = "unknown failure";
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "failed to create the generated context: %s\n", job.error.c_str());
        std::exit(101);
    }
    return std::move(*job.context);
}

void install_handlers(shell::Application& app) {
    app.set_scheme_handler(serve_custom_scheme_request);
    app.set_ipc_handler([](shell::IpcCall call, shell::IpcReply reply) {
        AppState* state = registered_app_state();
        // Calls arrive only after the setup hook; without a state no handler can run.
        if (!state) return false;
        return dispatch_command(*state, std::move(call), std::move(reply));
    });
    app.set_window_event_handler(
        [&app](shell::WebWindow& window, const shell::WindowEvent& event) {
            return on_window_event(app, registered_app_state(), window, event);
        });
    app.set_save_folder_provider([](std::string_view file_name) -> std::string {
        AppState* state = registered_app_state();
        return state ? save_dialog_folder(*state, file_name) : std::string();
    });
    app.set_media_resolver([](const std::string& id) -> std::optional<std::string> {
        AppState* state = registered_app_state();
        return state ? find_media_path(*state, id) : std::nullopt;
    });
    platform::Runtime::instance().set_ui_poster([](platform::Runtime::Task task) { shell::Application::post(std::move(task)); });
    set_event_listener([&app](std::string_view name, const Json& payload) { app.emit(name, payload); });
    set_window_event_listener([&app](std::string_view label, std::string_view name, const Json& payload) {
        app.emit(name, payload, std::string(label));
    });
}

shell::WindowOptions main_window_options(const WindowDeclaration& d) {
    shell::WindowOptions o;
    o.label = d.label;
    o.url = d.page;
    o.title = d.title;
    o.width = d.width;
    o.height = d.height;
    o.min_width = d.min_width;
    o.min_height = d.min_height;
    o.resizable = d.resizable;
    o.decorations = d.decorations;
    o.always_on_top = d.always_on_top;
    o.skip_taskbar = d.skip_taskbar;
    o.visible = d.visible;
    o.accept_focus = d.focusable;
    o.centered = d.centered;
    return o;
}

}  // namespace

void register_app_state(AppState* state) {
    g_state.store(state);
    set_scheme_state(state);
}

AppState* registered_app_state() { return g_state.load(); }

namespace {
std::atomic<bool> g_restart{false};

// The executable's path as started; after a package update /proc/self/exe names the old,
// deleted file, while this path holds the new one.
std::string started_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}
}  // namespace

void request_restart_after_exit() { g_restart.store(true); }

namespace {
std::optional<shell::WindowOptions> g_main_window_options;

bool started_minimized(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--minimized") == 0) return true;
    return false;
}

// The page is laid out for its size at 96 dpi, and the web view zooms it by the font scale: the
// window grows as much, within the work area of the display it opens on.
void grow_with_font_scale(shell::Application& app, shell::WindowOptions& options) {
    const double font_scale = desktop_font_scale();
    if (font_scale <= 1.0) return;
    std::pair<int, int> room{0, 0};
    if (const auto work = pointer_work_area()) {
        const auto display = app.primary_display();
        const double scale = display ? std::max(1.0, display->scale) : 1.0;
        room = {int(work->width / scale), int(work->height / scale)};
    }
    std::tie(options.width, options.height) = font_scaled_size({options.width, options.height}, font_scale, room);
    std::tie(options.min_width, options.min_height) =
        font_scaled_size({options.min_width, options.min_height}, font_scale, {options.width, options.height});
}
}  // namespace

shell::WebWindow* ensure_main_window(shell::Application& app) {
    if (auto* window = app.window("main")) return window;
    if (!g_main_window_options) return nullptr;
    shell::WindowOptions options = *g_main_window_options;
    // Made while the program runs (after a start for the tray): it maps once its page has built
    // its view, not as a blank window its scripts fill a moment later.
    options.map_after_view = true;
    auto created = app.create_window(options);
    if (!created) {
        std::fprintf(stderr, "failed to create the main window: %s\n", created.error().c_str());
        return nullptr;
    }
    disable_window_transitions(**created);
    return *created;
}

void run(int argc, char** argv, RunHooks hooks) {
    // Before anything else: a later launch hands over and ends here. The guard stays held until
    // the process ends.
    static std::unique_ptr<shell::SingleInstance> instance = claim_single_instance_or_hand_over(argc, argv);
    // The first picture from outside (a later launch's file, a copied picture) finds its decoder
    // child started.
    platform::start_image_decoder_ahead();
    const std::string executable = started_executable();
    auto created = shell::Application::create();
    if (!created) {
        std::fprintf(stderr, "error while building 珂梵 Corvane Desktop: %s\n", created.error().c_str());
        std::exit(1);
    }
    auto& app = **created;
    // A session that ends sends SIGTERM (or SIGHUP); pending store writes and the exit steps
    // must not be lost to the default action.
    app.exit_on_session_signals();
    install_handlers(app);
    const AppContext context = produce_context_on_big_stack();
    app.set_shell_access_check([access = context.access](std::string_view operation, std::string_view label,
                                                          const Json& args) -> Status {
        // Calls reach the shell only from our own page: the bridge has checked key and origin.
        CORVANE_TRY(check_shell_call(access, operation, label, true));
        if (operation == "opener:open_url") {
            const std::string url = args.is_object() && args.contains("url") && args["url"].is_string()
                                        ? args["url"].get<std::string>()
                                        : std::string();
            CORVANE_TRY(check_open_url(access, url));
        }
        return ok();
    });
    app.set_exit_handler([&app, &hooks] {
        if (hooks.on_exit) hooks.on_exit(app);
    });
    g_main_window_options = main_window_options(context.main_window);
    grow_with_font_scale(app, *g_main_window_options);
    // A start for the tray leaves the main window and its page for their first need; a start that
    // shows the window makes it now, and a failure then ends the start.
    if (!started_minimized(argc, argv)) {
        auto main_window = app.create_window(*g_main_window_options);
        if (!main_window) {
            std::fprintf(stderr, "error while building 珂梵 Corvane Desktop: %s\n", main_window.error().c_str());
            std::exit(1);
        }
        disable_window_transitions(**main_window);
    }
    app.start_test_hook_if_requested();
    if (hooks.setup) hooks.setup(app);
    const int code = app.run();
    std::fflush(nullptr);
    // An export still running (the exit does not wait for it) leaves no half-written film.
    remove_temporaries_in_flight();
    if (g_restart.load() && !executable.empty()) {
        // The new process must be able to claim the single instance.
        instance.reset();
        ::execv(executable.c_str(), argv);
        std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
    }
    // Worker threads may still hold tasks that touch the state; the process ends here without
    // unwinding them.
    std::_Exit(code);
}

}  // namespace corvane::app
