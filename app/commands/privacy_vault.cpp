/*
 * Replaces sensitive fragments of a text by placeholders and puts the real values back, using one
 * vault shared through AppState. A text command picks its source, the argument or the clipboard,
 * runs the vault under its lock, copies the result if asked and then returns counts and status as
 * JSON. Clipboard reads and writes run on the blocking pool while this code does not hold the
 * vault lock. The status is taken under the same lock as the operation, so it describes the state
 * that operation left.
 */
#include "commands/privacy_vault.h"

#include <string>
#include <utility>
#include <variant>

#include "corvane/platform/runtime.h"
#include "corvane/privacy_vault.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "windows/toast.h"

namespace corvane::app {
namespace {

// The texts of one of the two text commands.
struct VaultTexts {
    std::string_view no_text;       // the clipboard holds no usable text
    std::string_view write_failed;  // followed by the platform error
    // Prefix for a failure of the blocking task itself, as opposed to write_failed, which the job
    // reports when the clipboard refuses the text.
    std::string_view write_task_failed;
};
constexpr VaultTexts kAnonymizeTexts{"当前剪贴板中没有可脱敏的文本内容", "复制脱敏文本失败: ", "复制脱敏文本线程异常: "};
constexpr VaultTexts kRestoreTexts{"当前剪贴板中没有可还原的文本内容", "复制还原文本失败: ", "复制还原文本线程异常: "};

// The text as passed when it is not blank; otherwise the clipboard's text, untrimmed.
Result<std::string> source_text(const VaultClipboard& clipboard, std::optional<std::string> text, const VaultTexts& texts) {
    // Trimming serves the blank test only: " a " is returned with its spaces, while "  " counts as
    // missing and falls through to the clipboard.
    if (text && !trim_white_space(*text).empty()) return std::move(*text);
    auto content = CORVANE_TRY(platform::await_blocking(
        [&clipboard]() -> Result<platform::ClipboardContent> {
            // The reference capture of clipboard is sound because await_blocking does not return
            // before the job is done.
            auto read = clipboard.read();
            if (!read) return fail("读取剪贴板失败: " + read.error().text());
            return std::move(*read);
        },
        "读取剪贴板线程异常: "));
    // The content is a variant, so a clipboard that holds something other than text gives a null
    // pointer here and ends in the same no_text error as blank text.
    auto* read_text = std::get_if<std::string>(&content);
    if (!read_text || trim_white_space(*read_text).empty()) return fail(std::string(texts.no_text));
    return std::move(*read_text);
}

// Keys the text for the watcher, then writes it; a failed write gives the old key back.
Status copy_with_key(AppState& state, const VaultClipboard& clipboard, const std::string& text, const VaultTexts& texts) {
    return platform::await_blocking(
        [&]() -> Status {
            // The key has to be set before the write: the watcher can notice the new content as
            // soon as it lands, and without the key the history would record it.
            const ClipboardKeyClaim claim = remember_clipboard_copy_key(state, {}, text);
            if (auto written = clipboard.sink.text(text); !written) {
                restore_clipboard_copy_key(state, claim);
                return fail(std::string(texts.write_failed) + written.error().text());
            }
            return ok();
        },
        texts.write_task_failed);
}

// Runs use on the locked vault and returns the status read before the lock is released, so no
// other thread can change the vault in between. If locking fails, use is not called. The callback
// must not call with_vault again, since the lock is still held.
template <class Use>
Result<PrivacyVaultStatus> with_vault(AppState& state, Use use) {
    auto vault = CORVANE_TRY(state.privacy_vault.lock());
    use(*vault);
    return vault->status();
}

// Call this after with_vault has returned, as the callers here do, so that listeners are not
// notified under the vault lock. The returned payload equals the emitted one and serves as the
// command's reply.
Json status_changed(const PrivacyVaultStatus& status) {
    Json payload = json_write(status);
    emit_event(kPrivacyVaultUpdated, payload);
    return payload;
}

// The empty callback makes with_vault a plain locked read; nothing changes, so no event is
// emitted.
CommandResult get_privacy_vault_status(AppState& state, const CommandArgs&) {
    return json_write(CORVANE_TRY(with_vault(state, [](PrivacyVault&) {})));
}

CommandResult set_privacy_vault_custom_terms(AppState& state, const CommandArgs& args) {
    auto terms = CORVANE_TRY(args.required<std::vector<std::string>>("terms"));
    return status_changed(CORVANE_TRY(with_vault(state, [&](PrivacyVault& vault) { vault.set_custom_terms(terms); })));
}

CommandResult clear_privacy_vault(AppState& state, const CommandArgs& args) {
    // Without the argument the flag is false, so the custom terms are dropped only on explicit
    // request.
    const bool clear_terms = CORVANE_TRY(args.optional<bool>("clearCustomTerms")).value_or(false);
    return status_changed(CORVANE_TRY(with_vault(state, [&](PrivacyVault& vault) { vault.clear(clear_terms); })));
}

CommandResult anonymize_text_with_vault(AppState& state, const CommandArgs& args) {
    auto text = CORVANE_TRY(args.optional<std::string>("text"));
    const bool copy = CORVANE_TRY(args.optional<bool>("copyToClipboard")).value_or(true);
    return anonymize_text_with_vault_using(state, system_vault_clipboard(), std::move(text), copy);
}

CommandResult restore_text_with_vault(AppState& state, const CommandArgs& args) {
    auto text = CORVANE_TRY(args.optional<std::string>("text"));
    const bool copy = CORVANE_TRY(args.optional<bool>("copyToClipboard")).value_or(true);
    return restore_text_with_vault_using(state, system_vault_clipboard(), std::move(text), copy);
}

}  // namespace

const VaultClipboard& system_vault_clipboard() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const VaultClipboard clipboard{[] { return platform::read_clipboard_content(); }, system_clipboard_sink()};
    return clipboard;
}

