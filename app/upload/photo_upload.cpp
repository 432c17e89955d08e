/*
 * Uploads an edited photo that arrives as one binary payload of metadata and pixels, then files it
 * in the history. Only the decoding and the upload decide the returned result; the history entry
 * is made afterwards in a background task whose failures don't reach the caller.
 */
#include "upload/photo_upload.h"

#include <memory>
#include <string>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/history_ops.h"
#include "state/storage_paths.h"
#include "upload/upload_config.h"
#include "windows/toast.h"

namespace corvane::app {
namespace {

struct EditedPhoto {
    RgbaFrame frame;
    std::string title;
};

// A payload without a title gets "Photo".
Result<EditedPhoto> decode_photo_for_upload(ByteSpan body) {
    const auto parts = CORVANE_TRY(split_binary_payload(body));
    const auto meta = CORVANE_TRY(parse_binary_meta<PhotoActionBinaryMeta>(parts.meta, kPhotoUploadMetaFailed));
    RgbaFrame frame = CORVANE_TRY(
        decode_payload_pixels(parts.pixels, meta.pixelFormat, meta.width, meta.height, decode_outside_image_to_frame));
    return EditedPhoto{std::move(frame), meta.title.value_or("Photo")};
}

// Files the uploaded picture as a history item when the settings keep history; every stop is silent.
void record_uploaded_photo(AppState& state, const EditedPhoto& photo) {
    // The settings lock is released when this if statement ends, before the slow encoding. If the
    // lock can't be had, the photo is still recorded.
    if (auto guard = state.settings.lock(); guard && !(*guard)->autoSaveToHistory) return;
    const auto png = platform::encode_png_fast(photo.frame);
    if (!png) return;
    const std::string id = "photo_" + platform::new_uuid_hex();
    const auto file = captures_dir(state) / (id + ".png");
    const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    // The file is written before the item is inserted, so a failed write leaves no history item
    // pointing at a missing picture.
    if (!platform::write_file_atomically(file, bytes)) return;
    CaptureHistoryItem item;
    item.id = id;
    item.frameId = id;
    item.filePath = file.string();
    item.title = std::string(kPhotoHistoryTitlePrefix) + photo.title;
    item.kind = CaptureHistoryKind::Screenshot;
    item.width = photo.frame.width;
    item.height = photo.frame.height;
    item.createdAt = std::uint64_t(platform::now_ms());
    item.fileSizeBytes = png->size();
    insert_history_item(state, std::move(item));
}

}  // namespace

Result<UploadResult> upload_edited_photo(AppState& state, ByteSpan body) {
    // Checked first, so an unusable configuration fails before any pixels are decoded.
    CORVANE_TRY(validate_upload_config_ready(state));
    // Shared ownership keeps the pixels alive for the history task, which can outlast this call.
    // The body is only borrowed, and is read only while this call waits.
    auto photo = std::make_shared<EditedPhoto>(CORVANE_TRY(
        platform::await_blocking([body] { return decode_photo_for_upload(body); }, kPhotoUploadTaskFailed)));
    const UploadResult result = CORVANE_TRY(upload_image_bytes(state, photo->frame, "Photo", true, true));
    show_forced_toast(state, kPhotoUploadedToast, result.formattedLink, "success");
    platform::Runtime::instance().spawn_blocking([&state, photo] {
        record_uploaded_photo(state, *photo);
        // Sent even when nothing was recorded.
        emit_event("history-updated", true);
    });
    return result;
}

}  // namespace corvane::app
