// Kept apart: Xlib's headers define macros (Status, …) that clash with our own names.
#include <gdk/gdkx.h>

#include <cstdint>

namespace corvane::shell {

std::uint64_t x11_window_id(GdkWindow* window) {
    return window && GDK_IS_X11_WINDOW(window) ? std::uint64_t(gdk_x11_window_get_xid(window)) : 0;
}

}  // namespace corvane::shell

namespace corvane::shell {

// A press's own time, so the server orders this focus change after the press that caused it.
void focus_x11_window(GdkWindow* window, std::uint32_t time) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return;
    // A window the window manager has not mapped yet refuses the focus (BadMatch); nothing is lost.
    GdkDisplay* display = gdk_window_get_display(window);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_WINDOW_XDISPLAY(window), gdk_x11_window_get_xid(window), RevertToParent, time);
    gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace corvane::shell
