// Background indexing and the batch command on the real Tesseract engine.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/ocr.h"
#include "corvane/platform/image_codec.h"
#include "lib/events.h"
#include "ocr_line_render.h"
#include "photo_picture.h"
#include "ocr/ocr_index.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;

constexpr const char* kTopText = "离线识字测试页面\nOffline text recognition for screenshots\n版本 2.0 已发布 Release Notes";

RgbaFrame top_of_fixture() {
    auto frame = platform::load_own_image_file(fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/ocr/screen_1280x720.png");
    return *platform::crop_frame(*frame, {0, 0, 1280, 300});
}

struct OcrIndex : ::testing::Test {
    testing::TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);
    std::mutex events_mutex;
    std::vector<std::string> events;

    void SetUp() override {
        set_event_listener([this](std::string_view name, const Json&) {
            std::lock_guard lock(events_mutex);
            events.emplace_back(name);
        });
        (*state->settings.lock())->ocrPreferredLanguage = "zh-Hans";
    }
    void TearDown() override { set_event_listener({}); }

    int count(std::string_view event) {
        std::lock_guard lock(events_mutex);
        return int(std::count(events.begin(), events.end(), event));
    }
    // Appended, so the list reads in the order given (the head is the newest).
    void add_item(const std::string& id, CaptureHistoryKind kind, const fs::path& file, bool indexed = false) {
        CaptureHistoryItem item;
        item.id = id;
        item.frameId = id;
        item.filePath = file.string();
        item.kind = kind;
        item.ocrIndexed = indexed;
        state->history->lock_ignoring_poison()->push_back(item);
    }
    void add_clipboard_image(const std::string& id) {
        ClipboardEntry entry;
        entry.id = id;
        entry.kind = ClipboardEntryKind::Image;
        state->clipboard_entries->lock_ignoring_poison()->push_back(entry);
    }
    fs::path write_png(const std::string& name, const RgbaFrame& picture = top_of_fixture()) {
        const fs::path file = captures_dir(*state) / name;
        auto png = platform::encode_png_fast(picture);
        home.write(file, std::string(png->begin(), png->end()));
        return file;
    }
    CaptureHistoryItem item(const std::string& id) {
        for (const auto& i : *state->history->lock_ignoring_poison())
            if (i.id == id) return i;
        return {};
    }
    CommandResult batch(Json max_items) {
        for (auto& row : ocr_commands())
            if (row.name == "index_history_ocr_batch")
                return row.handler(*state, CommandArgs("index_history_ocr_batch", {{"maxItems", max_items}}));
        return fail("no row");
    }
};

TEST_F(OcrIndex, BatchCountsAndAMissingFileWaitsForItsReturn) {
    const fs::path away = home.root / "unmounted";
    fs::create_directories(away);
    const fs::path moved = write_png("hist_moved.png");
    add_item("hist_moved", CaptureHistoryKind::Screenshot, moved);
    add_item("hist_gif", CaptureHistoryKind::Gif, write_png("hist_gif.gif"));
    add_item("hist_done", CaptureHistoryKind::Screenshot, write_png("hist_done.png"), true);
    add_item("hist_a", CaptureHistoryKind::Screenshot, write_png("hist_a.png"));
    add_item("hist_b", CaptureHistoryKind::Ocr, write_png("hist_b.png"));
    const fs::path broken = captures_dir(*state) / "hist_broken.png";
    home.write(broken, "not an image");
    add_item("hist_broken", CaptureHistoryKind::LongScreenshot, broken);
    fs::rename(moved, away / "hist_moved.png");

    // maxItems 0 attempts one item: the missing file costs no attempt, the first present one is it.
    auto first = batch(0);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (Json{{"indexedCount", 1}, {"skippedCount", 1}, {"failedCount", 1}, {"totalIndexed", 2}}));
    EXPECT_FALSE(item("hist_moved").ocrIndexed) << "a missing file must stay unindexed";
    EXPECT_EQ(item("hist_a").ocrFullText, kTopText);
    EXPECT_TRUE(item("hist_a").ocrIndexed);
    EXPECT_FALSE(item("hist_b").ocrIndexed);
    EXPECT_EQ(count("history-updated"), 1);

    // The rest: one recognised, the undecodable file stored empty and counted failed.
    auto second = batch(nullptr);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, (Json{{"indexedCount", 1}, {"skippedCount", 2}, {"failedCount", 2}, {"totalIndexed", 4}}));
    EXPECT_TRUE(item("hist_broken").ocrIndexed);
    EXPECT_EQ(item("hist_broken").ocrFullText, "");
    EXPECT_FALSE(item("hist_gif").ocrIndexed);

    // The file is back: the next call indexes it.
    fs::rename(away / "hist_moved.png", moved);
    auto third = batch(100);
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(*third, (Json{{"indexedCount", 1}, {"skippedCount", 4}, {"failedCount", 0}, {"totalIndexed", 5}}));
    EXPECT_EQ(item("hist_moved").ocrFullText, kTopText);

    // Nothing left: no event.
    const int before = count("history-updated");
    EXPECT_EQ(*batch(5), (Json{{"indexedCount", 0}, {"skippedCount", 5}, {"failedCount", 0}, {"totalIndexed", 5}}));
    EXPECT_EQ(count("history-updated"), before);
}

