// The global-shortcut registrar of an X11 desktop: XGrabKey on the root window (through the
// shell's GlobalHotkeys), each grab bound to its hotkey action. Installed by the setup hook.
#pragma once

#include <memory>

#include "corvane/result.h"
#include "settings/hotkey_registrar.h"

namespace corvane::shell {
class Application;
}

namespace corvane::app {

struct AppState;

// Opens the registrar's own X connection. Fails with the shell's text when there is no display.
// Key presses run run_hotkey_action on the GTK main thread's behalf (the action itself is a task).
Result<std::shared_ptr<HotkeyRegistrar>> create_x11_hotkey_registrar(shell::Application& app, AppState& state);

// The accelerator in the shell's grammar ("Ctrl+Shift+KeyR"), for its parser.
std::string shell_accelerator_text(const Accelerator& accelerator);

}  // namespace corvane::app
