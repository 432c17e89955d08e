/*
 * Turns one clipboard entry into a picture on screen, either as a pin or inside the capture
 * overlay. Both commands take the same path: copy the entry out of the locked list, decode or draw
 * its picture through await_blocking, close the clipboard popup, then hand the picture over. They
 * differ in how text is drawn, since a pin expands snippet templates and annotation does not. A
 * failure before the picture is ready returns early and leaves the popup as it was.
 */
#include "commands/clipboard_pins.h"

#include <algorithm>
#include <optional>
#include <string>

#include "capture/image_overlay.h"
#include "clipboard/clipboard_history.h"
#include "corvane/clipboard_store.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/text_note_image.h"
#include "corvane/shell/application.h"
#include "lib/decoding_command.h"
#include "pin/pin_image.h"
#include "state/app_state.h"
#include "windows/clipboard_windows.h"

namespace corvane::app {
namespace {

constexpr std::string_view kEntryGone = "剪贴板记录不存在或已被清理";
constexpr std::string_view kImageGone = "剪贴板图片文件已不存在";
constexpr std::string_view kPinTaskFailed = "生成剪贴板贴图线程异常: ";
constexpr std::string_view kEditTaskFailed = "读取剪贴板图片线程异常: ";

// What the commands carry between their steps: a copy, never a reference into the list.
struct EntryCopy {
    std::string id;
    ClipboardEntryKind kind = ClipboardEntryKind::Text;
    std::string text;
    bool sensitive = false;
};

// The list lock lasts for this call alone, so the entry may disappear while its picture is being
// made; callers work on with the copied fields.
Result<EntryCopy> copy_entry(AppState& state, std::string_view id) {
    auto list = CORVANE_TRY(state.clipboard_entries->lock());
    auto it = std::find_if(list->begin(), list->end(), [&](const ClipboardEntry& e) { return e.id == id; });
    if (it == list->end()) return fail(std::string(kEntryGone));
    return EntryCopy{it->id, it->kind, it->textContent, it->isSensitive};
}

// Loads by id instead of from the copied fields, so an image lost since copy_entry ran ends here
// with kImageGone.
Result<RgbaFrame> entry_image(AppState& state, const std::string& id) {
    auto image = load_clipboard_entry_image(state, id);
    if (!image) return fail(std::string(kImageGone));
    return std::move(*image);
}

struct PinPicture {
    RgbaFrame image;
    PinCard card;
};

// Blocking pool: decodes the stored image, or draws the text with its templates expanded.
Result<PinPicture> pin_picture(AppState& state, const EntryCopy& entry) {
    if (entry.kind == ClipboardEntryKind::Image) return PinPicture{CORVANE_TRY(entry_image(state, entry.id)), {}};
    // Expanded once and used twice: the card carries the same text that was drawn, even if a
    // second expansion would give another result.
    std::string text = expand_snippet_template(entry.text);
    RgbaFrame card = platform::render_text_note_image(text);
    return PinPicture{std::move(card), {true, std::move(text)}};
}

// Does nothing when no application is running.
void hide_clipboard_popup() {
    if (auto* app = shell::Application::current()) close_clipboard_popup_window(*app);
}

CommandResult pin_clipboard_entry(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("entryId"));
    const EntryCopy entry = CORVANE_TRY(copy_entry(state, id));
    // The lambda owns its copy of the entry, while state is captured by reference and must outlive
    // the task.
    auto picture = CORVANE_TRY(platform::await_blocking([&state, entry] { return pin_picture(state, entry); }, kPinTaskFailed));
    // Must be read before picture.card is moved into pin_new_image below.
    const std::string_view prefix = picture.card.isTextCard ? "pin_text" : "pin_cb";
    hide_clipboard_popup();
    auto pinned = CORVANE_TRY(pin_new_image(state, prefix, std::move(picture.image), std::move(picture.card)));
    // A sensitive text is shown in full on the card; the card must not outlive the entry's burn.
    if (entry.sensitive) track_sensitive_entry_pin(state, pinned.meta.pinId, entry.id);
    return json_write(pinned.meta);
}

CommandResult re_annotate_clipboard_entry(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("entryId"));
    const EntryCopy entry = CORVANE_TRY(copy_entry(state, id));
    auto image = CORVANE_TRY(platform::await_blocking(
        [&state, entry]() -> Result<RgbaFrame> {
            // Templates stay as written here: the user annotates the entry itself.
            if (entry.kind == ClipboardEntryKind::Image) return entry_image(state, entry.id);
            return platform::render_text_note_image(entry.text);
        },
        kEditTaskFailed));
    hide_clipboard_popup();
    return json_write(CORVANE_TRY(open_image_in_capture_overlay(state, std::move(image), std::nullopt, "cb_edit")));
}

}  // namespace

std::vector<CommandSpec> clipboard_pin_commands() {
    return {
        decoding_command("pin_clipboard_entry", pin_clipboard_entry),
        decoding_command("re_annotate_clipboard_entry", re_annotate_clipboard_entry),
    };
}

}  // namespace corvane::app
