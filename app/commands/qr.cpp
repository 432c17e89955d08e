/*
 * Scans QR codes in a stored frame, a cropped region of one, or image bytes sent by the caller.
 * Each scan command turns its input into an RgbaFrame and hands a job to scan_and_publish, which
 * runs it off the calling thread, publishes the result in the state and returns the same result as
 * JSON.
 */
#include "commands/qr.h"

#include "capture/frame_region.h"
#include "corvane/binary_image_payload.h"
#include "corvane/platform/runtime.h"
#include "lib/decoding_command.h"
#include "ocr/ocr_results.h"
#include "qr/qr_results.h"
#include "state/app_state.h"
#include "state/frame_ops.h"

namespace corvane::app {
namespace {

constexpr std::string_view kQrFrameMissing = "源图像帧不存在或已释放";

QrScanResult scan_frame(const RgbaFrame& frame) {
    return scan_qr_codes_in_rgba(frame.pixels, frame.width, frame.height);
}

// Scans on the blocking pool, publishes the result and returns it.
CommandResult scan_and_publish(AppState& state, std::function<Result<QrScanResult>()> job) {
    // A failed job returns here, before publishing, so an error does not replace the result
    // published earlier.
    auto result = CORVANE_TRY(platform::await_blocking(std::move(job), kQrScanTaskFailed));
    publish_qr_result(state, result);
    return json_write(result);
}

CommandResult scan_qr_on_frame(AppState& state, const CommandArgs& args) {
    const auto frame_id = CORVANE_TRY(args.required<std::string>("frameId"));
    return scan_and_publish(state, [&state, frame_id]() -> Result<QrScanResult> {
        // The frame is looked up when the job runs, not when the command arrives, so one released
        // in the meantime gives the missing-frame error.
        const auto frame = resolve_frame(state, frame_id);
        if (!frame) return fail(std::string(kQrFrameMissing));
        return scan_frame(*frame);
    });
}

CommandResult scan_qr_on_png(AppState& state, const CommandArgs& args) {
    auto bytes = CORVANE_TRY(args.required<std::vector<std::uint8_t>>("pngBytes"));
    return scan_and_publish(state, [bytes = std::move(bytes)]() -> Result<QrScanResult> {
        // Decoding happens inside the scan job, so a decode error ends the job before any scan.
        return scan_frame(CORVANE_TRY(decode_outside_image_to_frame(bytes)));
    });
}

CommandResult scan_qr_on_region(AppState& state, const CommandArgs& args) {
    const auto frame_id = CORVANE_TRY(args.required<std::string>("frameId"));
    const auto crop = CORVANE_TRY(args.required<RectArea>("cropRect"));
    // std::function needs a copyable callable; through the shared_ptr, copies of the job share one
    // cropped frame instead of duplicating its pixels.
    auto region = std::make_shared<RgbaFrame>(CORVANE_TRY(crop_frame_region_async(state, frame_id, crop)));
    return scan_and_publish(state, [region]() -> Result<QrScanResult> { return scan_frame(*region); });
}

CommandResult scan_qr_on_binary(AppState& state, const CommandArgs& args) {
    // The body is a view, not a copy. Capturing it is fine because the wait below ends before args
    // goes away.
    const std::string_view body = CORVANE_TRY(args.bytes());
    auto frame = std::make_shared<RgbaFrame>(CORVANE_TRY(platform::await_blocking(
        [body] { return decode_binary_image(byte_span(body), decode_outside_image_to_frame); },
        kBinaryDecodeTaskFailed)));
    return scan_and_publish(state, [frame]() -> Result<QrScanResult> { return scan_frame(*frame); });
}

CommandResult get_active_qr_result(AppState& state, const CommandArgs&) {
    // The guard stays alive through json_write, so a scan finishing on another thread cannot
    // change the slot halfway.
    auto slot = CORVANE_TRY(state.active_qr.lock("active_qr"));
    return json_write(*slot);
}

}  // namespace

std::vector<CommandSpec> qr_commands() {
    return {
        {"scan_qr_on_frame", CommandKind::Async, scan_qr_on_frame},
        decoding_command("scan_qr_on_png", scan_qr_on_png),
        {"scan_qr_on_region", CommandKind::Async, scan_qr_on_region},
        decoding_command("scan_qr_on_binary", scan_qr_on_binary),
        {"get_active_qr_result", CommandKind::Sync, get_active_qr_result},
    };
}

}  // namespace corvane::app
