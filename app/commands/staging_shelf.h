// Commands of the staging shelf: list, add, remove and clear. Each answers the whole shelf,
// newest first, and every change is announced by "staging-shelf-updated".
#pragma once

#include <string_view>
#include <vector>

#include "lib/command.h"

namespace corvane::app {

inline constexpr std::string_view kStagingShelfUpdated = "staging-shelf-updated";

std::vector<CommandSpec> staging_shelf_commands();

}  // namespace corvane::app
