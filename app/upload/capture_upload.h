// Uploading the selection of a running capture: a rectangle cut out of the session's frozen frame,
// or pixels the overlay page rendered itself (with its annotations, or to be beautified here).
// Both end in finish_capture_upload, which closes the session the image came from, uploads,
// reports with a corner toast and hands the image to the post-capture step, which keeps a local
// copy in the history when the settings ask for one, whether or not the upload succeeded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/beautify_config.h"
#include "corvane/binary_image_payload.h"
#include "corvane/json.h"
#include "corvane/rect_area.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"
#include "upload/upload_service.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kRegionUploadTitle = "截图并上传云端";
inline constexpr std::string_view kBinaryUploadTitle = "标注截图并上传云端";
inline constexpr std::string_view kLocalBackupSuffix = "（本地备份）";
inline constexpr std::string_view kCaptureUploadedToast = "已上传云端并复制链接";
inline constexpr std::string_view kCaptureUploadFailedSaved = "云端上传失败（截图已保存到历史记录）";
inline constexpr std::string_view kCaptureUploadFailedUnsaved = "云端上传失败（截图未保存，可重新截图）";
inline constexpr std::string_view kUploadCropTaskFailed = "裁剪截图线程异常: ";
inline constexpr std::string_view kUploadDecodeTaskFailed = "解码待上传图像线程异常: ";

// The JSON head of upload_capture_binary's body; every key optional. Also read as an array of the
// four values in this order.
struct BinaryUploadMeta {
    std::optional<std::string> pixelFormat;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<BeautifyConfig> beautify;

    bool operator==(const BinaryUploadMeta&) const = default;
};
const RecordFields<BinaryUploadMeta>& json_fields(BinaryUploadMeta*);

// The clipped rectangle of a frame the store holds. Blocking (copies pixels); the store is held
// only for the lookup.
Result<RgbaFrame> crop_capture_selection(AppState& state, std::string_view frame_id, const RectArea& rect);

// The image of a binary body: split, metadata read, pixels decoded, beautified when asked.
// Blocking; needs no state.
Result<RgbaFrame> decode_capture_upload(ByteSpan body);

// The upload step, on the caller's (asynchronous) thread. `frame_id` is the frame of the session
// the image came from: only that session is closed, and a newer session the user started
// meanwhile stays on screen. Returns the upload's result or its message unchanged.
Result<UploadResult> finish_capture_upload(AppState& state, RgbaFrame image, std::string_view title,
                                           const std::optional<std::string>& frame_id);

}  // namespace corvane::app
