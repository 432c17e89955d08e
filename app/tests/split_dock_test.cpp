// The split dock's state and card actions, the compare session and the image sources behind both,
// as far as they run without a display: records, titles, widths, card moves and releases, slots.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "commands/split/split_compare.h"
#include "commands/split/split_dock.h"
#include "commands/split/split_sources.h"
#include "corvane/platform/image_codec.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;

// Exercises the split dock and compare commands through their handlers, on a real state in a
// temporary home and without opening windows. The fixture puts cards, pins and frames straight
// into the state, while a listener records the events the commands send. Tests then check the
// returned JSON, the number of events and whether a frame is still in the store. That last point
// matters because cards, pins and compare slots can share one frame, which may go only when none
// of them shows it.
RgbaFrame pattern(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
    RgbaFrame f;
    f.width = w;
    f.height = h;
    f.pixels.assign(std::size_t(w) * h * 4, shade);
    // Sets every fourth byte, the alpha, to opaque; the other three channels keep the shade.
    for (std::size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = 255;
    return f;
}

class SplitDock : public ::testing::Test {
public:
    void SetUp() override {
        state = init_app_state(home.config, home.data, false);
        // The listener captures this and locks because an event may arrive on another thread than
        // the one that reads the list.
        set_event_listener([this](std::string_view name, const Json& payload) {
            std::lock_guard lk(mutex);
            events.emplace_back(std::string(name), payload);
        });
    }
    // The listener must go before the fixture does, or a later event would reach a destroyed
    // object.
    void TearDown() override { set_event_listener(nullptr); }

    // Searches the dock's table and then the compare table, and runs the first handler of that
    // name.
    CommandResult call(std::string_view name, Json args = Json::object()) {
        for (auto& table : {split_dock_commands(), split_compare_commands()})
            for (auto& row : table)
                if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    int count(std::string_view name) {
        std::lock_guard lk(mutex);
        return int(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.first == name; }));
    }
    bool stored(const std::string& id) { return (*state->frames->lock())->get_frame(id) != nullptr; }
    // Inserts and retains under one lock, so no other user of the store gets in between the two
    // steps.
    std::string store(RgbaFrame f, const char* prefix) {
        auto frames = state->frames->lock_ignoring_poison();
        auto id = frames->insert_frame(prefix, std::move(f)).id;
        frames->retain_frame(id);
        return id;
    }
    // A card as the dock makes it, without a window to lay out.
    std::string add_card(const std::string& title, std::uint8_t shade) {
        auto frame = store_split_frame(*state, pattern(20, 10, shade), "dock");
        // The id is built from the title, so titles must be unique within a test. The card is
        // pushed directly into the state and no command runs, so no event is counted for it.
        SplitDockItem card{"dock_" + title, SplitDockItemKind::Image, title, frame->frameId, 20, 10, "", 1};
        state->split_dock.lock_ignoring_poison()->items.push_back(card);
        return card.id;
    }
    // The original size stays 30 by 20 whatever the rotation; a quarter turn has to show up in the
    // sizes worked out later.
    PinMeta add_pin(const std::string& id, std::int32_t rotation = 0) {
        PinMeta pin;
        pin.pinId = id;
        pin.windowLabel = "pin-" + id;
        pin.frameId = store(pattern(30, 20, 90), "pin");
        pin.originalWidth = 30;
        pin.originalHeight = 20;
        pin.rotationDeg = rotation;
        state->pins.lock_ignoring_poison()->push_back(pin);
        return pin;
    }
    std::string png_file(const char* name, const RgbaFrame& f) {
        auto bytes = platform::encode_png_fast(f);
        const fs::path path = home.root / name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when its path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        return path.string();
    }
    std::vector<std::string> card_ids(const Json& dock) {
        std::vector<std::string> out;
        for (const auto& item : dock["items"]) out.push_back(item["id"]);
        return out;
    }

    // Declared before state, so the folder outlives everything that state may still hold in it.
    testing::TempHome home;
    std::unique_ptr<AppState> state;
    std::mutex mutex;
    // Name and payload in order of arrival, guarded by mutex.
    std::vector<std::pair<std::string, Json>> events;
};

