/*
 * Builds a GTK window around one WebKit view and ties the two lifetimes, their events and the
 * moment of showing together. The constructor wires the signals and starts the page load; a show
 * requested too early is kept in m_pending_show until the page has committed or its view has
 * content, and map_pending_show() then carries it out. Load signals, a 20 ms poll and a time limit
 * all lead to that method. Work that needs an X window is queued and run by the realize and
 * map-event handlers. When GTK destroys the window, m_window and m_view become null, and the
 * methods check for that. Everything belongs on the GTK main thread.
 */
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "application_impl.h"
#include "dialog_over_window.h"
#include "page_scripts.h"
#include "window_file_drop.h"

namespace corvane::shell {

std::uint64_t x11_window_id(GdkWindow* window);
void focus_x11_window(GdkWindow* window, std::uint32_t time);

namespace {

// How often a window waiting for its page's view asks again.
constexpr guint kViewQueryPauseMs = 20;

// The slash is part of the prefix so that a longer host name which merely begins with our origin
// does not match. The two about: pages are accepted because frames without an address of their own
// load them.
bool is_own_page(const char* uri) {
    if (!uri) return false;
    const std::string prefix = std::string(kPageOrigin) + "/";
    return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0 || std::strcmp(uri, "about:blank") == 0 ||
           std::strcmp(uri, "about:srcdoc") == 0;
}

// Navigation stays on our own origin; a link the user follows to the web goes to the system opener.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    // FALSE leaves responses to WebKit's default handling. It also has to come before the cast
    // below, since a response decision is not a navigation decision.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Requests for a new window end up here even for our own pages, because the test above admits
    // plain navigation alone. The opener is then used just for a clicked link with a user gesture,
    // so a script's redirect to the web opens nothing.
    webkit_policy_decision_ignore(decision);
    const bool user_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                           webkit_navigation_action_is_user_gesture(action);
    if (user_link && uri) {
        if (auto* app = Application::current()) (void)app->open_external(uri);
    }
    (void)window;
    return TRUE;
}

// Handles alert and confirm; prompt and the question before unloading fall through to WebKit's own
// dialogs. gtk_dialog_run() spins a nested main loop, so timers and other signal handlers can run
// before the page gets its answer. Closing the box without a button gives a response other than OK
// and counts as "not confirmed".
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWidget* box = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_MODAL,
                                            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL,
                                            "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), "珂梵 Corvane");
    stand_dialog_over(GTK_WINDOW(box), GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
    const int response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    return TRUE;
}

Application::Impl& impl_of(Application& app) { return app.impl(); }

// Test hook: CORVANE_TEST_OVERLAY_PAINT_HOLD_MS (whole milliseconds, at most 10 s) makes the
// overlay page hold back its first paint of each session by that long, as a slow machine would.
// Pages see it only while the test hook is on.
std::string test_hook_page_script(const Application::Impl& impl) {
    const char* hold = std::getenv("CORVANE_TEST_OVERLAY_PAINT_HOLD_MS");
    if (!impl.test_hook_enabled || !hold || !*hold) return {};
    char* end = nullptr;
    const long ms = std::strtol(hold, &end, 10);
    // The whole text must be a number: "250" is used, while "250ms" stops at the "m" and is
    // ignored. A value too large for long is clamped by strtol and so fails the upper limit.
    if (*end || ms <= 0 || ms > 10000) return {};
    return "window.__corvaneTestOverlayPaintHoldMs = " + std::to_string(ms) + ";";
}

// The window must be realized, as the shape belongs to its GdkWindow. An empty region lets every
// pointer event through to what lies below; a null region removes the shape, so the whole window
// takes input again. The two must not be confused.
Status apply_input_shape(GtkWidget* widget, bool ignore) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return fail("window is not realized");
    if (!gdk_display_supports_input_shapes(gdk_window_get_display(gdk)))
        return fail("the display has no input shapes (X SHAPE extension missing)");
    if (ignore) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
    return ok();
}

}  // namespace

