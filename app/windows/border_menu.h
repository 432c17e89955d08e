// The recording border's right-click menu: opened on the UI thread at the pointer when the band is
// right-clicked, its entries acting on what runs (a screen recording, else a scrolling capture).
#pragma once

#include <string_view>
#include <vector>

#include "corvane/shell/menu.h"

namespace corvane::app {

struct AppState;
struct NativeBorderMenuState;

// The entries for a menu state: the scrolling capture's two, or the screen recording's. Each id is
// "border_menu_" followed by the entry's number (1001..1009).
std::vector<shell::MenuElement> border_menu_elements(const NativeBorderMenuState& menu);

// Installs the border's right-click handler (once, at start-up; any thread).
void install_border_context_menu();
// What a chosen entry does (index 0..8), on a runtime task; nothing when nothing runs any more.
void run_border_menu_action(AppState& state, int index);
// The menu-event handler's share: true when `item_id` was an entry of the border menu. UI thread.
bool on_border_menu_event(AppState& state, std::string_view item_id);

}  // namespace corvane::app
