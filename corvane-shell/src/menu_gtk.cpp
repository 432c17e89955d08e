#include "corvane/shell/menu.h"

#include "corvane/shell/web_window.h"
#include "menu_placement_x11.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib's macro would rename our Status type below.
#undef Status

namespace corvane::shell {
namespace {

MenuEventHandler& handler_slot() {
    static MenuEventHandler handler;
    return handler;
}

void on_activate(GtkMenuItem* item, gpointer) {
    // A check item reports its own toggle too; only the user's choice counts, and that always
    // comes through "activate".
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvane-menu-id"));
    if (id) deliver_menu_event(id);
}

Result<GtkWidget*> build_element(const MenuElement& e) {
    GtkWidget* widget = nullptr;
    switch (e.kind) {
        case MenuElement::Kind::Separator: return gtk_separator_menu_item_new();
        case MenuElement::Kind::Item: widget = gtk_menu_item_new_with_label(e.label.c_str()); break;
        case MenuElement::Kind::Check:
            widget = gtk_check_menu_item_new_with_label(e.label.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), e.checked);
            break;
        case MenuElement::Kind::Submenu: {
            widget = gtk_menu_item_new_with_label(e.label.c_str());
            GtkWidget* sub = gtk_menu_new();
            for (const auto& child : e.children) {
                auto built = build_element(child);
                if (!built) {
                    gtk_widget_destroy(sub);
                    gtk_widget_destroy(widget);
                    return fail(built.error());
                }
                gtk_menu_shell_append(GTK_MENU_SHELL(sub), *built);
            }
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
            break;
        }
    }
    if (!widget) return fail("无法创建菜单项: " + e.label);
    gtk_widget_set_sensitive(widget, e.enabled);
    if (e.kind != MenuElement::Kind::Submenu) {
        g_object_set_data_full(G_OBJECT(widget), "corvane-menu-id", g_strdup(e.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(on_activate), nullptr);
    }
    return widget;
}

// A button press at the pointer over `gdk`, stamped with the server's time: what GTK needs to take
// the pointer grab for a menu that no click of ours opened.
GdkEvent* pointer_press_event(GdkWindow* gdk) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(gdk));
    event->button.send_event = TRUE;
    event->button.button = 3;
    event->button.time = GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    if (pointer) {
        gdk_event_set_device(event, pointer);
        double x = 0, y = 0;
        gdk_window_get_device_position_double(gdk, pointer, &x, &y, nullptr);
        event->button.x = x;
        event->button.y = y;
        int rx = 0, ry = 0;
        gdk_device_get_position(pointer, nullptr, &rx, &ry);
        event->button.x_root = rx;
        event->button.y_root = ry;
    }
    return event;
}

}  // namespace

void set_menu_event_handler(MenuEventHandler handler) { handler_slot() = std::move(handler); }

void deliver_menu_event(const std::string& item_id) {
    if (handler_slot()) handler_slot()(item_id);
}

Status popup_menu_at_pointer(WebWindow& window, const std::vector<MenuElement>& elements) {
    GtkWidget* top = window.gtk_window();
    GdkWindow* gdk = top ? gtk_widget_get_window(top) : nullptr;
    if (!gdk) return fail("窗口尚未就绪");
    GtkWidget* menu = gtk_menu_new();
    for (const auto& e : elements) {
        auto built = build_element(e);
        if (!built) {
            gtk_widget_destroy(menu);
            return fail(built.error());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), *built);
    }
    gtk_menu_attach_to_widget(GTK_MENU(menu), top, nullptr);
    // The menu goes away with its last reference once it is hidden again.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
        g_idle_add_full(G_PRIORITY_LOW, +[](gpointer w) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(w));
            return G_SOURCE_REMOVE;
        }, shell, nullptr);
    }), nullptr);
    gtk_widget_show_all(menu);
    GdkEvent* trigger = pointer_press_event(gdk);
    const GdkPoint pointer{int(trigger->button.x_root), int(trigger->button.y_root)};
    gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
    gdk_event_free(trigger);
    if (!gtk_widget_get_visible(menu)) {
        gtk_widget_destroy(menu);
        return fail("无法获取鼠标以显示菜单");
    }
    // GTK keeps the menu on a monitor of its own list, which can lack the pointer's.
    place_menu_at(GTK_MENU(menu), pointer, pointer);
    return ok();
}

}  // namespace corvane::shell
