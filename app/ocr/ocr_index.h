// Background text indexing of history and clipboard images: a bounded queue of 16 jobs, the one
// worker thread "corvane-bg-ocr" that recognises them one after another, and the batch that
// indexes older history items on demand.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "corvane/json.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane::app {

struct AppState;

struct OcrIndexJob {
    enum class Target { History, Clipboard };
    Target target = Target::History;
    std::string id;     // history item id or clipboard entry id
    RgbaFrame image;    // an owned copy: the job stays valid whatever happens to the frame
};

inline constexpr std::size_t kOcrIndexQueueCapacity = 16;

// Multi-producer, single-consumer; sending never waits. Any thread.
class OcrIndexQueue {
public:
    // False (and the job dropped) when full or closed.
    bool try_send(OcrIndexJob job);
    // The next job in send order; none once closed and drained.
    std::optional<OcrIndexJob> receive();
    // True when no job waits.
    bool drained();
    void close();

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<OcrIndexJob> m_jobs;
    bool m_closed = false;
};

struct OcrIndexBatchResult {
    std::uint32_t indexedCount = 0;
    std::uint32_t skippedCount = 0;
    std::uint32_t failedCount = 0;
    std::uint32_t totalIndexed = 0;
};
const RecordFields<OcrIndexBatchResult>& json_fields(OcrIndexBatchResult*);

// Drops the job silently when there is no queue, it is full or the worker has ended.
void try_enqueue_ocr_job(AppState& state, OcrIndexJob job);

// Creates the queue in the state and starts "corvane-bg-ocr" on it; none when the thread cannot
// be started (every job is then dropped). The program detaches it; a test closes the queue and
// joins it before the state goes.
std::optional<std::thread> start_ocr_index_worker(AppState& state);

// The worker's body: returns when the queue is closed and drained.
void run_ocr_index_worker(AppState& state, OcrIndexQueue& queue);

// The post-capture step: queues a history job for a new screenshot that carries no text yet,
// when autoIndexHistoryOcr is on (or the settings cannot be read).
void queue_history_ocr_if_wanted(AppState& state, const std::string& item_id, bool is_screenshot_kind,
                                 std::string_view recognised_text, const RgbaFrame& image);

// Recognises up to max_items unindexed history items (null: 30; 0 counts as 1; at most 100).
// Blocking: the command runs it on the blocking pool.
Result<OcrIndexBatchResult> index_history_ocr_items(AppState& state, std::optional<std::uint32_t> max_items);

}  // namespace corvane::app
