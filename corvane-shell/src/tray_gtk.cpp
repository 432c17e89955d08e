// GtkStatusIcon is deprecated in GTK 3 but is the only XEmbed tray icon GTK offers.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "corvane/shell/tray.h"

#include "menu_placement_x11.h"

#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <glib/gstdio.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's macro would hide our Status type

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {
namespace {

// The few AppIndicator entry points we use, opened at run time so that the library stays optional.
struct AppIndicatorLibrary {
    using New = GObject* (*)(const char* id, const char* icon_name, int category);
    using SetStatus = void (*)(GObject*, int status);
    using SetMenu = void (*)(GObject*, GtkMenu*);
    using SetTitle = void (*)(GObject*, const char*);
    // These mirror the library's enum values as plain ints, since its header is not included here.
    static constexpr int kCategoryApplicationStatus = 0;
    static constexpr int kStatusActive = 1;

    New create = nullptr;
    SetStatus set_status = nullptr;
    SetMenu set_menu = nullptr;
    SetTitle set_title = nullptr;

    // The lookup runs once, on the first call, and its outcome is kept for the life of the
    // process, a missing library included. The table is returned as a whole or not at all: one
    // symbol that cannot be found makes this return null, so a caller can use the four pointers
    // without testing them.
    static const AppIndicatorLibrary* get() {
        static const AppIndicatorLibrary library = [] {
            AppIndicatorLibrary l;
            // The handle is deliberately left open on every path, because the function pointers
            // taken from it point into the loaded library.
            void* handle = dlopen("libayatana-appindicator3.so.1", RTLD_LAZY | RTLD_LOCAL);
            if (!handle) return l;
            l.create = reinterpret_cast<New>(dlsym(handle, "app_indicator_new"));
            l.set_status = reinterpret_cast<SetStatus>(dlsym(handle, "app_indicator_set_status"));
            l.set_menu = reinterpret_cast<SetMenu>(dlsym(handle, "app_indicator_set_menu"));
            l.set_title = reinterpret_cast<SetTitle>(dlsym(handle, "app_indicator_set_title"));
            return l;
        }();
        const bool complete = library.create && library.set_status && library.set_menu && library.set_title;
        return complete ? &library : nullptr;
    }
};

// An XEmbed tray announces itself by owning a selection named after the X screen,
// "_NET_SYSTEM_TRAY_S0" for screen 0. With no owner there is nothing to dock an icon into. A
// display that is not X11, such as Wayland, answers false before any Xlib call is made on it.
bool xembed_tray_manager_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
    return XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, selection.c_str(), False)) != None;
}

// Asks the session bus whether someone owns the watcher's name, which does not start a service.
// The call blocks the caller for at most 500 ms; a missing bus, a timeout or an error reply all
// count as "not present".
bool status_notifier_host_present() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        500, nullptr, nullptr);
    gboolean present = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &present);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return present;
}

// Whether the tray's panel is dark: the tray manager's foreground colour when it publishes one
// (_NET_SYSTEM_TRAY_COLORS, light text meaning a dark panel), else the GTK theme's preference.
bool tray_panel_is_dark() {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        Display* xdisplay = gdk_x11_display_get_xdisplay(display);
        const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
        const Window manager = XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, selection.c_str(), False));
        Atom type = None;
        int format = 0;
        unsigned long count = 0, rest = 0;
        unsigned char* data = nullptr;
        // The window is the selection's owner, so the property is read from the tray manager
        // itself. Fewer than three values, or values of another width than 32 bits, cannot hold a
        // colour and lead to the theme fallback below.
        if (manager != None &&
            XGetWindowProperty(xdisplay, manager, XInternAtom(xdisplay, "_NET_SYSTEM_TRAY_COLORS", False), 0, 12,
                               False, XA_CARDINAL, &type, &format, &count, &rest, &data) == Success &&
            data && format == 32 && count >= 3) {
            // Xlib hands back format 32 data as an array of long, which is 8 bytes per item on
            // 64-bit Linux, so the items must not be read as 32-bit integers. The first three are
            // the red, green and blue of the foreground.
            const auto* rgb = reinterpret_cast<const unsigned long*>(data);
            // Channels run from 0 to 65535. White text (65535, 65535, 65535) gives 1.0 and so a
            // dark panel; black text gives 0.0 and a light one.
            const double luma = (0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]) / 65535.0;
            XFree(data);
            return luma > 0.5;
        }
        // Reached when a property came back but was of the wrong shape; Xlib's buffer still has to
        // be freed.
        if (data) XFree(data);
    }
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    // Lower-cased so that a theme named "Adwaita-dark" and one named "Foo-Dark" both match. A
    // theme without a name leaves the decision to the preference flag; g_free accepts the null
    // pointers.
    gchar* folded = theme ? g_ascii_strdown(theme, -1) : nullptr;
    const bool dark = prefer_dark || (folded && std::string_view(folded).find("dark") != std::string_view::npos);
    g_free(folded);
    g_free(theme);
    return dark;
}

