/*
 * Runs queued opens in order on a small set of threads that are started only when work needs them.
 * Submitting adds or replaces an entry under the mutex and wakes a slot; the slot takes the front
 * entry out, then runs it and its follow-ups with the mutex released. The idle count, the waiting
 * list and the stop flag are all read and changed under that one mutex.
 */
#include "photo/outside_open_queue.h"

#include <algorithm>
#include <utility>

#include "corvane/platform/crash_log.h"
#include "corvane/platform/threads.h"

namespace corvane::app {
namespace {

// Exceptions must stop here: one that left a slot's thread function would end the whole program.
void run_caught(const OutsideOpenQueue::Task& task) {
    if (!task) return;
    // An open that throws ends only itself; the slot serves the next one.
    try {
        task();
    } catch (const std::exception& e) {
        platform::record_crash(std::string("corvane-open task failed: ") + e.what());
    } catch (...) {
        platform::record_crash("corvane-open task failed");
    }
}

}  // namespace

// At least one slot, since with zero no thread would ever start and entries would wait forever.
OutsideOpenQueue::OutsideOpenQueue(std::size_t slots) : m_slots(std::max<std::size_t>(slots, 1)) {}

OutsideOpenQueue::~OutsideOpenQueue() {
    std::deque<Open> dropped;
    std::vector<std::thread> threads;
    {
        // The lists are taken out under the lock but joined without it, because a slot needs the
        // mutex to finish its entry and see the stop flag.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_waiting);
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (auto& t : threads)
        if (t.joinable()) t.join();
    for (const Open& open : dropped)
        for (const Task& then : open.then) run_caught(then);
}

void OutsideOpenQueue::submit(std::string key, Task open, Task then) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    // Only waiting entries are searched. An open already at work has left the list, so the same
    // key queues anew. A replaced entry keeps its place: A1 with then1, followed by A2 with then2,
    // runs A2, then1, then2.
    auto same = std::ranges::find(m_waiting, std::optional(key), &Open::key);
    if (same != m_waiting.end()) {
        same->open = std::move(open);
        if (then) same->then.push_back(std::move(then));
        return;
    }
    Open queued{std::move(key), std::move(open), {}};
    if (then) queued.then.push_back(std::move(then));
    queue_locked(std::move(queued));
}

void OutsideOpenQueue::post(Task task) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    queue_locked(Open{std::nullopt, std::move(task), {}});
}

void OutsideOpenQueue::queue_locked(Open open) {
    m_waiting.push_back(std::move(open));
    // A woken slot counts as idle until it regains the mutex, so idle slots are compared with
    // waiting entries. With one idle slot, two quick submits give 1 < 1, no thread, then 1 < 2, a
    // second thread.
    if (m_idle < m_waiting.size() && m_threads.size() < m_slots) {
        if (auto t = platform::start_named_thread("corvane-open", [this] { serve(); })) m_threads.push_back(std::move(*t));
    }
    m_wake.notify_one();
}

std::size_t OutsideOpenQueue::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

std::size_t OutsideOpenQueue::at_work() const {
    std::lock_guard lock(m_mutex);
    return m_at_work;
}

void OutsideOpenQueue::serve() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        --m_idle;
        // Tested before the front is taken, as a stop can wake the slot with nothing waiting.
        if (m_stopping) return;
        Open open = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_at_work;
        lock.unlock();
        run_caught(open.open);
        for (const Task& then : open.then) run_caught(then);
        lock.lock();
        --m_at_work;
    }
}

OutsideOpenQueue& outside_open_queue() {
    static auto* queue = new OutsideOpenQueue(2);  // never destroyed: its slots live as long as the program
    return *queue;
}

}  // namespace corvane::app
