// Commands of the photo editor: opening its session from a file, a frame or a history item,
// reading and closing it, saving, copying and pinning the edited pixels, and saving a text file.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> photo_commands();

}  // namespace corvane::app
