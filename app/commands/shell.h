// Commands of the application shell itself.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> shell_commands();

}  // namespace corvane::app
