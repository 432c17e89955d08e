// Quitting from the tray writes both list stores before the exit is requested, so a change still
// inside the writers' debounce window is not lost.
#include <gtest/gtest.h>

#include <fstream>

#include "corvane/json.h"
#include "lib/tray_menu.h"
#include "settings/shell_hooks.h"
#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {

// Each call parses the file as it stands on disk, so the checks see what the writers stored and
// not the state still in memory.
Json read_json(const std::filesystem::path& file) { return Json::parse(std::ifstream(file)); }

TEST(TrayQuit, FlushesBothStoresThenRequestsExitOnce) {
    testing::TempHome home;
    auto state = init_app_state(home.config, home.data, false);
    int stops = 0;
    ExitPreparationHooks hooks;
    // The hook only counts its calls, which shows that quitting goes through the exit preparation,
    // and does so once.
    hooks.stop_active_recordings = [&](AppState&) { ++stops; };
    set_exit_preparation_hooks(hooks);

    CaptureHistoryItem item;
    item.id = "hist_pending";
    item.title = "未写入的截图";
    state->history->lock_ignoring_poison()->push_back(item);
    // schedule() only arms the writer. The item was pushed a moment ago, so it reaches the disk in
    // time only if quitting forces the write.
    state->history_writer->schedule();
    ClipboardEntry entry;
    entry.id = "clip_pending";
    state->clipboard_entries->lock_ignoring_poison()->push_back(entry);
    state->clipboard_writer->schedule();

    // Every code is kept, so comparing with {0} checks both the exit code and that exit was
    // requested once.
    std::vector<int> exits;
    bool stores_written_before_exit = false;
    quit_from_tray(*state, [&](int code) {
        exits.push_back(code);
        // The files are looked for inside the exit callback, because after quit_from_tray returns,
        // a write made too late would look the same as one made in time.
        stores_written_before_exit = std::filesystem::exists(state->history_writer->target()) &&
                                     std::filesystem::exists(state->clipboard_writer->target());
    });
    // The hook refers to the local `stops`, so it is removed before the ASSERTs below, which can
    // leave the test early.
    set_exit_preparation_hooks({});

    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(stops, 1);
    ASSERT_TRUE(stores_written_before_exit);
    const Json history = read_json(state->history_writer->target());
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["id"], "hist_pending");
    const Json clipboard = read_json(state->clipboard_writer->target());
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_EQ(clipboard[0]["id"], "clip_pending");
}

TEST(TrayMenu, ShortcutItemsShowTheirBindingAndTheMenuKeepsItsShape) {
    auto bindings = default_hotkey_bindings();
    bindings[0].enabled = false;  // capture: a disabled binding shows the bare label
    const auto items = tray_menu_items(bindings);
    // The count takes in the 3 separators, so 23 entries are real items. The fixed positions below
    // index this whole list, and adding or moving an entry shifts them.
    ASSERT_EQ(items.size(), 26u);
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](auto& i) { return i.separator; }), 3);
    EXPECT_EQ(items[0].label, "区域截图");
    EXPECT_EQ(items[1].label, "延时截图 (Ctrl+F1)");
    EXPECT_EQ(items[15].id, "tray_record_full");
    EXPECT_EQ(items[15].label, "全屏录屏 (Ctrl+Shift+R)");
    EXPECT_EQ(items.back().id, "tray_quit");
    EXPECT_EQ(items.back().label, "退出 珂梵 Corvane");
    EXPECT_TRUE(items.back().enabled);
    // A built feature's item is enabled and shows its key; one not built yet stays greyed.
    const struct {
        const char* id;
        const char* label;
        bool enabled;
    } rows[] = {
        {"tray_qr", "离线屏幕扫码 (Ctrl+Shift+Q)", true},
        {"tray_ocr", "离线 OCR 识字 (Ctrl+Shift+O)", true},
        {"tray_split_compare", "双图分屏 / 卷帘对比", true},
        {"tray_split_dock", "侧边分屏停靠栏 (Ctrl+Shift+D)", true},
        {"tray_gif", "区域 GIF 动图 (Ctrl+Shift+G)", true},
        {"tray_camera_bubble", "摄像头画中画悬浮窗", true},
        {"tray_toggle_recorder_bar", "显示/隐藏后台录屏控制栏", true},
    };
    for (const auto& row : rows) {
        // These items are looked up by id, so their place in the menu is free to change. A missing
        // id stops the test before the iterator is dereferenced.
        const auto item = std::find_if(items.begin(), items.end(), [&](auto& i) { return i.id == row.id; });
        ASSERT_NE(item, items.end()) << row.id;
        EXPECT_EQ(item->label, row.label) << row.id;
        EXPECT_EQ(item->enabled, row.enabled) << row.id;
    }
}

}  // namespace
}  // namespace corvane::app
