// Commands of the optional FFmpeg (installing a checked copy as the plug-in, adopting the system's
// FFmpeg, removing the plug-in folder, the search on the system and the status) and the tools on
// the studio's video (video_tools_tasks.h).
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> video_tool_commands();

}  // namespace corvane::app
