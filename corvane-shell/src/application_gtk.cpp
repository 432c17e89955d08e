#include <gtk/gtk.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "application_impl.h"
#include "held_request_gtk.h"
#include "corvane/platform/error_causes.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/program_dir.h"

namespace corvane::shell {
namespace {

constexpr int kMallocArenas = 2;
constexpr int kMallocMmapThreshold = 256 * 1024;

std::atomic<Application*> g_current{nullptr};
std::thread::id g_ui_thread;

HeaderList read_headers(SoupMessageHeaders* headers) {
    HeaderList out;
    if (!headers) return out;
    soup_message_headers_foreach(
        headers, [](const char* name, const char* value, gpointer data) {
            static_cast<HeaderList*>(data)->emplace_back(name, value);
        },
        &out);
    return out;
}

bool is_ipc_uri(const char* uri) {
    const std::string prefix = std::string(kPageOrigin) + "/ipc/";
    return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& impl = *static_cast<Application::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (is_ipc_uri(uri)) return handle_ipc_request(impl, request);

    SchemeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.uri = uri;
    req.headers = read_headers(webkit_uri_scheme_request_get_http_headers(request));
    if (auto* window = impl.window_of_view(webkit_uri_scheme_request_get_web_view(request))) req.window_label = window->label();
    if (!impl.scheme_handler) {
        SchemeResponse missing;
        missing.status = 404;
        return finish_scheme_request(request, std::move(missing));
    }
    const HeldRequest held = hold_request(request);
    // The responder may run on any thread and more than once; only the first answer is sent.
    auto done = std::make_shared<std::atomic<bool>>(false);
    impl.scheme_handler(req, [held, done](SchemeResponse response) {
        if (done->exchange(true)) return;
        Application::post([held, response = std::move(response)]() mutable {
            if (auto* live = held_request(held)) finish_scheme_request(live, std::move(response));
            release_request(held);
        });
    });
}

// A tray program holds little between its bursts of work, yet glibc's defaults keep what a burst
// took: an arena per busy thread, and large blocks (frames, their PNG encodings, cairo surfaces)
// in the heap once one of that size was freed. Two arenas, and large blocks given back to the
// system when freed, for this process now and (through the environment) for the web processes it
// starts.
void limit_allocator_retention() {
    mallopt(M_ARENA_MAX, kMallocArenas);
    mallopt(M_MMAP_THRESHOLD, kMallocMmapThreshold);
}

// Writes only a change, so a second call beside running threads touches nothing.
void set_variable(const char* name, const std::string& value, bool replace) {
    const char* now = std::getenv(name);
    if (now && (!replace || value == now)) return;
    ::setenv(name, value.c_str(), 1);
}

// Where the module every web process loads lies, in the program's library folder.
std::filesystem::path web_extensions_dir() {
    const std::filesystem::path dir = platform::program_library_dir();
    return dir.empty() ? dir : dir / "web-extensions";
}

// Our pages come from our own scheme and are never browsed: the smallest cache model loses nothing.
WebKitWebContext* new_web_context() {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::error_code ec;
    if (const auto dir = web_extensions_dir(); !dir.empty() && std::filesystem::is_directory(dir, ec))
        webkit_web_context_set_web_extensions_directory(context, dir.c_str());
    return context;
}

}  // namespace

void prepare_process_environment() {
    // WebKit's GL compositing is what fails on X11 without hardware GL (software Mesa, virtual
    // machines, remote desktops): a composited page may never show, and a view given its own
    // acceleration policy beside a related view never commits its page at all. Our pages are
    // forms, lists and at most one full-window canvas, which gain nothing from it, so every view
    // and the web process they start paint without it, on every machine alike: the program's
    // choice, whatever the environment says. The allocator limits keep a setting the user's
    // environment already makes.
    set_variable("WEBKIT_DISABLE_COMPOSITING_MODE", "1", true);
    set_variable("MALLOC_ARENA_MAX", std::to_string(kMallocArenas), false);
    set_variable("MALLOC_MMAP_THRESHOLD_", std::to_string(kMallocMmapThreshold), false);
}

WebWindow* Application::Impl::window_of_view(WebKitWebView* view) const {
    for (const auto& [label, window] : windows)
        if (window->web_view() == view) return window.get();
    return nullptr;
}

WebKitWebView* Application::Impl::any_live_view() const {
    WebKitWebView* found = nullptr;
    for (const auto& [label, window] : windows) {
        if (!window->web_view()) continue;
        if (window->page_committed()) return window->web_view();
        if (!found) found = window->web_view();
    }
    return found;
}

bool Application::Impl::deliver_window_event(WebWindow& window, const WindowEvent& event) {
    return window_event_handler ? window_event_handler(window, event) : false;
}

void Application::Impl::on_window_destroyed(WebWindow& window) {
    const std::string label = window.label();
    deliver_window_event(window, WindowEvent{WindowEventKind::Destroyed, label});
    auto it = windows.find(label);
    if (it == windows.end()) return;
    // Deleting the WebWindow inside its own destroy signal is safe: it holds no widget ref then.
    auto owned = std::move(it->second);
    windows.erase(it);
    if (windows.empty() && loop_running) quit_loop(0);
}

void Application::Impl::run_exit_handler_once() {
    if (exit_ran) return;
    exit_ran = true;
    if (exit_handler) exit_handler();
}

void Application::Impl::request_exit(int code) {
    if (loop_running) return quit_loop(code);
    exit_code = code;
    exit_before_loop = true;
}

void Application::Impl::quit_loop(int code) {
    exit_code = code;
    run_exit_handler_once();
    if (loop_running) {
        loop_running = false;
        gtk_main_quit();
    }
}

Application::Application() : m_impl(std::make_unique<Impl>()) { m_impl->self = this; }

Application::~Application() {
    for (guint source : m_impl->signal_sources) g_source_remove(source);
    m_impl->windows.clear();
    m_impl->media_server.reset();
    if (m_impl->context) g_object_unref(m_impl->context);
    g_current.store(nullptr);
}

Result<std::unique_ptr<Application>> Application::create() {
    if (g_current.load()) return fail("the application already exists");
    prepare_process_environment();
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    g_ui_thread = std::this_thread::get_id();
    std::unique_ptr<Application> app(new Application());
    auto& impl = *app->m_impl;
    impl.invoke_key = platform::new_uuid_hex() + platform::new_uuid_hex();
    auto server = LoopbackMediaServer::start({}, std::string(kPageOrigin));
    if (!server) return fail(server.error());
    impl.media_server = std::move(*server);

    limit_allocator_retention();
    impl.context = new_web_context();
    auto* security = webkit_web_context_get_security_manager(impl.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());
    webkit_web_context_register_uri_scheme(impl.context, kScheme.data(), on_scheme_request, &impl, nullptr);
    g_current.store(app.get());
    return app;
}

Application* Application::current() { return g_current.load(); }

void Application::set_scheme_handler(SchemeHandler handler) { m_impl->scheme_handler = std::move(handler); }
void Application::set_ipc_handler(IpcHandler handler) { m_impl->ipc_handler = std::move(handler); }
void Application::set_window_event_handler(std::function<bool(WebWindow&, const WindowEvent&)> handler) {
    m_impl->window_event_handler = std::move(handler);
}
void Application::set_shell_access_check(ShellAccessCheck check) { m_impl->shell_access_check = std::move(check); }
void Application::set_save_folder_provider(std::function<std::string(std::string_view)> provider) {
    m_impl->save_folder_provider = std::move(provider);
}

void Application::set_media_resolver(MediaResolver resolver) { m_impl->media_server->set_resolver(std::move(resolver)); }
void Application::set_exit_handler(std::function<void()> handler) { m_impl->exit_handler = std::move(handler); }

Result<WebWindow*> Application::create_window(const WindowOptions& options) {
    if (options.label.empty()) return fail("a window needs a label");
    if (m_impl->windows.contains(options.label)) return fail("a window labelled '" + options.label + "' already exists");
    std::unique_ptr<WebWindow> window(new WebWindow(*this, options));
    auto* raw = window.get();
    m_impl->windows.emplace(options.label, std::move(window));
    return raw;
}

WebWindow* Application::window(std::string_view label) const {
    auto it = m_impl->windows.find(label);
    return it == m_impl->windows.end() ? nullptr : it->second.get();
}

std::vector<WebWindow*> Application::windows() const {
    std::vector<WebWindow*> out;
    for (const auto& [label, window] : m_impl->windows) out.push_back(window.get());
    return out;
}

void Application::emit(std::string_view name, const Json& payload, std::optional<std::string> label) {
    const auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
    std::string script = "window.__CORVANE__ && window.__CORVANE__.__emit(" + dump(Json(std::string(name))) + ", " +
                         dump(payload) + ")";
    post([script = std::move(script), label = std::move(label)] {
        auto* app = Application::current();
        if (!app) return;
        for (auto* window : app->windows())
            if (!label || window->label() == *label) window->evaluate_script(script);
    });
}

const std::string& Application::invoke_key() const { return m_impl->invoke_key; }
std::string Application::media_base() const { return m_impl->media_server->base_url(); }
std::string Application::media_origin() const {
    return "http://127.0.0.1:" + std::to_string(m_impl->media_server->port());
}

std::optional<DisplayGeometry> Application::primary_display() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return DisplayGeometry{r.x * scale, r.y * scale, r.width * scale, r.height * scale, double(scale)};
}

