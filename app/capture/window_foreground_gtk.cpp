// Kept apart from the rest of the capture code: the X11 headers define macros (None, Status, ...)
// that collide with names of the settings records.
#include "corvane/shell/web_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace corvane::app {
namespace {

constexpr const char* kPresentOnMapKey = "corvane-present-on-map";

// Focus-stealing prevention compares user times: the server's current time makes the request
// count as the user's latest action.
guint32 server_time(GdkWindow* gdk) {
    return GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
}

void present_now(GtkWidget* widget, GdkWindow* gdk) {
    const guint32 now = server_time(gdk);
    if (GDK_IS_X11_WINDOW(gdk)) gdk_x11_window_set_user_time(gdk, now);
    gdk_window_raise(gdk);
    gtk_window_present_with_time(GTK_WINDOW(widget), now);
}

}  // namespace

void raise_native_window(shell::WebWindow& window) {
    GtkWidget* widget = window.gtk_window();
    if (!widget) return;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    // A show waiting for the page maps the window later; presenting now would map it at once.
    if (!window.show_pending()) present_now(widget, gdk);
    // GTK counts the window mapped as soon as it asked; the server's map is known by the state.
    const bool on_screen = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_WITHDRAWN) == 0;
    if (on_screen || g_object_get_data(G_OBJECT(widget), kPresentOnMapKey)) return;
    // Not on screen yet (the map is asynchronous, or waits for the page): a window manager ignores
    // an activation of an unmapped window and may map it without focus, so the keys would go to
    // the desktop. Ask again once it is mapped.
    const gulong id = g_signal_connect(widget, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
        const auto handler = gulong(reinterpret_cast<guintptr>(g_object_steal_data(G_OBJECT(w), kPresentOnMapKey)));
        if (handler) g_signal_handler_disconnect(w, handler);
        if (GdkWindow* g = gtk_widget_get_window(w)) present_now(w, g);
        return FALSE;
    }), nullptr);
    g_object_set_data(G_OBJECT(widget), kPresentOnMapKey, reinterpret_cast<gpointer>(guintptr(id)));
}

}  // namespace corvane::app
