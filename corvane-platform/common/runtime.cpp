/*
 * Runs tasks on two thread pools, on timers and on the UI thread. One timer thread sleeps until
 * the earliest due time and hands the task to the worker pool, so a slow task does not delay later
 * timers. Blocking tasks have a larger pool of their own and cannot use up the workers. UI tasks
 * wait in a backlog until a poster is installed. Shutdown ends the timer thread first and the
 * pools after it, because the timer thread posts into the workers.
 */
#include "corvane/platform/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "corvane/platform/crash_log.h"
#include "corvane/platform/threads.h"

namespace corvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A queue served by a set of threads. A growing pool starts another thread when a job arrives and
// none is idle (blocking jobs may wait on each other), up to max_threads; idle extra threads end.
class Pool {
public:
    Pool(std::string name, std::size_t min_threads, std::size_t max_threads)
        : m_name(std::move(name)), m_min(min_threads), m_max(max_threads) {}

    // After stop() has begun, the task is dropped silently.
    void post(Runtime::Task task) {
        std::unique_lock lk(m_mutex);
        if (m_stopping) return;
        m_jobs.push_back(std::move(task));
        // Idle threads may not have woken for earlier jobs yet: count jobs, not wake-ups.
        if (m_jobs.size() > m_idle && m_threads.size() < m_max) start_thread_locked();
        m_wake.notify_one();
    }

    // Jobs already queued still run, since a thread leaves its loop only once the queue is empty.
    // Must not be called from one of the pool's own threads, which cannot join itself.
    void stop() {
        std::vector<std::thread> threads;
        {
            std::unique_lock lk(m_mutex);
            m_stopping = true;
            m_wake.notify_all();
            // Taken out under the lock and joined without it, because the threads need the mutex
            // to finish their last jobs.
            threads.swap(m_threads);
        }
        for (auto& t : threads)
            if (t.joinable()) t.join();
        std::unique_lock lk(m_mutex);
        for (auto& t : m_finished)
            if (t.joinable()) t.join();
        m_finished.clear();
    }

    void start_minimum() {
        std::unique_lock lk(m_mutex);
        while (m_threads.size() < m_min) start_thread_locked();
    }

private:
    void start_thread_locked() {
        auto t = start_named_thread(m_name, [this] { loop(); });
        if (t) m_threads.push_back(std::move(*t));
    }

    void loop() {
        std::unique_lock lk(m_mutex);
        for (;;) {
            m_idle++;
            // The result is the predicate's value: false means ten seconds passed with no job and
            // no stop.
            bool woke = m_wake.wait_for(lk, std::chrono::seconds(10), [this] { return m_stopping || !m_jobs.empty(); });
            m_idle--;
            if (m_jobs.empty()) {
                if (m_stopping) return;
                if (!woke && m_threads.size() > m_min) {
                    retire_self_locked();
                    return;
                }
                continue;
            }
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // The job runs unlocked, so that it can post to this pool itself and other threads can
            // take jobs meanwhile.
            lk.unlock();
            // A task that throws ends only itself; the pool keeps serving and the crash log
            // keeps the (redacted) reason.
            try {
                job();
            } catch (const std::exception& e) {
                record_crash(std::string(m_name) + " task failed: " + e.what());
            } catch (...) {
                record_crash(m_name + " task failed");
            }
            lk.lock();
        }
    }

    void retire_self_locked() {
        auto self = std::this_thread::get_id();
        auto it = std::find_if(m_threads.begin(), m_threads.end(), [&](auto& t) { return t.get_id() == self; });
        // Not found once stop() has taken the list; that call then joins this thread.
        if (it == m_threads.end()) return;
        // Joined by a later stop(); a thread cannot join itself.
        for (auto& t : m_finished)
            if (t.joinable() && t.get_id() != self) t.join();
        std::erase_if(m_finished, [](auto& t) { return !t.joinable(); });
        m_finished.push_back(std::move(*it));
        m_threads.erase(it);
    }

