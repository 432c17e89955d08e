#include "ocr/ocr_engine_choice.h"

#include "corvane/platform/system_ocr.h"
#include "state/app_state.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

bool usable_pack_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    const auto size = fs::file_size(path, ec);
    return !ec && size > 1024;
}

Result<OcrResult> run_system(const RgbaFrame& frame, std::string_view tag, const OcrOptions& options) {
    auto result = platform::run_system_ocr(frame, tag, {options.preferredLanguage, options.enhancePreprocessing});
    if (!result) return fail(result.error().text());
    return std::move(*result);
}

// The model engine of this build: the pack is recognised, the inference runtime is not part of it
// yet, so every run reports that plainly (and the automatic mode falls back).
Result<OcrResult> run_ppocr(const fs::path& config_dir, const RgbaFrame&, std::string_view) {
    const platform::PlatformError error{platform::PlatformErrorKind::Ocr,
                                        std::string(ppocr_pack_installed(config_dir) ? kPpocrNotBuilt
                                                                                     : kPpocrNotInstalled)};
    return fail(error.text());
}

}  // namespace

OcrOptions read_ocr_options_from_settings(AppState& state) {
    auto settings = state.settings.lock();
    if (!settings) return {};
    return {(*settings)->ocrEngineMode, (*settings)->ocrPreferredLanguage, (*settings)->ocrEnhancePreprocessing};
}

fs::path ppocr_engine_dir(const fs::path& config_dir) { return config_dir / "ocr_models" / "ppocrv5"; }

bool ppocr_pack_installed(const fs::path& config_dir) {
    const fs::path dir = ppocr_engine_dir(config_dir);
    for (const char* name : {"det.onnx", "rec.onnx", "dict.txt"})
        if (!usable_pack_file(dir / name)) return false;
    return true;
}

Result<OcrResult> run_ocr_with_engine_mode(AppState& state, const RgbaFrame& frame, std::string_view tag,
                                           const std::optional<OcrOptions>& given) {
    const OcrOptions options = given ? *given : read_ocr_options_from_settings(state);
    switch (options.engineMode) {
        case OcrEngineMode::Native: return run_system(frame, tag, options);
        case OcrEngineMode::PpocrV5: return run_ppocr(state.config_dir, frame, tag);
        case OcrEngineMode::Auto: break;
    }
    if (!ppocr_pack_installed(state.config_dir)) return run_system(frame, tag, options);
    auto model = run_ppocr(state.config_dir, frame, tag);
    if (!model) return run_system(frame, tag, options);
    if (!model->blocks.empty()) return model;
    auto system = run_system(frame, tag, options);
    if (system && !system->blocks.empty()) return system;
    return model;
}

}  // namespace corvane::app
