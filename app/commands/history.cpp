/*
 * Reads and changes the history list held in AppState, always behind the lock that
 * lock_history_store takes. Renames, stars and bulk removals schedule the write while that lock is
 * held, and the change event goes out only after it is let go. Deleting the files of a batch and
 * ranking a search run on the blocking pool outside the lock, on items moved or copied out of the
 * list. Items sent back as JSON are clones without their full text, while a search works on a
 * complete copy because it matches against that text.
 */
#include "commands/history.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <unordered_set>

#include "corvane/history_search.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "lib/file_manager.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"

namespace corvane::app {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kTitleMaxChars = 120;
// Ids past the first 200 are dropped without an error. The cut comes before duplicates are merged,
// so a repeated id uses up places.
constexpr std::size_t kBatchMaxIds = 200;

constexpr std::string_view kItemNotFound = "未找到目标历史记录";
constexpr std::string_view kTitleEmpty = "名称不能为空";
constexpr std::string_view kFileGone = "文件已被移动或删除，无法在文件夹中显示";
constexpr std::string_view kRevealFailed = "打开所在文件夹失败: ";

void announce_history_change() { emit_event("history-updated", true); }

// Without a writer this does nothing, and the change stays in the in-memory list only.
void schedule_history_write(AppState& state) {
    if (state.history_writer) state.history_writer->schedule();
}

// Saturates instead of wrapping: a count of 4294967296 gives 4294967295, where a plain cast would
// give 0.
std::uint32_t clamp_count(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Gives end() when the id is unknown. The iterator points into the shared list, so it may be used
// only while the caller holds the history lock and has not added or removed items.
std::vector<CaptureHistoryItem>::iterator find_item(std::vector<CaptureHistoryItem>& items, std::string_view id) {
    return std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == id; });
}

CommandResult list_history(AppState& state, const CommandArgs&) {
    return platform::await_blocking(
        [&state]() -> CommandResult {
            auto list = CORVANE_TRY(lock_history_store(state));
            std::vector<CaptureHistoryItem> copies;
            copies.reserve(list->size());
            for (const auto& item : *list) copies.push_back(clone_history_item_without_full_text(item));
            return json_write(copies);
        },
        "读取历史记录线程异常: ");
}

// Changes one item under the lock, schedules the write, and hands back its listing copy.
template <class Change>
CommandResult change_item(AppState& state, std::string_view id, Change change) {
    // Declared outside the block so that it outlives the lock; the event and the JSON writing need
    // only this copy.
    CaptureHistoryItem copy;
    {
        // One lock spans the search, the change and the copy, so the iterator stays valid and the
        // copy shows exactly this change. An unknown id returns before anything is changed or
        // scheduled.
        auto list = CORVANE_TRY(lock_history_store(state));
        auto it = find_item(*list, id);
        if (it == list->end()) return fail(std::string(kItemNotFound));
        change(*it);
        copy = clone_history_item_without_full_text(*it);
        schedule_history_write(state);
    }
    announce_history_change();
    return json_write(copy);
}

CommandResult rename_history_item(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("historyId"));
    auto title = CORVANE_TRY(args.required<std::string>("title"));
    std::string normalized = normalize_history_title(title);
    // A title made only of white space or control characters normalizes to nothing and is refused
    // before the lock is taken.
    if (normalized.empty()) return fail(std::string(kTitleEmpty));
    // Moving out of normalized is fine because change_item calls the callback at most once.
    return change_item(state, id, [&](CaptureHistoryItem& item) { item.title = std::move(normalized); });
}

CommandResult toggle_history_item_starred(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("historyId"));
    auto starred = CORVANE_TRY(args.optional<bool>("starred"));
    // With "starred" given the value is set, so repeating the request changes nothing more;
    // without it the current value is flipped. The flip reads the item under the lock, so two
    // toggles cannot both start from the same old value.
    return change_item(state, id, [&](CaptureHistoryItem& item) { item.starred = starred.value_or(!item.starred); });
}