    std::string m_name;
    std::size_t m_min, m_max;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Runtime::Task> m_jobs;
    std::vector<std::thread> m_threads;
    std::vector<std::thread> m_finished;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace

struct Runtime::Impl {
    // hardware_concurrency() may return 0 when the count is unknown; the clamp then still allows
    // two threads.
    Pool workers{"corvane-worker", 0, std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8)};
    Pool blocking{"corvane-blocking", 0, 64};

    std::mutex timer_mutex;
    std::condition_variable timer_wake;
    // Ordered by due time, so the first entry is the next to fire; entries with equal times keep
    // the order they were added.
    std::multimap<Clock::time_point, std::pair<TimerId, Task>> timers;
    // Starts at 1, which leaves 0 free to mean "no timer" for callers that store an id.
    TimerId next_timer = 1;
    std::thread timer_thread;
    bool stopping = false;

    std::mutex ui_mutex;
    std::function<void(Task)> ui_poster;
    std::vector<Task> ui_backlog;

    void timer_loop() {
        std::unique_lock lk(timer_mutex);
        while (!stopping) {
            if (timers.empty()) {
                timer_wake.wait(lk);
                continue;
            }
            // A copy, because cancel() may erase the entry while the wait below has released the
            // lock.
            auto due = timers.begin()->first;
            if (Clock::now() < due) {
                // Any wake goes back to the top, since run_after may have added an earlier timer
                // in the meantime.
                timer_wake.wait_until(lk, due);
                continue;
            }
            auto task = std::move(timers.begin()->second.second);
            timers.erase(timers.begin());
            lk.unlock();
            workers.post(std::move(task));
            lk.lock();
        }
    }
};

Runtime& Runtime::instance() {
    static Runtime runtime;
    return runtime;
}

Runtime::Runtime() : m_impl(std::make_unique<Impl>()) {
    auto t = start_named_thread("corvane-timers", [impl = m_impl.get()] { impl->timer_loop(); });
    if (t) m_impl->timer_thread = std::move(*t);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task task) { m_impl->workers.post(std::move(task)); }

void Runtime::spawn_blocking(Task task) { m_impl->blocking.post(std::move(task)); }

Runtime::TimerId Runtime::run_after(std::chrono::milliseconds delay, Task task) {
    std::lock_guard lk(m_impl->timer_mutex);
    TimerId id = m_impl->next_timer++;
    m_impl->timers.emplace(Clock::now() + delay, std::make_pair(id, std::move(task)));
    m_impl->timer_wake.notify_one();
    return id;
}

// Removes a timer that is still waiting; a task already handed to the workers runs regardless.
// Unknown ids do nothing.
void Runtime::cancel(TimerId id) {
    std::lock_guard lk(m_impl->timer_mutex);
    std::erase_if(m_impl->timers, [id](const auto& e) { return e.second.first == id; });
}

void Runtime::post_to_ui(Task task) {
    std::function<void(Task)> poster;
    {
        std::lock_guard lk(m_impl->ui_mutex);
        if (!m_impl->ui_poster) {
            m_impl->ui_backlog.push_back(std::move(task));
            return;
        }
        // Copied so that the poster runs without the lock and may itself lead to another
        // post_to_ui call.
        poster = m_impl->ui_poster;
    }
    poster(std::move(task));
}

void Runtime::set_ui_poster(std::function<void(Task)> poster) {
    std::vector<Task> backlog;
    {
        std::lock_guard lk(m_impl->ui_mutex);
        m_impl->ui_poster = poster;
        backlog.swap(m_impl->ui_backlog);
    }
    if (poster)
        for (auto& t : backlog) poster(std::move(t));
}

void Runtime::shutdown() {
    {
        std::lock_guard lk(m_impl->timer_mutex);
        // A second call, such as the destructor's after an explicit shutdown, returns here.
        if (m_impl->stopping) return;
        m_impl->stopping = true;
        m_impl->timers.clear();
        m_impl->timer_wake.notify_all();
    }
    if (m_impl->timer_thread.joinable()) m_impl->timer_thread.join();
    m_impl->workers.stop();
    m_impl->blocking.stop();
}

}  // namespace corvane::platform
