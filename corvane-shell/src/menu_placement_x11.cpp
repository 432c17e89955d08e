/*
 * Looks up the monitor under a point by asking the X server through RandR, then shifts an already
 * visible GTK menu onto it. The menu's toplevel window is measured and moved, and with no matching
 * monitor it stays where GTK put it.
 */
#include "menu_placement_x11.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#undef Status  // Xlib's macro would hide our Status type

#include <algorithm>

namespace corvane::shell {

std::optional<GdkRectangle> x_monitor_at(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(xdisplay, DefaultRootWindow(xdisplay), True, &count);
    std::optional<GdkRectangle> found;
    for (int i = 0; monitors && i < count && !found; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        // Right and bottom edges are exclusive, so a point on the seam of two adjacent monitors
        // matches just one.
        if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height)
            found = GdkRectangle{m.x, m.y, m.width, m.height};
    }
    if (monitors) XRRFreeMonitors(monitors);
    return found;
}

GdkPoint menu_origin(GdkPoint at, GtkRequisition size, const GdkRectangle& monitor) {
    const int right = monitor.x + monitor.width, bottom = monitor.y + monitor.height;
    // With a right edge of 1920 and a width of 300, x 1620 still fits, while 1700 flips to 1400.
    int x = at.x + size.width <= right ? at.x : at.x - size.width;
    int y = at.y + size.height <= bottom ? at.y : at.y - size.height;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // forbids; an oversized menu starts at the monitor's left edge.
    x = std::clamp(x, monitor.x, std::max(monitor.x, right - size.width));
    y = std::clamp(y, monitor.y, std::max(monitor.y, bottom - size.height));
    return GdkPoint{x, y};
}

void place_menu_at(GtkMenu* menu, GdkPoint at, GdkPoint monitor_point) {
    if (!gtk_widget_get_visible(GTK_WIDGET(menu))) return;
    GtkWidget* popup = gtk_widget_get_toplevel(GTK_WIDGET(menu));
    if (!GTK_IS_WINDOW(popup)) return;
    const auto monitor = x_monitor_at(monitor_point.x, monitor_point.y);
    if (!monitor) return;
    GtkRequisition size{};
    gtk_widget_get_preferred_size(popup, nullptr, &size);
    const GdkPoint place = menu_origin(at, size, *monitor);
    gtk_window_move(GTK_WINDOW(popup), place.x, place.y);
}

}  // namespace corvane::shell