CommandResult delete_history_item(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("historyId"));
    // A failed removal returns from here, so the event below is emitted only after a successful
    // one.
    CORVANE_TRY(platform::await_blocking([&state, id]() -> Status { return remove_history_item(state, id); },
                                         "删除历史记录线程异常: "));
    announce_history_change();
    return nullptr;
}

// Takes the matching items out of the list (in list order) and schedules the write when any went;
// their files are deleted by the caller, after the lock is let go.
template <class Remove>
Result<std::vector<CaptureHistoryItem>> take_items(AppState& state, Remove remove, bool persist_always) {
    std::vector<CaptureHistoryItem> removed;
    auto list = CORVANE_TRY(lock_history_store(state));
    auto& items = *list;
    // The predicate is negated so that the survivors gather at the front, both groups keeping
    // their order. Clearing A*, B, C*, D (* for starred) gives A*, C* and then B, D; the tail is
    // moved into removed and its emptied slots are erased.
    const auto kept_end = std::stable_partition(items.begin(), items.end(), [&](const auto& i) { return !remove(i); });
    std::move(kept_end, items.end(), std::back_inserter(removed));
    items.erase(kept_end, items.end());
    // persist_always lets clearing schedule a write even when no item went; a batch delete that
    // matches nothing leaves the stored history alone.
    if (persist_always || !removed.empty()) schedule_history_write(state);
    return removed;
}

CommandResult delete_history_items_batch(AppState& state, const CommandArgs& args) {
    auto ids = CORVANE_TRY(args.required<std::vector<std::string>>("historyIds"));
    if (ids.empty()) return 0;
    if (ids.size() > kBatchMaxIds) ids.resize(kBatchMaxIds);
    // The set keeps the removal to one pass over the list and merges duplicates. The result counts
    // items really removed: "a", "a", "x" with only "a" stored gives 1.
    std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    auto removed = CORVANE_TRY(platform::await_blocking(
        [&state, wanted = std::move(wanted)]() -> Result<std::uint32_t> {
            auto items = CORVANE_TRY(take_items(state, [&](const auto& i) { return wanted.contains(i.id); }, false));
            for (const auto& item : items) delete_history_item_files(state, item);
            return clamp_count(items.size());
        },
        "批量删除历史记录线程异常: "));
    // Nothing matched means nothing changed, so no event is sent.
    if (removed > 0) announce_history_change();
    return removed;
}

// Starred items stay. The returned number counts removed records only, not the orphan files pruned
// afterwards, and the event is sent even when that number is 0.
CommandResult clear_all_history(AppState& state, const CommandArgs&) {
    auto removed = CORVANE_TRY(platform::await_blocking(
        [&state]() -> Result<std::uint32_t> {
            auto items = CORVANE_TRY(take_items(state, [](const auto& i) { return !i.starred; }, true));
            for (const auto& item : items) delete_history_item_files(state, item);
            // Files no record names any more go too, except those a writer may still be about to
            // record (a capture's PNG before its item, a clipboard image, a recording).
            prune_orphan_media_files(state, kClearHistoryPruneMinAgeSeconds);
            return clamp_count(items.size());
        },
        "清空历史记录线程异常: "));
    announce_history_change();
    return removed;
}

CommandResult reveal_history_item_in_folder(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("historyId"));
    fs::path file;
    {
        auto list = CORVANE_TRY(lock_history_store(state));
        auto it = find_item(*list, id);
        if (it == list->end()) return fail(std::string(kItemNotFound));
        // Resolved inside the block because the iterator is valid only under the lock; just the
        // resulting path leaves it.
        auto resolved = resolve_stored_media_path(state, it->filePath, it->kind);
        // When the stored path does not resolve, the recorded one is tried as it stands and the
        // existence check below decides.
        file = resolved ? *resolved : fs::path(it->filePath);
    }
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as gone too.
    if (file.empty() || !fs::exists(file, ec)) return fail(std::string(kFileGone));
    if (auto shown = show_item_in_file_manager(file); !shown) return fail(std::string(kRevealFailed) + shown.error());
    return nullptr;
}

