// The staging shelf: material gathered from the histories and the studio to act on together.
// It lives in memory only (the `staging_shelf` slot of AppState), newest first, at most 40 items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/json.h"

namespace corvane::app {

inline constexpr std::size_t kStagingShelfMax = 40;

struct StagingShelfItem {
    std::string id;
    std::string kind;
    std::string title;
    std::string subtitle;
    std::string previewText;
    std::string frameId;
    std::string filePath;
    std::string textContent;
    std::optional<std::string> historyId;
    std::optional<std::string> clipboardId;
    std::uint64_t byteSize = 0;
    std::uint64_t createdAt = 0;

    bool operator==(const StagingShelfItem&) const = default;
};

// Every key may be missing; historyId and clipboardId are left out when absent.
const RecordFields<StagingShelfItem>& json_fields(StagingShelfItem*);

// Fills what the caller left open: a "shelf_" id for a blank one, the time for 0, and the
// preview and the subtitle from each other.
void complete_staging_shelf_item(StagingShelfItem& item, std::string_view fresh_id, std::uint64_t now_ms);

// Whether `item` duplicates `existing` (same history or clipboard source, frame, file, or text).
bool is_staging_shelf_duplicate(const StagingShelfItem& item, const StagingShelfItem& existing);

// Puts the item at the front unless it duplicates one; drops what lies beyond the 40th. False for
// a duplicate (the shelf is unchanged).
bool add_staging_shelf_item(std::vector<StagingShelfItem>& shelf, StagingShelfItem item);

}  // namespace corvane::app
