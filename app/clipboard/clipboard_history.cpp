#include "clipboard/clipboard_history.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "corvane/clipboard_store.h"
#include "corvane/content_hash.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/threads.h"
#include "corvane/platform/window_system.h"
#include "corvane/shell/application.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "ocr/ocr_index.h"
#include "pin/pin_windows.h"
#include "settings/settings_secrets.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"
#include "upload/cloud_sync.h"

namespace corvane::app {
namespace fs = std::filesystem;
namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(650);
constexpr int kPurgeEvery = 8;

ClipboardEntryKind entry_kind(ClipboardTextKind kind) {
    switch (kind) {
        case ClipboardTextKind::Link: return ClipboardEntryKind::Link;
        case ClipboardTextKind::Color: return ClipboardEntryKind::Color;
        case ClipboardTextKind::Code: return ClipboardEntryKind::Code;
        case ClipboardTextKind::Text: break;
    }
    return ClipboardEntryKind::Text;
}

struct RecordLimits {
    std::uint32_t max_items = kClipboardDefaultLimit;
    std::uint32_t burn_seconds = 300;
};

RecordLimits record_limits(AppState& state) {
    auto settings = state.settings.lock();
    if (!settings) return {};
    return {(*settings)->clipboardMaxItems, (*settings)->clipboardSensitiveAutoBurnSecs};
}

std::string cut_trimmed(std::string_view text, std::size_t chars) {
    return std::string(utf8_prefix(trim_white_space(text), chars));
}

// Inserts under the entries lock (used even when poisoned) and finishes the recording: files of
// dropped entries, the last-seen key, the queue. The recorded entry is found by the id it ends
// up with, never taken to be whatever stands at the front.
std::optional<ClipboardEntry> insert_and_finish(AppState& state, ClipboardEntry entry, std::uint32_t max_items) {
    const std::string key = entry.contentHash;
    std::optional<ClipboardEntry> recorded;
    std::vector<ClipboardEntry> dropped;
    {
        auto list = state.clipboard_entries->lock_ignoring_poison();
        dropped = insert_clipboard_entry(*list, std::move(entry), max_items);
        // The merged entry keeps an older id; both share the key, and the front is the new one.
        auto it = std::find_if(list->begin(), list->end(), [&](const ClipboardEntry& e) { return e.contentHash == key; });
        if (it != list->end()) recorded = *it;
        schedule_clipboard_store(state);
    }
    std::vector<std::string> paths;
    for (const auto& d : dropped)
        if (d.imagePath && !d.imagePath->empty()) paths.push_back(*d.imagePath);
    delete_clipboard_entry_files(state, paths);
    if (auto last = state.clipboard_last_seen_key.lock()) **last = key;
    if (recorded && state.clipboard_queue_mode.load()) append_to_clipboard_queue(state, recorded->id);
    if (!dropped.empty()) close_pins_of_gone_clipboard_entries(state);
    return recorded;
}

std::string path_text(const fs::path& p) {
    // Characters that are not valid Unicode become U+FFFD.
    std::string raw = p.string();
    if (is_valid_utf8(raw)) return raw;
    std::string out;
    for (std::size_t pos = 0; pos < raw.size();) append_utf8(out, next_utf8_char(raw, pos));
    return out;
}

struct WatcherSettings {
    bool enabled = true;
    bool capture_images = true;
    bool auto_ocr = true;
    std::vector<std::string> ignored;
};

WatcherSettings watcher_settings(AppState& state) {
    auto settings = state.settings.lock();
    if (!settings) return {};
    const AppSettings& s = **settings;
    return {s.clipboardHistoryEnabled, s.clipboardCaptureImages, s.clipboardAutoOcrImages, s.clipboardIgnoredApps};
}

// `seen` is the change count the watcher woke for; it ends as the count the recorded copy belongs to.
void watch_once(AppState& state, const WatcherSettings& settings, std::uint64_t& seen) {
    // Who copied: the sources noted when the change arrived (the owner and the window active
    // then), and the window active now when nothing was noted. Changes can come close together
    // (a program that quits gives up the selection just before another takes it): when the count
    // moved while the content was read, the content may be a later owner's, so the source is
    // taken again and the clipboard read again.
    platform::WindowSource active, owner;
    bool owner_is_ours = false, active_is_ours = false;
    std::optional<platform::ClipboardContent> content;
    for (int attempt = 0;; ++attempt) {
        active = owner = {};
        owner_is_ours = active_is_ours = false;
        if (auto noted = platform::last_clipboard_change_source()) {
            active = noted->active;
            owner = noted->owner;
            owner_is_ours = noted->owner_is_ours;
            active_is_ours = noted->active_is_ours;
        } else if (auto now = platform::foreground_window_source()) {
            active = *now;
        }
        if (clipboard_source_ignored(settings.ignored, active.app_name, active.title) ||
            clipboard_source_ignored(settings.ignored, owner.app_name, owner.title))
            return;
        if (platform::clipboard_has_opt_out_format()) return;
        if (auto read = platform::read_clipboard_content()) content = std::move(*read);
        else content.reset();
        const std::uint64_t now = platform::clipboard_change_count();
        if (now == seen || attempt == 3) break;
        seen = now;
    }
    if (!content) return;
    // The copy is the owner's: the active window names it only when the owner cannot be named,
    // and one of our own windows being active never makes another program's copy ours.
    const bool owner_named = !owner.app_name.empty() || !owner.title.empty();
    const platform::WindowSource none;
    const platform::WindowSource& source = owner_named || owner_is_ours ? owner : active_is_ours ? none : active;
    std::optional<std::string> last_key;
    if (auto last = state.clipboard_last_seen_key.lock()) last_key = **last;
    if (auto* text = std::get_if<std::string>(&*content)) {
        const std::string_view cut = utf8_prefix(*text, kClipboardTextMaxChars);
        if (trim_white_space(cut).empty() || last_key == text_content_hash(cut)) return;
        if (auto recorded = record_clipboard_text(state, cut, "", false, source.app_name, source.title)) {
            emit_event(kClipboardUpdated, true);
            auto_sync_clipboard_after_change(state, *recorded);
        }
        return;
    }
    auto* image = std::get_if<RgbaFrame>(&*content);
    if (!image || !settings.capture_images || image->empty()) return;
    if (last_key == rgba_content_hash(image->width, image->height, image->pixels)) return;
    const auto whole = platform::kept_clipboard_picture();
    auto recorded = record_clipboard_image(state, *image, source.app_name, source.title,
                                           whole ? std::span<const std::uint8_t>(*whole) : std::span<const std::uint8_t>());
    if (!recorded) return;
    emit_event(kClipboardUpdated, true);
    auto_sync_clipboard_after_change(state, *recorded);
    if (settings.auto_ocr && trim_white_space(recorded->ocrText).empty())
        try_enqueue_ocr_job(state, OcrIndexJob{OcrIndexJob::Target::Clipboard, recorded->id});
}

void run_clipboard_watcher(AppState& state) {
    std::uint64_t last_seen = platform::clipboard_change_count();
    // A change ends the wait at once, so the purge keeps its own clock: every 8 poll periods.
    auto next_purge = std::chrono::steady_clock::now() + kPollPeriod * kPurgeEvery;
    for (;;) {
        const std::uint64_t number = platform::wait_for_clipboard_change(kPollPeriod);
        const bool purge_turn = std::chrono::steady_clock::now() >= next_purge;
        if (purge_turn) next_purge = std::chrono::steady_clock::now() + kPollPeriod * kPurgeEvery;
        if (!purge_turn && number == last_seen) continue;
        if (!privacy_consent_accepted(state)) {
            last_seen = number;  // a change made before consent is never recorded later
            continue;
        }
        if (purge_turn && purge_expired_clipboard_entries(state)) emit_event(kClipboardUpdated, true);
        if (number == last_seen) continue;
        last_seen = number;
        if (state.clipboard_paused.load()) continue;
        const WatcherSettings settings = watcher_settings(state);
        if (!settings.enabled) continue;
        watch_once(state, settings, last_seen);
    }
}

}  // namespace

