// Where the shell's native menus go: at a point, wholly on the X server's monitor that holds it.
// GDK leaves out RandR monitors that have no output of their own (those `xrandr --setmonitor` makes
// to split one wide screen) and clamps menus to the monitors it kept, so a menu opened on such a
// monitor lands on another one. UI thread.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace corvane::shell {

// The RandR monitor that holds (x, y) on the root window, as the X server lists them.
std::optional<GdkRectangle> x_monitor_at(int x, int y);

// Below and to the right of `at`; flipped above or to the left where the monitor ends, and kept
// inside it when it is larger than the room on either side.
GdkPoint menu_origin(GdkPoint at, GtkRequisition size, const GdkRectangle& monitor);

// Moves a menu GTK has just popped up so that it opens at `at` on the monitor that holds
// `monitor_point`. Nothing when the menu is not shown or no such monitor is listed.
void place_menu_at(GtkMenu* menu, GdkPoint at, GdkPoint monitor_point);

}  // namespace corvane::shell