TEST_F(SplitDock, FreshStateAndEmptySessionAreWrittenInTheirKeyOrder) {
    // The texts are compared whole, so a renamed, added or reordered key fails here even if the
    // values are right.
    const std::string dock = R"({"open":false,"collapsed":false,"edge":"right","widthLogical":380,"reserveWorkArea":true,)"
                             R"("workAreaReservedActive":false,"excludeFromCapture":true,"displayId":0,)"
                             R"("dockRect":{"x":0,"y":0,"width":0,"height":0},)"
                             R"("remainingWorkRect":{"x":0,"y":0,"width":0,"height":0},"items":[]})";
    EXPECT_EQ(call("get_split_dock_state")->dump(), dock);
    // Empty slots are left out of the session instead of being written as null.
    EXPECT_EQ(call("get_split_compare_session")->dump(), R"({"defaultMode":"curtain","updatedAt":0})");

    // A display to the left of the primary one has negative coordinates, so x must survive as a
    // signed number.
    state->split_dock.lock_ignoring_poison()->dockRect = {-1920, 0, 380, 1080};
    add_card("x", 1);
    auto written = *call("get_split_dock_state");
    EXPECT_EQ(written["dockRect"]["x"], -1920);
    // The frame id is generated, so it is taken from the output itself; all else is literal.
    EXPECT_EQ(written["items"][0].dump(),
              R"({"id":"dock_x","kind":"image","title":"x","frameId":")" + std::string(written["items"][0]["frameId"]) +
                  R"(","width":20,"height":10,"textContent":"","createdAt":1})");
}

TEST_F(SplitDock, AnOutOfRangeSavedWidthIsKeptUntilAChange) {
    AppSettings s = default_app_settings();
    s.splitDockConfig = {SplitDockEdge::Left, 5000, false, false};
    // The saved 5000 is taken over unchanged, although split_dock_width would cut it to 760 when
    // working out a width.
    EXPECT_EQ(initial_split_dock_state(s.splitDockConfig).widthLogical, 5000u);
    EXPECT_EQ(initial_split_dock_state(s.splitDockConfig).edge, SplitDockEdge::Left);
}

// An open dock is held to 240 to 760 logical pixels and then scaled: 380 at 1.5 gives 570. The
// work area limits it next: 600 allows half, 300, while 150 gives 96 instead of 75, and 60 gives
// all 60. Scale 8 counts as 4, so 240 becomes 960. An infinite or NaN scale counts as 1.
// Collapsed, the dock is 32 wide at scale 1 and 64 at scale 2.
TEST(SplitDockWidth, Table) {
    struct Case {
        bool collapsed;
        std::uint32_t logical;
        double scale;
        std::uint32_t work;
        std::uint32_t expected;
    } cases[] = {
        {false, 380, 1.5, 1920, 570}, {false, 100, 1.0, 1920, 240}, {false, 5000, 1.0, 1920, 760},
        {false, 380, 1.0, 150, 96},   {false, 380, 1.0, 60, 60},     {true, 380, 0.5, 1920, 24},
        {true, 380, 2.0, 1920, 64},   {true, 380, 1.0, 1920, 32},    {false, 380, std::numeric_limits<double>::infinity(), 1920, 380},
        {false, 380, std::nan(""), 1920, 380}, {false, 240, 8.0, 3840, 960}, {false, 380, 1.0, 600, 300},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split_dock_width(c.collapsed, c.logical, c.scale, c.work), c.expected)
            << c.collapsed << " " << c.logical << " " << c.scale << " " << c.work;
}

// The fallback is for empty text alone: text that starts with a line break has an empty first line
// and gets an empty title. The limit of 28 counts characters, not bytes, so Chinese text is not
// cut inside a character. Spaces are kept.
TEST(SplitDockTitle, FromText) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"", "参考便签"},
        {"\nabc", ""},
        {"line one\r\nline two", "line one"},
        {std::string(40, 'a'), std::string(28, 'a')},
        {"接口字段一二三四五六七八九十接口字段一二三四五六七八九十接口", "接口字段一二三四五六七八九十接口字段一二三四五六七八九十"},
        {"  padded  ", "  padded  "},
    };
    for (const Case& c : cases) EXPECT_EQ(title_from_text(c.text, "参考便签"), c.expected) << c.text;
}

