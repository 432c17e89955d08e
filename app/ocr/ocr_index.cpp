#include "ocr/ocr_index.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "corvane/content_hash.h"
#include "corvane/ocr_text.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/ppocr_engine.h"
#include "corvane/platform/process_limits.h"
#include "corvane/platform/system_ocr.h"
#include "corvane/platform/threads.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "ocr/ocr_engine_choice.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "state/storage_paths.h"

namespace corvane::app {
namespace {

inline constexpr std::size_t kIndexTextMaxChars = 4000;
// A history card shows a picture's text: words Tesseract is this unsure of are what it makes of a
// photo's texture, not text. Kept low: real interface words on dark or busy ground score 30 to 70,
// and a word dropped from the index is a picture the search no longer finds.
inline constexpr int kIndexMinWordConfidence = 30;
// A picture larger than the engine's size limit is read in tiles this large: each copy a reading
// makes of a tile is then 4 MB, not 27 MB, and a 4000x3000 picture peaks at about 110 MiB with the
// engines' models instead of 400, at the same scale and with as much of its text found
// (bench/ocr_large_picture_bench).
inline constexpr std::uint32_t kIndexTileLimit = 1000;
// The processor time one picture's reading may take: a screenshot's text is read in a few seconds,
// a 4K one or a tall scrolled one in under half a minute, while a grainy photo can keep the engine
// busy for minutes, and its engines and picture in memory all that time, for no text. What was read
// by then is the picture's text.
inline constexpr std::chrono::milliseconds kIndexReadingBudget{30'000};

Result<OcrResult> index_ocr(AppState& state, const RgbaFrame& image, std::string_view id) {
    OcrOptions options = read_ocr_options_from_settings(state);
    options.minWordConfidence = kIndexMinWordConfidence;
    options.tileLimit = kIndexTileLimit;
    // Whichever engines read it: the index's thread is kept to one thread, so all of it is counted.
    const platform::ThreadOcrBudget budget(kIndexReadingBudget);
    return run_ocr_with_engine_mode(state, image, id, options);
}

// What a picture's card shows and its search finds: the lines that read as text. A photo's
// texture comes back as lines of short "words" the engine is unsure of; they are left out whole.
std::string indexed_text(const OcrResult& result) { return text_line_texts(result.blocks); }

void saturating_inc(std::uint32_t& n) {
    if (n < std::numeric_limits<std::uint32_t>::max()) ++n;
}

// An empty reading is stored too: it replaces a text read under an older rule, and marks the
// picture read. The views hear only of a text that changed.
void store_clipboard_text(AppState& state, const std::string& id, std::string_view full_text) {
    const std::string text(utf8_prefix(trim_white_space(full_text), kIndexTextMaxChars));
    bool found = false, changed = false;
    {
        auto list = state.clipboard_entries->lock_ignoring_poison();
        for (auto& entry : *list) {
            if (entry.id != id) continue;
            changed = entry.ocrText != text;
            entry.ocrText = text;
            entry.ocrIndexVersion = kOcrIndexVersion;
            found = true;
            break;
        }
        if (found && state.clipboard_writer) state.clipboard_writer->schedule();
    }
    if (changed) emit_event("clipboard-updated", true);
}

// A text the index stored under an older rule of what reads as text: a photo's card may show what
// the engine made of its texture. The text of a recognition the user ran ("ocr") is theirs.
bool history_text_outdated(const CaptureHistoryItem& item) {
    const bool picture = item.kind == CaptureHistoryKind::Screenshot || item.kind == CaptureHistoryKind::LongScreenshot;
    return picture && item.ocrIndexed && item.ocrIndexVersion < kOcrIndexVersion &&
           !trim_white_space(item.ocrFullText).empty();
}

bool clipboard_text_outdated(const ClipboardEntry& entry) {
    return entry.kind == ClipboardEntryKind::Image && entry.ocrIndexVersion < kOcrIndexVersion &&
           !trim_white_space(entry.ocrText).empty();
}

bool history_indexing_wanted(AppState& state) {
    if (auto settings = state.settings.lock()) return (*settings)->autoIndexHistoryOcr;
    return true;
}

bool clipboard_indexing_wanted(AppState& state) {
    if (auto settings = state.settings.lock()) return (*settings)->clipboardAutoOcrImages;
    return true;
}

// A capture starting or on screen: its frame, its overlay and its input come before any indexing.
bool capture_in_view(AppState& state) {
    if (state.capture_starting.load()) return true;
    auto slot = state.active_capture.try_lock_ignoring_poison();
    return !slot || (*slot)->has_value();
}

// The texts of the last pictures the worker read, by their pixels. A capture copied to the
// clipboard comes back as a clipboard image with the same pixels as its history item: it is read
// once for both.
class RecentReadings {
public:
    Result<std::string> read(AppState& state, platform::CodecResult<RgbaFrame> image, std::string_view id) {
        if (!image) return fail(image.error().text());
        std::string key = rgba_content_hash(image->width, image->height, image->pixels);
        if (const auto it = std::ranges::find(m_texts, key, &std::pair<std::string, std::string>::first); it != m_texts.end())
            return it->second;
        auto result = index_ocr(state, *image, id);
        if (!result) return fail(result.error());
        if (m_texts.size() >= kKept) m_texts.pop_front();
        m_texts.emplace_back(std::move(key), indexed_text(*result));
        return m_texts.back().second;
    }
    void clear() { m_texts.clear(); }

private:
    static constexpr std::size_t kKept = 8;
    std::deque<std::pair<std::string, std::string>> m_texts;
};

// A job runs some time after it was sent: the item is looked up again, and a setting turned off
// meanwhile, an item gone or indexed meanwhile end it. A picture that cannot be read or recognised
// leaves the item unindexed for the batch command.
void index_history_item(AppState& state, const std::string& id, RecentReadings& recent) {
    if (!history_indexing_wanted(state)) return;
    std::string stored;
    CaptureHistoryKind kind{};
    {
        auto list = state.history->lock_ignoring_poison();
        const auto it = std::ranges::find(*list, id, &CaptureHistoryItem::id);
        if (it == list->end() || (it->ocrIndexed && !history_text_outdated(*it)) || it->filePath.empty()) return;
        stored = it->filePath;
        kind = it->kind;
    }
    const auto path = resolve_stored_media_path(state, stored, kind);
    if (!path) return;
    const auto text = recent.read(state, platform::load_own_image_file(*path), id);
    if (text && set_history_ocr_text(state, id, *text)) emit_event("history-updated", true);
}

void index_clipboard_entry(AppState& state, const std::string& id, RecentReadings& recent) {
    if (!clipboard_indexing_wanted(state)) return;
    std::string stored;
    {
        auto list = state.clipboard_entries->lock_ignoring_poison();
        const auto it = std::ranges::find(*list, id, &ClipboardEntry::id);
        // Read already, under the current rule (an empty reading included).
        if (it == list->end() || it->ocrIndexVersion >= kOcrIndexVersion || !it->imagePath || it->imagePath->empty()) return;
        stored = *it->imagePath;
    }
    const auto path = resolve_clipboard_file_path(state, stored);
    if (!path) return;
    // The stored file may hold another program's bytes as they were copied.
    const auto text = recent.read(state, platform::load_outside_image_file(*path), id);
    if (text) store_clipboard_text(state, id, *text);
}

}  // namespace

const RecordFields<OcrIndexBatchResult>& json_fields(OcrIndexBatchResult*) {
    using R = OcrIndexBatchResult;
    static constexpr JsonField<R> fields[] = {
        field<&R::indexedCount>("indexedCount"),
        field<&R::skippedCount>("skippedCount"),
        field<&R::failedCount>("failedCount"),
        field<&R::totalIndexed>("totalIndexed"),
    };
    static constexpr RecordFields<R> record{"OcrIndexBatchResult", fields};
    return record;
}

OcrIndexQueue::OcrIndexQueue(std::chrono::milliseconds settle, std::chrono::milliseconds catch_up_quiet)
    : m_settle(settle), m_catch_up_quiet(catch_up_quiet) {}

bool OcrIndexQueue::try_send(OcrIndexJob job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return false;
        m_last_send = Clock::now();
        if (std::ranges::find(m_jobs, job) != m_jobs.end()) return true;
        // Sent again (a clipboard image copied once more): it waits with the newest.
        std::erase(m_set_aside, job);
        if (m_jobs.size() >= kOcrIndexQueueCapacity) {
            if (m_set_aside.size() >= kOcrIndexSetAsideCapacity) m_set_aside.pop_front();
            m_set_aside.push_back(std::move(m_jobs.front()));
            m_jobs.pop_front();
        }
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
    return true;
}

bool OcrIndexQueue::try_send_last(OcrIndexJob job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_set_aside.size() >= kOcrIndexSetAsideCapacity) return false;
        if (std::ranges::find(m_jobs, job) != m_jobs.end() || std::ranges::find(m_set_aside, job) != m_set_aside.end())
            return false;
        // Set-aside jobs are taken from the back.
        m_set_aside.push_front(std::move(job));
    }
    m_ready.notify_one();
    return true;
}

