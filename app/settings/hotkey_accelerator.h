// Accelerator texts ("CommandOrControl+Shift+D"): the display tokens, the tray label, and the
// grammar a registration accepts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvane/result.h"
#include "settings/app_settings.h"

namespace corvane::app {

// Display tokens in input order: parts split at "+", trimmed of Unicode white space, empty ones
// dropped; modifier aliases become "Win", "Ctrl", "Alt", "Shift"; any other part gets its first
// character in full upper case (ß gives SS) and keeps the rest as typed.
std::vector<std::string> normalize_accelerator(std::string_view accelerator);

// The label, plus " (Ctrl+Shift+V)" when the first binding of the action is enabled and has a
// non-blank shortcut.
std::string tray_label_with_shortcut(std::string_view label, HotkeyAction action,
                                     const std::vector<HotkeyBinding>& bindings);

enum AcceleratorModifier : unsigned {
    kModifierNone = 0,
    kModifierCtrl = 1u << 0,
    kModifierAlt = 1u << 1,
    kModifierShift = 1u << 2,
    kModifierSuper = 1u << 3,
};

// A parsed accelerator: modifier bits and the key as a KeyboardEvent `code` value ("KeyA",
// "Digit0", "F5", "ArrowUp", "Space", "Numpad3", …).
struct Accelerator {
    unsigned modifiers = kModifierNone;
    std::string code;

    bool operator==(const Accelerator&) const = default;
};

// Parses by the registration grammar: parts split at "+", each trimmed (an empty part is an
// error), compared without case; modifier words first, exactly one key, last. The error is a short
// English description for the conflict text.
Result<Accelerator> parse_accelerator(std::string_view text);

// Unicode white space trimmed from both ends.
std::string trim_unicode_space(std::string_view text);

}  // namespace corvane::app
