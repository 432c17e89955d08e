// One record of the clipboard history, and clipboard.json: a bare JSON array of these records,
// newest first, written compact (the one-time copy of a legacy file is indented).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json.h"

namespace corvane::app {

enum class ClipboardEntryKind { Text, Link, Color, Code, Image };

constexpr auto json_enum_table(ClipboardEntryKind*) {
    return std::to_array<std::pair<ClipboardEntryKind, std::string_view>>({
        {ClipboardEntryKind::Text, "text"},
        {ClipboardEntryKind::Link, "link"},
        {ClipboardEntryKind::Color, "color"},
        {ClipboardEntryKind::Code, "code"},
        {ClipboardEntryKind::Image, "image"},
    });
}

struct ClipboardEntry {
    std::string id;
    ClipboardEntryKind kind = ClipboardEntryKind::Text;
    std::string contentHash;
    std::string textContent;
    std::string previewText;
    std::optional<std::string> imagePath;
    std::string frameId;
    std::uint32_t imageWidth = 0;
    std::uint32_t imageHeight = 0;
    std::uint64_t byteSize = 0;
    std::uint64_t charCount = 0;
    std::uint64_t lineCount = 0;
    std::optional<std::string> colorHex;
    std::string sourceApp;
    std::string sourceTitle;
    std::string ocrText;
    bool isSensitive = false;
    std::string sensitiveLabel;
    std::optional<std::uint64_t> expiresAt;
    bool pinned = false;
    std::string note;
    std::uint64_t createdAt = 0;
    std::uint64_t updatedAt = 0;
    std::uint32_t copyCount = 0;
    // The rule of the index ocrText was read under (kOcrIndexVersion); 0: before there was one.
    std::uint32_t ocrIndexVersion = 0;

    bool operator==(const ClipboardEntry&) const = default;
};

// Every key may be missing; null only for imagePath, colorHex and expiresAt (absent).
// imagePath, colorHex and expiresAt are written only when present.
const RecordFields<ClipboardEntry>& json_fields(ClipboardEntry*);

Result<std::vector<ClipboardEntry>> parse_clipboard_entries(std::string_view text);
std::string serialize_clipboard_entries(const std::vector<ClipboardEntry>& entries);
// What clipboard.json holds: every entry but the sensitive ones. A sensitive text, and a hash
// that gives a short ID or card number back by trial, stay in memory: the file is uploaded by
// the cloud synchronisation and read by anyone with the disk.
std::string serialize_clipboard_store(const std::vector<ClipboardEntry>& entries);
std::string serialize_clipboard_entries_pretty(const std::vector<ClipboardEntry>& entries);
std::string clipboard_entry_to_json(const ClipboardEntry& entry);

}  // namespace corvane::app
