// Between the border's shared records and its window backend (internal).
#pragma once

#include "corvane/platform/recording_border.h"

namespace corvane::platform {

void hide_border_geometry();
// Runs the installed right-click handler, if any (the lock is not held during the call).
void call_border_context_menu_handler(ScreenPoint at);

}  // namespace corvane::platform
