// The PP-OCR model engine: the program's own ONNX Runtime library, the engine pack in
// "ocr_models/ppocrv5" (models and dictionary only), the process-wide engine slot, the idle reaper
// and the recognition run (detection, optional 180-degree classification, CTC recognition).
//
// Everything here is blocking; call it from a blocking-pool or worker thread, never the UI thread.
// The slot's lock serialises every load, recognition, install and uninstall in the process.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/guarded.h"
#include "corvane/ocr_text.h"
#include "corvane/platform/platform_error.h"
#include "corvane/rect_area.h"
#include "corvane/rgba_frame.h"

namespace corvane::platform {

template <class T>
using PpocrOutcome = std::expected<T, PlatformError>;

// The runtime ships with the program, at <folder of the executable>/../lib/corvane/.
inline constexpr std::string_view kOnnxRuntimeFileName = "libonnxruntime.so.1.20.1";
inline constexpr std::string_view kPpocrEngineName = "PaddleOCR PP-OCRv5 高精度离线引擎";
inline constexpr std::string_view kPpocrDefaultVersion = "ppocrv5-mobile-ort1.20.1";
inline constexpr std::string_view kPpocrNotInstalled =
    "尚未安装高精度离线 OCR 引擎包（PP-OCRv5），请在设置中心或 OCR 窗口点击一键安装";
inline constexpr std::string_view kPpocrEmptyFrame = "待识别图像为空";
inline constexpr std::string_view kPpocrSlotPoisoned = "PP-OCRv5 会话锁异常";
inline constexpr std::string_view kPpocrSlotEmpty = "PP-OCRv5 会话初始化异常";

// The pipeline's constants.
inline constexpr std::uint32_t kPpocrPadding = 16;
inline constexpr std::uint32_t kPpocrDetMinSide = 736;
inline constexpr std::uint32_t kPpocrDetMaxSide = 1920;
inline constexpr float kPpocrMaskThreshold = 0.3f;
inline constexpr std::size_t kPpocrMinRegionCells = 10;
inline constexpr float kPpocrMinRegionScore = 0.5f;
inline constexpr std::size_t kPpocrMaxBoxes = 1000;
inline constexpr std::uint32_t kPpocrClsHeight = 80;
inline constexpr std::uint32_t kPpocrClsWidth = 160;
inline constexpr float kPpocrClsMinAspect = 1.4f;
inline constexpr float kPpocrClsTurnScore = 0.9f;
inline constexpr std::uint32_t kPpocrRecHeight = 48;
inline constexpr std::uint32_t kPpocrRecMinBatchWidth = 320;
inline constexpr std::uint32_t kPpocrRecMaxWidth = 2048;
inline constexpr std::size_t kPpocrRecBatch = 6;
inline constexpr float kPpocrMinLineConfidence = 0.42f;
inline constexpr std::uint32_t kPpocrTileSize = 1800;
inline constexpr std::uint64_t kPpocrIdleUnloadMs = 600'000;

// --- Runtime ---------------------------------------------------------------------------------

// The program's own copy: /proc/self/exe's folder, then ../lib/corvane/<kOnnxRuntimeFileName>.
std::filesystem::path default_onnx_runtime_path();
// In-process tests point the loader elsewhere (before the first load, or after a reset).
void set_onnx_runtime_path_for_tests(std::filesystem::path path);
// The loaded runtime's version text ("1.20.1"), or the kept load error.
PpocrOutcome<std::string> onnx_runtime_version();
// Forget a failed load so that the next one tries again (a loaded runtime stays loaded).
void reset_onnx_runtime_failure();

// --- Pack and slot ---------------------------------------------------------------------------

struct PpocrInstallState {
    bool installed = false;
    std::string version;  // empty when not installed
    std::filesystem::path model_dir;
    std::uint64_t disk_bytes = 0;
};

std::filesystem::path ppocr_engine_dir(const std::filesystem::path& config_dir);
// det.onnx, rec.onnx and dict.txt regular files of more than 1024 bytes. Never fails.
PpocrInstallState inspect_ppocr_install(const std::filesystem::path& config_dir);

struct PpocrEngine;
// Lets code above the platform empty the slot without seeing the engine's insides.
struct PpocrEngineDeleter {
    void operator()(PpocrEngine* engine) const;
};
using PpocrEnginePtr = std::unique_ptr<PpocrEngine, PpocrEngineDeleter>;
using PpocrSlot = Guarded<PpocrEnginePtr>;
PpocrSlot& ppocr_engine_slot();
// Blocks until free; fails when an earlier holder failed.
Result<PpocrSlot::Guard> lock_ppocr_engine_slot();
// Makes the slot hold an engine loaded from `dir`. A failure leaves the slot as it was.
PpocrOutcome<void> load_ppocr_sessions(PpocrSlot::Guard& slot, const std::filesystem::path& dir);
// Empties the slot when its lock can be had (install and uninstall).
void drop_ppocr_engine();
// Ends the calling thread's own engine, if it has one (see keep_thread_ocr_on_one_thread).
void release_thread_ppocr_engine();
std::uint64_t ppocr_last_used_ms();
// One reaper step: unloads an engine idle for 10 minutes when the lock is free. Returns whether it
// unloaded. `now` is now_ms.
bool unload_idle_ppocr_engine_once(std::uint64_t now);
// Starts "corvane-ocr-reaper" once per process (a minute between steps); later calls do nothing.
void start_ppocr_reaper();
// The capture warm-up: loads the engine when a pack is installed; every failure is dropped.
void preload_ppocr_engine(const std::filesystem::path& config_dir);

PpocrOutcome<OcrResult> run_ppocr(const std::filesystem::path& config_dir, const RgbaFrame& frame,
                                  std::string_view source_frame_id);

// --- Pure steps of the pipeline (exposed for their tables of cases) --------------------------

struct PpocrBox {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool operator==(const PpocrBox&) const = default;
};

struct PpocrSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const PpocrSize&) const = default;
};

// Detection input size for a padded image.
PpocrSize ppocr_detection_size(std::uint32_t padded_width, std::uint32_t padded_height);
// Boxes (padded-image pixels) from a probability map of map_w x map_h, in scan order.
std::vector<PpocrBox> ppocr_boxes_from_map(const std::vector<float>& map, std::uint32_t map_w, std::uint32_t map_h,
                                           std::uint32_t padded_w, std::uint32_t padded_h);
// Reading order: lines top to bottom, left to right on a line (stable).
void sort_ppocr_boxes(std::vector<PpocrBox>& boxes);
// Entry 0 the blank, one per line (CR before LF dropped), then " ".
std::vector<std::string> parse_ppocr_dictionary(std::string_view text);

struct CtcLine {
    std::string text;
    float confidence = 0.0f;
};
// Greedy decoding of steps x classes scores.
CtcLine ctc_greedy_decode(const float* scores, std::size_t steps, std::size_t classes,
                          const std::vector<std::string>& dictionary);
// Whether a classification output turns the line by 180 degrees.
bool ppocr_should_turn(const std::vector<float>& scores);
std::uint32_t ppocr_recognition_width(std::uint32_t width, std::uint32_t height);
// Source-pixel bounds of a padded-image box, offset by the tile position (saturating).
RectArea ppocr_block_bounds(const PpocrBox& box, std::uint32_t width, std::uint32_t height, std::int32_t offset_x,
                            std::int32_t offset_y);

}  // namespace corvane::platform
