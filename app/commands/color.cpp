/*
 * Serves the colour picker and its swatches, and copies plain text to the clipboard. Completing a
 * pick runs in a fixed order: format the text, write it to the clipboard, end the capture session
 * unless it is to stay open, then save the swatch. Clipboard writes and swatch changes go through
 * await_blocking, while sampling a pixel and listing swatches run directly. The swatch and capture
 * data live in AppState, so these functions keep nothing between calls.
 */
#include "commands/color.h"

#include "capture/capture_session.h"
#include "capture/color_swatches.h"
#include "clipboard/clipboard_history.h"
#include "corvane/color_sample.h"
#include "corvane/content_hash.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/frame_ops.h"

namespace corvane::app {
namespace {

constexpr std::string_view kFrameMissing = "目标图像帧不存在或已释放";
constexpr std::string_view kColorCopyFailed = "复制色值失败: ";
constexpr std::string_view kColorCopyTaskFailed = "复制色值线程异常: ";
constexpr std::string_view kSwatchSaveTaskFailed = "保存色板线程异常: ";
constexpr std::string_view kSwatchDeleteTaskFailed = "删除色板线程异常: ";
constexpr std::string_view kSwatchClearTaskFailed = "清空色板线程异常: ";
constexpr std::string_view kTextCopyFailed = "复制文本失败: ";
constexpr std::string_view kTextCopyTaskFailed = "复制文本线程异常: ";
// The watcher keys a text by this many characters at most.
constexpr std::size_t kClipboardKeyChars = 64'000;

// The caller's prefix goes in front of the platform error, so one helper serves both the colour
// copy and the text copy.
Status write_clipboard_text(const std::string& text, std::string_view failure) {
    if (auto written = platform::write_text_to_clipboard(text); !written)
        return fail(std::string(failure) + written.error().text());
    return ok();
}

CommandResult sample_frame_color(AppState& state, const CommandArgs& args) {
    auto frame_id = CORVANE_TRY(args.required<std::string>("frameId"));
    auto x = CORVANE_TRY(args.required<std::uint32_t>("x"));
    auto y = CORVANE_TRY(args.required<std::uint32_t>("y"));
    // The shared pointer keeps the frame alive after the store lock is released, so the pixel is
    // sampled without blocking other users of the store.
    std::shared_ptr<const RgbaFrame> frame;
    {
        auto frames = CORVANE_TRY(acquire_frame_store(state));
        frame = frames->get_frame(frame_id);
    }
    if (!frame) return fail(std::string(kFrameMissing));
    return json_write(sample_frame_pixel(*frame, x, y));
}

CommandResult complete_color_pick(AppState& state, const CommandArgs& args) {
    auto sample = CORVANE_TRY(args.required<PixelColorSample>("sample"));
    auto format = CORVANE_TRY(args.required<std::string>("format"));
    // A missing keepOpen counts as false, which ends the capture session.
    const bool keep_open = CORVANE_TRY(args.optional<bool>("keepOpen")).value_or(false);
    // The id and time are fixed here, so the swatch that is saved and the one returned to the
    // caller are the same.
    ColorSwatchItem swatch{"swatch_" + platform::new_uuid_hex(), sample.hex, sample.rgbText, sample.hslText,
                           std::uint64_t(platform::now_ms())};
    const std::string text = format_color_text(sample, format);
    // Not keyed for the watcher: the clipboard history takes a picked colour like any other copy.
    CORVANE_TRY(platform::await_blocking([text] { return write_clipboard_text(text, kColorCopyFailed); },
                                         kColorCopyTaskFailed));
    // Reached only after the clipboard write succeeded: a failed copy returns above and leaves the
    // session open for another try. A failed swatch save comes later, when the session may already
    // be gone.
    if (!keep_open) {
        // The frame leaves the store by its own eviction.
        (void)take_capture_session(state);
        emit_capture_session_cleared();
    }
    // Answered once the swatch is kept: a change the disk refused must not look accepted.
    CORVANE_TRY(platform::await_blocking([&state, swatch, text, keep_open] {
        return save_color_swatch(state, swatch, text, keep_open);
    }, kSwatchSaveTaskFailed));
    return json_write(swatch);
}

CommandResult get_color_swatches(AppState& state, const CommandArgs&) {
    return json_write(CORVANE_TRY(copy_color_swatches(state)));
}

CommandResult delete_color_swatch(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("swatchId"));
    // The result is what remains after the removal, and it becomes the answer. A failed removal
    // returns here, so no update event is sent for it.
    auto left = CORVANE_TRY(platform::await_blocking([&state, id] { return remove_color_swatch(state, id); },
                                                     kSwatchDeleteTaskFailed));
    emit_event(kSwatchesUpdated, true);
    return json_write(left);
}

CommandResult clear_color_swatches(AppState& state, const CommandArgs&) {
    // As with a single delete, the event below follows only a successful clear.
    CORVANE_TRY(platform::await_blocking([&state] { return remove_all_color_swatches(state); }, kSwatchClearTaskFailed));
    emit_event(kSwatchesUpdated, true);
    return nullptr;
}

CommandResult copy_text_to_clipboard(AppState& state, const CommandArgs& args) {
    auto text = CORVANE_TRY(args.required<std::string>("text"));
    // Keyed before the clipboard changes, so the watcher never takes our own copy for a new one;
    // a failed write gives the key back, so a later real copy of the text is still recorded.
    std::optional<ClipboardKeyClaim> claim;
    // Text that is blank within the key length gets no claim. For example, 64,000 spaces followed
    // by a word are still copied in full, but no key is remembered for them.
    if (!trim_white_space(utf8_prefix(text, kClipboardKeyChars)).empty())
        claim = remember_clipboard_copy_key(state, {}, text);
    // The text is moved into the lambda, so the claim above has to be made first. The result is
    // held instead of being returned at once, because a failure must first give the key back.
    auto written = platform::await_blocking([text = std::move(text)] { return write_clipboard_text(text, kTextCopyFailed); },
                                            kTextCopyTaskFailed);
    // Covers a refused clipboard write as well as a failure of the task itself; without a claim
    // there is nothing to restore.
    if (!written && claim) restore_clipboard_copy_key(state, *claim);
    CORVANE_TRY(std::move(written));
    return nullptr;
}

}  // namespace

std::vector<CommandSpec> color_commands() {
    return {
        {"sample_frame_color", CommandKind::Sync, sample_frame_color},
        {"complete_color_pick", CommandKind::Async, complete_color_pick},
        {"get_color_swatches", CommandKind::Sync, get_color_swatches},
        {"delete_color_swatch", CommandKind::Async, delete_color_swatch},
        {"clear_color_swatches", CommandKind::Async, clear_color_swatches},
        {"copy_text_to_clipboard", CommandKind::Async, copy_text_to_clipboard},
    };
}

}  // namespace corvane::app
