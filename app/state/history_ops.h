// The shared operations on the capture history list: insert with the cap of 1000 items that spares
// starred items, remove with the item's files, store recognised text, and lock with the common
// error text. Each holds the history lock only for the list change; files are deleted and frames
// released after it is let go. Any thread.
#pragma once

#include <string_view>

#include "corvane/guarded.h"
#include "state/app_state.h"

namespace corvane::app {

// Puts the item first; trims the oldest unstarred items beyond 1000 (never the item just
// inserted) and deletes their files. Uses a poisoned list anyway.
void insert_history_item(AppState& state, CaptureHistoryItem item);

// Removes the first item with this id and deletes its files. An unknown id removes nothing and
// succeeds; a poisoned list is left alone and fails with "history lock poisoned".
Status remove_history_item(AppState& state, std::string_view id);

// For an item already out of the list: deletes its media file (where it is now), its cover and
// thumbnails, and releases its frame. Only files the program named, in its own folders.
void delete_history_item_files(AppState& state, const CaptureHistoryItem& item);

// Deletes "<id>.jpg" in the thumbnails folder and in the legacy config_dir/thumbs, for ids of 1
// to 128 safe characters.
void remove_id_thumbnail(AppState& state, std::string_view id);

// Trims the text and stores its first 4000 characters as ocrFullText and its first 200 as
// ocrPreview, read under the current rule of the index. True when the item was found.
bool set_history_ocr_text(AppState& state, std::string_view history_id, std::string_view text);

// The held list, or "history lock poisoned".
Result<HistoryList::Guard> lock_history_store(AppState& state);

}  // namespace corvane::app
