// Uploading one item of the capture history. Image items are decoded and go through
// upload_image_bytes (re-encoded in the export format); GIFs and recordings go byte for byte,
// streamed from their file, into folders of their own.
#pragma once

#include <cstdint>
#include <string_view>

#include "corvane/result.h"
#include "upload/upload_service.h"

namespace corvane::app {

struct AppState;

inline constexpr std::uint64_t kMediaUploadLimit = 536'870'912;
inline constexpr std::string_view kUploadHistoryItemMissing = "未找到目标历史记录";
inline constexpr std::string_view kHistoryMediaMissing = "目标媒体文件不存在或已被移动";
inline constexpr std::string_view kHistoryImageUnreadable = "读取历史图片失败: ";
inline constexpr std::string_view kMediaUploadDisabled =
    "尚未开启云盘/NAS 直连，请先在「设置 → 云盘账号与 NAS」中开启并保存配置";
inline constexpr std::string_view kCustomHostRefusesVideo =
    "自定义 HTTP 图床不支持录屏视频上传，请切换为 WebDAV 或 S3 兼容协议（云盘/NAS）";
inline constexpr std::string_view kMediaInfoUnreadable = "读取媒体文件信息失败: ";
inline constexpr std::string_view kMediaTooLarge = "单个视频文件超过 512 MB 同步上限，请先压缩后再上传";
inline constexpr std::string_view kHistoryUploadedToast = "已上传至云盘 / NAS 并复制链接";

// The whole command on the caller's (asynchronous) thread: file and network work go to the
// blocking pool; the link goes to the clipboard and a corner toast reports success.
Result<UploadResult> upload_history_item(AppState& state, std::string_view history_id);

}  // namespace corvane::app
