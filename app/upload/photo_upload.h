// Uploading the photo editor's picture: the page's rendered pixels go up under the type word
// "Photo" with the link copied, and the picture is then filed in the capture history.
#pragma once

#include <string_view>

#include "corvane/binary_image_payload.h"
#include "corvane/result.h"
#include "upload/upload_service.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kPhotoUploadMetaFailed = "解析上传参数失败: ";
inline constexpr std::string_view kPhotoUploadTaskFailed = "解码待上传照片线程异常: ";
inline constexpr std::string_view kPhotoUploadedToast = "照片已上传并复制链接";
inline constexpr std::string_view kPhotoHistoryTitlePrefix = "照片上传 · ";

// On the caller's (asynchronous) thread. The history item is written by a task that outlives the
// call; "history-updated" is sent when that task has ended, so a view that lists the history then
// finds the item.
Result<UploadResult> upload_edited_photo(AppState& state, ByteSpan body);

}  // namespace corvane::app