TEST_F(OcrIndex, QueueIsBoundedAndKeepsSendOrder) {
    OcrIndexQueue queue;
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(queue.try_send({OcrIndexJob::Target::History, std::to_string(i), {}}));
    EXPECT_FALSE(queue.try_send({OcrIndexJob::Target::History, "17th", {}}));
    queue.close();
    EXPECT_FALSE(queue.try_send({OcrIndexJob::Target::History, "late", {}}));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(queue.receive()->id, std::to_string(i));
    EXPECT_FALSE(queue.receive());
    // Without a queue a job is dropped silently.
    try_enqueue_ocr_job(*state, {OcrIndexJob::Target::History, "x", {}});
}

TEST_F(OcrIndex, WorkerIndexesHistoryAndClipboardJobs) {
    add_item("hist_new", CaptureHistoryKind::Screenshot, write_png("hist_new.png"));
    add_item("hist_off", CaptureHistoryKind::Screenshot, write_png("hist_off.png"));
    add_clipboard_image("cb_1");
    auto worker = start_ocr_index_worker(*state);
    ASSERT_TRUE(worker);

    // The post-capture step's rules: text already there, a non-screenshot kind and the setting off
    // send nothing.
    queue_history_ocr_if_wanted(*state, "hist_off", true, " 已有文字 ", top_of_fixture());
    queue_history_ocr_if_wanted(*state, "hist_off", false, "", top_of_fixture());
    (*state->settings.lock())->autoIndexHistoryOcr = false;
    queue_history_ocr_if_wanted(*state, "hist_off", true, "", top_of_fixture());
    (*state->settings.lock())->autoIndexHistoryOcr = true;
    queue_history_ocr_if_wanted(*state, "hist_new", true, "", top_of_fixture());
    try_enqueue_ocr_job(*state, {OcrIndexJob::Target::Clipboard, "cb_1", top_of_fixture()});
    try_enqueue_ocr_job(*state, {OcrIndexJob::Target::Clipboard, "cb_deleted", top_of_fixture()});
    try_enqueue_ocr_job(*state, {OcrIndexJob::Target::Clipboard, "cb_1", RgbaFrame{8, 8, std::vector<std::uint8_t>(256, 255)}});
    state->ocr_index_queue->close();
    worker->join();

    EXPECT_EQ(item("hist_new").ocrFullText, kTopText);
    EXPECT_FALSE(item("hist_off").ocrIndexed);
    EXPECT_EQ(state->clipboard_entries->lock_ignoring_poison()->front().ocrText, kTopText)
        << "an image without text keeps the entry's text";
    EXPECT_EQ(count("history-updated"), 1);
    EXPECT_EQ(count("clipboard-updated"), 1);
}

// A photograph without text (sky, foliage, gravel, grain) and the same photograph with a caption
// on a band: Tesseract makes lines of short "words" of the texture, which no card shows and no
// search finds, while the caption stays. Through the worker (history and clipboard) and the batch.
TEST_F(OcrIndex, CardsShowOnlyTheLinesOfAPictureThatReadAsText) {
    const RgbaFrame photo = test::photo_like_picture(640, 480, 9);
    constexpr const char* kCaption = "湖边露营 Camping by the lake";
    RgbaFrame captioned = photo;
    const RgbaFrame band = test::render_ocr_line({.text = kCaption, .points = 20, .margin = 14});
    ASSERT_LE(band.width, captioned.width);
    for (std::uint32_t y = 0; y < band.height; ++y)
        for (std::uint32_t x = 0; x < band.width; ++x)
            std::copy_n(band.at(x, y), 4, captioned.at(x, 30 + y));
    add_item("hist_photo", CaptureHistoryKind::Screenshot, write_png("hist_photo.png", photo));
    add_item("hist_captioned", CaptureHistoryKind::Screenshot, write_png("hist_captioned.png", captioned));
    add_clipboard_image("cb_photo");
    auto worker = start_ocr_index_worker(*state);
    ASSERT_TRUE(worker);
    queue_history_ocr_if_wanted(*state, "hist_photo", true, "", photo);
    try_enqueue_ocr_job(*state, {OcrIndexJob::Target::Clipboard, "cb_photo", photo});
    state->ocr_index_queue->close();
    worker->join();
    EXPECT_TRUE(item("hist_photo").ocrIndexed);
    EXPECT_EQ(item("hist_photo").ocrFullText, "");
    EXPECT_EQ(item("hist_photo").ocrPreview, "");
    EXPECT_EQ(state->clipboard_entries->lock_ignoring_poison()->front().ocrText, "");
    EXPECT_EQ(count("clipboard-updated"), 0);

    const CommandResult counts = batch(Json(10));
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(item("hist_captioned").ocrFullText, kCaption);
}

}  // namespace
}  // namespace corvane::app
