// Commands of text recognition: runs on a frame, PNG bytes or a binary image, the rerun of the
// active frame, the active result and closing its window.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> ocr_commands();

}  // namespace corvane::app
