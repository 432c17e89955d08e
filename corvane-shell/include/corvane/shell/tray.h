// The notification-area icon with its menu.
//
// On X11 the icon is an XEmbed tray icon (GtkStatusIcon), which reports left clicks and double
// clicks. Where no XEmbed tray manager runs but a StatusNotifier host does (most Wayland and
// KDE/GNOME-extension desktops), it falls back to an AppIndicator, which has the menu only and
// reports no clicks. Every function must be called on the GTK main thread; handlers run there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/result.h"

namespace corvane::shell {

struct TrayMenuItem {
    std::string id;  // handed to the menu handler; empty for separators
    std::string label;
    bool enabled = true;
    bool separator = false;
};

// One rendering of the icon, square, for panels of `size` pixels and the given shade.
struct TrayIconImage {
    int size = 0;
    bool for_dark_panel = false;
    std::vector<std::uint8_t> png;
};

struct TrayConfig {
    std::string id;       // names the icon towards the desktop
    std::string tooltip;
    std::vector<std::uint8_t> icon_png;  // shown where no rendering below fits (and by an AppIndicator)
    std::vector<TrayMenuItem> items;     // top to bottom
    // The XEmbed icon shows the rendering of the panel's shade whose size is nearest to the
    // panel's, scaled only when none has that size.
    std::vector<TrayIconImage> icon_images;
};

// A left click is reported when the button goes up; a double click comes between the two
// clicks that make it, as left click, double click, left click. Right clicks open the menu.
enum class TrayClick { Left, LeftDouble };
enum class TrayBackend { XEmbed, AppIndicator };

inline constexpr char kTrayUnavailableText[] = "没有可用的系统托盘";
inline constexpr char kTrayIconInvalidText[] = "托盘图标无法解码";
inline constexpr char kTrayNoSuchItemText[] = "没有这个托盘菜单项";

class Tray {
public:
    using MenuHandler = std::function<void(const std::string& item_id)>;
    using ClickHandler = std::function<void(TrayClick)>;

    // Builds the menu and shows the icon. Fails with kTrayUnavailableText when the desktop has
    // neither an XEmbed tray manager nor a StatusNotifier host, or kTrayIconInvalidText.
    static Result<std::unique_ptr<Tray>> create(const TrayConfig& config, MenuHandler on_menu_item,
                                                ClickHandler on_click);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    Status set_item_label(const std::string& item_id, const std::string& label);
    Status set_item_enabled(const std::string& item_id, bool enabled);
    // The text shown when the pointer rests on the icon (the title of an AppIndicator). UI thread.
    void set_tooltip(const std::string& text);
    TrayBackend backend() const;
    // Whether the desktop currently shows the icon (always true for an AppIndicator).
    bool is_embedded() const;
    // The X window of the embedded icon (0 for an AppIndicator); for tests and diagnostics.
    unsigned long x11_window() const;

    struct State;

private:
    explicit Tray(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace corvane::shell
