// stitch_history_items up to what needs a display: the count and source rules, decoding errors,
// the saved file, the pin's frame when no window opens, and the history follow-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/history_stitch.h"
#include "corvane/platform/image_codec.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;

// What the history follow-up was handed: the finished image and the number of pictures in it.
struct Recorded {
    RgbaFrame image;
    std::size_t count = 0;
};

struct HistoryStitch : ::testing::Test {
    TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);
    std::vector<Recorded> recorded;

    void SetUp() override {
        // No clipboard here: the copies after a save or pin are the app tests' business.
        (*state->settings.lock())->autoCopyAfterCapture = false;
    }
    // Runs the command with a follow-up that only collects its arguments, so a test can see what
    // would be recorded while the history list stays as the test filled it.
    CommandResult stitch(Json args) {
        return stitch_history_items_with(*state, CommandArgs("stitch_history_items", std::move(args)),
                                         [this](AppState&, RgbaFrame image, std::size_t count) {
                                             recorded.push_back({std::move(image), count});
                                         });
    }
    Json args(std::vector<std::string> ids, std::string action = "save", Json options = Json::object()) {
        return Json{{"historyIds", ids}, {"options", options}, {"action", action}};
    }
    void add(const std::string& id, CaptureHistoryKind kind, std::uint32_t w, std::uint32_t h) {
        CaptureHistoryItem i;
        i.id = id;
        i.kind = kind;
        i.title = id;
        i.filePath = (captures_dir(*state) / (id + ".png")).string();
        // A width of 0 leaves the item in the list without a file, which is how a lost picture is
        // set up.
        if (w > 0) {
            RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 90)};
            auto bytes = platform::encode_png_fast(f);
            home.write(i.filePath, std::string(bytes->begin(), bytes->end()));
        }
        state->history->lock_ignoring_poison()->push_back(i);
    }
};

TEST_F(HistoryStitch, CountsSourcesAndDecodingErrors) {
    add("hist_a", CaptureHistoryKind::Screenshot, 40, 30);
    // The GIF and the recording get real PNG files, so they can be turned down only for their
    // kind, not for failing to decode.
    add("gif_b", CaptureHistoryKind::Gif, 40, 30);
    add("rec_c", CaptureHistoryKind::Recording, 40, 30);
    add("hist_gone", CaptureHistoryKind::Screenshot, 0, 0);
    struct Case { std::vector<std::string> ids; std::string error; };
    // Seven unknown ids fail on their number, before any lookup. In the third case the unknown id
    // and the GIF drop out, leaving one picture where two are needed.
    const Case cases[] = {
        {{"hist_a"}, "请选择 2 至 6 张图片进行拼图"},
        {{"x1", "x2", "x3", "x4", "x5", "x6", "x7"}, "请选择 2 至 6 张图片进行拼图"},
        {{"hist_a", "nobody", "gif_b"}, "有效图片素材不足 2 张"},
        {{"gif_b", "rec_c"}, "有效图片素材不足 2 张"},
        {{"hist_a", "hist_gone"}, "读取拼图素材失败: "},
        {{"hist_gone", "nobody"}, "读取拼图素材失败: "},  // one source is decoded before the count
    };
    for (const auto& c : cases) {
        auto r = stitch(args(c.ids));
        ASSERT_FALSE(r) << c.error;
        // Decoding errors add details after the fixed text, so only the start is compared.
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
    EXPECT_TRUE(recorded.empty());

    // An unknown direction, a negative gap, and options that are a string instead of an object are
    // each refused.
    for (const char* bad : {R"({"direction":"diagonal"})", R"({"gapPx":-4})", R"("vertical")"}) {
        auto r = stitch(args({"hist_a", "hist_a"}, "save", Json::parse(bad)));
        EXPECT_FALSE(r) << bad;
    }
    state->history->poison();
    EXPECT_EQ(stitch(args({"hist_a", "hist_a"})).error(), "history lock poisoned");
}

TEST_F(HistoryStitch, SavesTheSameItemTwiceAtTheTargetAndRecordsIt) {
    add("hist_a", CaptureHistoryKind::Screenshot, 100, 50);
    add("hist_b", CaptureHistoryKind::Ocr, 50, 50);
    const fs::path target = home.root / "out" / "joined.png";
    fs::create_directories(target.parent_path());
    // The action is matched without regard to blanks or case, and the reply gives it back as
    // "save".
    Json a = args({"hist_a", "hist_b", "hist_a"}, "  SAVE ", Json{{"direction", "vertical"}, {"gapPx", 8}});
    a["targetPath"] = target.string();
    auto r = stitch(a);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["action"], "save");
    EXPECT_EQ((*r)["savedPath"], target.string());
    EXPECT_EQ((*r)["message"], "拼图已保存至 " + target.string());
    // Saving leaves no frame for the caller, so the id is empty and there is no pin data.
    EXPECT_EQ((*r)["frameId"], "");
    EXPECT_FALSE(r->contains("pinMeta"));

    auto saved = platform::load_own_image_file(target);
    ASSERT_TRUE(saved);
    // Common width 100; heights 50, 100, 50; margin 16, gap 8.
    EXPECT_EQ(saved->width, 100u + 32);
    // The 50 by 50 picture is scaled to 100 by 100 to match the common width, so the result is 132
    // by 248.
    EXPECT_EQ(saved->height, 16u + 50 + 8 + 100 + 8 + 50 + 16);
    // The corner lies in the margin, so this is the background colour. Red and blue differ, so
    // swapped channels would show.
    EXPECT_EQ(saved->at(0, 0)[0], 0xF8);
    EXPECT_EQ(saved->at(0, 0)[2], 0xFC);
    ASSERT_EQ(recorded.size(), 1u);
    // The repeated item counts each time it is listed.
    EXPECT_EQ(recorded[0].count, 3u);
    EXPECT_EQ(recorded[0].image.width, saved->width);
}

TEST_F(HistoryStitch, PinWithoutAWindowReleasesItsFrameAndOtherWordsCopy) {
    add("hist_a", CaptureHistoryKind::Screenshot, 20, 20);
    auto r = stitch(args({"hist_a", "hist_a"}, "Pin"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "application shell unavailable");
    // The frame made for the pin has to be taken out again when the window fails, or it would stay
    // in the store with nothing to show it.
    EXPECT_EQ(state->frames->lock_ignoring_poison()->size(), 0u);
    EXPECT_EQ(recorded.size(), 1u);  // rendered, so offered to the history all the same
}

TEST_F(HistoryStitch, FollowUpAddsAnItemOnlyWhileHistoryIsOn) {
    const RgbaFrame image{30, 20, std::vector<std::uint8_t>(30 * 20 * 4, 255)};
    // Calls the real follow-up directly, without the collecting one used by the other tests.
    record_stitch_to_history(*state, image, 2);
    {
        auto list = state->history->lock_ignoring_poison();
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(list->front().title, "多图拼图 (2 张)");
        EXPECT_EQ(list->front().kind, CaptureHistoryKind::LongScreenshot);
        EXPECT_EQ(list->front().width, 30u);
    }
    (*state->settings.lock())->autoSaveToHistory = false;
    record_stitch_to_history(*state, image, 4);
    // The second call adds nothing, so the one item from before remains.
    EXPECT_EQ(state->history->lock_ignoring_poison()->size(), 1u);
}

}  // namespace
}  // namespace corvane::app