// Returns a reference the caller must release, or null when the bytes are not a complete PNG. The
// pixbuf belongs to the loader until it is referenced here, so that reference has to be taken
// before the loader is let go. Closing is part of decoding: a truncated image is reported at that
// point.
GdkPixbuf* decode_png(const std::vector<std::uint8_t>& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr))
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
    else gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

// Everything behind one tray icon. A shown tray has either `icon` or `indicator` set, matching
// `backend`, and the other stays null; the public methods choose their path by that. The signal
// handlers hold a raw pointer to this object, so it must stay at one address, which the owning
// unique_ptr in Tray ensures.
struct Tray::State {
    TrayBackend backend = TrayBackend::XEmbed;
    Tray::MenuHandler on_menu_item;
    Tray::ClickHandler on_click;
    GtkWidget* menu = nullptr;
    // Borrowed pointers, owned by `menu` and valid as long as it is. Separators have no entry
    // here.
    std::map<std::string, GtkWidget*> items;
    GtkStatusIcon* icon = nullptr;
    GObject* indicator = nullptr;
    std::string icon_file;  // the AppIndicator reads its icon from a file
    // Kept after creation because the panel can change its size at any later time, and a rendering
    // is then chosen again.
    std::vector<TrayIconImage> icon_images;

    ~State() {
        if (icon) {
            gtk_status_icon_set_visible(icon, FALSE);
            g_object_unref(icon);
        }
        if (indicator) g_object_unref(indicator);
        if (menu) gtk_widget_destroy(menu);
        // The name is empty when no file was written, so this removes just the file that
        // show_indicator() made.
        if (!icon_file.empty()) g_remove(icon_file.c_str());
    }

