// Videos to the configured target: one file on request (the studio's export, the instant
// recording's share), and each finished recording in the background when `autoSyncVideos` is on.
// A video is streamed from its file (for S3 hashed in a first pass), never held whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/result.h"
#include "settings/app_settings.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kVideoTargetMissing = "未配置可用的云盘/图床，请先在设置中启用图床或对象存储";
inline constexpr std::string_view kVideoInfoUnreadable = "读取待上传视频文件失败: ";
inline constexpr std::string_view kVideoEmpty = "视频文件为空，无法上传";
inline constexpr std::string_view kVideoTooLarge = "视频文件超过 512MB 单次上传限制，请先压缩后再分享";
inline constexpr std::string_view kVideoUnreadable = "读取视频内容失败: ";
inline constexpr long kVideoUploadTimeoutSeconds = 180;

// Uploads the file into "videos" with the content type ("video/mp4", or "image/gif" for a
// studio GIF), puts the bare link on the clipboard and returns it. On an asynchronous thread.
Result<std::string> upload_video_file(AppState& state, const std::filesystem::path& video_path,
                                      std::string_view content_type);

struct RecordingAutoSyncJob {
    ImageUploadConfig config;
    std::optional<std::string> secret;
    std::string historyId;
    std::filesystem::path videoPath;
    std::filesystem::path dataRoot;
};

// A job only when uploads and `autoSyncVideos` are on for a WebDAV or S3 target with an http(s)
// endpoint and the history item's file is found; every other case is silent. Blocking.
std::optional<RecordingAutoSyncJob> prepare_recording_auto_sync(AppState& state, std::string_view history_id);

// Whether the settings ask a finished recording to be synced (read when the take is stored).
bool recording_auto_sync_wanted(const ImageUploadConfig& config);

// The background sync of one finished recording; its corner toasts are its only report, and a
// success records "vid:" + the history id in the manifest. On an asynchronous thread.
void auto_sync_recording(AppState& state, const std::string& history_id);

}  // namespace corvane::app
