/*
 * Uploads one stored history item and reports its link. The work is prepared first on the blocking
 * pool: settings, secret and a copy of the item are gathered, and an image is decoded while a GIF
 * or recording is only located. Whether a decoded frame is present then picks the route, either
 * the shared image upload or a streamed file upload with its own checks. Both routes end in the
 * same success toast, and a failure at an earlier step returns before it.
 */
#include "upload/history_upload.h"

#include <filesystem>
#include <optional>
#include <string>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "corvane/upload.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "state/storage_paths.h"
#include "upload/upload_config.h"
#include "upload/upload_transport.h"
#include "windows/toast.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// Everything the upload needs, taken once, so the media route works from one settings snapshot
// even if the settings change meanwhile. An engaged frame means the image route; an empty one
// means path is streamed.
struct PreparedHistoryUpload {
    AppSettings settings;
    std::string secret;
    std::string title;
    CaptureHistoryKind kind = CaptureHistoryKind::Screenshot;
    std::optional<RgbaFrame> frame;  // image kinds
    fs::path path;                   // GIFs and recordings
};

struct MediaParameters {
    std::string_view content_type, extension, folder;
    long timeout_seconds;
    std::string_view type_word;
};

// Any kind other than Recording gets the GIF values, so callers must have ruled out image kinds
// first.
MediaParameters media_parameters(CaptureHistoryKind kind) {
    if (kind == CaptureHistoryKind::Recording) return {"video/mp4", "mp4", "videos", 180, "Video"};
    return {"image/gif", "gif", "gifs", 60, "Gif"};
}

bool is_media_kind(CaptureHistoryKind kind) {
    return kind == CaptureHistoryKind::Gif || kind == CaptureHistoryKind::Recording;
}

Result<PreparedHistoryUpload> prepare_history_item_upload(AppState& state, std::string_view history_id) {
    PreparedHistoryUpload out;
    out.settings = load_settings_snapshot(state);
    out.secret = read_image_upload_secret(state).value_or("");
    CaptureHistoryItem item;
    {
        // The lock covers only the search and the copy. The block ends before the disk is touched,
        // so a slow decode doesn't hold up other users of the history.
        auto list = CORVANE_TRY(lock_history_store(state));
        const auto it = std::find_if(list->begin(), list->end(), [&](const auto& i) { return i.id == history_id; });
        if (it == list->end()) return fail(std::string(kUploadHistoryItemMissing));
        item = *it;
    }
    out.title = item.title;
    out.kind = item.kind;
    // When the stored path can't be resolved, it is used as recorded, and the existence check or
    // the decoder then reports the failure.
    out.path = resolve_stored_media_path(state, item.filePath, item.kind).value_or(fs::path(item.filePath));
    if (is_media_kind(item.kind)) {
        std::error_code ec;
        if (!fs::exists(out.path, ec)) return fail(std::string(kHistoryMediaMissing));
        return out;
    }
    auto frame = platform::load_own_image_file(out.path);
    if (!frame) return fail(std::string(kHistoryImageUnreadable) + frame.error().text());
    out.frame = std::move(*frame);
    return out;
}

// The order decides which message the user sees: a disabled upload is reported before a missing
// protocol, and the video refusal comes last. GIFs pass with a custom HTTP host.
Status check_media_upload(const ImageUploadConfig& config, CaptureHistoryKind kind) {
    if (!config.enabled) return fail(std::string(kMediaUploadDisabled));
    if (config.provider == UploadProvider::None) return fail(std::string(kUploadPickProtocol));
    if (kind == CaptureHistoryKind::Recording && config.provider == UploadProvider::CustomHttp)
        return fail(std::string(kCustomHostRefusesVideo));
    return ok();
}

// Opens the file for streaming once its size is known to be within the limit.
Result<UploadBody> open_history_media_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return fail(std::string(kMediaInfoUnreadable) + ec.message());
    // The limit is inclusive: 536,870,912 bytes pass, one more fails.
    if (size > kMediaUploadLimit) return fail(std::string(kMediaTooLarge));
    return UploadBody::of_file(path);
}

Result<UploadResult> upload_history_media(AppState& state, const PreparedHistoryUpload& prepared) {
    const ImageUploadConfig& config = prepared.settings.imageUpload;
    CORVANE_TRY(check_media_upload(config, prepared.kind));
    const MediaParameters media = media_parameters(prepared.kind);
    // The closure borrows locals by reference, which holds because this function waits for its
    // result before going on.
    auto sent = CORVANE_TRY(platform::await_blocking(
        [&]() -> Result<std::pair<std::string, UploadResult>> {
            UploadBody body = CORVANE_TRY(open_history_media_file(prepared.path));
            // A GIF item's file goes up with the type its bytes announce.
            std::string content_type(media.content_type);
            // The first 16 bytes decide the type; if they aren't recognised, image/gif stays. The
            // file name keeps the gif extension either way.
            if (prepared.kind == CaptureHistoryKind::Gif)
                content_type = sniff_image_content_type(body.head(16)).value_or(media.content_type);
            UploadResult result;
            result.fileName = upload_file_name(prepared.settings, media.type_word, media.extension);
            result.byteSize = body.size();
            UploadClient client = CORVANE_TRY(build_upload_http_client(media.timeout_seconds));
            std::string url = CORVANE_TRY(upload_object(client, config, prepared.secret, media.folder,
                                                        result.fileName, content_type, body));
            return std::pair{std::move(url), std::move(result)};
        },
        "读取媒体文件线程异常: "));
    UploadResult result = std::move(sent.second);
    result.url = std::move(sent.first);
    result.format = config.linkFormat;
    result.provider = config.provider;
    const std::string_view word = enum_name(config.linkFormat);
    result.formattedLink = prepared.kind == CaptureHistoryKind::Recording
                               ? format_video_link(result.url, word, prepared.title)
                               : format_upload_link(result.url, word, prepared.title);
    // By now the file is uploaded, so the outcome of the copy is recorded in the result instead of
    // ending the call with an error.
    result.copiedToClipboard = copy_upload_link(state, result.formattedLink);
    return result;
}

}  // namespace

Result<UploadResult> upload_history_item(AppState& state, std::string_view history_id) {
    // The id is copied into the closure, so the pool task doesn't depend on the caller's string
    // view.
    const PreparedHistoryUpload prepared = CORVANE_TRY(platform::await_blocking(
        [&state, id = std::string(history_id)] { return prepare_history_item_upload(state, id); },
        "读取历史记录线程异常: "));
    UploadResult result;
    if (prepared.frame)
        result = CORVANE_TRY(upload_image_bytes(state, *prepared.frame, prepared.title, true, true));
    else
        result = CORVANE_TRY(upload_history_media(state, prepared));
    notify_corner_toast(state, kHistoryUploadedToast, result.formattedLink, "success");
    return result;
}

}  // namespace corvane::app