CommandResult search_history(AppState& state, const CommandArgs& args) {
    auto query = CORVANE_TRY(args.required<std::string>("query"));
    auto kind = CORVANE_TRY(args.optional<CaptureHistoryKind>("kind"));
    return platform::await_blocking(
        [&state, query = std::move(query), kind]() -> CommandResult {
            std::vector<CaptureHistoryItem> items;
            {
                auto list = CORVANE_TRY(lock_history_store(state));
                // A full copy rather than the listing clone, since ranking reads ocrFullText. It
                // also frees the lock before the matching starts.
                items = *list;
            }
            return json_write(rank_history_search(items, query, kind));
        },
        "搜索历史记录线程异常: ");
}

}  // namespace

// The pointer parameter only selects the overload and is never read. The tables are static because
// a reference to them is returned.
const RecordFields<HistorySearchResult>& json_fields(HistorySearchResult*) {
    using R = HistorySearchResult;
    static constexpr JsonField<R> fields[] = {
        field<&R::item>("item", FieldRule::Required),
        field<&R::score>("score", FieldRule::Required),
        field<&R::snippet>("snippet", FieldRule::Required),
    };
    static constexpr RecordFields<R> record{"HistorySearchResult", fields};
    return record;
}

std::vector<HistorySearchResult> rank_history_search(const std::vector<CaptureHistoryItem>& items,
                                                     std::string_view query,
                                                     std::optional<CaptureHistoryKind> kind) {
    // The query is split once, and the same words are then matched against each item.
    const std::vector<std::string> tokens = query_tokens(trim_white_space(query));
    std::vector<HistorySearchResult> results;
    for (const auto& item : items) {
        if (kind && item.kind != *kind) continue;
        const HistorySearchFields fields{item.title, history_file_name(item.filePath), item.ocrFullText,
                                         item.ocrPreview};
        auto match = match_history_fields(fields, tokens);
        if (!match) continue;
        results.push_back({clone_history_item_without_full_text(item), match->score, std::move(match->snippet)});
    }
    // Scores 5 (older), 9 and 5 (newer) come out as 9, 5 (newer), 5 (older). Items equal in score
    // and createdAt keep the order of the list.
    std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.item.createdAt > b.item.createdAt;
    });
    return results;
}

// For example, "  a", a tab, then "b", the character 0x01 and "c" first become "a b", 0x01, "c",
// and then "a bc". The tab counts as white space and separates words, whereas 0x01 vanishes
// without a gap.
std::string normalize_history_title(std::string_view title) {
    // Join the words first, then drop control characters: a control character inside a word
    // leaves no space behind.
    std::string joined;
    bool in_word = false;
    for (std::size_t pos = 0; pos < title.size();) {
        const char32_t c = next_utf8_char(title, pos);
        if (is_unicode_white_space(c)) {
            in_word = false;
            continue;
        }
        // The space is written only when a next word begins, so leading and trailing white space
        // never reaches joined.
        if (!in_word && !joined.empty()) joined.push_back(' ');
        in_word = true;
        append_utf8(joined, c);
    }
    std::string kept;
    for (std::size_t pos = 0; pos < joined.size();) {
        const char32_t c = next_utf8_char(joined, pos);
        // Drops the control characters below 0x20 and those from 0x7F to 0x9F; everything else is
        // copied unchanged.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        append_utf8(kept, c);
    }
    // The cut comes before the trim, because cutting to 120 characters can leave a space at the
    // end.
    return std::string(trim_white_space(utf8_prefix(kept, kTitleMaxChars)));
}

std::vector<CommandSpec> history_commands() {
    return {
        {"list_history", CommandKind::Async, list_history},
        {"rename_history_item", CommandKind::Async, rename_history_item},
        {"toggle_history_item_starred", CommandKind::Async, toggle_history_item_starred},
        {"delete_history_item", CommandKind::Async, delete_history_item},
        {"delete_history_items_batch", CommandKind::Async, delete_history_items_batch},
        {"clear_all_history", CommandKind::Async, clear_all_history},
        {"reveal_history_item_in_folder", CommandKind::Async, reveal_history_item_in_folder},
        {"search_history", CommandKind::Async, search_history},
    };
}

}  // namespace corvane::app
