// The one road of every text recognition: the engine choice between the PP-OCRv5 model engine and
// the system OCR (Tesseract), by the user's ocrEngineMode. Blocking: call from a blocking-pool
// thread or a worker thread, never the UI thread. Several runs may proceed at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/ocr_text.h"
#include "corvane/platform/ppocr_engine.h"
#include "corvane/platform/system_ocr.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"
#include "settings/app_settings.h"

namespace corvane::app {

struct AppState;

struct OcrOptions {
    OcrEngineMode engineMode = OcrEngineMode::Auto;
    std::string preferredLanguage = "auto";
    bool enhancePreprocessing = true;
    // The system engine leaves out words of a lower confidence (Tesseract's 0 … 100); 0 keeps all.
    int minWordConfidence = 0;
    // The system engine reads a picture larger than its size limit in tiles of at most this a side.
    std::uint32_t tileLimit = platform::kSystemOcrSizeLimit;
};

using platform::kPpocrNotInstalled;
using platform::ppocr_engine_dir;

// The three settings values, copied under the settings lock; the defaults when it is poisoned.
OcrOptions read_ocr_options_from_settings(AppState& state);

// The tag goes unchanged into sourceFrameId. Absent options are read from the settings. A failure
// is the display text of the engine's error ("ocr error: …").
Result<OcrResult> run_ocr_with_engine_mode(AppState& state, const RgbaFrame& frame, std::string_view tag,
                                           const std::optional<OcrOptions>& options = std::nullopt);

}  // namespace corvane::app
