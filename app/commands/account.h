// Commands of the QERB account: browser and direct sign-in, registration, profile, sign-out,
// account deletion and feedback tickets.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> account_commands();

struct AppState;
// The signed-in user's feedback tickets with their unread count (the reply's data). Blocking.
Result<Json> read_my_feedbacks(AppState& state);

}  // namespace corvane::app
