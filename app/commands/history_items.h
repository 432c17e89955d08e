// Handing one saved capture on: copy_history_item puts its picture on the system clipboard,
// pin_history_item pins it to the screen, re_edit_history_item reopens it in the capture overlay.
// None changes the history list.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> history_item_commands();

}  // namespace corvane::app
