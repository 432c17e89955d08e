// The command table's rows, collected from every feature. A feature adds its rows by declaring
// `std::vector<CommandSpec> <feature>_commands();` in commands/<feature>.h and listing it in
// registry.cpp.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> all_commands();

}  // namespace corvane::app
