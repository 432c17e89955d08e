#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "corvane/json.h"
#include "corvane/shell/application.h"
#include "window_file_drop.h"

namespace corvane::shell {
namespace {

// The page only needs the drag state, so motion is reported at most this often.
constexpr gint64 kOverIntervalUs = 50'000;
constexpr const char* kUriListTarget = "text/uri-list";
constexpr const char* kTrackerKey = "corvane-window-file-drop";

bool is_local_host(const char* host) { return !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0; }

std::optional<std::string> local_path_of(const char* uri) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri, &host, nullptr);
    std::optional<std::string> out;
    if (path && is_local_host(host)) out = std::string(path);
    g_free(path);
    g_free(host);
    return out;
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string(kUriListTarget); }

// A drag from another program (ours would have a source widget) that offers a uri list.
bool is_foreign_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;
    const GdkAtom wanted = uri_list_atom();
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == wanted) return true;
    return false;
}

// One view's file drag. GTK sends drag-leave right before drag-drop, so a leave is reported from
// an idle callback that a drop in the same dispatch cancels.
class FileDragTracker {
public:
    explicit FileDragTracker(std::string label) : m_label(std::move(label)) {}
    ~FileDragTracker() {
        cancel_leave();
        forget();
    }
    FileDragTracker(const FileDragTracker&) = delete;
    FileDragTracker& operator=(const FileDragTracker&) = delete;

    // True when the drag is ours (and its status has been given).
    bool motion(GdkDragContext* context, guint time) {
        if (context != m_context) {
            if (!is_foreign_file_drag(context)) return false;
            end_previous();
            start(context);
            report("enter");
        } else {
            cancel_leave();  // it came back before its leave went out
            if (g_get_monotonic_time() - m_last_report_us >= kOverIntervalUs) report("over");
        }
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return true;
    }

    bool leave(GdkDragContext* context) {
        if (context != m_context) return false;
        if (!m_leave_source) m_leave_source = g_idle_add(&FileDragTracker::on_leave_idle, this);
        return true;
    }

    bool drop(GtkWidget* widget, GdkDragContext* context, guint time) {
        if (context != m_context) {
            if (!is_foreign_file_drag(context)) return false;
            end_previous();
            start(context);
        }
        cancel_leave();
        m_awaiting_data = true;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
        return true;
    }

    bool data_received(GdkDragContext* context, GtkSelectionData* selection, guint time) {
        if (!m_awaiting_data || context != m_context) return false;
        std::vector<std::string> paths;
        const gint length = gtk_selection_data_get_length(selection);
        if (length > 0) {
            const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(selection));
            paths = local_paths_from_uri_list(std::string_view(bytes, std::size_t(length)));
        }
        gtk_drag_finish(context, !paths.empty(), FALSE, time);
        report("drop", paths);
        forget();
        return true;
    }

private:
    static gboolean on_leave_idle(gpointer data) {
        auto* self = static_cast<FileDragTracker*>(data);
        self->m_leave_source = 0;
        self->report("leave");
        self->forget();
        return G_SOURCE_REMOVE;
    }

    void start(GdkDragContext* context) {
        m_context = GDK_DRAG_CONTEXT(g_object_ref(context));
        m_awaiting_data = false;
    }

    // A drag we still hold when another one arrives has left without telling us: say so first.
    void end_previous() {
        if (!m_context) return;
        cancel_leave();
        report("leave");
        forget();
    }

    void cancel_leave() {
        if (m_leave_source) g_source_remove(m_leave_source);
        m_leave_source = 0;
    }

    void forget() {
        if (m_context) g_object_unref(m_context);
        m_context = nullptr;
        m_awaiting_data = false;
    }

    void report(const char* type, const std::vector<std::string>& paths = {}) {
        m_last_report_us = g_get_monotonic_time();
        Json payload = Json::object();
        payload["type"] = type;
        payload["paths"] = paths;
        if (auto* app = Application::current()) app->emit(kWindowFileDragEvent, payload, m_label);
    }

    std::string m_label;
    GdkDragContext* m_context = nullptr;  // the foreign file drag over the view, a reference held
    guint m_leave_source = 0;
    bool m_awaiting_data = false;
    gint64 m_last_report_us = 0;
};

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    return static_cast<FileDragTracker*>(data)->motion(context, time) ? TRUE : FALSE;
}

// Returning TRUE or stopping the emission keeps WebKit's own handlers away from our drags.
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    if (static_cast<FileDragTracker*>(data)->leave(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    return static_cast<FileDragTracker*>(data)->drop(widget, context, time) ? TRUE : FALSE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    if (static_cast<FileDragTracker*>(data)->data_received(context, selection, time))
        g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list) {
    const std::string text(uri_list);  // g_uri_list_extract_uris wants a terminated string
    std::vector<std::string> paths;
    gchar** uris = g_uri_list_extract_uris(text.c_str());
    for (gchar** uri = uris; uri && *uri; ++uri)
        if (auto path = local_path_of(*uri)) paths.push_back(std::move(*path));
    g_strfreev(uris);
    return paths;
}

void attach_window_file_drop(WebKitWebView* view, const std::string& label) {
    auto* tracker = new FileDragTracker(label);
    g_object_set_data_full(G_OBJECT(view), kTrackerKey, tracker,
                           [](gpointer data) { delete static_cast<FileDragTracker*>(data); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), tracker);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), tracker);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), tracker);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), tracker);
}

}  // namespace corvane::shell
