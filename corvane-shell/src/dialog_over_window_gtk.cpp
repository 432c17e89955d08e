#include "dialog_over_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>

#include "menu_placement_x11.h"

// After GTK: Xlib's macros (None, Status, …) would rename names in the headers above.
#include <gdk/gdkx.h>

namespace corvane::shell {

void focus_x11_window(GdkWindow* window, std::uint32_t time);

namespace {

struct DialogStand {
    GtkWidget* owner = nullptr;  // cleared by GLib when the owner goes first
    Window focus_before = 0;     // the X window that had the keyboard when the dialog was asked for
    bool owner_unmanaged = false;
    bool done = false;
};

Display* x_display_of(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

Window x_window_of(GtkWidget* widget) {
    GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
    return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
}

// The window's ancestor that is a child of the root: the frame a reparenting window manager put
// it in, or the window itself. Stacking is among the root's children.
Window top_level_of(Display* x, Window w) {
    for (int depth = 0; depth < 16; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, w, &root, &parent, &children, &count)) return w;
        if (children) XFree(children);
        if (parent == root || parent == 0) return w;
        w = parent;
    }
    return w;
}

bool viewable(Display* x, Window w) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x, w, &attributes) && attributes.map_state == IsViewable;
}

// Centred over the owner and kept on the owner's monitor as the X server lists them (GDK's own
// centring clamps to the monitors it kept, see menu_placement_x11.h); the window manager's own
// choice of a place knows nothing of an owner it does not manage.
void place_over_owner(GtkWindow* dialog, GtkWidget* owner) {
    GdkWindow* gdk = owner ? gtk_widget_get_window(owner) : nullptr;
    if (!gdk || !gtk_widget_get_mapped(owner)) return;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    const int ow = gdk_window_get_width(gdk), oh = gdk_window_get_height(gdk);
    const auto monitor = x_monitor_at(ox + ow / 2, oy + oh / 2);
    if (!monitor) return;
    const GdkRectangle area = *monitor;
    int w = 0, h = 0;
    gtk_window_get_size(dialog, &w, &h);
    const int x = std::clamp(ox + (ow - w) / 2, area.x, std::max(area.x, area.x + area.width - w));
    const int y = std::clamp(oy + (oh - h) / 2, area.y, std::max(area.y, area.y + area.height - h));
    gtk_window_move(dialog, x, y);
}

void forget(gpointer data) {
    auto* stand = static_cast<DialogStand*>(data);
    if (stand->owner) g_object_remove_weak_pointer(G_OBJECT(stand->owner), reinterpret_cast<gpointer*>(&stand->owner));
    delete stand;
}

// Mapped: the owner goes right below the dialog when no window manager stacks it (the manager
// cannot raise a window above an override-redirect one), and the dialog takes the keyboard even
// when its owner never takes the focus (the window manager may refuse it to such an owner's
// dialog).
gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* stand = static_cast<DialogStand*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    Display* x = x_display_of(widget);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !x || stand->done) return FALSE;
    GdkDisplay* display = gtk_widget_get_display(widget);
    place_over_owner(GTK_WINDOW(widget), stand->owner);
    if (stand->owner_unmanaged && stand->owner) {
        if (const Window owner = x_window_of(stand->owner)) {
            gdk_x11_display_error_trap_push(display);
            XWindowChanges below{};
            below.sibling = top_level_of(x, gdk_x11_window_get_xid(gdk));
            below.stack_mode = Below;
            XConfigureWindow(x, owner, CWSibling | CWStackMode, &below);
            gdk_x11_display_error_trap_pop_ignored(display);
        }
    }
    const std::uint32_t time = gdk_x11_get_server_time(gdk);
    gtk_window_present_with_time(GTK_WINDOW(widget), time);
    focus_x11_window(gdk, time);
    return FALSE;
}

// Answered (and about to be hidden): an unmanaged owner is raised again and the keyboard goes
// back where it was, before the dialog unmaps. Handed over later, the window manager's own
// choice of a window to focus after the dialog (another program's) would take it.
void on_response(GtkDialog* dialog, gint, gpointer data) {
    auto* stand = static_cast<DialogStand*>(data);
    if (stand->done) return;
    stand->done = true;
    Display* x = x_display_of(GTK_WIDGET(dialog));
    if (!x) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(dialog));
    gdk_x11_display_error_trap_push(display);
    if (stand->owner_unmanaged && stand->owner && gtk_widget_get_mapped(stand->owner))
        if (GdkWindow* owner = gtk_widget_get_window(stand->owner)) gdk_window_raise(owner);
    if (stand->focus_before > PointerRoot && viewable(x, stand->focus_before))
        XSetInputFocus(x, stand->focus_before, RevertToParent, CurrentTime);
    XFlush(x);
    gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

void stand_dialog_over(GtkWindow* dialog, GtkWindow* owner) {
    auto* stand = new DialogStand;
    Display* x = x_display_of(GTK_WIDGET(dialog));
    if (owner) {
        gtk_window_set_transient_for(dialog, owner);
        gtk_window_set_position(dialog, GTK_WIN_POS_NONE);
        g_signal_connect_after(dialog, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            place_over_owner(GTK_WINDOW(widget), static_cast<DialogStand*>(data)->owner);
        }), stand);
        stand->owner = GTK_WIDGET(owner);
        g_object_add_weak_pointer(G_OBJECT(owner), reinterpret_cast<gpointer*>(&stand->owner));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(owner));
        if (gdk && GDK_IS_X11_WINDOW(gdk)) {
            stand->owner_unmanaged = gdk_window_get_window_type(gdk) == GDK_WINDOW_TEMP;
            if (x) {
                XWindowAttributes attributes{};
                gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
                if (XGetWindowAttributes(x, gdk_x11_window_get_xid(gdk), &attributes) && attributes.override_redirect)
                    stand->owner_unmanaged = true;
                gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
            }
            // Above an owner that stays above other windows, in the window manager's upper layer.
            if (stand->owner_unmanaged || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE))
                gtk_window_set_keep_above(dialog, TRUE);
        }
    }
    if (x) {
        int revert = 0;
        XGetInputFocus(x, &stand->focus_before, &revert);
    }
    g_signal_connect(dialog, "map-event", G_CALLBACK(on_mapped), stand);
    if (GTK_IS_DIALOG(dialog)) g_signal_connect(dialog, "response", G_CALLBACK(on_response), stand);
    g_object_set_data_full(G_OBJECT(dialog), "corvane-dialog-stand", stand, forget);
}

}  // namespace corvane::shell
