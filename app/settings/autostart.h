// Launch at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<application identifier>.desktop (~/.config when unset), whose
// command starts this program with "--minimized".
#pragma once

#include <filesystem>

#include "corvane/result.h"

namespace corvane::app {

// The entry's path for the current environment.
std::filesystem::path autostart_entry_path();

// Writes the entry for `program` (an absolute path). Errors carry the OS text.
Status enable_autostart(const std::filesystem::path& program);
// Removes the entry; a missing entry is no error.
Status disable_autostart();
// Whether an entry exists and is not marked hidden or disabled.
Result<bool> autostart_enabled();

// The running program's absolute path (/proc/self/exe).
Result<std::filesystem::path> current_program_path();

}  // namespace corvane::app
