// One saved capture of the history, and history.json: a bare JSON array of these records, newest
// first, written compact with the keys in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json.h"

namespace corvane::app {

enum class CaptureHistoryKind { Screenshot, LongScreenshot, Gif, Ocr, Recording };

constexpr auto json_enum_table(CaptureHistoryKind*) {
    return std::to_array<std::pair<CaptureHistoryKind, std::string_view>>({
        {CaptureHistoryKind::Screenshot, "screenshot"},
        {CaptureHistoryKind::LongScreenshot, "long_screenshot"},
        {CaptureHistoryKind::Gif, "gif"},
        {CaptureHistoryKind::Ocr, "ocr"},
        {CaptureHistoryKind::Recording, "recording"},
    });
}

inline constexpr std::size_t kHistoryCap = 1000;
inline constexpr std::size_t kOcrFullTextMaxChars = 4000;
inline constexpr std::size_t kOcrPreviewMaxChars = 200;

struct CaptureHistoryItem {
    std::string id;
    std::string frameId;
    std::string filePath;
    std::string title;
    CaptureHistoryKind kind = CaptureHistoryKind::Screenshot;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t createdAt = 0;
    std::uint64_t fileSizeBytes = 0;
    std::string ocrPreview;
    std::string ocrFullText;
    bool ocrIndexed = false;
    std::optional<std::string> thumbnailPath;
    bool starred = false;
    // The rule of the index the text was read under (kOcrIndexVersion); 0: before there was one.
    std::uint32_t ocrIndexVersion = 0;

    bool operator==(const CaptureHistoryItem&) const = default;
};

// Required: id, filePath, title, kind, width, height, createdAt, fileSizeBytes; the rest default.
// A null thumbnailPath reads as absent; unknown keys are skipped.
// thumbnailPath is written only when present, never as null.
const RecordFields<CaptureHistoryItem>& json_fields(CaptureHistoryItem*);

// The whole file, all or nothing.
Result<std::vector<CaptureHistoryItem>> parse_history_items(std::string_view text);
// The compact array (history.json and the listing results).
std::string history_items_to_json(const std::vector<CaptureHistoryItem>& items);
// The two-space form of the one-time copy of a legacy file.
std::string history_items_to_pretty_json(const std::vector<CaptureHistoryItem>& items);

// The copy the page receives in listings: ocrFullText emptied (the key stays).
CaptureHistoryItem clone_history_item_without_full_text(const CaptureHistoryItem& item);

}  // namespace corvane::app
