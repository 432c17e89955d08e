// Counts the heap of a test or bench program by the usable size of each block, so the peak of one
// call can be read: include it in one file of the program only (it replaces operator new/delete).
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace corvane::testing {

inline std::atomic<std::size_t> g_heap_live{0};
inline std::atomic<std::size_t> g_heap_peak{0};

inline void* counted_block(void* p) {
    if (!p) throw std::bad_alloc();
    const std::size_t live = g_heap_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    for (std::size_t peak = g_heap_peak.load(); live > peak && !g_heap_peak.compare_exchange_weak(peak, live);) {
    }
    return p;
}

inline void uncounted_block(void* p) noexcept {
    if (p) g_heap_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

// The most the heap grew above its size at the start while `run` ran.
template <class F>
std::size_t heap_peak_of(F&& run) {
    const std::size_t before = g_heap_live.load();
    g_heap_peak.store(before);
    run();
    return g_heap_peak.load() - before;
}

}  // namespace corvane::testing

void* operator new(std::size_t n) { return corvane::testing::counted_block(std::malloc(n ? n : 1)); }
void* operator new[](std::size_t n) { return corvane::testing::counted_block(std::malloc(n ? n : 1)); }
void* operator new(std::size_t n, std::align_val_t a) {
    const std::size_t align = static_cast<std::size_t>(a);
    return corvane::testing::counted_block(std::aligned_alloc(align, (n + align - 1) / align * align));
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { corvane::testing::uncounted_block(p); }
void operator delete[](void* p) noexcept { corvane::testing::uncounted_block(p); }
void operator delete(void* p, std::size_t) noexcept { corvane::testing::uncounted_block(p); }
void operator delete[](void* p, std::size_t) noexcept { corvane::testing::uncounted_block(p); }
void operator delete(void* p, std::align_val_t) noexcept { corvane::testing::uncounted_block(p); }
void operator delete[](void* p, std::align_val_t) noexcept { corvane::testing::uncounted_block(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { corvane::testing::uncounted_block(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { corvane::testing::uncounted_block(p); }
