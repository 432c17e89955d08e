// Commands of the QERB account: browser and direct sign-in, registration, profile, sign-out,
// account deletion and feedback tickets.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> account_commands();

}  // namespace corvane::app
