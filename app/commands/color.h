// Commands of the colour picker and the swatch panel: sample_frame_color, complete_color_pick,
// get_color_swatches, delete_color_swatch and clear_color_swatches; and copy_text_to_clipboard,
// which the panel, the picker's C key and other views share.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> color_commands();

}  // namespace corvane::app
