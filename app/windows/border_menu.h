// The recording border's right-click menu: opened on the UI thread at the pointer when the band is
// right-clicked, its entries acting on what runs. Only the scrolling capture's entries exist so
// far; the recording features bring theirs.
#pragma once

#include <string_view>

namespace corvane::app {

struct AppState;

// Installs the border's right-click handler (once, at start-up; any thread).
void install_border_context_menu();
// What a chosen entry does (index 0..8), on a runtime task; nothing when nothing runs any more.
void run_border_menu_action(AppState& state, int index);
// The menu-event handler's share: true when `item_id` was an entry of the border menu. UI thread.
bool on_border_menu_event(AppState& state, std::string_view item_id);

}  // namespace corvane::app
