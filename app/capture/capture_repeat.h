// Repeating the last capture: grabs again the region the user last acted on in the overlay
// (the setting lastCaptureRegion) and copies it at once, or opens it in the overlay for annotation.
//
// Blocks its task while it grabs and copies: call it from a runtime task.
#pragma once

#include <optional>
#include <string_view>

#include "capture/capture_executor.h"
#include "capture/capture_flow.h"

namespace corvane::app {

inline constexpr std::string_view kNoLastRegion = "尚未记录上次截图选区，请先完成一次区域截图";
inline constexpr std::string_view kRepeatGrabFailed = "重复选区截屏失败: ";
inline constexpr std::string_view kRepeatRegionOutside = "上次截图选区超出当前屏幕范围，请重新框选";
inline constexpr std::string_view kRepeatCropFailed = "裁剪重复选区失败: ";
inline constexpr std::string_view kRepeatGrabTaskFailed = "重复选区截屏线程异常: ";
inline constexpr std::string_view kRepeatCopyTaskFailed = "复制重复选区线程异常: ";

// `auto_copy` absent counts as true; false opens the grabbed region in the overlay. The window
// named `asking_window` (the one the repeat was asked from) is hidden with our own windows and
// the grab waits until the screen no longer shows it.
Result<CaptureActionResult> repeat_last_capture_region(AppState& state, std::optional<bool> auto_copy,
                                                       const CaptureGrabSources& sources = {},
                                                       std::string_view asking_window = {});

}  // namespace corvane::app