namespace {

// Only a window opened for media streams is granted anything, and then the camera alone: a
// request that also asks for the microphone or the screen is refused like every other.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer media_streams) {
    const bool video_only = GPOINTER_TO_INT(media_streams) && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
                            webkit_user_media_permission_is_for_video_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
                            !webkit_user_media_permission_is_for_audio_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
                            !webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
    if (video_only) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
}

}  // namespace

WebWindow::WebWindow(Application& app, const WindowOptions& o) : m_app(app), m_label(o.label) {
    auto& impl = impl_of(app);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Added before the view exists, so the scripts are in place for its first document. They run
    // in the top frame at document start, ahead of the page's own scripts.
    for (const auto& source : {bridge_script(impl.invoke_key, m_label, app.media_base()), opener_script(),
                               test_hook_page_script(impl)}) {
        if (source.empty()) continue;
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    // Every window's page lives in one web process: a view related to a live one shares its
    // process (and so the web context) instead of starting one of its own.
    WebKitWebView* related = impl.any_live_view();
    if (related)
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                              content, nullptr));
    else
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "user-content-manager",
                                              content, nullptr));
    // The view holds its own reference from here on.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (o.media_streams) {
        webkit_settings_set_enable_media_stream(settings, TRUE);
        // Tests without a camera device use WebKit's own stand-in cameras; never outside the hook.
        if (std::getenv("CORVANE_TEST_HOOK_SOCKET") && std::getenv("CORVANE_TEST_MOCK_CAMERA"))
            webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    }
    g_signal_connect(m_view, "permission-request", G_CALLBACK(on_permission_request),
                     GINT_TO_POINTER(o.media_streams ? 1 : 0));

    m_override_redirect = o.override_redirect;
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(m_window);
    gtk_window_set_title(win, o.title.c_str());
    gtk_window_set_default_size(win, o.width, o.height);
    // GTK sizes a window that is not resizable from its size request and ignores the default size,
    // so the wanted size has to be a request. The minimum below goes on the view instead, and the
    // window's own minimum follows from its child.
    if (!o.resizable) gtk_widget_set_size_request(m_window, o.width, o.height);
    if (o.min_width > 0 || o.min_height > 0) gtk_widget_set_size_request(GTK_WIDGET(m_view), o.min_width, o.min_height);
    gtk_window_set_resizable(win, o.resizable);
    if (o.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(win, o.decorations);
    gtk_window_set_keep_above(win, o.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, o.skip_taskbar);
    if (!o.accept_focus) {
        gtk_window_set_accept_focus(win, FALSE);
        gtk_window_set_focus_on_map(win, FALSE);
        gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    }
    // Comes after the block above on purpose: a dock that also refuses focus ends up with the DOCK
    // hint, not NOTIFICATION. A press on it then asks for the keyboard explicitly, with the time
    // of the press; returning FALSE lets the page still receive the click.
    if (o.dock) {
        gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DOCK);
        // On the view, which takes the press before its window would see it.
        g_signal_connect(m_view, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer) -> gboolean {
            focus_x11_window(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), event->time);
            return FALSE;
        }), nullptr);
    }
    if (o.position) {
        // Positions arrive in device pixels while GTK counts in logical ones: at scale 2, a
        // position of (2000, 100) becomes (1000, 50).
        const int s = std::max(1, gtk_widget_get_scale_factor(m_window));
        gtk_window_move(win, o.position->first / s, o.position->second / s);
    }
    if (o.transparent) {
        // The visual has to be chosen before the window is realized, since an X window cannot
        // change it afterwards. Both the window and the view must give up their background for
        // anything below to show through.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(m_window))) gtk_widget_set_visual(m_window, rgba);
        gtk_widget_set_app_paintable(m_window, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(m_view, &clear);
    } else if (o.background) {
        GdkRGBA c{o.background->r / 255.0, o.background->g / 255.0, o.background->b / 255.0, o.background->a / 255.0};
        webkit_web_view_set_background_color(m_view, &c);
    }
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view));

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        auto* w = static_cast<WebWindow*>(self);
        // Later commits, such as a reload, are ignored: the waiting concerns the first page alone.
        if (event != WEBKIT_LOAD_COMMITTED || w->m_page_committed) return;
        w->m_page_committed = true;
        // Realizing here serves a window that could not be realized in the constructor. Any work
        // queued by when_realized() runs inside this call, before the window is mapped.
        if (w->m_window) gtk_widget_realize(w->m_window);
        if (!w->waits_for_view()) return w->map_pending_show();
        // The commit has happened and the page's content is what remains to wait for. Without a
        // pending show nobody is asked; show() will start the question itself.
        w->m_map_after_commit = false;
        if (w->m_pending_show != PendingShow::None) w->ask_view_built();
    }), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) -> gboolean {
        static_cast<WebWindow*>(self)->map_pending_show();  // a window asked for is never left unmapped
        return FALSE;
    }), this);
    g_signal_connect(m_view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    attach_window_file_drop(m_view, m_label);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        auto* w = static_cast<WebWindow*>(self);
        const auto end = reason == WEBKIT_WEB_PROCESS_CRASHED           ? WebProcessEnd::Crashed
                         : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WebProcessEnd::ExceededMemory
                                                                          : WebProcessEnd::TerminatedByApi;
        impl_of(w->m_app).deliver_window_event(*w, WindowEvent{WindowEventKind::WebProcessTerminated, w->m_label, end});
    }), this);
    // The program's answer decides: TRUE stops GTK's default, which would destroy the window, and
    // FALSE lets the close go ahead.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        auto* w = static_cast<WebWindow*>(self);
        return impl_of(w->m_app).deliver_window_event(*w, WindowEvent{WindowEventKind::CloseRequested, w->m_label}) ? TRUE : FALSE;
    }), this);
    // Runs when GTK takes the window down by itself, for example after an accepted close. Both
    // pointers are cleared before the application is told, so whatever it calls on this object in
    // return finds the window gone.
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
        auto* w = static_cast<WebWindow*>(self);
        g_signal_handlers_disconnect_by_data(widget, self);
        if (w->m_view) g_signal_handlers_disconnect_by_data(w->m_view, self);
        w->m_window = nullptr;
        w->m_view = nullptr;
        impl_of(w->m_app).on_window_destroyed(*w);
    }), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        auto* w = static_cast<WebWindow*>(self);
        impl_of(w->m_app).deliver_window_event(*w, WindowEvent{WindowEventKind::Focused, w->m_label});
        return FALSE;
    }), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        auto* w = static_cast<WebWindow*>(self);
        impl_of(w->m_app).deliver_window_event(*w, WindowEvent{WindowEventKind::Unfocused, w->m_label});
        return FALSE;
    }), this);
    g_signal_connect(m_window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        auto* w = static_cast<WebWindow*>(self);
        // Set before the queue runs, so that a queued function which calls when_mapped() again is
        // run at once. Exchanging the list for an empty one keeps such calls from changing it
        // during the loop.
        w->m_mapped_on_server = true;
        for (auto& fn : std::exchange(w->m_on_mapped, {})) fn();
        return FALSE;
    }), this);
    g_signal_connect(m_window, "unmap-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<WebWindow*>(self)->m_mapped_on_server = false;
        return FALSE;
    }), this);
    // GTK's own realize step has already run at this point, so the GdkWindow exists. This is where
    // settings made earlier take effect: the stored mouse setting first, then the functions queued
    // by when_realized().
    g_signal_connect(m_window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
        auto* w = static_cast<WebWindow*>(self);
        (void)apply_input_shape(widget, w->m_ignore_mouse);
        // Before the first map: the server reads the attribute when the window is mapped.
        if (w->m_override_redirect) gdk_window_set_override_redirect(gtk_widget_get_window(widget), TRUE);
        for (auto& fn : std::exchange(w->m_on_realized, {})) fn();
    }), this);

    // WebKit 2.50 ends the shared web process when a related view is realized while that process
    // is still starting (no page shows at all then): such a view is realized once its own page
    // has been committed, or when it is shown. Until then its window has no native handle.
    if (!related || impl.window_of_view(related)->page_committed()) gtk_widget_realize(m_window);
    // Waiting for the view implies waiting for the commit. Both flags must be set before show()
    // below, which reads them to decide whether to map now or later.
    m_map_after_commit = o.map_after_commit || o.map_after_view;
    m_map_after_view = o.map_after_view;
    load(o.url);
    if (o.visible) show();
}