// The rows share one dock, so each starts from the order the previous one left. Just the sign of
// direction counts: 5 moves a one place right, and -9 moves c one place left. A move past either
// end, a zero and an unknown id change nothing.
TEST_F(SplitDock, ReorderMovesOnePlaceAndEveryCallAnnounces) {
    auto a = add_card("a", 1), b = add_card("b", 2), c = add_card("c", 3);
    struct Case {
        std::string id;
        int direction;
        std::vector<std::string> order;
    } cases[] = {
        {a, -1, {a, b, c}}, {c, 1, {a, b, c}}, {a, 5, {b, a, c}}, {a, 0, {b, a, c}}, {"dock_none", 1, {b, a, c}}, {c, -9, {b, c, a}},
    };
    int announced = 0;
    for (const Case& k : cases) {
        auto dock = call("reorder_split_dock_item", {{"itemId", k.id}, {"direction", k.direction}});
        ASSERT_TRUE(dock) << dock.error();
        EXPECT_EQ(card_ids(*dock), k.order) << k.id << " " << k.direction;
        // Exactly one event for each call, including those that leave the order as it was.
        EXPECT_EQ(count(kSplitDockUpdated), ++announced);
    }
}

TEST_F(SplitDock, RemovingAndClearingReleaseFramesNoOneElseShows) {
    auto a = add_card("a", 1), b = add_card("b", 2);
    // Both ids are copied now, since the cards that hold them are about to be removed.
    const std::string frame_a = state->split_dock.lock_ignoring_poison()->items[0].frameId;
    const std::string frame_b = state->split_dock.lock_ignoring_poison()->items[1].frameId;
    // A pin shows b's frame too.
    PinMeta pin;
    pin.pinId = "pin_b";
    pin.frameId = frame_b;
    state->pins.lock_ignoring_poison()->push_back(pin);

    // Removing an unknown card is no error; it returns the dock with both cards in place.
    auto unknown = call("remove_split_dock_item", {{"itemId", "dock_none"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ((*unknown)["items"].size(), 2u);
    ASSERT_TRUE(call("remove_split_dock_item", {{"itemId", a}}));
    // No pin or other card shows this frame, so it leaves the store with its card.
    EXPECT_FALSE(stored(frame_a));
    // Set directly in the state, so the test needs no window for an open dock.
    state->split_dock.lock_ignoring_poison()->open = true;
    auto cleared = call("clear_split_dock_items");
    ASSERT_TRUE(cleared);
    EXPECT_TRUE((*cleared)["items"].empty());
    EXPECT_TRUE((*cleared)["open"].get<bool>()) << "an emptied dock stays open";
    EXPECT_TRUE(stored(frame_b)) << "the pin still shows it";
    (void)b;
}

TEST_F(SplitDock, CardActionsFailForAMissingCardOrFrame) {
    EXPECT_EQ(call("copy_split_dock_item", {{"itemId", "dock_none"}}).error(), "未找到目标分屏参考卡");
    EXPECT_EQ(call("save_split_dock_item", {{"itemId", "dock_none"}, {"targetPath", nullptr}}).error(), "未找到目标分屏参考卡");
    auto id = add_card("gone", 4);
    (*state->frames->lock())->remove_frame(state->split_dock.lock_ignoring_poison()->items[0].frameId);
    // The card is still in the dock but its frame is gone, which is reported differently from a
    // missing card.
    EXPECT_EQ(call("save_split_dock_item", {{"itemId", id}, {"targetPath", nullptr}}).error(), "分屏参考图源帧已释放");
    // From here on a normal lock of the dock fails, so this has to stay the last part of the test.
    // The error names the field whose lock is poisoned.
    state->split_dock.poison();
    EXPECT_EQ(call("remove_split_dock_item", {{"itemId", id}}).error(), "split_dock lock poisoned");
    EXPECT_EQ(call("get_split_dock_state").error(), "split_dock lock poisoned");
}

TEST_F(SplitDock, SavingACardWritesTheTargetOrTheTemplateName) {
    auto id = add_card("save", 9);
    const std::string target = (home.root / "CARD.JPG").string();
    auto saved = call("save_split_dock_item", {{"itemId", id}, {"targetPath", "  " + target + " "}});
    ASSERT_TRUE(saved) << saved.error();
    // The returned path is the trimmed one, without the spaces that were sent.
    EXPECT_EQ(*saved, target);
    std::ifstream in(target, std::ios::binary);
    unsigned char magic[2] = {};
    in.read(reinterpret_cast<char*>(magic), 2);
    // A JPEG starts with 0xFF and a PNG with 0x89, so one byte tells the two apart.
    EXPECT_EQ(magic[0], 0xFF) << "JPEG by the extension, whatever its case";
    // Without a target path the command makes up the file name itself and returns the full path.
    auto named = call("save_split_dock_item", {{"itemId", id}, {"targetPath", nullptr}});
    ASSERT_TRUE(named) << named.error();
    EXPECT_NE(fs::path(std::string(*named)).filename().string().find("SplitDock"), std::string::npos);
    // Saving does not change the dock, so neither call may announce an update.
    EXPECT_EQ(count(kSplitDockUpdated), 0);
}

// ---- image sources and the compare session ----

TEST_F(SplitDock, SourcesTurnIntoRetainedSlots) {
    auto pin = add_pin("pin_a");
    // Turned by 90 degrees, the 30 by 20 picture must be reported as 20 by 30.
    auto turned = add_pin("pin_turned", 90);
    // A title of blanks counts as none, so the label falls back to the generic card name with the
    // size.
    auto card = add_card("   ", 5);
    const std::string file = png_file("shot.png", pattern(8, 6, 40));
    struct Case {
        std::string kind;
        std::optional<std::string> id;
        std::string label, source;
        std::uint32_t width, height;
    } cases[] = {
        {" PIN ", pin.pinId, "桌面贴图 (30×20)", "pin", 30, 20},
        {"pin", turned.pinId, "桌面贴图 (20×30)", "pin", 20, 30},
        {"Dock", card, "分屏卡 (20×10)", "dock", 20, 10},
        {"file", "  " + file + " ", "shot.png", "file", 8, 6},
        {"frame", " " + pin.frameId + " ", "截图 (30×20)", "frame", 30, 20},
    };
    for (const Case& c : cases) {
        auto slot = resolve_compare_image_source(*state, c.kind, c.id);
        ASSERT_TRUE(slot) << c.kind << ": " << slot.error();
        EXPECT_EQ(slot->label, c.label) << c.kind;
        EXPECT_EQ(slot->sourceKind, c.source);
        EXPECT_EQ(slot->width, c.width);
        EXPECT_EQ(slot->height, c.height);
        // Each slot must hold its frame as retained, whether the frame is shared with its source
        // or newly made.
        EXPECT_TRUE((*state->frames->lock())->is_retained(slot->frameId)) << c.kind;
    }
    EXPECT_EQ(resolve_compare_image_source(*state, "pin", pin.pinId)->frameId, pin.frameId) << "an unchanged pin shares";
    // A turned pin cannot share its frame, because the pixels differ from what is stored, so it
    // gets a new one with the prefix cmp_. Here rfind with position 0 tests for that prefix.
    EXPECT_EQ(resolve_compare_image_source(*state, "pin", turned.pinId)->frameId.rfind("cmp_", 0), 0u);
}

TEST_F(SplitDock, SourceFailuresNameTheProblem) {
    auto pin = add_pin("pin_gone");
    (*state->frames->lock())->remove_frame(pin.frameId);
    struct Case {
        std::string kind;
        // No value stands for a request without an id, which has its own message, different from
        // that for an id nobody has.
        std::optional<std::string> id;
        std::string error;
    } cases[] = {
        {"video", "x", "不支持的图片来源类型: video"},
        {"pin", std::nullopt, "缺少贴图 ID"},
        {"pin", "pin_none", "未找到目标置顶贴图"},
        // An unchanged pin whose frame went would give a slot naming no image.
        {"pin", pin.pinId, "贴图源图像已释放"},
        {"dock", "dock_none", "未找到目标分屏参考卡"},
        {"history", "hist_none", "未找到目标历史记录"},
        {"clipboard", "clip_none", "未找到目标剪贴板条目"},
        {"frame", "   ", "缺少图像帧 ID"},
        {"frame", "frame_none", "目标图像帧已过期或不存在"},
        {"file", " ", "请选择有效的本地图片文件"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_compare_image_source(*state, c.kind, c.id).error(), c.error) << c.kind;
    auto bad = resolve_compare_image_source(*state, "file", (home.root / "missing.png").string());
    ASSERT_FALSE(bad);
    // Told in the user's words, with no library's English on the way.
    EXPECT_EQ(bad.error(), "无法解码本地图片: 读取图片文件 '" + (home.root / "missing.png").string() + "' 失败: 文件不存在");
}

// Follows one slot through refusal, setting, replacing, swapping and clearing, and checks after
// each replacement or clearing that the frame no longer shown has left the store.
TEST_F(SplitDock, SlotsAreSetSwappedAndTheirOldFramesReleased) {
    const std::string a = png_file("a.png", pattern(8, 6, 10)), b = png_file("b.png", pattern(4, 4, 20));
    // The second name is trimmed before it is judged, but c is no slot, so it is refused as well.
    for (const char* bad : {"middle", " C "}) {
        auto refused = call("set_split_compare_slot", {{"slot", bad}, {"sourceKind", "file"}, {"sourceId", a}});
        EXPECT_EQ(refused.error().rfind("无效的对比槽位: ", 0), 0u);
    }
    auto first = call("set_split_compare_slot", {{"slot", " A "}, {"sourceKind", "file"}, {"sourceId", a}});
    ASSERT_TRUE(first) << first.error();
    // Copied before the next call replaces the slot, since the id is needed afterwards to look for
    // the old frame.
    const std::string frame_a = (*first)["left"]["frameId"];
    auto replaced = call("set_split_compare_slot", {{"slot", "a"}, {"sourceKind", "file"}, {"sourceId", b}});
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(stored(frame_a)) << "the replaced image goes";
    EXPECT_FALSE(replaced->contains("right"));
    auto swapped = call("swap_split_compare_slots");
    ASSERT_TRUE(swapped);
    // Swapping works with one slot empty: the picture moves to the right and the left key
    // disappears.
    EXPECT_FALSE(swapped->contains("left"));
    EXPECT_EQ((*swapped)["right"]["label"], "b.png");
    // Two settings and one swap make three events; the two refused calls sent none.
    EXPECT_EQ(count(kSplitCompareUpdated), 3);

    const std::string frame_b = (*swapped)["right"]["frameId"];
    clear_split_compare_slots(*state);
    EXPECT_FALSE(stored(frame_b));
    EXPECT_EQ(call("get_split_compare_session")->dump().find("right"), std::string::npos);
}

TEST_F(SplitDock, AFrameMadeForASlotGoesWhenTheSessionCannotTakeIt) {
    const std::string a = png_file("a.png", pattern(8, 6, 10));
    // Poisoned before the call, so the file itself can be read and the failure comes when the
    // session is to take the new slot.
    state->split_compare.poison();
    auto failed = call("set_split_compare_slot", {{"slot", "left"}, {"sourceKind", "file"}, {"sourceId", a}});
    EXPECT_EQ(failed.error(), "split_compare lock poisoned");
    auto frames = state->frames->lock_ignoring_poison();
    // Goes through the ids in the store for the prefix of frames made for comparing. One still
    // there would belong to no slot, and clearing the session would not release it.
    for (const auto& id : frames->order()) EXPECT_NE(id.rfind("cmp_", 0), 0u) << id << " was left behind";
}

}  // namespace
}  // namespace corvane::app
