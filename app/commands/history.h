// Commands of the capture history: listing, renaming, starring, deleting, clearing, revealing
// and searching the items. Every change emits "history-updated" with the payload true.
#pragma once

#include <string>
#include <vector>

#include "lib/command.h"
#include "state/capture_history_item.h"

namespace corvane::app {

std::vector<CommandSpec> history_commands();

// One hit of search_history: the item without its full text, its score and a snippet.
struct HistorySearchResult {
    CaptureHistoryItem item;
    std::uint32_t score = 0;
    std::string snippet;
};
const RecordFields<HistorySearchResult>& json_fields(HistorySearchResult*);

// Ranks the items that hold every word of the query (kind none: every kind), highest score first,
// then newest createdAt; stable otherwise. Any thread; takes no lock.
std::vector<HistorySearchResult> rank_history_search(const std::vector<CaptureHistoryItem>& items,
                                                     std::string_view query,
                                                     std::optional<CaptureHistoryKind> kind);

// A title as renaming stores it: white-space runs joined by one space, control characters
// dropped, at most 120 characters, trimmed.
std::string normalize_history_title(std::string_view title);

}  // namespace corvane::app