const ClipboardSink& system_clipboard_sink() {
    static const ClipboardSink sink{
        [](std::string_view text) { return platform::write_text_to_clipboard(text); },
        [](const RgbaFrame& frame) { return platform::write_image_to_clipboard(frame); },
        [](std::vector<std::uint8_t> png, const RgbaFrame& shown) {
            return platform::write_png_bytes_to_clipboard(std::move(png), shown);
        },
    };
    return sink;
}

std::string clipboard_copy_key(std::string_view stored_hash, const std::optional<std::string>& text) {
    return text ? text_content_hash(utf8_prefix(*text, kClipboardTextMaxChars)) : std::string(stored_hash);
}

ClipboardKeyClaim remember_clipboard_copy_key(AppState& state, std::string_view stored_hash,
                                              const std::optional<std::string>& text) {
    ClipboardKeyClaim claim;
    claim.ours = clipboard_copy_key(stored_hash, text);
    auto last = state.clipboard_last_seen_key.lock();
    if (!last) return claim;
    claim.previous = std::exchange(**last, claim.ours);
    claim.taken = true;
    return claim;
}

void restore_clipboard_copy_key(AppState& state, const ClipboardKeyClaim& claim) {
    if (!claim.taken) return;
    auto last = state.clipboard_last_seen_key.lock();
    if (last && **last == claim.ours) **last = claim.previous;
}