std::optional<OcrIndexQueue::Clock::time_point> OcrIndexQueue::due_at_locked() const {
    if (!m_jobs.empty()) return m_closed ? Clock::time_point{} : m_last_send + m_settle;
    if (!m_set_aside.empty() && !m_closed) return m_last_send + m_catch_up_quiet;
    return std::nullopt;
}

std::optional<OcrIndexJob> OcrIndexQueue::take_due(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    const auto due = due_at_locked();
    if (!due || *due > now) return std::nullopt;
    OcrIndexJob job;
    if (!m_jobs.empty()) {
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
    } else {
        // The newest first: what was captured last is what is looked for first.
        job = std::move(m_set_aside.back());
        m_set_aside.pop_back();
    }
    return job;
}

std::optional<OcrIndexJob> OcrIndexQueue::receive(const std::function<bool()>& busy) {
    // How often a due job asks again whether the capture that holds it back has ended.
    constexpr auto kBusyPoll = std::chrono::milliseconds(250);
    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto due = due_at_locked();
        if (!due) {
            if (m_closed) {
                m_set_aside.clear();
                return std::nullopt;
            }
            m_ready.wait(lock);
            continue;
        }
        const auto now = Clock::now();
        if (*due > now) {
            m_ready.wait_until(lock, *due);
            continue;
        }
        if (!m_closed && busy) {
            lock.unlock();
            const bool held = busy();
            lock.lock();
            if (held) {
                m_ready.wait_for(lock, kBusyPoll);
                continue;
            }
        }
        lock.unlock();
        if (auto job = take_due(Clock::now())) return job;
        lock.lock();
    }
}

