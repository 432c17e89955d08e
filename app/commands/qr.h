// Commands of QR scanning: a stored frame, encoded image bytes, a rectangle of a stored frame or
// a binary image body, each published as the active QR result, and reading that result.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> qr_commands();

}  // namespace corvane::app