Status write_keyed_clipboard_text(AppState& state, const std::string& text, std::string_view task_failure) {
    const ClipboardKeyClaim claim = remember_clipboard_copy_key(state, {}, text);
    Status written = platform::await_blocking(
        [text]() -> Status {
            if (auto done = platform::write_text_to_clipboard(text); !done) return fail(done.error().text());
            return ok();
        },
        task_failure);
    if (!written) restore_clipboard_copy_key(state, claim);
    return written;
}

std::optional<ClipboardEntry> record_clipboard_text(AppState& state, std::string_view text, std::string_view note,
                                                    bool pinned, std::string_view source_app,
                                                    std::string_view source_title) {
    if (trim_white_space(text).empty()) return std::nullopt;
    ClipboardEntry entry;
    entry.textContent = std::string(utf8_prefix(text, kClipboardTextMaxChars));
    auto kind = classify_clipboard_text(entry.textContent);
    entry.kind = entry_kind(kind.kind);
    entry.colorHex = std::move(kind.colorHex);
    entry.contentHash = text_content_hash(entry.textContent);
    const auto now = std::uint64_t(platform::now_ms());
    auto label = detect_sensitive_text(entry.textContent);
    const RecordLimits limits = record_limits(state);
    entry.isSensitive = label.has_value();
    entry.sensitiveLabel = label ? std::string(*label) : std::string();
    if (limits.burn_seconds != 0 && !pinned && entry.isSensitive) entry.expiresAt = now + std::uint64_t(limits.burn_seconds) * 1000;
    entry.previewText = entry.isSensitive ? mask_sensitive_preview(entry.textContent)
                                          : truncate_preview(entry.textContent, kClipboardPreviewChars);
    entry.id = platform::new_id("cb");
    entry.byteSize = entry.textContent.size();
    entry.charCount = utf8_char_count(entry.textContent);
    entry.lineCount = clipboard_line_count(entry.textContent);
    entry.sourceApp = cut_trimmed(source_app, kClipboardSourceAppChars);
    entry.sourceTitle = cut_trimmed(source_title, kClipboardSourceTitleChars);
    entry.note = std::string(trim_white_space(note));
    entry.pinned = pinned;
    entry.createdAt = entry.updatedAt = now;
    entry.copyCount = 1;
    return insert_and_finish(state, std::move(entry), limits.max_items);
}

