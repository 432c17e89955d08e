// Files from outside opened by later launches wait here for one of a few decoding slots. A
// picture's loader may run to the decoder's deadline; were each open to wait for its child on a
// runtime worker, a handful of slow files would hold every worker, and every command and hotkey
// behind them would wait too. The slots are threads of the queue's own, so at most that many
// decoder children work on outside files at once; the rest wait in order, and a later open of a
// file that still waits takes the earlier one's place.
#pragma once

#include <cstddef>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::app {

class OutsideOpenQueue {
public:
    using Task = std::function<void()>;

    explicit OutsideOpenQueue(std::size_t slots);
    OutsideOpenQueue(const OutsideOpenQueue&) = delete;
    OutsideOpenQueue& operator=(const OutsideOpenQueue&) = delete;
    // Waits for the open at work in each slot; the waiting ones are dropped with their `then`s run.
    ~OutsideOpenQueue();

    // Queues `open` for the file named by `key`. When an open of the same key still waits, `open`
    // replaces it there; its `then` is kept and runs after the replacing open. `then` runs once
    // the open that stands for it has ended. Any thread.
    void submit(std::string key, Task open, Task then = {});
    // Queues `task`, which no later submit replaces: work that waits for a slot without standing
    // for a file. Any thread.
    void post(Task task);

    // The number of opens waiting and at work.
    std::size_t waiting() const;
    std::size_t at_work() const;

private:
    struct Open {
        std::optional<std::string> key;  // none for a posted task
        Task open;
        std::vector<Task> then;
    };

    void queue_locked(Open open);
    void serve();

    const std::size_t m_slots;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Open> m_waiting;
    std::vector<std::thread> m_threads;
    std::size_t m_at_work = 0;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

// The program's queue: two slots, so that one slow file leaves room for the next normal one.
OutsideOpenQueue& outside_open_queue();

}  // namespace corvane::app