bool OcrIndexQueue::drained() {
    std::lock_guard lock(m_mutex);
    if (!m_jobs.empty()) return false;
    return m_set_aside.empty() || m_closed || m_last_send + m_catch_up_quiet > Clock::now();
}

std::size_t OcrIndexQueue::waiting() {
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

std::size_t OcrIndexQueue::set_aside() {
    std::lock_guard lock(m_mutex);
    return m_set_aside.size();
}

void OcrIndexQueue::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_ready.notify_all();
}

void try_enqueue_ocr_job(AppState& state, OcrIndexJob job) {
    if (auto queue = state.ocr_index_queue) (void)queue->try_send(std::move(job));
}

void queue_outdated_texts(AppState& state, OcrIndexQueue& queue) {
    std::vector<OcrIndexJob> jobs;
    {
        auto list = state.history->lock_ignoring_poison();
        for (const auto& item : *list)
            if (history_text_outdated(item)) jobs.push_back({OcrIndexJob::Target::History, item.id});
    }
    {
        auto list = state.clipboard_entries->lock_ignoring_poison();
        for (const auto& entry : *list)
            if (clipboard_text_outdated(entry)) jobs.push_back({OcrIndexJob::Target::Clipboard, entry.id});
    }
    // Each behind the one before: the newest of each list is read first.
    for (auto& job : jobs) (void)queue.try_send_last(std::move(job));
}

