// The browser sign-in: a listener on 127.0.0.1 (a port the system picks) waits for the browser's
// callback while the default browser shows the authorisation page. The waiting attempt's handle
// (a GCancellable) sits in AppState::pending_account_login so that a cancel, or a newer attempt,
// ends it.
#pragma once

#include <chrono>

#include "corvane/qerb_account.h"
#include "lib/command.h"

namespace corvane::app {

// The attempt's values: fresh for every call. Any thread.
PkceChallenge make_pkce_challenge();

// The wait's deadline from its start, on the monotonic clock; tests shorten it.
inline constexpr std::chrono::seconds kBrowserSignInDeadline{180};

CommandResult login_qerb_account(AppState& state, const CommandArgs& args);
// UI thread; returns null at once.
CommandResult cancel_qerb_account_login(AppState& state, const CommandArgs& args);

}  // namespace corvane::app
