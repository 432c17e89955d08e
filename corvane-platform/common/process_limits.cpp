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
// And once more when a burst has long ended: what its background work (encodes, history and
// search writes, the pages' last reads) held is freed later than that, tens of megabytes after a
// few dozen captures.
constexpr std::chrono::milliseconds kLateTrimDelay{20000};

std::atomic<Runtime::TimerId> g_pending_trim{0}, g_pending_late_trim{0};

void trim_after(std::atomic<Runtime::TimerId>& pending, std::chrono::milliseconds delay) {
    auto& runtime = Runtime::instance();
    const auto id = runtime.run_after(delay, [] { ::malloc_trim(0); });
    if (const auto earlier = pending.exchange(id)) runtime.cancel(earlier);
}

}  // namespace

void return_freed_memory_soon() {
    trim_after(g_pending_trim, kTrimDelay);
    trim_after(g_pending_late_trim, kLateTrimDelay);
}

}  // namespace corvane::platform
