// Plain captures enter the history as a PNG in the captures folder plus one history item whose
// id, frameId and file name share "hist_<32 hex>". The page shows its thumbnail through the
// frameId.
//
// Both functions block while encoding and writing: call them from a worker thread. Neither emits
// an event; callers announce "history-updated" themselves.
#pragma once

#include <optional>
#include <string_view>

#include "corvane/rgba_frame.h"
#include "state/capture_history_item.h"

namespace corvane::app {

struct AppState;

// Stores the image and inserts the item first in the list; none when the image is empty or
// encoding or writing failed.
std::optional<CaptureHistoryItem> save_image_as_history_item(AppState& state, const RgbaFrame& frame,
                                                             std::string_view title, CaptureHistoryKind kind,
                                                             std::string_view text);

// The same, only while autoSaveToHistory is on (a poisoned settings lock counts as on).
std::optional<CaptureHistoryItem> save_capture_to_history_if_enabled(AppState& state, const RgbaFrame& frame,
                                                                     std::string_view title, CaptureHistoryKind kind,
                                                                     std::string_view text);

}  // namespace corvane::app
