// Background text indexing of history and clipboard images: a bounded queue of 16 jobs, the one
// worker thread "corvane-bg-ocr" that recognises them one after another, and the batch that
// indexes older history items on demand.
//
// Indexing is what the program does with processor time nobody else wants. A job names its item
// only; the worker reads the item's stored picture when the job runs, so a backlog holds no
// pixels. The worker runs in the idle class on one thread, starts a job only once the captures
// have paused and no capture is open, and a burst that sends faster than it reads pushes its
// oldest jobs aside, to be read once the program has long been quiet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "corvane/json.h"
#include "corvane/result.h"

namespace corvane::app {

struct AppState;

struct OcrIndexJob {
    enum class Target { History, Clipboard };
    Target target = Target::History;
    std::string id;  // history item id or clipboard entry id
    bool operator==(const OcrIndexJob&) const = default;
};

inline constexpr std::size_t kOcrIndexQueueCapacity = 16;
// Jobs pushed out of the full queue, kept to read later; the history keeps no more items.
inline constexpr std::size_t kOcrIndexSetAsideCapacity = 1000;
// Captures come in bursts, one every few seconds: a job starts once none has come for this long.
inline constexpr std::chrono::milliseconds kOcrIndexSettle{2000};
// The jobs pushed aside wait until nothing has come for this long.
inline constexpr std::chrono::milliseconds kOcrIndexCatchUpQuiet{std::chrono::minutes(5)};

// Multi-producer, single-consumer; sending never waits. Any thread.
class OcrIndexQueue {
public:
    using Clock = std::chrono::steady_clock;
    explicit OcrIndexQueue(std::chrono::milliseconds settle = kOcrIndexSettle,
                           std::chrono::milliseconds catch_up_quiet = kOcrIndexCatchUpQuiet);

    // False (and the job dropped) only once closed. A job already waiting or set aside is not
    // queued twice; a full queue sets its oldest job aside to make room (the oldest set-aside
    // job goes when those are full too).
    bool try_send(OcrIndexJob job);
    // Sets the job aside behind every other one, to be read last; it counts as no send (it does
    // not hold the others back). False when closed, already waiting or set aside, or the jobs
    // set aside are full.
    bool try_send_last(OcrIndexJob job);
    // What is due at `now`, without waiting: the oldest waiting job once no job was sent for the
    // settle time; when none waits, the newest set-aside job once nothing was sent for the
    // catch-up time. None when nothing is due.
    std::optional<OcrIndexJob> take_due(Clock::time_point now);
    // Waits for the next due job while `busy` (asked now and then while a job is due) says no.
    // Once closed the waiting jobs come at once and those set aside are dropped; then none.
    std::optional<OcrIndexJob> receive(const std::function<bool()>& busy = {});
    // True when no job waits and none set aside is due.
    bool drained();
    std::size_t waiting();
    std::size_t set_aside();
    void close();

private:
    std::optional<Clock::time_point> due_at_locked() const;

    const std::chrono::milliseconds m_settle;
    const std::chrono::milliseconds m_catch_up_quiet;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<OcrIndexJob> m_jobs;
    std::deque<OcrIndexJob> m_set_aside;  // oldest first
    Clock::time_point m_last_send{};
    bool m_closed = false;
};

struct OcrIndexBatchResult {
    std::uint32_t indexedCount = 0;
    std::uint32_t skippedCount = 0;
    std::uint32_t failedCount = 0;
    std::uint32_t totalIndexed = 0;
};
const RecordFields<OcrIndexBatchResult>& json_fields(OcrIndexBatchResult*);

// Drops the job silently when there is no queue or the worker has ended.
void try_enqueue_ocr_job(AppState& state, OcrIndexJob job);

// Creates the queue in the state and starts "corvane-bg-ocr" on it, in the idle class with its
// recognitions kept on it; none when the thread cannot be started (every job is then dropped).
// The program detaches it; a test closes the queue and joins it before the state goes.
std::optional<std::thread> start_ocr_index_worker(AppState& state);

// Sets aside, behind everything else, a job for each history item and clipboard picture whose
// text was stored under an older rule of the index (kOcrIndexVersion); the start calls it.
void queue_outdated_texts(AppState& state, OcrIndexQueue& queue);

// The worker's body: returns when the queue is closed.
void run_ocr_index_worker(AppState& state, OcrIndexQueue& queue);

// The post-capture step: queues a history job for a new screenshot that carries no text yet,
// when autoIndexHistoryOcr is on (or the settings cannot be read).
void queue_history_ocr_if_wanted(AppState& state, const std::string& item_id, bool is_screenshot_kind,
                                 std::string_view recognised_text);

// Recognises up to max_items unindexed history items (null: 30; 0 counts as 1; at most 100).
// Blocking: the command runs it on the blocking pool.
Result<OcrIndexBatchResult> index_history_ocr_items(AppState& state, std::optional<std::uint32_t> max_items);

}  // namespace corvane::app