// The timers hold a raw pointer to this object and must go first. The handlers are disconnected
// before the window is destroyed; otherwise the "destroy" handler would report a closed window to
// the application from inside this destructor.
WebWindow::~WebWindow() {
    if (m_commit_wait) g_source_remove(m_commit_wait);
    if (m_view_poll) g_source_remove(m_view_poll);
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        if (m_view) g_signal_handlers_disconnect_by_data(m_view, this);
        gtk_widget_destroy(m_window);
    }
}

std::uint64_t WebWindow::native_handle() const {
    GdkWindow* gdk = m_window ? gtk_widget_get_window(m_window) : nullptr;
    return x11_window_id(gdk);
}

void WebWindow::show() {
    if (!m_window) return;
    if ((m_map_after_commit && !m_page_committed) || waits_for_view()) {
        // A request already pending keeps its kind: show_inactive() followed by show() still shows
        // without focus. In the other order show_inactive() replaces the earlier request.
        if (m_pending_show == PendingShow::None) m_pending_show = PendingShow::Active;
        wait_for_commit_at_most(kPageCommitBound);
        // Before the commit there is no page to ask; the load-changed handler puts the question
        // once it arrives.
        if (m_page_committed) ask_view_built();
        return;
    }
    gtk_widget_show(m_window);
}

