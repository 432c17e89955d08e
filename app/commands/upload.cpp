/*
 * Connects the page's upload and cloud commands to the upload services: saving and testing the
 * image host's configuration, uploading history items, captures and edited photos, and exchanging
 * data with the cloud storage. The handlers read their arguments, move cropping and decoding to
 * blocking workers, and return the service's answer as JSON. Both capture uploads check the
 * configuration first and end in finish_capture_upload, which is given the frame id that tells it
 * which session the image belongs to.
 */
#include "commands/upload.h"

#include "capture/capture_session.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "lib/decoding_command.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "upload/capture_upload.h"
#include "upload/cloud_sync.h"
#include "upload/history_upload.h"
#include "upload/photo_upload.h"
#include "upload/upload_config.h"
#include "upload/upload_service.h"

namespace corvane::app {
namespace {

// The check looks at the normalised configuration, but store_image_upload_config receives the
// request as it was sent. The settings event follows a successful store, so a refused or failed
// save announces nothing.
CommandResult save_image_upload_config(AppState& state, const CommandArgs& args) {
    UploadSaveRequest request;
    request.config = CORVANE_TRY(args.required<ImageUploadConfig>("config"));
    request.secret = CORVANE_TRY(args.optional<std::string>("secret"));
    request.clearSecret = CORVANE_TRY(args.optional<bool>("clearSecret")).value_or(false);
    // Refused input is caught before any blocking work, so it touches neither store.
    CORVANE_TRY(check_image_upload_save(request, normalise_image_upload_config(request.config)));
    auto stored = CORVANE_TRY(platform::await_blocking(
        [&state, &request] { return store_image_upload_config(state, request); }, kUploadSaveTaskFailed));
    emit_settings_updated(stored.second);
    return json_write(stored.first);
}

// An opaque #0850E0 square, uploaded with the saved configuration even while upload is off.
CommandResult test_image_upload_config(AppState& state, const CommandArgs&) {
    constexpr std::uint32_t kSide = 16;
    std::vector<std::uint8_t> pixels;
    // Room for the whole square at four bytes a pixel, 16 × 16 × 4 = 1024, so the loop's 256
    // inserts cause no reallocation.
    pixels.reserve(kSide * kSide * 4);
    for (std::uint32_t i = 0; i < kSide * kSide; ++i) pixels.insert(pixels.end(), {0x08, 0x50, 0xE0, 0xFF});
    auto frame = platform::make_rgba_frame(kSide, kSide, std::move(pixels));
    if (!frame) return fail("生成测试图片失败: " + frame.error().text());
    return json_write(CORVANE_TRY(upload_image_bytes(state, *frame, "Test", false, false)));
}

CommandResult upload_history_item_command(AppState& state, const CommandArgs& args) {
    const auto id = CORVANE_TRY(args.required<std::string>("historyId"));
    return json_write(CORVANE_TRY(upload_history_item(state, id)));
}

// The session's frame is named by the page; only the session holding it is closed.
CommandResult upload_capture_region(AppState& state, const CommandArgs& args) {
    auto frame_id = CORVANE_TRY(args.required<std::string>("frameId"));
    const auto crop = CORVANE_TRY(args.required<RectArea>("cropRect"));
    // Checked before the crop, so a configuration that is not ready ends the command without that
    // work and before finish_capture_upload can touch the session.
    CORVANE_TRY(validate_upload_config_ready(state));
    // The worker uses frame_id by reference, and it is needed again below, so it must not be moved
    // into the task.
    RgbaFrame image = CORVANE_TRY(platform::await_blocking(
        [&state, &frame_id, crop] { return crop_capture_selection(state, frame_id, crop); }, kUploadCropTaskFailed));
    return json_write(CORVANE_TRY(finish_capture_upload(state, std::move(image), kRegionUploadTitle, frame_id)));
}

// The page rendered the pixels of the session it shows now: that session is the one closed.
CommandResult upload_capture_binary(AppState& state, const CommandArgs& args) {
    const std::string_view body = CORVANE_TRY(args.bytes());
    std::optional<std::string> frame_id;
    // Read before the decoding and the upload, which take time: a session opened meanwhile is then
    // not mistaken for the one this image came from. Without a session the id stays empty and the
    // upload goes on.
    if (auto session = copy_capture_session(state); session && *session) frame_id = (*session)->frameId;
    CORVANE_TRY(validate_upload_config_ready(state));
    RgbaFrame image = CORVANE_TRY(
        platform::await_blocking([body] { return decode_capture_upload(byte_span(body)); }, kUploadDecodeTaskFailed));
    return json_write(CORVANE_TRY(finish_capture_upload(state, std::move(image), kBinaryUploadTitle, frame_id)));
}

// Decoding is left to upload_edited_photo, which gets a view into the bytes of args rather than a
// copy.
CommandResult upload_edited_photo_binary(AppState& state, const CommandArgs& args) {
    const std::string_view body = CORVANE_TRY(args.bytes());
    return json_write(CORVANE_TRY(upload_edited_photo(state, byte_span(body))));
}

CommandResult sync_storage_to_cloud_nas(AppState& state, const CommandArgs& args) {
    // No default is filled in here: a missing scope reaches run_cloud_sync_job as an empty
    // optional.
    auto scope = CORVANE_TRY(args.optional<std::string>("scope"));
    return json_write(CORVANE_TRY(run_cloud_sync_job(state, std::move(scope))));
}

CommandResult pull_clipboard_from_cloud_nas(AppState& state, const CommandArgs&) {
    return json_write(CORVANE_TRY(pull_clipboard_from_cloud(state)));
}

}  // namespace

// The two commands whose body carries image data to decode are wrapped in decoding_command; the
// others take named arguments or none and are registered directly.
std::vector<CommandSpec> upload_commands() {
    return {
        {"save_image_upload_config", CommandKind::Async, save_image_upload_config},
        {"test_image_upload_config", CommandKind::Async, test_image_upload_config},
        {"upload_history_item", CommandKind::Async, upload_history_item_command},
        {"upload_capture_region", CommandKind::Async, upload_capture_region},
        decoding_command("upload_capture_binary", upload_capture_binary),
        decoding_command("upload_edited_photo_binary", upload_edited_photo_binary),
        {"sync_storage_to_cloud_nas", CommandKind::Async, sync_storage_to_cloud_nas},
        {"pull_clipboard_from_cloud_nas", CommandKind::Async, pull_clipboard_from_cloud_nas},
    };
}

}  // namespace corvane::app
