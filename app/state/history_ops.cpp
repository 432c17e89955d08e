#include "state/history_ops.h"

#include <algorithm>
#include <unistd.h>
#include <vector>

#include "corvane/ocr_text.h"
#include "corvane/text_utils.h"
#include "state/frame_ops.h"
#include "state/storage_paths.h"

namespace corvane::app {
namespace fs = std::filesystem;
namespace {

void schedule_history_write(AppState& state) {
    if (state.history_writer) state.history_writer->schedule();
}

}  // namespace

void insert_history_item(AppState& state, CaptureHistoryItem item) {
    std::vector<CaptureHistoryItem> trimmed;
    {
        auto list = state.history->lock_ignoring_poison();
        list->insert(list->begin(), std::move(item));
        while (list->size() > kHistoryCap) {
            // Index 0 is the item just inserted: it stays even when every older item is starred.
            auto oldest = std::find_if(list->rbegin(), std::prev(list->rend()), [](const auto& i) { return !i.starred; });
            if (oldest == std::prev(list->rend())) break;
            trimmed.push_back(std::move(*oldest));
            list->erase(std::next(oldest).base());
        }
        schedule_history_write(state);
    }
    for (const auto& removed : trimmed) delete_history_item_files(state, removed);
}

Status remove_history_item(AppState& state, std::string_view id) {
    std::optional<CaptureHistoryItem> removed;
    {
        auto list = CORVANE_TRY(lock_history_store(state));
        auto& items = *list;
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == id; });
        if (it == items.end()) return ok();
        removed = std::move(*it);
        items.erase(it);
        schedule_history_write(state);
    }
    delete_history_item_files(state, *removed);
    return ok();
}

void delete_history_item_files(AppState& state, const CaptureHistoryItem& item) {
    if (!item.filePath.empty()) {
        const auto resolved = resolve_stored_media_path(state, item.filePath, item.kind);
        delete_managed_media_file(state, resolved ? *resolved : fs::path(item.filePath));
    }
    if (item.thumbnailPath) delete_managed_media_file(state, fs::path(*item.thumbnailPath));
    remove_id_thumbnail(state, item.id);
    if (item.frameId != item.id) remove_id_thumbnail(state, item.frameId);
    release_frame_if_unreferenced(state, item.frameId);
}

void remove_id_thumbnail(AppState& state, std::string_view id) {
    if (id.empty() || id.size() > 128 || contains_unsafe_id_char(id)) return;
    const std::string name = std::string(id) + ".jpg";
    // unlink never follows a link in the last component; the folders are our own.
    ::unlink((thumbs_dir(state) / name).c_str());
    ::unlink((state.config_dir / "thumbs" / name).c_str());
}

bool set_history_ocr_text(AppState& state, std::string_view history_id, std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    const std::string full(utf8_prefix(trimmed, kOcrFullTextMaxChars));
    const std::string preview(utf8_prefix(trimmed, kOcrPreviewMaxChars));
    auto list = state.history->lock_ignoring_poison();
    auto it = std::find_if(list->begin(), list->end(), [&](const auto& i) { return i.id == history_id; });
    if (it == list->end()) return false;
    it->ocrFullText = full;
    it->ocrPreview = preview;
    it->ocrIndexed = true;
    it->ocrIndexVersion = kOcrIndexVersion;
    schedule_history_write(state);
    return true;
}

Result<HistoryList::Guard> lock_history_store(AppState& state) { return state.history->lock("history"); }

}  // namespace corvane::app
