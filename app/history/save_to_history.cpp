#include "history/save_to_history.h"

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/ocr_text.h"
#include "corvane/text_utils.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"

namespace corvane::app {

std::optional<CaptureHistoryItem> save_image_as_history_item(AppState& state, const RgbaFrame& frame,
                                                             std::string_view title, CaptureHistoryKind kind,
                                                             std::string_view text) {
    if (frame.empty()) return std::nullopt;
    const std::string id = "hist_" + platform::new_uuid_hex();
    const auto path = captures_dir(state) / (id + ".png");
    // The file exists before its item: a clearing of the history meanwhile must not take it.
    const MediaWriteInFlight in_flight(state, path);
    auto png = platform::encode_png_fast(frame);
    if (!png) return std::nullopt;
    const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    if (!platform::write_file_atomically(path, bytes)) return std::nullopt;

    const std::string_view trimmed = trim_white_space(text);
    CaptureHistoryItem item;
    item.id = id;
    item.frameId = id;
    item.filePath = path.string();
    item.title = std::string(title);
    item.kind = kind;
    item.width = frame.width;
    item.height = frame.height;
    item.createdAt = std::uint64_t(platform::now_ms());
    item.fileSizeBytes = png->size();
    item.ocrFullText = std::string(utf8_prefix(trimmed, kOcrFullTextMaxChars));
    item.ocrPreview = std::string(utf8_prefix(trimmed, kOcrPreviewMaxChars));
    item.ocrIndexed = !trimmed.empty();
    if (item.ocrIndexed) item.ocrIndexVersion = kOcrIndexVersion;
    insert_history_item(state, item);
    return item;
}

std::optional<CaptureHistoryItem> save_capture_to_history_if_enabled(AppState& state, const RgbaFrame& frame,
                                                                     std::string_view title, CaptureHistoryKind kind,
                                                                     std::string_view text) {
    bool enabled = true;
    if (auto settings = state.settings.lock()) enabled = (*settings)->autoSaveToHistory;
    if (!enabled) return std::nullopt;
    return save_image_as_history_item(state, frame, title, kind, text);
}

}  // namespace corvane::app
