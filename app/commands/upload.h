// Commands of the upload target: saving its configuration with the secret, and a test upload of a
// small image with the saved configuration.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> upload_commands();

}  // namespace corvane::app
