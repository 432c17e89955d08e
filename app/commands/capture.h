// Commands of screen capture: starting, cancelling and reading the capture session, the display
// list, repeating the last region, and acting on a selection of the overlay.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> capture_commands();

}  // namespace corvane::app
