#include "upload/capture_upload.h"

#include <memory>

#include "capture/capture_session.h"
#include "capture/frame_region.h"
#include "capture/post_capture_task.h"
#include "corvane/beautifier.h"
#include "corvane/capture_action_request.h"
#include "corvane/platform/image_codec.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "windows/toast.h"

namespace corvane::app {
namespace {

// Empties the slot when it holds the image's session (or nothing); a session started since is
// left with its overlay. A poisoned slot is left as it is, and the overlay still goes.
void close_upload_session(AppState& state, const std::optional<std::string>& frame_id) {
    if (auto slot = active_capture(state).lock(); slot && **slot) {
        if (!frame_id || (**slot)->frameId != *frame_id) return;
        (*slot)->reset();
    }
    emit_capture_session_cleared();
}

struct UploadFlags {
    bool autoSaveToHistory = true;
    bool showCornerToast = true;
};

UploadFlags read_upload_flags(AppState& state) {
    auto guard = state.settings.lock();
    if (!guard) return {};
    return {(*guard)->autoSaveToHistory, (*guard)->showCornerToast};
}

void keep_local_copy(AppState& state, std::shared_ptr<const RgbaFrame> image, std::string title) {
    PostCaptureJob job;
    job.image = std::move(image);
    job.historyTitle = std::move(title);
    job.historyKind = CaptureHistoryKind::Screenshot;
    // This image went up already (or was refused): the automatic upload must not send it again.
    job.uploadAllowed = false;
    spawn_post_capture_task(state, std::move(job));
}

}  // namespace

const RecordFields<BinaryUploadMeta>& json_fields(BinaryUploadMeta*) {
    using M = BinaryUploadMeta;
    static constexpr JsonField<M> fields[] = {
        field<&M::pixelFormat>("pixelFormat"),
        field<&M::width>("width"),
        field<&M::height>("height"),
        field<&M::beautify>("beautify"),
    };
    static constexpr RecordFields<M> record{"BinaryUploadMeta", fields, ArrayForm::Accepted};
    return record;
}

Result<RgbaFrame> crop_capture_selection(AppState& state, std::string_view frame_id, const RectArea& rect) {
    std::shared_ptr<const RgbaFrame> frame;
    {
        auto frames = CORVANE_TRY(acquire_frame_store(state));
        frame = frames->get_frame(frame_id);
    }
    if (!frame) return fail(std::string(kSourceFrameMissing));
    const auto clipped = clip_rect_to_frame(rect, frame->width, frame->height);
    if (!clipped) return fail(std::string(kSelectionOutsideFrame));
    auto cropped = platform::crop_frame(*frame, *clipped);
    if (!cropped) return fail(std::string(kCropFailed) + cropped.error().text());
    return std::move(*cropped);
}

Result<RgbaFrame> decode_capture_upload(ByteSpan body) {
    const auto parts = CORVANE_TRY(split_binary_payload(body));
    const auto meta = CORVANE_TRY(parse_binary_meta<BinaryUploadMeta>(parts.meta, kCaptureMetaFailed));
    RgbaFrame image = CORVANE_TRY(
        decode_payload_pixels(parts.pixels, meta.pixelFormat, meta.width, meta.height, decode_outside_image_to_frame));
    if (meta.beautify && meta.beautify->enabled) return render_beautified_frame(image, *meta.beautify);
    return image;
}

Result<UploadResult> finish_capture_upload(AppState& state, RgbaFrame image, std::string_view title,
                                           const std::optional<std::string>& frame_id) {
    close_upload_session(state, frame_id);
    const auto shared = std::make_shared<const RgbaFrame>(std::move(image));
    const UploadFlags flags = read_upload_flags(state);
    auto uploaded = upload_image_bytes(state, *shared, "Shot", true, true);
    if (uploaded) {
        if (flags.showCornerToast) show_forced_toast(state, kCaptureUploadedToast, uploaded->formattedLink, "success");
        keep_local_copy(state, shared, std::string(title));
        return uploaded;
    }
    show_forced_toast(state, flags.autoSaveToHistory ? kCaptureUploadFailedSaved : kCaptureUploadFailedUnsaved,
                      uploaded.error(), "warning");
    keep_local_copy(state, shared, std::string(title) + std::string(kLocalBackupSuffix));
    return uploaded;
}

}  // namespace corvane::app