CommandResult anonymize_text_with_vault_using(AppState& state, const VaultClipboard& clipboard,
                                              std::optional<std::string> text, bool copy_to_clipboard) {
    // The source is resolved before the vault is locked, so a slow clipboard does not block other
    // vault commands.
    const std::string source = CORVANE_TRY(source_text(clipboard, std::move(text), kAnonymizeTexts));
    VaultAnonymized result;
    const PrivacyVaultStatus status =
        CORVANE_TRY(with_vault(state, [&](PrivacyVault& vault) { result = vault.anonymize(source); }));
    // The mappings made above stay when the copy fails: the placeholders may be in use already.
    if (copy_to_clipboard && !result.maskedText.empty())
        CORVANE_TRY(copy_with_key(state, clipboard, result.maskedText, kAnonymizeTexts));
    // Reached only when the copy succeeded or was not needed. The event is emitted even with zero
    // replacements, and the same payload becomes the "status" field of the reply.
    Json payload = status_changed(status);
    if (result.replacementCount > 0)
        notify_corner_toast(state, "已离线替换为占位符",
                            "替换 " + std::to_string(result.replacementCount) + " 处敏感信息（映射仅存内存，可一键还原）",
                            "success");
    return Json{{"maskedText", result.maskedText},
                {"replacementCount", result.replacementCount},
                {"newMappingCount", result.newMappingCount},
                {"status", std::move(payload)}};
}

CommandResult restore_text_with_vault_using(AppState& state, const VaultClipboard& clipboard,
                                            std::optional<std::string> text, bool copy_to_clipboard) {
    const std::string source = CORVANE_TRY(source_text(clipboard, std::move(text), kRestoreTexts));
    VaultRestored result;
    const PrivacyVaultStatus status =
        CORVANE_TRY(with_vault(state, [&](PrivacyVault& vault) { result = vault.restore(source); }));
    // An empty result is not copied, which keeps the user's current clipboard content. A failed
    // copy ends the command with its error, before the toast and the reply.
    if (copy_to_clipboard && !result.restoredText.empty())
        CORVANE_TRY(copy_with_key(state, clipboard, result.restoredText, kRestoreTexts));
    if (result.restoredCount > 0)
        notify_corner_toast(state, "已本地还原真实信息",
                            "已还原 " + std::to_string(result.restoredCount) + " 处占位符并写入剪贴板（不落盘留痕）",
                            "success");
    // The status goes into the reply only; unlike anonymizing, restoring emits no
    // kPrivacyVaultUpdated event.
    return Json{{"restoredText", result.restoredText},
                {"restoredCount", result.restoredCount},
                {"status", json_write(status)}};
}

std::vector<CommandSpec> privacy_vault_commands() {
    // The two text commands are Async because they wait for the blocking pool, which the UI thread
    // must not do; the other three only take the vault lock.
    return {
        {"get_privacy_vault_status", CommandKind::Sync, get_privacy_vault_status},
        {"set_privacy_vault_custom_terms", CommandKind::Sync, set_privacy_vault_custom_terms},
        {"clear_privacy_vault", CommandKind::Sync, clear_privacy_vault},
        {"anonymize_text_with_vault", CommandKind::Async, anonymize_text_with_vault},
        {"restore_text_with_vault", CommandKind::Async, restore_text_with_vault},
    };
}

}  // namespace corvane::app
