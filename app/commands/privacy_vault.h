// Commands of the privacy vault: its status, custom terms and clearing, and the two text commands
// that replace sensitive fragments by placeholders and put the real values back. The vault lives
// in memory only; the texts it puts on the clipboard are keyed so the history does not record them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/clipboard_history.h"
#include "corvane/platform/clipboard.h"
#include "lib/command.h"

namespace corvane::app {

inline constexpr std::string_view kPrivacyVaultUpdated = "privacy-vault-updated";

// Where the text commands read a missing text from and write their result to.
struct VaultClipboard {
    std::function<platform::PlatformResult<platform::ClipboardContent>()> read;
    ClipboardSink sink;
};
const VaultClipboard& system_vault_clipboard();

// The bodies of anonymize_text_with_vault and restore_text_with_vault. Any thread but the UI
// thread (they wait for the blocking pool).
CommandResult anonymize_text_with_vault_using(AppState& state, const VaultClipboard& clipboard,
                                              std::optional<std::string> text, bool copy_to_clipboard);
CommandResult restore_text_with_vault_using(AppState& state, const VaultClipboard& clipboard,
                                            std::optional<std::string> text, bool copy_to_clipboard);

std::vector<CommandSpec> privacy_vault_commands();

}  // namespace corvane::app
