// Images for the dock's cards and the compare's slots: storing a decoded image as a retained
// frame, the frame that shows a pin as it looks on screen, and turning a source (pin, dock card,
// history item, clipboard entry, system clipboard, frame, file) into a compare slot.
//
// Blocking (they decode files, read the clipboard and render pins): call them from a worker
// thread, holding no lock of the state. Each takes the locks it needs one at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/pin_meta.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"
#include "state/capture_history_item.h"
#include "state/split_records.h"

namespace corvane::app {

struct AppState;

struct SplitFrame {
    std::string frameId;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
};

inline constexpr std::string_view kPinSourceReleased = "贴图源图像已释放";

// Inserts the image under "<prefix>_…" and retains it; sizes raised to at least 1.
Result<SplitFrame> store_split_frame(AppState& state, RgbaFrame image, std::string_view prefix);

// The pin's own frame (retained) when it shows its pixels unchanged, else a new retained frame of
// the pin as turned, flipped and greyed. Fails with "贴图源图像已释放" when the pin's frame is gone.
Result<SplitFrame> pin_split_frame(AppState& state, const PinMeta& pin, std::string_view prefix);

// A slot whose frame is retained; the caller releases it when the slot is not kept.
Result<SplitCompareSlot> resolve_compare_image_source(AppState& state, std::string_view kind,
                                                      const std::optional<std::string>& id);

// The kind trimmed of white space with its ASCII letters lower-cased.
std::string normalized_source_kind(std::string_view kind);

// "{w}×{h}" with the multiplication sign.
std::string size_text(std::uint32_t width, std::uint32_t height);

// The image of a history item that is not a recording, decoded from its file.
struct HistorySource {
    std::string title;
    CaptureHistoryKind kind = CaptureHistoryKind::Screenshot;
    std::string path;
};
Result<HistorySource> find_history_source(AppState& state, const std::string& id);

}  // namespace corvane::app
