// Kept apart from the rest of the capture code: the X11 headers define macros (None, Status, ...)
// that collide with names of the settings records.
#include "corvane/shell/web_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace corvane::app {

void raise_native_window(shell::WebWindow& window) {
    GtkWidget* widget = window.gtk_window();
    if (!widget) return;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    // Focus-stealing prevention compares user times: the server's current time makes the request
    // count as the user's latest action.
    const guint32 now = GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gdk_window_raise(gdk);
    gtk_window_present_with_time(GTK_WINDOW(widget), now);
}

}  // namespace corvane::app
