// The tray icon and its menu: 23 items in three groups, shortcut items showing the shortcut bound
// to their action, a left click that brings up a running recording's bar or does what the
// settings chose, and the quit item that stops recordings and writes both list stores first.
//
// Building and the event handlers run on the GTK main thread; relabelling may be asked for from
// any thread (it posts there).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/result.h"
#include "corvane/shell/tray.h"
#include "settings/app_settings.h"

namespace corvane::shell {
class Application;
}

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kTrayId = "corvane_tray";
inline constexpr std::string_view kTrayTooltip = "珂梵 Corvane";

enum class TrayItemKind { Shortcut, Plain, Separator };

struct TrayItemRow {
    std::string_view id;
    std::string_view label;
    TrayItemKind kind;
    std::optional<HotkeyAction> action;  // the action whose shortcut the item shows
};

// The menu from top to bottom, separators included.
const std::vector<TrayItemRow>& tray_menu_rows();

// The items with their texts for `bindings`; items whose feature the program does not have yet
// are disabled rather than doing nothing when chosen.
std::vector<shell::TrayMenuItem> tray_menu_items(const std::vector<HotkeyBinding>& bindings);

// The 32 × 32 RGBA PNG of the icon for a light panel, and the renderings for every panel size and
// shade (lib/tray_icon.h).
std::vector<std::uint8_t> tray_icon_png();
std::vector<shell::TrayIconImage> tray_icon_images();

// Builds icon and menu once; fills tray_shortcut_items. UI thread.
Status build_tray(shell::Application& app, AppState& state, const std::vector<HotkeyBinding>& bindings);
void clear_tray_shortcut_items();

// Rewrites the shortcut items' texts from the current settings (plain labels when the settings
// cannot be read). Any thread.
void relabel_tray_shortcut_items(AppState& state);

// UI thread.
// Changes the icon's tooltip; nothing without a tray. Any thread (the change is posted to the UI).
void set_tray_tooltip(std::string text);

void on_tray_menu_event(shell::Application& app, AppState& state, const std::string& item_id);
void on_tray_icon_event(shell::Application& app, AppState& state, shell::TrayClick click);
// The compare window with the slots it holds (filled from the pins, dock and history); the main
// window instead before consent. Any thread; the opening runs as a task.
void open_split_compare_from_tray(shell::Application& app, AppState& state);

// The quit item's work: stop recordings and flush the history and then the clipboard store, then
// `request_exit(0)`. Blocking; runs on a blocking-pool thread.
void quit_from_tray(AppState& state, const std::function<void(int)>& request_exit);

}  // namespace corvane::app
