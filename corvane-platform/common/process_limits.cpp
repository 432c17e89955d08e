#include "corvane/platform/process_limits.h"

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>

#include "corvane/platform/runtime.h"

namespace corvane::platform {

void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

namespace {

// Long enough for the copy, the history write and the page's last requests that follow a release
// to free their own buffers first.
constexpr std::chrono::milliseconds kTrimDelay{1500};

std::atomic<Runtime::TimerId> g_pending_trim{0};

}  // namespace

void return_freed_memory_soon() {
    auto& runtime = Runtime::instance();
    const auto id = runtime.run_after(kTrimDelay, [] { ::malloc_trim(0); });
    if (const auto earlier = g_pending_trim.exchange(id)) runtime.cancel(earlier);
}

}  // namespace corvane::platform
