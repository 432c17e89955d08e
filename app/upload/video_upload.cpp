/*
 * Sends video files to the configured upload target along two paths that share the settings
 * snapshot, the file-name fallback and the streaming transport. The requested upload checks target
 * and file first, then opens and sends the file, and each failure goes back to the caller with its
 * own message. The background sync runs the same stages in one blocking task, but gives up
 * silently until an upload has been tried; from then on a corner toast tells the outcome. Both
 * work on copies of the settings, so no settings lock is held during a transfer.
 */
#include "upload/video_upload.h"

#include <algorithm>

#include "corvane/platform/clock.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "upload/cloud_sync.h"
#include "upload/history_upload.h"
#include "upload/upload_config.h"
#include "upload/upload_service.h"
#include "upload/upload_transport.h"
#include "windows/toast.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// Carries all that the upload step needs from the checking step, by value, so a settings change in
// between cannot mix two targets.
struct PreparedVideoUpload {
    ImageUploadConfig config;
    std::string secret;
    std::string fileName;
    fs::path path;
};

// Returns a copy because the lock ends with the if statement; unreadable settings count as the
// defaults.
ImageUploadConfig upload_config_copy(AppState& state) {
    if (auto settings = state.settings.lock()) return (*settings)->imageUpload;
    return default_image_upload_config();
}

bool usable_target(const ImageUploadConfig& config) {
    return config.enabled && config.provider != UploadProvider::None &&
           is_valid_http_url(trim_white_space(config.endpoint));
}

// None for an empty or non-UTF-8 name, since the name becomes part of the object's address; each
// caller brings its own replacement.
std::optional<std::string> utf8_file_name(const fs::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
    return name;
}

// The target is checked before the file, so a user without one hears of that first. Exactly
// kMediaUploadLimit bytes still pass. An unreadable secret becomes an empty string rather than a
// failure.
Result<PreparedVideoUpload> prepare_video_upload(AppState& state, const fs::path& path) {
    PreparedVideoUpload out;
    out.config = upload_config_copy(state);
    if (!usable_target(out.config)) return fail(std::string(kVideoTargetMissing));
    out.secret = read_image_upload_secret(state).value_or("");
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return fail(std::string(kVideoInfoUnreadable) + ec.message());
    if (size == 0) return fail(std::string(kVideoEmpty));
    if (size > kMediaUploadLimit) return fail(std::string(kVideoTooLarge));
    // A clock reading of 1700000000000 gives "corvane_1700000000000.mp4".
    out.fileName = utf8_file_name(path).value_or("corvane_" + std::to_string(platform::now_ms()) + ".mp4");
    out.path = path;
    return out;
}

// Opens the file for streaming; a file of 1 byte to 512 MiB, else nothing.
std::optional<UploadBody> open_recording_for_auto_sync(const fs::path& path) {
    auto body = UploadBody::of_file(path);
    if (!body || body->size() == 0 || body->size() > kMediaUploadLimit) return std::nullopt;
    return std::move(*body);
}

}  // namespace

Result<std::string> upload_video_file(AppState& state, const fs::path& video_path, std::string_view content_type) {
    const PreparedVideoUpload prepared = CORVANE_TRY(platform::await_blocking(
        [&state, &video_path] { return prepare_video_upload(state, video_path); }, "准备上传视频线程异常: "));
    const std::string link = CORVANE_TRY(platform::await_blocking(
        [&]() -> Result<std::string> {
            auto body = UploadBody::of_file(prepared.path);
            // The error of of_file starts with kMediaReadFailed; cutting that prefix leaves the
            // bare cause, so the message does not carry two introductions. The cut relies on both
            // sides using the same constant.
            if (!body) return fail(std::string(kVideoUnreadable) + body.error().substr(kMediaReadFailed.size()));
            UploadClient client = CORVANE_TRY(build_upload_http_client(kVideoUploadTimeoutSeconds));
            return upload_object(client, prepared.config, prepared.secret, "videos", prepared.fileName, content_type,
                                 *body);
        },
        "上传视频线程异常: "));
    // The bare link, whatever the link format: a video is shared by its address.
    (void)copy_upload_link(state, link);
    return link;
}

// A custom image host never qualifies here, though upload_video_file accepts it as a target.
bool recording_auto_sync_wanted(const ImageUploadConfig& config) {
    return config.enabled && config.autoSyncVideos &&
           (config.provider == UploadProvider::Webdav || config.provider == UploadProvider::S3Compatible);
}

// Reads the settings anew, so switching the sync off after the take was stored still stops it.
std::optional<RecordingAutoSyncJob> prepare_recording_auto_sync(AppState& state, std::string_view history_id) {
    RecordingAutoSyncJob job;
    job.config = upload_config_copy(state);
    if (!recording_auto_sync_wanted(job.config) || !is_valid_http_url(trim_white_space(job.config.endpoint)))
        return std::nullopt;
    job.secret = read_image_upload_secret(state);
    CaptureHistoryItem item;
    {
        // The item is copied inside this block, so the history lock is released before the path is
        // resolved.
        auto list = state.history->lock();
        if (!list) return std::nullopt;
        const auto it = std::find_if((*list)->begin(), (*list)->end(), [&](const auto& i) { return i.id == history_id; });
        if (it == (*list)->end()) return std::nullopt;
        item = *it;
    }
    auto path = resolve_stored_media_path(state, item.filePath, item.kind);
    if (!path) return std::nullopt;
    job.historyId = item.id;
    job.videoPath = std::move(*path);
    job.dataRoot = state.data_root;
    return job;
}

void auto_sync_recording(AppState& state, const std::string& history_id) {
    struct Sent {
        std::string name;
        Result<std::string> link;
    };
    // The lambda borrows state and history_id by reference, which holds because this call waits
    // for its result. An empty optional means nothing was sent, while a Sent with a failed link
    // means the upload was tried.
    auto sent = platform::await_blocking(
        [&]() -> Result<std::optional<Sent>> {
            auto job = prepare_recording_auto_sync(state, history_id);
            if (!job) return std::optional<Sent>();
            auto body = open_recording_for_auto_sync(job->videoPath);
            if (!body) return std::optional<Sent>();
            auto client = build_upload_http_client(kVideoUploadTimeoutSeconds);
            if (!client) return std::optional<Sent>();
            const std::string name = utf8_file_name(job->videoPath).value_or(job->historyId + ".mp4");
            Sent out{name, upload_object(*client, job->config, job->secret.value_or(""), "videos", name, "video/mp4",
                                         *body)};
            // Recorded by the history id, the key a storage sync looks for.
            if (out.link)
                mark_cloud_synced(job->dataRoot, cloud_sync_target_key(job->config), "vid:" + job->historyId);
            return std::optional<Sent>(std::move(out));
        },
        "录屏自动同步线程异常: ");
    // A failed task and a sync that never started both end here without a toast.
    if (!sent || !*sent) return;
    if (!(*sent)->link)
        notify_corner_toast(state, "录屏自动同步未完成", (*sent)->link.error(), "warning");
    else
        notify_corner_toast(state, "录屏已自动同步到云盘 / NAS", (*sent)->name, "success");
}

}  // namespace corvane::app
