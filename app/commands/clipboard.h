// Commands of the clipboard history: listing, status, pause and the paste queue, entry editing,
// the paste-queue pop, copying entries back (as they are, transformed or merged), and the popup
// and teleprompter windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard_history.h"
#include "corvane/result.h"
#include "lib/command.h"
#include "state/clipboard_entry.h"

namespace corvane::app {

struct AppState;

struct ClipboardQueueStatus {
    bool enabled = true;
    bool paused = false;
    std::uint64_t totalItems = 0;
    std::uint64_t pinnedItems = 0;
    std::uint32_t maxItems = 200;
    bool queueMode = false;
    std::uint64_t queueLength = 0;
    std::uint32_t autoBurnSeconds = 300;
};
Json clipboard_status_json(const ClipboardQueueStatus& status);
ClipboardQueueStatus build_clipboard_status(AppState& state);

struct ClipboardFilter {
    std::optional<std::string> query;
    std::optional<ClipboardEntryKind> kind;
    bool pinnedOnly = false;
    std::optional<std::string> sourceApp;
};
// The matching entries, pinned first, then the latest updatedAt, then the latest createdAt.
Result<std::vector<ClipboardEntry>> list_clipboard_entries_filtered(AppState& state, const ClipboardFilter& filter);

// The bodies of the copying commands with the clipboard they write to. Any thread but the UI
// thread (they wait for the clipboard).
Result<std::optional<ClipboardEntry>> pop_next_queued_entry(AppState& state, const ClipboardSink& sink);
Result<ClipboardEntry> copy_clipboard_entry_to(AppState& state, const ClipboardSink& sink, const std::string& entry_id,
                                               bool plain_text);
Result<std::string> transform_and_copy_entry_to(AppState& state, const ClipboardSink& sink, const std::string& entry_id,
                                                const std::string& transform);
Result<std::string> merge_copy_entries_to(AppState& state, const ClipboardSink& sink, const std::vector<std::string>& ids,
                                          const std::optional<std::string>& separator);

std::vector<CommandSpec> clipboard_commands();

}  // namespace corvane::app
