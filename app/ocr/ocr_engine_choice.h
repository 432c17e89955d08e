// The one road of every text recognition: the engine choice between the PP-OCRv5 model engine and
// the system OCR (Tesseract), by the user's ocrEngineMode. Blocking: call from a blocking-pool
// thread or a worker thread, never the UI thread. Several runs may proceed at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/ocr_text.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"
#include "settings/app_settings.h"

namespace corvane::app {

struct AppState;

struct OcrOptions {
    OcrEngineMode engineMode = OcrEngineMode::Auto;
    std::string preferredLanguage = "auto";
    bool enhancePreprocessing = true;
};

inline constexpr std::string_view kPpocrNotInstalled =
    "尚未安装高精度离线 OCR 引擎包（PP-OCRv5），请在设置中心或 OCR 窗口点击一键安装";
inline constexpr std::string_view kPpocrNotBuilt = "此版本尚未接入 PP-OCRv5 推理运行时，请改用系统原生离线 OCR";

// The three settings values, copied under the settings lock; the defaults when it is poisoned.
OcrOptions read_ocr_options_from_settings(AppState& state);

// "ocr_models/ppocrv5" in the configuration folder.
std::filesystem::path ppocr_engine_dir(const std::filesystem::path& config_dir);
// det.onnx, rec.onnx and dict.txt are regular files of more than 1024 bytes.
bool ppocr_pack_installed(const std::filesystem::path& config_dir);

// The tag goes unchanged into sourceFrameId. Absent options are read from the settings. A failure
// is the display text of the engine's error ("ocr error: …").
Result<OcrResult> run_ocr_with_engine_mode(AppState& state, const RgbaFrame& frame, std::string_view tag,
                                           const std::optional<OcrOptions>& options = std::nullopt);

}  // namespace corvane::app
