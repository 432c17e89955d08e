// Every other way a picture reaches the capture overlay: an image the program already holds (a
// file, a history item, a picked window, a repeated region, a pin), and a switch of the capture
// in progress to another display.
//
// Every function here blocks its task (it awaits the blocking pool): call it from a runtime task,
// never from the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_flow.h"
#include "capture/capture_session.h"

namespace corvane::app {

inline constexpr std::string_view kDisplayChoiceTaskFailed = "查询显示器线程异常: ";
inline constexpr std::string_view kSwitchGrabFailed = "切换显示器截屏失败: ";
inline constexpr std::string_view kSwitchTaskFailed = "切换显示器截屏线程异常: ";
inline constexpr std::string_view kWindowPickFailed = "捕获指定窗口失败: ";
inline constexpr std::string_view kWindowPickTaskFailed = "窗口捕获线程异常: ";
inline constexpr std::string_view kLocalImageFailed = "无法解码该图片文件：";
inline constexpr std::string_view kLocalImageTaskFailed = "解码本地图片线程异常: ";
inline constexpr std::string_view kHistoryImageMissing = "历史截图原图不存在或已被清理";
inline constexpr std::string_view kHistoryImageTaskFailed = "读取历史截图线程异常: ";

// The display an opened image covers: the one under the reference point (else the primary, else
// the first) of the list; a made-up "Primary" display at (0, 0), at least 1280 x 720 and as large
// as the image, when the list is empty.
DisplayInfo choose_display_for_image(const std::vector<DisplayInfo>& displays, std::optional<platform::ScreenPoint> reference,
                                     std::uint32_t image_width, std::uint32_t image_height);

// Publishes the image (taken over) as a "re_annotate" session under `tag` on the display under
// `reference` (the cursor when none), with empty lists and the source pin id when given. The
// overlay then shows it; the result is the session now active, or the message text.
Result<CaptureSession> open_image_in_capture_overlay(AppState& state, RgbaFrame image,
                                                     std::optional<std::string> source_pin_id, std::string_view tag,
                                                     std::optional<platform::ScreenPoint> reference = std::nullopt,
                                                     platform::ScreenSource* screens = nullptr);

// Grabs another display for the capture in progress, keeping its mode. Claims the busy flag and
// waits no longer than the sources' deadline; a failed or timed-out grab shows the overlay again
// and leaves the old session in the slot.
Result<CaptureSession> switch_capture_display(AppState& state, std::uint32_t display_id,
                                              const CaptureGrabSources& sources = {});

// Hides our windows, grabs the window (an X client or top-level id) and opens it as "winpick".
// A failure shows the hidden windows again.
Result<CaptureSession> start_window_pick_capture(AppState& state, std::uint32_t window_id);

// Decodes the file (a path or a file URL of this computer) and opens it as "local".
Result<CaptureSession> open_local_image_for_annotation(AppState& state, std::string_view file_path);

// Opens a copy of the stored frame, or of the image of the history item whose id or frame id
// this is, as "hist_nav".
Result<CaptureSession> load_history_frame_into_overlay(AppState& state, std::string_view id);

}  // namespace corvane::app