void WebWindow::show_inactive() {
    if (!m_window) return;
    if ((m_map_after_commit && !m_page_committed) || waits_for_view()) {
        m_pending_show = PendingShow::Inactive;
        wait_for_commit_at_most(kPageCommitBound);
        if (m_page_committed) ask_view_built();
        return;
    }
    // Set before the mapping, because that is when the window manager decides about focus.
    gtk_window_set_focus_on_map(GTK_WINDOW(m_window), FALSE);
    gtk_widget_show(m_window);
}

// A window asked for is never left unmapped for good: a page that does not commit in time (its
// web process stuck or gone) is waited for no longer, and the program is told.
void WebWindow::wait_for_commit_at_most(std::chrono::milliseconds bound) {
    // A second show does not extend the limit: the time counts from the first request that started
    // the timer.
    if (m_commit_wait) return;
    m_commit_wait = g_timeout_add(guint(bound.count()), +[](gpointer self) -> gboolean {
        auto* w = static_cast<WebWindow*>(self);
        // Zeroed first, as the return value already ends this source; map_pending_show() would
        // otherwise remove it by its id as well.
        w->m_commit_wait = 0;
        if ((w->m_page_committed && !w->waits_for_view()) || w->m_pending_show == PendingShow::None) return G_SOURCE_REMOVE;
        // Two cases are told apart. A committed page without content is shown with a message on
        // stderr alone; a page that never committed is shown too, and the program also receives
        // PageNotCommitted.
        if (w->m_page_committed) {
            std::fprintf(stderr, "window '%s': its page built no view within %lld ms; shown without it\n",
                         w->m_label.c_str(), static_cast<long long>(kPageCommitBound.count()));
            w->map_pending_show();
            return G_SOURCE_REMOVE;
        }
        std::fprintf(stderr, "window '%s': its page was not committed within %lld ms; shown without it\n",
                     w->m_label.c_str(), static_cast<long long>(kPageCommitBound.count()));
        w->map_pending_show();
        impl_of(w->m_app).deliver_window_event(*w, WindowEvent{WindowEventKind::PageNotCommitted, w->m_label});
        return G_SOURCE_REMOVE;
    }, this);
}

