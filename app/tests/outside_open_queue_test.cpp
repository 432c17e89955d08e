// The outside-open queue: no more opens at work than it has slots, however many wait; a file
// opened again while its earlier open waits is opened once, with the later open's work, and every
// caller's follow-up runs after it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "photo/outside_open_queue.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

// Opens that block until let go, and what they did.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int running = 0, most_running = 0;
    std::vector<std::string> log;

    OutsideOpenQueue::Task work(std::string name) {
        return [this, name] {
            std::unique_lock lock(mutex);
            log.push_back(name);
            most_running = std::max(most_running, ++running);
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
            --running;
            changed.notify_all();
        };
    }
    OutsideOpenQueue::Task note(std::string name) {
        return [this, name] {
            std::lock_guard lock(mutex);
            log.push_back(name);
            changed.notify_all();
        };
    }
    bool wait_for(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, done);
    }
    void let_go() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(OutsideOpenQueue, NoMoreOpensAtWorkThanSlots) {
    for (std::size_t slots : {1u, 2u}) {
        Gate gate;
        OutsideOpenQueue queue(slots);
        for (int i = 0; i < 6; ++i) queue.submit("file-" + std::to_string(i), gate.work("open " + std::to_string(i)));
        ASSERT_TRUE(gate.wait_for([&] { return gate.running == int(slots); })) << slots;
        EXPECT_EQ(queue.at_work(), slots);
        EXPECT_EQ(queue.waiting(), 6 - slots);
        gate.let_go();
        ASSERT_TRUE(gate.wait_for([&] { return gate.log.size() == 6 && gate.running == 0; })) << slots;
        EXPECT_EQ(gate.most_running, int(slots));
    }
}

TEST(OutsideOpenQueue, AFileOpenedAgainWhileItWaitsIsOpenedOnceWithTheLaterOpen) {
    Gate gate;
    OutsideOpenQueue queue(1);
    queue.submit("/a.svg", gate.work("a"), gate.note("a then"));
    ASSERT_TRUE(gate.wait_for([&] { return gate.running == 1; }));
    queue.submit("/b.svg", gate.note("b first"), gate.note("b first then"));
    queue.submit("/c.png", gate.note("c"));
    queue.submit("/b.svg", gate.note("b again"), gate.note("b again then"));
    // The open at work is not replaced: its file may have changed since.
    queue.submit("/a.svg", gate.note("a again"));
    EXPECT_EQ(queue.waiting(), 3u);
    gate.let_go();
    ASSERT_TRUE(gate.wait_for([&] { return gate.log.size() == 7; }));
    EXPECT_EQ(gate.log, (std::vector<std::string>{"a", "a then", "b again", "b first then", "b again then", "c", "a again"}));
}

TEST(OutsideOpenQueue, PostedTasksAreNeverReplaced) {
    Gate gate;
    OutsideOpenQueue queue(1);
    queue.post(gate.work("first"));
    ASSERT_TRUE(gate.wait_for([&] { return gate.running == 1; }));
    queue.post(gate.note("second"));
    queue.post(gate.note("third"));
    queue.submit("", gate.note("a file without a name"));
    EXPECT_EQ(queue.waiting(), 3u);
    gate.let_go();
    ASSERT_TRUE(gate.wait_for([&] { return gate.log.size() == 4; }));
    EXPECT_EQ(gate.log, (std::vector<std::string>{"first", "second", "third", "a file without a name"}));
}

TEST(OutsideOpenQueue, OpensStillWaitingAtTheEndAreDroppedWithTheirFollowUps) {
    Gate gate;
    std::vector<std::string> log;
    {
        OutsideOpenQueue queue(1);
        queue.submit("/a", gate.work("a"));
        ASSERT_TRUE(gate.wait_for([&] { return gate.running == 1; }));
        queue.submit("/b", gate.note("b"), gate.note("b then"));
        gate.let_go();
    }
    // Either b ran before the end, or it was dropped and only its follow-up ran.
    EXPECT_EQ(gate.log.back(), "b then");
    EXPECT_EQ(gate.log.front(), "a");
}

}  // namespace
}  // namespace corvane::app