std::optional<ClipboardEntry> record_clipboard_image(AppState& state, const RgbaFrame& image,
                                                     std::string_view source_app, std::string_view source_title,
                                                     std::span<const std::uint8_t> whole_png) {
    if (image.empty()) return std::nullopt;
    // The decoders keep a picture within their side limit; a longer PNG is kept as it came.
    auto whole_size = platform::png_declared_size(whole_png);
    if (whole_size && whole_size->first == image.width && whole_size->second == image.height) whole_size.reset();
    const std::string key = rgba_content_hash(image.width, image.height, image.pixels);
    std::optional<std::pair<std::string, std::string>> reuse;  // id, stored path
    std::uint64_t byte_size = 0;
    {
        auto list = state.clipboard_entries->lock_ignoring_poison();
        auto it = std::find_if(list->begin(), list->end(), [&](const ClipboardEntry& e) { return e.contentHash == key; });
        if (it != list->end() && it->imagePath && !it->imagePath->empty()) {
            std::error_code ec;
            if (fs::is_regular_file(*it->imagePath, ec)) {
                reuse.emplace(it->id, *it->imagePath);
                byte_size = it->byteSize;
            }
        }
    }
    ClipboardEntry entry;
    std::optional<MediaWriteInFlight> in_flight;
    if (reuse) {
        entry.id = reuse->first;
        entry.imagePath = reuse->second;
    } else {
        entry.id = platform::new_id("cb");
        const fs::path file = clipboard_images_dir(state) / (entry.id + ".png");
        std::vector<std::uint8_t> encoded;
        if (whole_size) {
            encoded.assign(whole_png.begin(), whole_png.end());
        } else {
            auto png = platform::encode_png_fast(image);
            if (!png) return std::nullopt;
            encoded = std::move(*png);
        }
        in_flight.emplace(state, file);
        if (!platform::write_file_atomically(
                file, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size())))
            return std::nullopt;
        entry.imagePath = path_text(file);
        byte_size = encoded.size();
    }
    const std::uint32_t width = whole_size ? whole_size->first : image.width;
    const std::uint32_t height = whole_size ? whole_size->second : image.height;
    entry.frameId = entry.id;
    entry.kind = ClipboardEntryKind::Image;
    entry.contentHash = key;
    entry.previewText = "图片 " + std::to_string(width) + "×" + std::to_string(height);
    entry.imageWidth = width;
    entry.imageHeight = height;
    entry.byteSize = byte_size;
    entry.sourceApp = cut_trimmed(source_app, kClipboardSourceAppChars);
    entry.sourceTitle = cut_trimmed(source_title, kClipboardSourceTitleChars);
    entry.createdAt = entry.updatedAt = std::uint64_t(platform::now_ms());
    entry.copyCount = 1;
    return insert_and_finish(state, std::move(entry), record_limits(state).max_items);
}

bool purge_expired_clipboard_entries(AppState& state) {
    const auto now = std::uint64_t(platform::now_ms());
    std::vector<ClipboardEntry> expired;
    {
        auto list = state.clipboard_entries->lock_ignoring_poison();
        auto keep = std::stable_partition(list->begin(), list->end(), [&](const ClipboardEntry& e) {
            return !(e.expiresAt && !e.pinned && now >= *e.expiresAt);
        });
        if (keep == list->end()) return false;
        expired.assign(std::make_move_iterator(keep), std::make_move_iterator(list->end()));
        list->erase(keep, list->end());
        schedule_clipboard_store(state);
    }
    if (auto queue = state.clipboard_queue.lock()) {
        std::erase_if(**queue, [&](const std::string& id) {
            return std::any_of(expired.begin(), expired.end(), [&](const ClipboardEntry& e) { return e.id == id; });
        });
    }
    std::vector<std::string> paths;
    for (const auto& e : expired)
        if (e.imagePath && !e.imagePath->empty()) paths.push_back(*e.imagePath);
    delete_clipboard_entry_files(state, paths);
    close_pins_of_gone_clipboard_entries(state);
    return true;
}

void track_sensitive_entry_pin(AppState& state, std::string pin_id, std::string entry_id) {
    if (auto pins = state.sensitive_entry_pins.lock()) (*pins)->emplace_back(std::move(pin_id), std::move(entry_id));
    // The entry may have gone while its card was being drawn.
    close_pins_of_gone_clipboard_entries(state);
}

void close_pins_of_gone_clipboard_entries(AppState& state) {
    std::vector<std::pair<std::string, std::string>> tracked;
    {
        auto pins = state.sensitive_entry_pins.lock();
        if (!pins || (*pins)->empty()) return;
        tracked = **pins;
    }
    std::unordered_set<std::string> present, open;
    if (auto list = state.clipboard_entries->lock()) {
        for (const auto& e : **list) present.insert(e.id);
    } else {
        return;  // unknown: nothing is taken for gone
    }
    if (auto pins = state.pins.lock()) {
        for (const auto& p : **pins) open.insert(p.pinId);
    } else {
        return;
    }
    std::vector<std::string> closing;
    {
        auto pins = state.sensitive_entry_pins.lock();
        if (!pins) return;
        std::erase_if(**pins, [&](const auto& pair) {
            if (!open.contains(pair.first)) return true;
            if (present.contains(pair.second)) return false;
            closing.push_back(pair.first);
            return true;
        });
    }
    auto* app = shell::Application::current();
    if (!app) return;
    for (const auto& pin_id : closing) (void)close_pin_by_id(*app, state, pin_id);
}

std::optional<RgbaFrame> load_clipboard_entry_image(AppState& state, std::string_view key) {
    auto picture = load_clipboard_entry_picture(state, key);
    if (!picture) return std::nullopt;
    return std::move(picture->decoded);
}