// Asks the page whether its view has content; the answer maps a show waiting for it, or the
// question comes again shortly. The answer finds the window by its label: it may have gone.
void WebWindow::ask_view_built() {
    if (m_view_poll || !waits_for_view()) return;
    Application& app = m_app;
    call_async_function("return !!document.getElementById('app')?.hasChildNodes();", [&app, label = m_label](Result<Json> built) {
        auto* w = app.window(label);
        if (!w || !w->waits_for_view()) return;
        if (built && *built == Json(true)) {
            w->m_view_built = true;
            return w->map_pending_show();
        }
        if (w->m_pending_show != PendingShow::None) w->ask_view_built_soon();
    });
}

void WebWindow::ask_view_built_soon() {
    if (m_view_poll) return;
    m_view_poll = g_timeout_add(kViewQueryPauseMs, +[](gpointer self) -> gboolean {
        auto* w = static_cast<WebWindow*>(self);
        w->m_view_poll = 0;
        w->ask_view_built();
        return G_SOURCE_REMOVE;
    }, this);
}

// The one way out of waiting, whether by success, a failed load or the time limit. The timers are
// stopped and the pending state and flags reset before show() is called, because show() would
// otherwise postpone the request again. With nothing pending no window is mapped, but the reset
// still holds, so a later show() does not wait for the commit.
void WebWindow::map_pending_show() {
    if (m_commit_wait) {
        g_source_remove(m_commit_wait);
        m_commit_wait = 0;
    }
    if (m_view_poll) {
        g_source_remove(m_view_poll);
        m_view_poll = 0;
    }
    const PendingShow pending = m_pending_show;
    m_pending_show = PendingShow::None;
    m_map_after_commit = false;
    m_map_after_view = false;
    if (pending == PendingShow::Active) show();
    else if (pending == PendingShow::Inactive) show_inactive();
    // The wish for focus is used up either way and acted on only if a show was really pending.
    // m_pending_show is None by now, so focus() presents the window instead of deferring.
    if (std::exchange(m_focus_when_shown, false) && pending != PendingShow::None) focus();
}

// Also withdraws what was still to come: a postponed show, its focus and the functions waiting for
// the map. Without that, the page's commit would bring the window back, or a later show would run
// an old request for the keyboard.
void WebWindow::hide() {
    m_pending_show = PendingShow::None;
    m_focus_when_shown = false;
    m_on_mapped.clear();
    if (m_commit_wait) {
        g_source_remove(m_commit_wait);
        m_commit_wait = 0;
    }
    if (m_view_poll) {
        g_source_remove(m_view_poll);
        m_view_poll = 0;
    }
    if (m_window) gtk_widget_hide(m_window);
}

// True from the moment a show is requested, even while the window waits for its page. Whoever
// needs what is on the screen must rule out a pending show too.
bool WebWindow::is_visible() const {
    return m_window && (m_pending_show != PendingShow::None || gtk_widget_get_visible(m_window));
}

void WebWindow::unminimize() {
    if (m_window) gtk_window_deiconify(GTK_WINDOW(m_window));
}

