// Commands of the settings: the record, hotkeys, consent and exit, onboarding, updates,
// diagnostics, permissions, launch at login.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> settings_commands();

}  // namespace corvane::app
