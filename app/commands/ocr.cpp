/*
 * Runs text recognition on blocking workers and keeps the latest result in the state's active_ocr
 * slot. Pictures that arrive as bytes are decoded here and handed to run_ocr_on_frame_and_show,
 * while a frame named by id is resolved, recognised, stored, shown and announced in this code. The
 * rerun takes its frame id from the stored result, so it needs an earlier result that has not been
 * forgotten. Closing the result window empties the slot, after which a rerun is refused.
 */
#include "commands/ocr.h"

#include "corvane/binary_image_payload.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "corvane/text_utils.h"
#include "lib/decoding_command.h"
#include "lib/events.h"
#include "ocr/ocr_engine_choice.h"
#include "ocr/ocr_index.h"
#include "ocr/ocr_results.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

// Where the calling page's window is: the result window opens on its display.
std::optional<platform::ScreenPoint> caller_centre(const CommandArgs& args) {
    // With no running application there is no window to measure, and the result window is opened
    // without a position hint.
    auto* app = shell::Application::current();
    return app ? window_centre(*app, args.window_label()) : std::nullopt;
}

// The result is stored before the window is shown and the event sent, so a page that reacts by
// calling get_active_ocr_result finds the new result and not the one before it.
CommandResult run_ocr_on_frame(AppState& state, const CommandArgs& args) {
    const auto frame_id = CORVANE_TRY(args.required<std::string>("frameId"));
    auto result = CORVANE_TRY(platform::await_blocking(
        [&state, frame_id]() -> Result<OcrResult> {
            // The frame is looked up on the worker when recognition is about to start, so an id
            // whose frame has gone by then ends with kOcrFrameMissing.
            auto frame = resolve_frame(state, frame_id);
            if (!frame) return fail(std::string(kOcrFrameMissing));
            return run_ocr_with_engine_mode(state, *frame, frame_id);
        },
        kOcrTaskFailed));
    // The page named this frame; it is not ours to release when a later result replaces it.
    store_active_ocr(state, result, false);
    CORVANE_TRY(show_ocr_result_window(state, caller_centre(args)));
    emit_event(kOcrResultUpdated, true);
    return json_write(result);
}

CommandResult run_ocr_on_png(AppState& state, const CommandArgs& args) {
    auto png = CORVANE_TRY(args.required<std::vector<std::uint8_t>>("pngBytes"));
    auto frame = CORVANE_TRY(platform::await_blocking([&png] { return decode_outside_image_to_frame(png); }, kPngDecodeTaskFailed));
    return json_write(CORVANE_TRY(run_ocr_on_frame_and_show(state, std::move(frame), caller_centre(args))));
}

CommandResult run_ocr_on_binary(AppState& state, const CommandArgs& args) {
    // This is a view, not a copy. It stays valid on the worker because args outlives the wait
    // below.
    const std::string_view body = CORVANE_TRY(args.bytes());
    auto frame = CORVANE_TRY(platform::await_blocking(
        [body] { return decode_binary_image(byte_span(body), decode_outside_image_to_frame); }, kBinaryDecodeTaskFailed));
    return json_write(CORVANE_TRY(run_ocr_on_frame_and_show(state, std::move(frame), caller_centre(args))));
}

// Recognises the active result's frame again with other options. No window is opened here; the
// event tells an open one to refresh.
CommandResult rerun_ocr_on_active_frame(AppState& state, const CommandArgs& args) {
    const auto mode = CORVANE_TRY(args.optional<OcrEngineMode>("engineMode"));
    const auto language = CORVANE_TRY(args.optional<std::string>("language"));
    const auto enhance = CORVANE_TRY(args.optional<bool>("enhancePreprocessing"));
    std::string frame_id;
    {
        // Only the id is taken under the lock. Holding the slot through recognition would block
        // get_active_ocr_result for the whole run.
        auto slot = CORVANE_TRY(state.active_ocr.lock("active_ocr"));
        // A result whose source frame id is blank cannot be rerun, and is answered like having no
        // result at all.
        if (!*slot || trim_white_space((*slot)->sourceFrameId).empty()) return fail(std::string(kOcrNothingToRerun));
        frame_id = (*slot)->sourceFrameId;
    }
    // Settings give the base and each argument sent replaces just its own field. With only the
    // language " en " sent, the language becomes "en" while engine mode and preprocessing stay as
    // set. A blank language is still an argument, and sets an empty preference.
    OcrOptions options = read_ocr_options_from_settings(state);
    if (mode) options.engineMode = *mode;
    if (language) options.preferredLanguage = std::string(trim_white_space(*language));
    if (enhance) options.enhancePreprocessing = *enhance;
    auto result = CORVANE_TRY(platform::await_blocking(
        [&state, frame_id, options]() -> Result<OcrResult> {
            auto frame = resolve_frame(state, frame_id);
            if (!frame) return fail(std::string(kOcrRerunFrameGone));
            return run_ocr_with_engine_mode(state, *frame, frame_id, options);
        },
        kOcrRerunTaskFailed));
    store_active_ocr(state, result, false);
    emit_event(kOcrResultUpdated, true);
    return json_write(result);
}

CommandResult get_active_ocr_result(AppState& state, const CommandArgs&) {
    auto slot = CORVANE_TRY(state.active_ocr.lock("active_ocr"));
    // The JSON is built while the lock is held, since it reads the slot in place. An empty slot
    // answers null, not an error.
    return *slot ? json_write(**slot) : Json(nullptr);
}

CommandResult close_ocr_result_window(AppState& state, const CommandArgs&) {
    // The result is dropped first and regardless of the window, so it is gone even when no
    // application is running.
    forget_active_ocr_result(state);
    if (auto* app = shell::Application::current()) close_window_by_label(*app, kOcrResultLabel);
    return nullptr;
}

CommandResult index_history_ocr_batch(AppState& state, const CommandArgs& args) {
    const auto max_items = CORVANE_TRY(args.optional<std::uint32_t>("maxItems"));
    auto counts = CORVANE_TRY(platform::await_blocking(
        [&state, max_items] { return index_history_ocr_items(state, max_items); }, "批量建立文字索引线程异常: "));
    // A batch that neither indexed nor failed an item sends no event, so pages do not reload the
    // history for nothing. Failures count as a change too.
    if (counts.indexedCount || counts.failedCount) emit_event("history-updated", true);
    return json_write(counts);
}

}  // namespace

// The two commands that receive picture data are wrapped by decoding_command. Reading the active
// result is Sync, as it only takes a lock.
std::vector<CommandSpec> ocr_commands() {
    return {
        {"run_ocr_on_frame", CommandKind::Async, run_ocr_on_frame},
        decoding_command("run_ocr_on_png", run_ocr_on_png),
        decoding_command("run_ocr_on_binary", run_ocr_on_binary),
        {"rerun_ocr_on_active_frame", CommandKind::Async, rerun_ocr_on_active_frame},
        {"get_active_ocr_result", CommandKind::Sync, get_active_ocr_result},
        {"close_ocr_result_window", CommandKind::Async, close_ocr_result_window},
        {"index_history_ocr_batch", CommandKind::Async, index_history_ocr_batch},
    };
}

}  // namespace corvane::app
