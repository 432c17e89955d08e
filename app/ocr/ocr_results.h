// The active OCR result and its window: storing a new result, opening "ocr-result", and the run
// that pins and page images share (run_ocr_on_frame_and_show).
#pragma once

#include <optional>
#include <string_view>

#include "corvane/ocr_text.h"
#include "corvane/platform/displays.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kOcrResultLabel = "ocr-result";
inline constexpr std::string_view kOcrResultView = "ocr";
inline constexpr std::string_view kOcrResultTitle = "珂梵 Corvane 离线 OCR 识字";
inline constexpr int kOcrResultWidth = 920;
inline constexpr int kOcrResultHeight = 620;
inline constexpr std::string_view kOcrResultUpdated = "ocr-result-updated";
inline constexpr std::string_view kOcrTaskFailed = "离线 OCR 线程异常: ";
inline constexpr std::string_view kOcrRerunTaskFailed = "重新识别线程异常: ";
inline constexpr std::string_view kPngDecodeTaskFailed = "解码 PNG 线程异常: ";
inline constexpr std::string_view kBinaryDecodeTaskFailed = "解码二进制图像线程异常: ";
inline constexpr std::string_view kOcrFrameMissing = "源图像帧不存在或已释放";
inline constexpr std::string_view kOcrNothingToRerun = "当前没有可重新识别的图像帧，请重新截图";
inline constexpr std::string_view kOcrRerunFrameGone = "源图像帧已释放，请重新截图后再识别";

// Puts the result into active_ocr (a poisoned lock stores nothing) and, when `release_replaced`,
// releases the replaced result's frame if its id differs. Call holding no lock of the state.
void store_active_ocr(AppState& state, const OcrResult& result, bool release_replaced);

// Empties active_ocr (nothing when its lock is poisoned) and releases the result's frame unless
// another feature shows it. Call holding no lock of the state.
void forget_active_ocr_result(AppState& state);

// Opens or brings forward the "ocr-result" window, on the display of `near` (what the image came
// from) when it appears, else on the pointer's. Any thread.
Status show_ocr_result_window(AppState& state, std::optional<platform::ScreenPoint> near = std::nullopt);

// Inserts the frame as "ocr_…", recognises it on the blocking pool with the settings' options,
// keeps the result active, opens the window and emits "ocr-result-updated". Blocks the calling
// task (not the UI thread). The pin path calls this with the pin's rendered image.
Result<OcrResult> run_ocr_on_frame_and_show(AppState& state, RgbaFrame frame,
                                            std::optional<platform::ScreenPoint> near = std::nullopt);

}  // namespace corvane::app
