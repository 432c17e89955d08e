#include "ocr/ocr_index.h"

#include <algorithm>
#include <limits>

#include "corvane/ocr_text.h"
#include "corvane/platform/image_codec.h"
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

Result<OcrResult> index_ocr(AppState& state, const RgbaFrame& image, std::string_view id) {
    OcrOptions options = read_ocr_options_from_settings(state);
    options.minWordConfidence = kIndexMinWordConfidence;
    return run_ocr_with_engine_mode(state, image, id, options);
}

// What a picture's card shows and its search finds: the lines that read as text. A photo's
// texture comes back as lines of short "words" the engine is unsure of; they are left out whole.
std::string indexed_text(const OcrResult& result) { return text_line_texts(result.blocks); }

void saturating_inc(std::uint32_t& n) {
    if (n < std::numeric_limits<std::uint32_t>::max()) ++n;
}

void store_clipboard_text(AppState& state, const std::string& id, std::string_view full_text) {
    const std::string_view trimmed = trim_white_space(full_text);
    if (trimmed.empty()) return;
    const std::string text(utf8_prefix(trimmed, kIndexTextMaxChars));
    bool found = false;
    {
        auto list = state.clipboard_entries->lock_ignoring_poison();
        for (auto& entry : *list) {
            if (entry.id != id) continue;
            entry.ocrText = text;
            found = true;
            break;
        }
        if (found && state.clipboard_writer) state.clipboard_writer->schedule();
    }
    if (found) emit_event("clipboard-updated", true);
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

bool OcrIndexQueue::try_send(OcrIndexJob job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_jobs.size() >= kOcrIndexQueueCapacity) return false;
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
    return true;
}

bool OcrIndexQueue::drained() {
    std::lock_guard lock(m_mutex);
    return m_jobs.empty();
}

std::optional<OcrIndexJob> OcrIndexQueue::receive() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return m_closed || !m_jobs.empty(); });
    if (m_jobs.empty()) return std::nullopt;
    OcrIndexJob job = std::move(m_jobs.front());
    m_jobs.pop_front();
    return job;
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

std::optional<std::thread> start_ocr_index_worker(AppState& state) {
    auto queue = std::make_shared<OcrIndexQueue>();
    auto thread = platform::start_named_thread("corvane-bg-ocr", [&state, queue] { run_ocr_index_worker(state, *queue); });
    if (!thread) return std::nullopt;
    state.ocr_index_queue = queue;
    return std::move(*thread);
}

void run_ocr_index_worker(AppState& state, OcrIndexQueue& queue) {
    while (auto job = queue.receive()) {
        auto result = index_ocr(state, job->image, job->id);
        // Captures come in bursts and the tray program then idles for hours: the engine goes as soon
        // as the burst is done, reloading for the next one costs under a second.
        if (queue.drained()) {
            platform::release_thread_ocr_engines();
            platform::return_freed_memory_soon();
        }
        // A failed recognition leaves the item unindexed for the batch command.
        if (!result) continue;
        if (job->target == OcrIndexJob::Target::History) {
            if (set_history_ocr_text(state, job->id, indexed_text(*result))) emit_event("history-updated", true);
        } else {
            store_clipboard_text(state, job->id, indexed_text(*result));
        }
    }
}

void queue_history_ocr_if_wanted(AppState& state, const std::string& item_id, bool is_screenshot_kind,
                                 std::string_view recognised_text, const RgbaFrame& image) {
    if (!is_screenshot_kind || !trim_white_space(recognised_text).empty()) return;
    bool wanted = true;
    if (auto settings = state.settings.lock()) wanted = (*settings)->autoIndexHistoryOcr;
    if (!wanted) return;
    try_enqueue_ocr_job(state, {OcrIndexJob::Target::History, item_id, image});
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