    // Must run before either show method: the indicator is handed the finished menu, and the
    // status icon's popup opens it. Should two entries carry the same id, both appear in the menu
    // but `items` keeps the later one, so label and enabled changes reach that one.
    void build_menu(const std::vector<TrayMenuItem>& entries) {
        menu = gtk_menu_new();
        g_object_ref_sink(menu);
        for (const TrayMenuItem& entry : entries) {
            if (entry.separator) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                continue;
            }
            GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
            gtk_widget_set_sensitive(item, entry.enabled);
            // The item owns its own copy of the id, freed together with it, so the handler below
            // does not depend on the configuration that was passed in.
            g_object_set_data_full(G_OBJECT(item), "corvane-item-id", g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                auto* state = static_cast<State*>(data);
                const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "corvane-item-id"));
                if (state->on_menu_item) state->on_menu_item(id);
            }), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
            items[entry.id] = item;
        }
        gtk_widget_show_all(menu);
    }

    // The rendering for a panel of `size` pixels: the panel's shade, the nearest size (a larger
    // one before a smaller at equal distance), scaled to `size` only when it differs.
    GdkPixbuf* icon_for_size(int size) const {
        const bool dark = tray_panel_is_dark();
        const TrayIconImage* best = nullptr;
        // Doubling leaves room for the tie-break in the lowest bit. For a panel of 22, an image of
        // 20 scores 2*2+1 = 5 and one of 24 scores 2*2 = 4, so 24 wins; 16 would score 13. On a
        // full tie the image listed first stays.
        const auto distance = [size](const TrayIconImage& i) { return std::abs(i.size - size) * 2 + (i.size < size ? 1 : 0); };
        for (const TrayIconImage& image : icon_images)
            if (image.for_dark_panel == dark && (!best || distance(image) < distance(*best))) best = &image;
        // Without an image for this shade the caller keeps the icon it has.
        if (!best) return nullptr;
        GdkPixbuf* pixbuf = decode_png(best->png);
        if (!pixbuf || best->size == size || size <= 0) return pixbuf;
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_BILINEAR);
        g_object_unref(pixbuf);
        return scaled;
    }

    void show_status_icon(const TrayConfig& config, GdkPixbuf* pixbuf) {
        icon_images = config.icon_images;
        icon = gtk_status_icon_new_from_pixbuf(pixbuf);
        // TRUE tells GTK that the icon was fitted here; FALSE leaves GTK to scale the present
        // pixbuf itself. The status icon takes its own reference, so ours is dropped.
        g_signal_connect(icon, "size-changed", G_CALLBACK(+[](GtkStatusIcon* self, gint size, gpointer data) -> gboolean {
            GdkPixbuf* fitted = static_cast<State*>(data)->icon_for_size(size);
            if (!fitted) return FALSE;
            gtk_status_icon_set_from_pixbuf(self, fitted);
            g_object_unref(fitted);
            return TRUE;
        }), this);
        gtk_status_icon_set_name(icon, config.id.c_str());
        gtk_status_icon_set_title(icon, config.tooltip.c_str());
        gtk_status_icon_set_tooltip_text(icon, config.tooltip.c_str());
        // GDK reports a double click as press, release, press, double press, release. The program
        // therefore receives Left, LeftDouble, Left, and a Left handler has to tolerate being run
        // on both sides of a LeftDouble.
        g_signal_connect(icon, "button-press-event", G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) {
            auto* state = static_cast<State*>(data);
            if (event->button == 1 && event->type == GDK_2BUTTON_PRESS && state->on_click)
                state->on_click(TrayClick::LeftDouble);
            return FALSE;
        }), this);
        g_signal_connect(icon, "button-release-event", G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) {
            auto* state = static_cast<State*>(data);
            if (event->button == 1 && state->on_click) state->on_click(TrayClick::Left);
            return FALSE;
        }), this);
        g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* self, guint button, guint time, gpointer data) {
            static_cast<State*>(data)->popup_menu(self, button, time);
        }), this);
        gtk_status_icon_set_visible(icon, TRUE);
    }

    // Opens the menu at the pointer, wholly on the monitor that holds the icon. GTK places it by
    // its own monitor list, which can lack the icon's monitor (see x_monitor_at), so the menu's
    // popup window is moved to our own placement once GTK has shown it.
    void popup_menu(GtkStatusIcon* status_icon, guint button, guint32 activate_time) {
        gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, button,
                       activate_time);
        GdkScreen* screen = nullptr;
        GdkRectangle icon_area{};
        // Without the icon's geometry there is nothing to place by, and the menu stays where GTK
        // put it.
        if (!gtk_status_icon_get_geometry(status_icon, &screen, &icon_area, nullptr) || !screen) return;
        // The fallback is the icon's lower left corner, used when the pointer is elsewhere, for
        // instance when the menu was opened from the keyboard. An icon at (100, 0) of 24 by 24
        // gives (100, 24), while the centre passed below is (112, 12). The right and bottom edges
        // are exclusive, so x = 123 is inside and x = 124 is not.
        GdkPoint at{icon_area.x, icon_area.y + icon_area.height};
        if (GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_screen_get_display(screen)))) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            if (x >= icon_area.x && x < icon_area.x + icon_area.width && y >= icon_area.y &&
                y < icon_area.y + icon_area.height)
                at = GdkPoint{x, y};
        }
        place_menu_at(GTK_MENU(menu), at,
                      GdkPoint{icon_area.x + icon_area.width / 2, icon_area.y + icon_area.height / 2});
    }

    // Needs build_menu() to have run. The program's click handler is not connected on this path:
    // with an indicator, menu items are what reaches the program. The file's name comes from the
    // tray's id, so trays of one user with equal ids would write to the same file.
    Status show_indicator(const AppIndicatorLibrary& library, const TrayConfig& config) {
        const char* runtime = g_get_user_runtime_dir();
        icon_file = std::string(runtime) + "/" + config.id + "-tray.png";
        if (!g_file_set_contents(icon_file.c_str(), reinterpret_cast<const char*>(config.icon_png.data()),
                                 static_cast<gssize>(config.icon_png.size()), nullptr)) {
            // Cleared so that the destructor does not try to remove a file that was not written.
            icon_file.clear();
            return fail(kTrayUnavailableText);
        }
        indicator = library.create(config.id.c_str(), icon_file.c_str(),
                                   AppIndicatorLibrary::kCategoryApplicationStatus);
        if (!indicator) return fail(kTrayUnavailableText);
        library.set_title(indicator, config.tooltip.c_str());
        library.set_menu(indicator, GTK_MENU(menu));
        library.set_status(indicator, AppIndicatorLibrary::kStatusActive);
        backend = TrayBackend::AppIndicator;
        return ok();
    }

    Result<GtkWidget*> item(const std::string& id) const {
        const auto found = items.find(id);
        if (found == items.end()) return fail(kTrayNoSuchItemText);
        return found->second;
    }
};

