// Commands that put one clipboard entry on the screen: as a pin (the image, or a text card with
// its snippet templates expanded) and in the capture overlay for annotation.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> clipboard_pin_commands();

}  // namespace corvane::app