std::optional<std::thread> start_ocr_index_worker(AppState& state) {
    auto queue = std::make_shared<OcrIndexQueue>();
    auto thread = platform::start_named_thread("corvane-bg-ocr", [&state, queue] {
        // Threads Tesseract would start from here inherit the class; it is kept from starting any.
        (void)platform::run_this_thread_at_idle_priority();
        platform::keep_thread_ocr_on_one_thread();
        run_ocr_index_worker(state, *queue);
    });
    if (!thread) return std::nullopt;
    state.ocr_index_queue = queue;
    queue_outdated_texts(state, *queue);
    return std::move(*thread);
}

void run_ocr_index_worker(AppState& state, OcrIndexQueue& queue) {
    RecentReadings recent;
    while (auto job = queue.receive([&state] { return capture_in_view(state); })) {
        if (job->target == OcrIndexJob::Target::History) index_history_item(state, job->id, recent);
        else index_clipboard_entry(state, job->id, recent);
        // A picture's pixels and the reading's copies were freed in the worker's own arena, which
        // glibc keeps unless told.
        platform::return_freed_memory_soon();
        // Captures come in bursts and the tray program then idles for hours: this thread's own
        // PP-OCR engine goes as soon as the burst is done. The Tesseract instances are the user's
        // readings' too and end after their own quiet time.
        if (queue.drained()) {
            recent.clear();
            platform::release_thread_ppocr_engine();
        }
    }
}

void queue_history_ocr_if_wanted(AppState& state, const std::string& item_id, bool is_screenshot_kind,
                                 std::string_view recognised_text) {
    if (!is_screenshot_kind || !trim_white_space(recognised_text).empty()) return;
    if (!history_indexing_wanted(state)) return;
    try_enqueue_ocr_job(state, {OcrIndexJob::Target::History, item_id});
}

Result<OcrIndexBatchResult> index_history_ocr_items(AppState& state, std::optional<std::uint32_t> max_items) {
    const std::uint32_t limit = std::clamp<std::uint32_t>(max_items.value_or(30), 1, 100);
    std::vector<CaptureHistoryItem> items;
    {
        auto list = CORVANE_TRY(lock_history_store(state));
        items = *list;
    }
    OcrIndexBatchResult counts;
    std::uint32_t attempts = 0;
    for (const auto& item : items) {
        if (item.kind == CaptureHistoryKind::Gif || item.kind == CaptureHistoryKind::Recording) continue;
        if (item.filePath.empty()) continue;
        if (item.ocrIndexed) {
            saturating_inc(counts.skippedCount);
            continue;
        }
        if (attempts >= limit) break;
        const auto path = resolve_stored_media_path(state, item.filePath, item.kind);
        // A file that is not there now (an unmounted drive, a folder moved away) may come back:
        // the item stays unindexed for a later batch and costs no attempt.
        if (!path) {
            saturating_inc(counts.failedCount);
            continue;
        }
        ++attempts;
        auto image = platform::load_own_image_file(*path);
        if (!image) {
            // The file is there but is no image: marked indexed with no text, so it is not tried again.
            (void)set_history_ocr_text(state, item.id, "");
            saturating_inc(counts.failedCount);
            continue;
        }
        auto result = index_ocr(state, *image, item.id);
        if (!result) {
            saturating_inc(counts.failedCount);
            continue;
        }
        if (set_history_ocr_text(state, item.id, indexed_text(*result))) saturating_inc(counts.indexedCount);
        else saturating_inc(counts.failedCount);
    }
    if (auto list = state.history->lock())
        counts.totalIndexed = std::uint32_t(std::count_if((*list)->begin(), (*list)->end(),
                                                          [](const auto& i) { return i.ocrIndexed; }));
    return counts;
}

}  // namespace corvane::app
