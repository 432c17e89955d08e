// The native context menu of a pin: built from the pin's record, popped up at the pointer over the
// pin's window; a choice comes back as "pin-context-action" for the pin's page to carry out.
#pragma once

#include <string>
#include <string_view>

#include "corvane/result.h"
#include "corvane/shell/application.h"

namespace corvane::app {

struct AppState;

// UI thread.
Status build_pin_context_menu(shell::Application& app, AppState& state, std::string_view pin_id);

// The application-wide menu handler's part for pins: ids "pinctx|<pinId>|<action>" become
// "pin-context-action"; every other id is left alone. UI thread.
void on_pin_context_menu_event(const std::string& item_id);

}  // namespace corvane::app