void WebWindow::focus() {
    if (!m_window) return;
    // A show still waiting for the page: presenting now would map the window before it.
    if (m_pending_show != PendingShow::None) {
        // Asking for focus turns a pending inactive show into an active one.
        m_pending_show = PendingShow::Active;
        m_focus_when_shown = true;
        return;
    }
    gtk_window_present(GTK_WINDOW(m_window));
    if (!m_override_redirect) return;
    // No window manager stacks or focuses it: raised above every sibling, override-redirect ones
    // included, and given the keyboard once the server has mapped it.
    if (GdkWindow* gdk = gtk_widget_get_window(m_window)) gdk_window_raise(gdk);
    // The server refuses focus for a window that is not viewable, so this may run later, from
    // map-event. The window is looked up again because it can be gone by then.
    when_mapped([this] {
        if (GdkWindow* gdk = m_window ? gtk_widget_get_window(m_window) : nullptr) {
            gdk_window_raise(gdk);
            focus_x11_window(gdk, GDK_CURRENT_TIME);
        }
    });
}

void WebWindow::when_realized(std::function<void()> fn) {
    if (!m_window) return;
    if (gtk_widget_get_realized(m_window)) fn();
    else m_on_realized.push_back(std::move(fn));
}

// Does nothing for a window that GTK has not mapped. GTK's flag is set when the map is requested,
// the server's confirmation follows as map-event, and when_mapped() bridges the time between.
void WebWindow::take_input_focus() {
    if (!m_window || !gtk_widget_get_mapped(m_window)) return;
    when_mapped([this] { focus_x11_window(gtk_widget_get_window(m_window), GDK_CURRENT_TIME); });
}

// Runs at once or waits for the next map-event. A hide() in between drops the function without
// calling it.
void WebWindow::when_mapped(std::function<void()> fn) {
    if (!m_window) return;
    if (m_mapped_on_server) fn();
    else m_on_mapped.push_back(std::move(fn));
}

// Goes through "delete-event", so the program hears CloseRequested and can keep the window open.
void WebWindow::close() {
    if (m_window) gtk_window_close(GTK_WINDOW(m_window));
}

void WebWindow::set_always_on_top(bool on) {
    if (m_window) gtk_window_set_keep_above(GTK_WINDOW(m_window), on);
}

Status WebWindow::set_ignore_mouse(bool ignore) {
    if (!m_window) return fail("window is gone");
    if (!gtk_widget_get_realized(m_window)) {
        m_ignore_mouse = ignore;  // applied when it is realized, before it maps
        return ok();
    }
    CORVANE_TRY(apply_input_shape(m_window, ignore));
    // Remembered after the shape was applied, so a failure leaves the earlier setting in force for
    // a later realize.
    m_ignore_mouse = ignore;
    return ok();
}

// Cuts the window down to a frame of `band` device pixels; the inside is neither drawn nor
// clickable. Before realization the call is queued, and several queued calls run in order, so the
// last one decides. A band of zero or less removes the shape.
Status WebWindow::set_outline_shape(int width, int height, int band) {
    if (!m_window) return fail("window is gone");
    GdkWindow* gdk = gtk_widget_get_window(m_window);
    if (!gdk) {
        // Shaped when it is realized, before it maps.
        when_realized([this, width, height, band] { (void)set_outline_shape(width, height, band); });
        return ok();
    }
    if (band <= 0) {
        gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
        return ok();
    }
    const int s = scale_factor();
    // At scale 2, 800 by 600 with a band of 6 becomes 400 by 300 with a band of 3, and the hole
    // measures 394 by 294. The lower limit of 1 keeps a thin band from vanishing in the division.
    const int w = std::max(1, width / s), h = std::max(1, height / s), b = std::max(1, band / s);
    const cairo_rectangle_int_t whole{0, 0, w, h};
    cairo_region_t* frame = cairo_region_create_rectangle(&whole);
    // Where two bands would meet or overlap no hole is cut and the window stays solid: a width of
    // 5 with a band of 3 fails, as 5 is not more than 6.
    if (w > 2 * b && h > 2 * b) {
        const cairo_rectangle_int_t inside{b, b, w - 2 * b, h - 2 * b};
        cairo_region_subtract_rectangle(frame, &inside);
    }
    gdk_window_shape_combine_region(gdk, frame, 0, 0);
    cairo_region_destroy(frame);
    return ok();
}

