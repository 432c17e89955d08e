/*
 * Checks that a guard released by an escaping exception poisons its lock, that a handled exception
 * does not, and that concurrent increments are not lost.
 */
#include "corvane/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(Guarded, FailedHolderPoisonsWithTheLockName) {
    Guarded<std::vector<int>> history("history");
    ASSERT_TRUE(history.lock());
    try {
        auto g = history.lock_ignoring_poison();
        g->push_back(1);
        // Unwinding destroys g while the exception is in flight, so later lock() calls fail; the
        // pushed 1 stays.
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    auto r = history.lock();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "history lock poisoned");
    EXPECT_EQ(history.lock("frames").error(), "frames lock poisoned");
    // Persistence code still reaches the value.
    EXPECT_EQ(history.lock_ignoring_poison()->size(), 1u);
}

TEST(Guarded, ExceptionCaughtInsideTheSectionDoesNotPoison) {
    Guarded<int> value("value", 0);
    {
        // The guard outlives the try block, so its release comes after the exception is handled.
        auto g = *value.lock();
        try {
            throw std::runtime_error("handled");
        } catch (...) {
        }
        *g = 5;
    }
    ASSERT_TRUE(value.lock());
    EXPECT_EQ(**value.lock(), 5);
}

TEST(Guarded, SerialisesWriters) {
    Guarded<int> counter("counter", 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // The temporary guard lasts until the full expression ends, so read, add and write
            // share one lock: 8 × 10000 = 80000.
            for (int i = 0; i < 10000; ++i) ++**counter.lock();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(**counter.lock(), 80000);
}

}  // namespace
}  // namespace corvane
