// The capture action executor: carries out what the user chose to do with a selection of the
// capture overlay, remembers the selected region for repeating the last capture, ends the session
// and hands the follow-up work to the post-capture task.
//
// Copy and save are carried out here; pin, text recognition, QR scanning and the side dock answer
// that they are not available in this build. A failed action leaves the session and the overlay
// as they were, so the user can act on the same selection again.
//
// Blocks its task while pixels are written: call it from a runtime task.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/capture_action_request.h"
#include "corvane/json.h"
#include "settings/app_settings.h"

namespace corvane::app {

struct AppState;

using CaptureActionRequest = CaptureActionRequestOf<BeautifyConfig>;
using BinaryCaptureActionMeta = BinaryCaptureActionMetaOf<BeautifyConfig>;

struct CaptureActionResult {
    std::string action;
    bool success = true;
    std::string savedPath;
    std::string frameId;
    std::string message;
    std::optional<Json> pinMeta;  // key left out when none
};

const RecordFields<CaptureActionResult>& json_fields(CaptureActionResult*);

inline constexpr std::string_view kCopiedMessage = "已复制到系统剪贴板";
inline constexpr std::string_view kSavedMessagePrefix = "已保存至 ";
inline constexpr std::string_view kClipboardWriteFailed = "复制到剪贴板失败: ";
inline constexpr std::string_view kCopyTaskFailed = "复制剪贴板线程异常: ";
inline constexpr std::string_view kSaveTaskFailed = "保存截图线程异常: ";
inline constexpr std::string_view kBeautifyTaskFailed = "美化渲染线程异常: ";

Result<CaptureActionResult> execute_capture_action(AppState& state, CaptureActionRequest request);

// Writes the image to `target` (its extension chooses PNG, JPEG or WebP; any other name gets the
// settings' export format and its extension added), replacing the file whole: a failed write leaves an existing file as it
// was. `target` is a path the user chose: the file gets the usual mode of their files. Blocking.
Status write_image_file_atomically(const RgbaFrame& image, const std::filesystem::path& target,
                                   const AppSettings& settings);

// The save action's file: `target` when it is not blank, else a free name under the file-name
// template in the images folder. Returns the written path. Blocking.
Result<std::string> save_capture_image(AppState& state, const RgbaFrame& image, const AppSettings& settings,
                                       const std::optional<std::string>& target);

}  // namespace corvane::app
