// Commands of pinned images: listing, pinning frames and the clipboard, transforms and nudges,
// closing and hiding.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/pin_meta.h"
#include "corvane/result.h"
#include "lib/command.h"

namespace corvane::shell {
class Application;
}

namespace corvane::app {

std::vector<CommandSpec> pin_commands();

// The body of pin_from_clipboard and of the "pin_clipboard" hotkey.
Result<PinMeta> pin_clipboard_contents(shell::Application& app, AppState& state);
// The bodies of toggle_all_pins_visibility and clear_all_pin_click_through (hotkeys too).
Result<bool> toggle_all_pins_hidden(shell::Application& app, AppState& state);
Result<std::uint32_t> clear_all_pins_click_through(shell::Application& app, AppState& state);

}  // namespace corvane::app