// XEmbed is preferred, and the indicator library is not even loaded when a tray manager exists.
// Otherwise both the library and a watcher on the bus are required; the bus is asked last, since
// that call can block.
Result<std::unique_ptr<Tray>> Tray::create(const TrayConfig& config, MenuHandler on_menu_item,
                                           ClickHandler on_click) {
    const AppIndicatorLibrary* indicator = nullptr;
    const bool xembed = xembed_tray_manager_present();
    if (!xembed) {
        indicator = AppIndicatorLibrary::get();
        if (!indicator || !status_notifier_host_present()) return fail(kTrayUnavailableText);
    }
    // Decoded on both paths. The indicator reads the file instead of this pixbuf, but a broken
    // image is then refused before anything is built or written.
    GdkPixbuf* pixbuf = decode_png(config.icon_png);
    if (!pixbuf) return fail(kTrayIconInvalidText);

    auto state = std::make_unique<State>();
    state->on_menu_item = std::move(on_menu_item);
    state->on_click = std::move(on_click);
    state->build_menu(config.items);
    Status shown = ok();
    if (xembed)
        state->show_status_icon(config, pixbuf);
    else
        shown = state->show_indicator(*indicator, config);
    g_object_unref(pixbuf);
    // Returning here destroys `state`, which takes down the menu and any icon file already
    // written.
    if (!shown) return fail(shown.error());
    return std::unique_ptr<Tray>(new Tray(std::move(state)));
}

Tray::Tray(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// Defined here, where State is a complete type, because unique_ptr needs that to delete it.
Tray::~Tray() = default;

Status Tray::set_item_label(const std::string& item_id, const std::string& label) {
    GtkWidget* item = CORVANE_TRY(m_state->item(item_id));
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.c_str());
    return ok();
}

Status Tray::set_item_enabled(const std::string& item_id, bool enabled) {
    GtkWidget* item = CORVANE_TRY(m_state->item(item_id));
    gtk_widget_set_sensitive(item, enabled);
    return ok();
}

// The indicator has no tooltip among the entry points used, so its title carries the text.
void Tray::set_tooltip(const std::string& text) {
    if (m_state->icon) {
        gtk_status_icon_set_title(m_state->icon, text.c_str());
        gtk_status_icon_set_tooltip_text(m_state->icon, text.c_str());
    }
    if (m_state->indicator)
        if (const AppIndicatorLibrary* library = AppIndicatorLibrary::get()) library->set_title(m_state->indicator, text.c_str());
}

TrayBackend Tray::backend() const { return m_state->backend; }

// An indicator has no window to embed and counts as embedded from the start. A status icon can
// answer false while it waits for the tray manager to take it in.
bool Tray::is_embedded() const {
    return m_state->icon ? gtk_status_icon_is_embedded(m_state->icon) : true;
}

unsigned long Tray::x11_window() const {
    return m_state->icon ? gtk_status_icon_get_x11_window_id(m_state->icon) : 0;
}

}  // namespace corvane::shell
