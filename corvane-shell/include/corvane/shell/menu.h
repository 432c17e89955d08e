// Native popup menus (GtkMenu) and the one application-wide menu-event handler that every chosen
// menu item reaches, tray menu included.
//
// Every function must be called on the GTK main thread; the handler runs there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "corvane/result.h"

namespace corvane::shell {

class WebWindow;

struct MenuElement {
    enum class Kind { Item, Check, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id;     // handed to the menu-event handler when chosen
    std::string label;  // a submenu's title
    bool enabled = true;
    bool checked = false;
    std::vector<MenuElement> children;  // submenus only
};

using MenuEventHandler = std::function<void(const std::string& item_id)>;

// Replaces the handler; chosen items of every menu go to it.
void set_menu_event_handler(MenuEventHandler handler);
// Hands an item id to the handler (the tray calls it for its items).
void deliver_menu_event(const std::string& item_id);

// Pops the menu up at the mouse pointer over `window`. The popup needs a pointer grab; a request
// from a page carries no input event, so the grab is made with a press event built from the
// pointer device and the X server's current time. Returns once the menu is shown; the choice
// arrives later through the handler. Fails with a text when the menu cannot be built or grabbed.
Status popup_menu_at_pointer(WebWindow& window, const std::vector<MenuElement>& elements);

}  // namespace corvane::shell
