/*
 * Turns named capture requests into calls on the capture functions and sends their results back as
 * JSON. A handler reads its arguments first, and CORVANE_TRY returns the error of one that cannot
 * be read before any capture work starts. The completion handlers all build a
 * CaptureActionRequest, get its image by decoding bytes or by cropping a stored frame, and move it
 * into execute_capture_action. Decoding, cropping and listing displays run as tasks that the
 * handler waits for through platform::await_blocking. The session and the stored frames belong to
 * AppState, and capture_commands binds the handlers to their public names.
 */
#include "commands/capture.h"

#include "capture/capture_executor.h"
#include "capture/capture_flow.h"
#include "capture/capture_repeat.h"
#include "capture/capture_session.h"
#include "capture/image_overlay.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "lib/decoding_command.h"
#include "state/app_state.h"
#include "state/frame_ops.h"

namespace corvane::app {
namespace {

// An argument left out reaches begin_capture_session as an empty optional; no default mode or
// display is chosen here.
CommandResult start_capture(AppState& state, const CommandArgs& args) {
    auto mode = CORVANE_TRY(args.optional<CaptureMode>("mode"));
    auto display = CORVANE_TRY(args.optional<std::uint32_t>("displayId"));
    return json_write(CORVANE_TRY(begin_capture_session(state, mode, display)));
}

CommandResult start_delayed_capture(AppState& state, const CommandArgs& args) {
    auto delay = CORVANE_TRY(args.optional<std::uint32_t>("delaySeconds"));
    auto mode = CORVANE_TRY(args.optional<CaptureMode>("mode"));
    auto display = CORVANE_TRY(args.optional<std::uint32_t>("displayId"));
    return json_write(CORVANE_TRY(run_delayed_capture(state, delay, mode, display)));
}

// The reply is null in any case, so a caller cannot learn from it whether a session was open.
CommandResult cancel_capture(AppState& state, const CommandArgs&) {
    end_capture_session(state);
    return nullptr;
}

CommandResult get_active_capture_session(AppState& state, const CommandArgs&) {
    // Two layers come back: CORVANE_TRY returns an error, and an empty value left after it means
    // there is no session, which is a normal answer and becomes JSON null.
    auto session = CORVANE_TRY(copy_capture_session(state));
    return session ? json_write(*session) : Json(nullptr);
}

CommandResult list_displays(AppState&, const CommandArgs&) {
    auto displays = CORVANE_TRY(platform::await_blocking(
        []() -> Result<std::vector<DisplayInfo>> {
            auto listed = platform::list_display_infos();
            // The platform error is turned into its text here, because the task's Result has to
            // carry the error form that commands return.
            if (!listed) return fail(listed.error().text());
            return std::move(*listed);
        },
        "枚举显示器任务失败: "));
    return json_write(displays);
}

CommandResult focus_overlay(AppState&, const CommandArgs&) {
    focus_overlay_window();
    return nullptr;
}

CommandResult repeat_last_capture(AppState& state, const CommandArgs& args) {
    auto auto_copy = CORVANE_TRY(args.optional<bool>("autoCopy"));
    return json_write(CORVANE_TRY(repeat_last_capture_region(state, auto_copy, {}, args.window_label())));
}

CommandResult complete_capture_action(AppState& state, const CommandArgs& args) {
    CaptureActionRequest request;
    request.action = CORVANE_TRY(args.required<std::string>("action"));
    // All arguments are read before the decode below, so a bad one fails without the cost of
    // decoding the picture.
    auto png = CORVANE_TRY(args.required<std::vector<std::uint8_t>>("pngBytes"));
    request.rect = CORVANE_TRY(args.optional<RectArea>("rect"));
    request.beautify = CORVANE_TRY(args.optional<BeautifyConfig>("beautify"));
    request.targetPath = CORVANE_TRY(args.optional<std::string>("targetPath"));
    // The task borrows png by reference, so the wait may not end before the task is done with it.
    request.image = CORVANE_TRY(platform::await_blocking(
        [&png]() -> Result<RgbaFrame> {
            auto decoded = decode_outside_image_to_frame(png);
            if (!decoded) return fail(std::string(kCanvasDecodeFailed) + decoded.error());
            return decoded;
        },
        kCanvasDecodeTaskFailed));
    return json_write(CORVANE_TRY(execute_capture_action(state, std::move(request))));
}

CommandResult complete_capture_action_binary(AppState& state, const CommandArgs& args) {
    // A view into the bytes held by args, not a copy. The lambda copies just the view, so args has
    // to outlive the task.
    const std::string_view body = CORVANE_TRY(args.bytes());
    // The whole request, image included, is read from the one body; the decoder is passed in as a
    // function.
    auto request = CORVANE_TRY(platform::await_blocking(
        [body] { return read_binary_capture_action<BeautifyConfig>(byte_span(body), decode_outside_image_to_frame); },
        kCaptureDecodeTaskFailed));
    return json_write(CORVANE_TRY(execute_capture_action(state, std::move(request))));
}

// Works on a frame the state already holds, so the caller sends an id and a rectangle instead of
// pixels. cropRect decides what is cut out, while the optional rect is handed on in the request
// unchanged.
CommandResult complete_capture_region_action(AppState& state, const CommandArgs& args) {
    auto frame_id = CORVANE_TRY(args.required<std::string>("frameId"));
    auto crop = CORVANE_TRY(args.required<RectArea>("cropRect"));
    CaptureActionRequest request;
    request.action = CORVANE_TRY(args.required<std::string>("action"));
    request.rect = CORVANE_TRY(args.optional<RectArea>("rect"));
    request.beautify = CORVANE_TRY(args.optional<BeautifyConfig>("beautify"));
    request.targetPath = CORVANE_TRY(args.optional<std::string>("targetPath"));
    // Declared outside the block so that the store's guard is released before the crop. Shared
    // ownership keeps the pixels alive even if the store drops the frame meanwhile.
    std::shared_ptr<const RgbaFrame> frame;
    {
        auto frames = CORVANE_TRY(acquire_frame_store(state));
        frame = frames->get_frame(frame_id);
    }
    if (!frame) return fail(std::string(kSourceFrameMissing));
    // The lambda captures the shared pointer by value and so becomes an owner of the frame for as
    // long as the task runs.
    request.image = CORVANE_TRY(platform::await_blocking(
        [frame, crop]() -> Result<RgbaFrame> {
            // The crop uses the clamped rectangle, not the requested one. An empty result is
            // reported as a selection outside the frame.
            const auto clamped = clamp_rect_to_frame(crop, frame->width, frame->height);
            if (!clamped) return fail(std::string(kSelectionOutsideFrame));
            auto cropped = platform::crop_frame(*frame, *clamped);
            if (!cropped) return fail(std::string(kCropFailed) + cropped.error().text());
            return std::move(*cropped);
        },
        kCropTaskFailed));
    return json_write(CORVANE_TRY(execute_capture_action(state, std::move(request))));
}

CommandResult switch_display_command(AppState& state, const CommandArgs& args) {
    auto display = CORVANE_TRY(args.required<std::uint32_t>("displayId"));
    return json_write(CORVANE_TRY(switch_capture_display(state, display)));
}

CommandResult window_pick_command(AppState& state, const CommandArgs& args) {
    auto window = CORVANE_TRY(args.required<std::uint32_t>("windowId"));
    return json_write(CORVANE_TRY(start_window_pick_capture(state, window)));
}

CommandResult open_local_image_command(AppState& state, const CommandArgs& args) {
    auto path = CORVANE_TRY(args.required<std::string>("filePath"));
    return json_write(CORVANE_TRY(open_local_image_for_annotation(state, path)));
}

CommandResult load_history_frame_command(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("historyId"));
    return json_write(CORVANE_TRY(load_history_frame_into_overlay(state, id)));
}

}  // namespace

