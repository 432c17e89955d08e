// Commands of the scrolling capture: start, progress, automatic scrolling, cancel and finish.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> scroll_commands();

}  // namespace corvane::app
