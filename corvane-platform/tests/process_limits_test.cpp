// The descriptor limit raised at start; freed heap pages handed back.
#include "corvane/platform/process_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "resident_memory.h"

namespace corvane::platform {
namespace {

TEST(ProcessLimits, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    raise_open_file_limit();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    EXPECT_EQ(now.rlim_max, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

constexpr std::size_t kBlock = 48 * 1024;  // below the allocator's mmap threshold
constexpr std::size_t kBlocks = 1600;      // 75 MiB
constexpr std::size_t kAll = kBlock * kBlocks;
constexpr std::size_t kPin = 20 * 1024;

// Allocates and frees kAll in blocks below one that lives on (returned); the freed pages stay resident.
std::unique_ptr<char[]> free_blocks_below_a_live_one() {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.emplace_back(new char[kBlock]);
        std::memset(blocks.back().get(), 0x5a, kBlock);
    }
    // Larger than any block the vector let go of while it grew, so it comes from the heap's top.
    auto pin = std::make_unique<char[]>(kPin);
    pin[0] = 1;
    blocks.clear();
    return pin;
}

bool resident_falls_to(std::size_t bytes, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (test::resident_bytes() > bytes && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return test::resident_bytes() <= bytes;
}

class FreedHeap : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the address sanitizer's allocator keeps freed blocks in its quarantine";
#endif
    }
};

// What a capture leaves: many mid-sized blocks freed below one that lives on, so the heap cannot
// shrink from its top and keeps every page of them resident. A burst of calls (one per frame
// released) must still end in one pass that hands them back.
TEST_F(FreedHeap, PagesBelowALiveBlockGoBackToTheSystem) {
    const std::size_t before = test::resident_bytes();
    auto pin = free_blocks_below_a_live_one();
    ASSERT_GE(test::resident_bytes(), before + kAll / 2) << "the freed blocks should still be resident here";

    for (int i = 0; i < 3; ++i) return_freed_memory_soon();
    EXPECT_TRUE(resident_falls_to(before + kAll / 4, std::chrono::seconds(20))) << "resident at the start: " << before;
    EXPECT_EQ(pin[0], 1);
}

// The work a burst started in the background frees its buffers after the first pass: a later pass
// hands those back too, with no call after them.
TEST_F(FreedHeap, WhatIsFreedAfterTheFirstPassGoesBackLater) {
    return_freed_memory_soon();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the first pass is done
    const std::size_t before = test::resident_bytes();
    auto pin = free_blocks_below_a_live_one();
    ASSERT_GE(test::resident_bytes(), before + kAll / 2) << "the freed blocks should still be resident here";
    EXPECT_TRUE(resident_falls_to(before + kAll / 4, std::chrono::seconds(40))) << "resident at the start: " << before;
    EXPECT_EQ(pin[0], 1);
}

}  // namespace
}  // namespace corvane::platform