// The strings are what callers ask for and may differ from the function, as with
// focus_overlay_window and focus_overlay. Handlers that decode a picture from bytes or a file path
// are registered through decoding_command; the region action crops an already decoded frame and is
// a plain Async command.
std::vector<CommandSpec> capture_commands() {
    return {
        {"start_capture", CommandKind::Async, start_capture},
        {"start_delayed_capture", CommandKind::Async, start_delayed_capture},
        {"cancel_capture", CommandKind::Sync, cancel_capture},
        {"get_active_capture_session", CommandKind::Sync, get_active_capture_session},
        {"list_displays", CommandKind::Async, list_displays},
        {"focus_overlay_window", CommandKind::Async, focus_overlay},
        {"repeat_last_capture", CommandKind::Async, repeat_last_capture},
        decoding_command("complete_capture_action", complete_capture_action),
        decoding_command("complete_capture_action_binary", complete_capture_action_binary),
        {"complete_capture_region_action", CommandKind::Async, complete_capture_region_action},
        {"switch_capture_display", CommandKind::Async, switch_display_command},
        {"start_window_pick_capture", CommandKind::Async, window_pick_command},
        decoding_command("open_local_image_for_annotation", open_local_image_command),
        {"load_history_frame_into_overlay", CommandKind::Async, load_history_frame_command},
    };
}

}  // namespace corvane::app
