/*
 * Routes a recognition to the model engine or the system OCR and turns either engine's error into
 * plain display text. Options come from the caller or, when absent, from the settings. Automatic
 * mode tries an installed model engine first and uses the system engine as the fallback.
 */
#include "ocr/ocr_engine_choice.h"

#include "corvane/platform/system_ocr.h"
#include "state/app_state.h"

namespace corvane::app {
namespace {

Result<OcrResult> run_system(const RgbaFrame& frame, std::string_view tag, const OcrOptions& options) {
    auto result = platform::run_system_ocr(frame, tag, {options.preferredLanguage, options.enhancePreprocessing, options.minWordConfidence, options.tileLimit});
    if (!result) return fail(result.error().text());
    return std::move(*result);
}

Result<OcrResult> run_ppocr(const std::filesystem::path& config_dir, const RgbaFrame& frame, std::string_view tag) {
    // The model engine is given no options, so language, preprocessing, confidence and tile limit
    // affect just the system route.
    auto result = platform::run_ppocr(config_dir, frame, tag);
    if (!result) return fail(result.error().text());
    return std::move(*result);
}

}  // namespace

OcrOptions read_ocr_options_from_settings(AppState& state) {
    auto settings = state.settings.lock();
    if (!settings) return {};
    return {(*settings)->ocrEngineMode, (*settings)->ocrPreferredLanguage, (*settings)->ocrEnhancePreprocessing};
}

Result<OcrResult> run_ocr_with_engine_mode(AppState& state, const RgbaFrame& frame, std::string_view tag,
                                           const std::optional<OcrOptions>& given) {
    const OcrOptions options = given ? *given : read_ocr_options_from_settings(state);
    switch (options.engineMode) {
        case OcrEngineMode::Native: return run_system(frame, tag, options);
        case OcrEngineMode::PpocrV5: return run_ppocr(state.config_dir, frame, tag);
        case OcrEngineMode::Auto: break;
    }
    if (!platform::inspect_ppocr_install(state.config_dir).installed) return run_system(frame, tag, options);
    auto model = run_ppocr(state.config_dir, frame, tag);
    if (!model) return run_system(frame, tag, options);
    if (!model->blocks.empty()) return model;
    // The model ran but found no text. If the system engine fails or finds none either, the
    // model's empty result stands, so the caller gets a success without blocks, not an error.
    auto system = run_system(frame, tag, options);
    if (system && !system->blocks.empty()) return system;
    return model;
}

}  // namespace corvane::app
