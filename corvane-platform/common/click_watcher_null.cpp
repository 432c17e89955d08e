/*
 * A click source that reports no clicks: its waits end by timeout or by stop, which wakes the
 * waiters and is permanent because nothing clears the flag.
 */
#include <condition_variable>
#include <mutex>

#include "corvane/platform/click_watcher.h"

namespace corvane::platform {
namespace {

class NullClickSource final : public ClickSource {
public:
    ClickWait wait(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_mutex);
        // The predicate is tested before sleeping, so a wait begun after stop returns at once, and
        // spurious wakeups do not end it early.
        if (m_wake.wait_for(lock, timeout, [this] { return m_stopped; })) return {ClickWaitEnd::Stopped, {}};
        return {ClickWaitEnd::TimedOut, {}};
    }
    bool sleep_unless_stopped(std::chrono::milliseconds duration) override {
        return wait(duration).end != ClickWaitEnd::Stopped;
    }
    void discard_pending() override {}
    void stop() override {
        {
            // Setting the flag under the mutex keeps a waiter from missing the wakeup between its
            // test and its sleep.
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_wake.notify_all();
    }
    bool stopped() const override {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }
    bool sees_presses() const override { return false; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
};

}  // namespace

std::unique_ptr<ClickSource> make_null_click_source() { return std::make_unique<NullClickSource>(); }

}  // namespace corvane::platform
