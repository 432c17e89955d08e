// Copy, pin and re-edit of one history item, up to what needs a display: lookups, refusals,
// decoding errors, and the pin's frame when its window does not open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/history_items.h"
#include "corvane/platform/image_codec.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;

struct HistoryItems : ::testing::Test {
    TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);

    CommandResult call(std::string_view name, const std::string& id) {
        for (auto& row : history_item_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), Json{{"historyId", id}}));
        return fail("no such command");
    }
    void add(const std::string& id, CaptureHistoryKind kind, const std::string& stored, const std::string& bytes) {
        CaptureHistoryItem i;
        i.id = id;
        i.filePath = stored;
        i.title = id;
        i.kind = kind;
        if (!bytes.empty()) home.write(captures_dir(*state) / fs::path(stored).filename(), bytes);
        state->history->lock_ignoring_poison()->push_back(i);
    }
    std::string png() {
        RgbaFrame f{4, 3, std::vector<std::uint8_t>(4 * 3 * 4, 200)};
        auto bytes = platform::encode_png_fast(f);
        return std::string(bytes->begin(), bytes->end());
    }
};

TEST_F(HistoryItems, UnknownIdAndPoisonedLock) {
    for (const char* command : {"copy_history_item", "pin_history_item", "re_edit_history_item"}) {
        auto r = call(command, "hist_nobody");
        ASSERT_FALSE(r) << command;
        EXPECT_EQ(r.error(), "未找到目标历史记录") << command;
    }
    state->history->poison();
    for (const char* command : {"copy_history_item", "pin_history_item", "re_edit_history_item"}) {
        auto r = call(command, "hist_nobody");
        ASSERT_FALSE(r) << command;
        EXPECT_EQ(r.error(), "history lock poisoned") << command;
    }
}

TEST_F(HistoryItems, RecordingsAreRefusedByReEditAndFailToDecodeElsewhere) {
    // Not a picture: copy and pin hand it to the decoder; re-edit refuses before reading.
    add("rec_1", CaptureHistoryKind::Recording, (captures_dir(*state) / "rec_1.mp4").string(), "not a video");
    auto r = call("re_edit_history_item", "rec_1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "视频或 GIF 记录不支持图片标注重编辑");
    for (const char* command : {"copy_history_item", "pin_history_item"}) {
        r = call(command, "rec_1");
        ASSERT_FALSE(r) << command;
        EXPECT_TRUE(r.error().starts_with("读取历史图片失败: ")) << r.error();
    }
}

TEST_F(HistoryItems, PinThatDoesNotOpenLeavesNoFrameBehind) {
    // Stored under a folder that has since moved: the file in the current captures folder is used.
    // There is no shell here, so no pin window can open.
    add("hist_a", CaptureHistoryKind::Screenshot, "/old/place/captures/hist_a.png", png());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto r = call("pin_history_item", "hist_a");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "application shell unavailable");
        EXPECT_EQ(state->frames->lock_ignoring_poison()->size(), 0u);
    }
    auto r = call("re_edit_history_item", "hist_a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "overlay window unavailable");
}

}  // namespace
}  // namespace corvane::app
