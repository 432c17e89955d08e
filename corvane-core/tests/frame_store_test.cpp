#include <gtest/gtest.h>

#include <string>

#include "corvane/frame_store.h"

namespace corvane {
namespace {

RgbaFrame frame_of_bytes(std::size_t bytes) {
    RgbaFrame f;
    f.width = static_cast<std::uint32_t>(bytes / 4);
    f.height = 1;
    f.pixels.assign(bytes, 7);
    return f;
}

struct FrameStoreTest : ::testing::Test {
    int counter = 0;
    FrameStore store{[this] { return std::to_string(counter++); }};
};

TEST_F(FrameStoreTest, IdsCarryPrefixAndFreshSuffix) {
    auto a = store.insert_frame("cap", frame_of_bytes(4));
    auto b = store.insert_frame("cap", frame_of_bytes(4));
    EXPECT_EQ(a.id, "cap_0");
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(store.get_frame("cap_0")->pixels.size(), 4u);
    EXPECT_EQ(store.get_frame("CAP_0"), nullptr) << "ids match exactly";
}

TEST_F(FrameStoreTest, EvictsInInsertionOrderAtTwentyFiveFrames) {
    std::vector<std::string> ids;
    for (int i = 0; i < 25; ++i) ids.push_back(store.insert_frame("f", frame_of_bytes(4)).id);
    // Reading the oldest frame does not keep it alive.
    store.get_frame(ids[1]);
    ids.push_back(store.insert_frame("f", frame_of_bytes(4)).id);
    EXPECT_EQ(store.size(), 24u);
    EXPECT_EQ(store.get_frame(ids[0]), nullptr);
    EXPECT_EQ(store.get_frame(ids[1]), nullptr);
    EXPECT_NE(store.get_frame(ids[2]), nullptr);
    EXPECT_EQ(store.order().front(), ids[2]);
    EXPECT_EQ(store.total_bytes(), 24u * 4);
}

TEST_F(FrameStoreTest, ByteLimitEvictsOldestButNeverTheNewest) {
    const std::size_t quarter = kFrameStoreMaxBytes / 4;
    auto a = store.insert_frame("a", frame_of_bytes(quarter));
    auto b = store.insert_frame("b", frame_of_bytes(quarter));
    auto c = store.insert_frame("c", frame_of_bytes(quarter * 2));
    EXPECT_EQ(store.total_bytes(), kFrameStoreMaxBytes) << "exactly at the limit evicts nothing";
    auto d = store.insert_frame("d", frame_of_bytes(8));
    EXPECT_EQ(store.get_frame(a.id), nullptr);
    EXPECT_NE(store.get_frame(b.id), nullptr);
    auto huge = store.insert_frame("huge", frame_of_bytes(kFrameStoreMaxBytes + 4));
    EXPECT_EQ(store.size(), 1u);
    EXPECT_NE(store.get_frame(huge.id), nullptr);
    EXPECT_EQ(store.total_bytes(), kFrameStoreMaxBytes + 4);
    (void)c;
    (void)d;
}

TEST_F(FrameStoreTest, RetainedFramesAreNeverEvicted) {
    std::vector<std::string> ids;
    for (int i = 0; i < 24; ++i) {
        ids.push_back(store.insert_frame("pin", frame_of_bytes(4)).id);
        store.retain_frame(ids.back());
    }
    auto extra = store.insert_frame("cap", frame_of_bytes(4));
    EXPECT_EQ(store.size(), 25u) << "all older frames retained: the store exceeds its limit";
    auto next = store.insert_frame("cap", frame_of_bytes(4));
    EXPECT_EQ(store.get_frame(extra.id), nullptr) << "the only unretained older frame goes";
    EXPECT_NE(store.get_frame(next.id), nullptr);
    for (const auto& id : ids) EXPECT_NE(store.get_frame(id), nullptr);

    store.remove_frame(ids[0]);
    EXPECT_FALSE(store.is_retained(ids[0]));
    store.retain_frame("unknown");
    EXPECT_FALSE(store.is_retained("unknown"));
}

TEST_F(FrameStoreTest, HandedOutFramesOutliveRemoval) {
    auto a = store.insert_frame("cap", frame_of_bytes(16));
    auto held = store.get_frame(a.id);
    store.remove_frame(a.id);
    store.remove_frame(a.id);
    EXPECT_EQ(store.total_bytes(), 0u);
    EXPECT_TRUE(store.order().empty());
    EXPECT_EQ(held->pixels.size(), 16u);
    EXPECT_EQ(a.entry->png.get(), nullptr);
    EXPECT_EQ(*a.entry->png.set_if_empty("first"), "first");
    EXPECT_EQ(*a.entry->png.set_if_empty("second"), "first");
}

}  // namespace
}  // namespace corvane
