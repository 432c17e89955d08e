/*
 * Keeps a duplicate-free list of window ids behind a lock, with a counter that rises on each real
 * change, so a caller can tell cheaply whether its copy is out of date.
 */
#include "corvane/platform/capture_exclusion.h"

#include <algorithm>
#include <atomic>

#include "corvane/guarded.h"

namespace corvane::platform {
namespace {

Guarded<std::vector<std::uint32_t>>& registry() {
    static Guarded<std::vector<std::uint32_t>> windows("excluded windows");
    return windows;
}

std::atomic<std::uint64_t> g_generation{0};

}  // namespace

void register_excluded_window(std::uint32_t window_id) {
    auto windows = registry().lock_ignoring_poison();
    if (std::find(windows->begin(), windows->end(), window_id) == windows->end()) {
        windows->push_back(window_id);
        // Raised while the list is still locked. A reader should load the generation before
        // copying the list: a change in between then only causes one extra refresh.
        g_generation.fetch_add(1, std::memory_order_acq_rel);
    }
}

void unregister_excluded_window(std::uint32_t window_id) {
    auto windows = registry().lock_ignoring_poison();
    auto it = std::find(windows->begin(), windows->end(), window_id);
    if (it != windows->end()) {
        // Ids are not counted: one removal undoes any number of registrations.
        windows->erase(it);
        g_generation.fetch_add(1, std::memory_order_acq_rel);
    }
}

std::vector<std::uint32_t> excluded_windows() { return *registry().lock_ignoring_poison(); }

std::uint64_t excluded_windows_generation() { return g_generation.load(std::memory_order_acquire); }

}  // namespace corvane::platform
