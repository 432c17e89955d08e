// The asynchronous runtime: a small worker pool for tasks, a separate growing pool for blocking
// work (files, images, encoding, network), timers, and posting closures to the UI thread.
//
// All members may be called from any thread. Closures posted to the UI thread run on the GTK main
// loop once the shell installed its poster; before that they are queued and run when it is set.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "corvane/result.h"

namespace corvane::platform {

class Runtime {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    static Runtime& instance();

    void spawn(Task task);
    void spawn_blocking(Task task);

    // Runs fn on the blocking pool; the future yields its result (or rethrows its exception).
    template <class F>
    auto run_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto job = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto future = job->get_future();
        spawn_blocking([job] { (*job)(); });
        return future;
    }

    // Runs task on the worker pool after delay. cancel() before it ran keeps it from running.
    TimerId run_after(std::chrono::milliseconds delay, Task task);
    void cancel(TimerId id);

    void post_to_ui(Task task);
    void set_ui_poster(std::function<void(Task)> poster);

    // Stops accepting work, finishes what is queued and joins every thread. Idempotent.
    void shutdown();

    ~Runtime();

private:
    Runtime();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Runs fn, which returns a Result, on the blocking pool and waits for it. An exception thrown by fn
// becomes an error text beginning with task_failure (for example "保存线程异常: "). Call it from
// worker threads, never from the UI thread.
template <class F>
auto await_blocking(F fn, std::string_view task_failure) -> decltype(fn()) {
    auto future = Runtime::instance().run_blocking(std::move(fn));
    try {
        return future.get();
    } catch (const std::exception& e) {
        return fail(std::string(task_failure) + e.what());
    } catch (...) {
        return fail(std::string(task_failure) + "unknown failure");
    }
}

}  // namespace corvane::platform
