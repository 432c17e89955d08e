#include "commands/shell.h"

#include "corvane/shell/application.h"
#include "windows/app_state_access.h"
#include "windows/toast.h"

namespace corvane::app {
namespace {

// The page's toast: quiet when showCornerToast is off; ignores the main window and keeps the
// subtitle whole.
CommandResult show_corner_toast(AppState& state, const CommandArgs& args) {
    auto payload = CORVANE_TRY(args.required<CornerToastPayload>("payload"));
    if (auto enabled = state_show_corner_toast(&state); enabled && !*enabled) return nullptr;
    auto* app = shell::Application::current();
    if (!app) return nullptr;
    CORVANE_TRY(show_toast_window(*app, state_toast_generation(&state), payload, state_hide_self_flag(&state)));
    return nullptr;
}

}  // namespace

std::vector<CommandSpec> shell_commands() {
    return {
        {"show_corner_toast", CommandKind::Async, show_corner_toast},
    };
}

}  // namespace corvane::app