// At least 1, also without a window, so callers can divide by it. Sizes and positions cross this
// class's interface in device pixels, and integer division drops the remainder: at scale 2, moving
// to x = 101 places the window at 100.
int WebWindow::scale_factor() const { return m_window ? std::max(1, gtk_widget_get_scale_factor(m_window)) : 1; }

void WebWindow::move_to(int x, int y) {
    if (m_window) gtk_window_move(GTK_WINDOW(m_window), x / scale_factor(), y / scale_factor());
}

void WebWindow::resize(int width, int height) {
    if (!m_window) return;
    const int w = width / scale_factor(), h = height / scale_factor();
    // A window the user cannot resize keeps its size request as its size; the program may still.
    if (!gtk_window_get_resizable(GTK_WINDOW(m_window))) gtk_widget_set_size_request(m_window, w, h);
    gtk_window_resize(GTK_WINDOW(m_window), w, h);
}

// A window that is gone gives a default Geometry. GTK's size leaves out the decorations a window
// manager adds, so width and height describe the window without them.
WebWindow::Geometry WebWindow::frame_geometry() const {
    Geometry g;
    if (!m_window) return g;
    gtk_window_get_position(GTK_WINDOW(m_window), &g.x, &g.y);
    gtk_window_get_size(GTK_WINDOW(m_window), &g.width, &g.height);
    const int s = scale_factor();
    return Geometry{g.x * s, g.y * s, g.width * s, g.height * s};
}

void WebWindow::reload() {
    if (m_view) webkit_web_view_reload(m_view);
}

void WebWindow::load(const std::string& relative_url) {
    if (!m_view) return;
    std::string url = std::string(kPageOrigin) + "/";
    // "/a.html" and "a.html" load the same page, and an empty string loads the root. The origin is
    // put in front in any case, so a full web address would become a path on our own origin.
    url += relative_url.starts_with("/") ? relative_url.substr(1) : relative_url;
    webkit_web_view_load_uri(m_view, url.c_str());
}

// Passes no callback, so neither the result nor a script error is reported; call_async_function()
// is the way to get either.
void WebWindow::evaluate_script(const std::string& script) {
    if (m_view) webkit_web_view_evaluate_javascript(m_view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// `body` is a function body and must use return to give a value; a returned promise is awaited
// first. `done` runs immediately when the view is gone, otherwise later on the main loop, so it
// must not assume that this window still exists. It is moved to the heap because this call returns
// before the answer arrives.
void WebWindow::call_async_function(const std::string& body, std::function<void(Result<Json>)> done) {
    if (!m_view) return done(fail("window is gone"));
    auto* cb = new std::function<void(Result<Json>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        m_view, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the heap copy, so it is freed on each way out of the callback.
            std::unique_ptr<std::function<void(Result<Json>)>> done(static_cast<std::function<void(Result<Json>)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                std::string message = error ? error->message : "script failed";
                g_clear_error(&error);
                return (*done)(fail(message));
            }
            // Undefined, and values with no JSON form, reach the caller as null and not as an
            // error. Parsing runs without exceptions, which must not pass through GLib's C code.
            Json out = nullptr;
            if (!jsc_value_is_undefined(value)) {
                char* text = jsc_value_to_json(value, 0);
                if (text) {
                    out = Json::parse(text, nullptr, false);
                    g_free(text);
                }
            }
            g_object_unref(value);
            (*done)(std::move(out));
        },
        cb);
}

void WebWindow::queue_redraw() {
    if (!m_window) return;
    gtk_widget_queue_draw(m_window);
    // Invalidates child windows too, since TRUE extends the request to them.
    if (GdkWindow* gdk = gtk_widget_get_window(m_window)) gdk_window_invalidate_rect(gdk, nullptr, TRUE);
}

}  // namespace corvane::shell
