// The clipboard history's shared operations on AppState: recording a text or an image, the
// expiry purge, the watcher's last-seen key, loading an entry's image, deleting entries' files,
// and the watcher thread "corvane-clipboard-watcher".
//
// Locks: each function takes the locks it needs one at a time; none may be called while the
// caller holds the clipboard_entries lock. Files are written and deleted with no lock held.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "corvane/json.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/displays.h"
#include "corvane/rgba_frame.h"
#include "state/clipboard_entry.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kClipboardUpdated = "clipboard-updated";

// Where the clipboard features write: the system clipboard, or a stand-in in tests.
struct ClipboardSink {
    std::function<platform::PlatformResult<void>(std::string_view)> text;
    std::function<platform::PlatformResult<void>(const RgbaFrame&)> image;
    // A picture larger than its decoding: the PNG's own bytes, with that decoding.
    std::function<platform::PlatformResult<void>(std::vector<std::uint8_t>, const RgbaFrame&)> whole_png;
};
const ClipboardSink& system_clipboard_sink();

// The key the watcher compares: the text's hash over its first 64000 characters, or for an image
// its stored hash. `stored_hash` is used when there is no text.
std::string clipboard_copy_key(std::string_view stored_hash, const std::optional<std::string>& text);

// The key set by remember_clipboard_copy_key and the one it replaced.
struct ClipboardKeyClaim {
    std::optional<std::string> previous;
    std::string ours;
    bool taken = false;  // false when the key's lock was poisoned
};
// Sets the watcher's last-seen key before the program writes the clipboard.
ClipboardKeyClaim remember_clipboard_copy_key(AppState& state, std::string_view stored_hash,
                                              const std::optional<std::string>& text);
// After a failed write: puts the previous key back when the key is still the one we set, so the
// next real copy of that content is not taken for ours.
void restore_clipboard_copy_key(AppState& state, const ClipboardKeyClaim& claim);

// Writes the program's own text to the clipboard from the blocking pool, keyed first and the key
// given back when the write fails. Call it from an asynchronous task. Fails with the write's
// cause, or `task_failure` and the cause when the task ended abnormally.
Status write_keyed_clipboard_text(AppState& state, const std::string& text, std::string_view task_failure);

// Records a text as the watcher does; none when it is blank. Emits nothing.
std::optional<ClipboardEntry> record_clipboard_text(AppState& state, std::string_view text, std::string_view note,
                                                    bool pinned, std::string_view source_app,
                                                    std::string_view source_title);
// Records an image (stored as a PNG in the clipboard images folder, or the stored file of an
// entry with the same pixels reused). `whole_png`, the bytes `image` was decoded from, is stored
// as it is when the decoding had to shrink a PNG, so the entry keeps the whole picture. None when
// it could not be stored. Emits nothing.
std::optional<ClipboardEntry> record_clipboard_image(AppState& state, const RgbaFrame& image,
                                                     std::string_view source_app, std::string_view source_title,
                                                     std::span<const std::uint8_t> whole_png = {});

// Removes the sensitive entries whose time has run out, their queue ids and files. Emits nothing.
bool purge_expired_clipboard_entries(AppState& state);

// Notes that the pin shows the sensitive entry in full, so that it closes with the entry.
void track_sensitive_entry_pin(AppState& state, std::string pin_id, std::string entry_id);
// Closes the pins of sensitive entries that are no longer in the list (expired, deleted, cleared
// or dropped) and forgets pins closed meanwhile. Needs the shell for the windows (nothing without
// it); any thread, no lock held.
void close_pins_of_gone_clipboard_entries(AppState& state);

// The image of the entry whose id or frameId is `key`, decoded from its stored file.
std::optional<RgbaFrame> load_clipboard_entry_image(AppState& state, std::string_view key);
// The same, with the stored PNG's bytes when the decoding is smaller than the picture they hold.
struct ClipboardEntryPicture {
    RgbaFrame decoded;
    std::optional<std::vector<std::uint8_t>> whole_png;
};
std::optional<ClipboardEntryPicture> load_clipboard_entry_picture(AppState& state, std::string_view key);

// What the history holds, for the test hook and its benchmarks: {"entries", "imageEntries",
// "recordBytes" (the records' texts in memory), "storedImageBytes" (the image entries' files on
// disk), "framesHeld" and "pixelBytesHeld" (decoded frames in the frame store under an entry's id
// or frameId: none, the history keeps its pictures encoded and decodes them when asked)}. Any
// thread; call it holding no lock of the state.
Result<Json> clipboard_history_figures(AppState& state);

// Deletes the stored images of removed entries, only files the program made in its own folders.
void delete_clipboard_entry_files(AppState& state, const std::vector<std::string>& paths);

// Appends the id to the paste queue unless it is there or the queue is full (poisoned: skipped).
void append_to_clipboard_queue(AppState& state, const std::string& id);

// Schedules clipboard.json (nothing when the store has no writer).
void schedule_clipboard_store(AppState& state);
// Writes clipboard.json now when a change is pending; the outcome of the last write.
platform::FileWritten write_clipboard_store_now(AppState& state);

// The watcher's per-change decision, for the thread and its tests: whether a change from these
// sources is skipped by the ignore list (entries trimmed and ASCII lower-cased; empty ones skip).
bool clipboard_source_ignored(const std::vector<std::string>& ignored, std::string_view app, std::string_view title);

// Starts "corvane-clipboard-watcher" once; it runs until the process ends.
void start_clipboard_watcher(AppState& state);

}  // namespace corvane::app