std::optional<ClipboardEntryPicture> load_clipboard_entry_picture(AppState& state, std::string_view key) {
    std::string stored;
    {
        auto list = state.clipboard_entries->lock();
        if (!list) return std::nullopt;
        auto it = std::find_if((*list)->begin(), (*list)->end(),
                               [&](const ClipboardEntry& e) { return e.id == key || e.frameId == key; });
        if (it == (*list)->end() || !it->imagePath) return std::nullopt;
        stored = *it->imagePath;
    }
    auto file = resolve_clipboard_file_path(state, stored);
    if (!file) return std::nullopt;
    auto bytes = platform::read_file(*file);
    if (!bytes) return std::nullopt;
    const auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    // Pulled clipboard pictures are stored as the shared folder had them.
    auto image = decode_outside_image_to_frame(data);
    if (!image || image->empty()) return std::nullopt;
    ClipboardEntryPicture picture{std::move(*image), std::nullopt};
    if (const auto size = platform::png_declared_size(data);
        size && (size->first != picture.decoded.width || size->second != picture.decoded.height))
        picture.whole_png.emplace(data.begin(), data.end());
    return picture;
}

Result<Json> clipboard_history_figures(AppState& state) {
    std::size_t entries = 0, images = 0, record_bytes = 0;
    std::vector<std::string> stored, ids;
    {
        auto list = CORVANE_TRY(state.clipboard_entries->lock());
        entries = list->size();
        for (const auto& e : *list) {
            record_bytes += e.textContent.size() + e.previewText.size() + e.ocrText.size() + e.note.size();
            ids.push_back(e.id);
            if (!e.frameId.empty() && e.frameId != e.id) ids.push_back(e.frameId);
            if (e.kind != ClipboardEntryKind::Image) continue;
            ++images;
            if (e.imagePath) stored.push_back(*e.imagePath);
        }
    }
    std::size_t frames_held = 0, pixel_bytes_held = 0;
    {
        auto frames = CORVANE_TRY(lock_frame_store(state));
        for (const auto& id : ids)
            if (auto frame = frames->get_frame(id)) {
                ++frames_held;
                pixel_bytes_held += frame->pixels.size();
            }
    }
    std::uintmax_t stored_bytes = 0;
    for (const auto& path : stored) {
        std::error_code ec;
        if (const auto size = fs::file_size(path, ec); !ec) stored_bytes += size;
    }
    return Json{{"entries", entries},
                {"imageEntries", images},
                {"recordBytes", record_bytes},
                {"storedImageBytes", stored_bytes},
                {"framesHeld", frames_held},
                {"pixelBytesHeld", pixel_bytes_held}};
}

void delete_clipboard_entry_files(AppState& state, const std::vector<std::string>& paths) {
    for (const auto& p : paths) (void)delete_managed_media_file(state, fs::path(p));
}

void append_to_clipboard_queue(AppState& state, const std::string& id) {
    if (id.empty()) return;
    auto queue = state.clipboard_queue.lock();
    if (!queue) return;
    if ((*queue)->size() >= kClipboardQueueMax) return;
    if (std::find((*queue)->begin(), (*queue)->end(), id) != (*queue)->end()) return;
    (*queue)->push_back(id);
}

void schedule_clipboard_store(AppState& state) {
    if (state.clipboard_writer) platform::schedule_json_persist(*state.clipboard_writer);
}

platform::FileWritten write_clipboard_store_now(AppState& state) {
    if (!state.clipboard_writer) return {};
    // Waits for a write in progress; a list already written leaves the outcome of that write.
    (void)state.clipboard_writer->flush();
    return state.clipboard_writer->last_write();
}

bool clipboard_source_ignored(const std::vector<std::string>& ignored, std::string_view app, std::string_view title) {
    const std::string a = ascii_lower(trim_white_space(app)), t = ascii_lower(trim_white_space(title));
    if (a.empty() && t.empty()) return false;
    for (const auto& raw : ignored) {
        const std::string needle = ascii_lower(trim_white_space(raw));
        if (needle.empty()) continue;
        if (a.find(needle) != std::string::npos || t.find(needle) != std::string::npos) return true;
    }
    return false;
}

void start_clipboard_watcher(AppState& state) {
    static std::once_flag started;
    std::call_once(started, [&state] {
        if (auto t = platform::start_named_thread("corvane-clipboard-watcher", [&state] { run_clipboard_watcher(state); }))
            t->detach();
    });
}

}  // namespace corvane::app
