// Commands of the storage settings page: get_storage_overview, update_storage_locations and
// open_storage_directory.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> storage_commands();

}  // namespace corvane::app