Status Application::open_external(std::string_view url) {
    const std::string text(url);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return fail("invalid address");
    const std::string scheme = g_uri_get_scheme(parsed);
    g_uri_unref(parsed);
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return fail("address not allowed");
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
        const auto cause = error ? platform::launch_cause(error->domain, error->code) : std::nullopt;
        std::string message = platform::user_failure_text(cause, "opening an address", error ? error->message : "unknown error",
                                                          "无法打开该链接");
        g_clear_error(&error);
        return fail(message);
    }
    return ok();
}

void Application::post(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    const GSourceFunc run = [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    };
    const GDestroyNotify drop = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
    // g_main_context_invoke runs the task at once on any thread that can take the main context,
    // and another thread can whenever the UI thread is not inside the loop (before run(), during
    // the setup, after it). Only the UI thread runs it at once; another queues it for the loop.
    if (std::this_thread::get_id() == g_ui_thread) g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run, heap, drop);
    else g_idle_add_full(G_PRIORITY_DEFAULT, run, heap, drop);
}

bool Application::on_ui_thread() { return g_current.load() && std::this_thread::get_id() == g_ui_thread; }

int Application::run() {
    if (!m_impl->exit_before_loop) {
        m_impl->loop_running = true;
        gtk_main();
        m_impl->loop_running = false;
    }
    m_impl->run_exit_handler_once();
    return m_impl->exit_code;
}

void Application::exit(int code) {
    post([code] {
        if (auto* app = Application::current()) app->impl().request_exit(code);
    });
}

void Application::set_test_probe(std::function<Result<Json>(std::string_view)> probe) {
    m_impl->test_probe = std::move(probe);
}

void Application::start_test_hook_if_requested() {
    const char* path = std::getenv("CORVANE_TEST_HOOK_SOCKET");
    if (path && *path) start_test_hook(*m_impl, path);
}

}  // namespace corvane::shell
