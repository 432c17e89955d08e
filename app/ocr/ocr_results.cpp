/*
 * Keeps one recognition result active in the state and gives back the frame it was read from once
 * that result is replaced or forgotten. A run stores its frame, reads it on the blocking pool,
 * makes the result active, then opens the window and emits the event. Each lock is dropped before
 * the next step starts.
 */
#include "ocr/ocr_results.h"

#include <optional>
#include <utility>

#include "corvane/platform/runtime.h"
#include "lib/events.h"
#include "ocr/ocr_engine_choice.h"
#include "corvane/shell/application.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "windows/window_helpers.h"

namespace corvane::app {

void store_active_ocr(AppState& state, const OcrResult& result, bool release_replaced) {
    std::optional<std::string> replaced;
    {
        auto slot = state.active_ocr.lock();
        if (!slot) return;
        // A frame recognised again gives a result with the same sourceFrameId; the new result
        // still needs that frame, so it is not released.
        if (**slot && (**slot)->sourceFrameId != result.sourceFrameId) replaced = (**slot)->sourceFrameId;
        **slot = result;
    }
    if (release_replaced && replaced) release_frame_if_unreferenced(state, *replaced);
}

void forget_active_ocr_result(AppState& state) {
    std::optional<OcrResult> taken;
    // The lock lasts for this statement only, so the release below runs with the slot emptied and
    // unlocked.
    if (auto slot = state.active_ocr.lock()) taken = std::exchange(**slot, std::nullopt);
    if (taken) release_frame_if_unreferenced(state, taken->sourceFrameId);
}

Status show_ocr_result_window(AppState& state, std::optional<platform::ScreenPoint> near) {
    auto* app = shell::Application::current();
    if (!app) return ok();
    return open_tool_window(*app, &state, std::string(kOcrResultLabel), std::string(kOcrResultView),
                            std::string(kOcrResultTitle), kOcrResultWidth, kOcrResultHeight, false, near);
}

Result<OcrResult> run_ocr_on_frame_and_show(AppState& state, RgbaFrame frame, std::optional<platform::ScreenPoint> near) {
    std::string tag;
    std::shared_ptr<const RgbaFrame> stored;
    {
        auto frames = CORVANE_TRY(lock_frame_store(state));
        tag = frames->insert_frame("ocr", std::move(frame)).id;
        // The shared pointer keeps the pixels alive for the task even if the store drops the frame
        // meanwhile.
        stored = frames->get_frame(tag);
    }
    auto result = CORVANE_TRY(platform::await_blocking(
        [&state, stored, tag] { return run_ocr_with_engine_mode(state, *stored, tag); }, kOcrTaskFailed));
    store_active_ocr(state, result, true);
    CORVANE_TRY(show_ocr_result_window(state, near));
    emit_event(kOcrResultUpdated, true);
    return result;
}

}  // namespace corvane::app
