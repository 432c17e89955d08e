// Background indexing and the batch command on the real Tesseract engine.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "commands/ocr.h"
#include "corvane/platform/image_codec.h"
#include "lib/events.h"
#include "ocr/ocr_index.h"
#include "ocr_line_render.h"
#include "photo_picture.h"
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
    fs::path write_png(const std::string& name, const RgbaFrame& picture = top_of_fixture()) {
        const fs::path file = captures_dir(*state) / name;
        auto png = platform::encode_png_fast(picture);
        home.write(file, std::string(png->begin(), png->end()));
        return file;
    }
    // A copied picture as the clipboard history stores it: its file, named by the entry.
    void add_clipboard_image(const std::string& id, const RgbaFrame& image) {
        const fs::path file = clipboard_images_dir(*state) / (id + ".png");
        auto png = platform::encode_png_fast(image);
        home.write(file, std::string(png->begin(), png->end()));
        ClipboardEntry entry;
        entry.id = id;
        entry.kind = ClipboardEntryKind::Image;
        entry.imagePath = file.string();
        state->clipboard_entries->lock_ignoring_poison()->push_back(entry);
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

using Target = OcrIndexJob::Target;
using namespace std::chrono_literals;

OcrIndexJob history_job(int n) { return {Target::History, "hist_" + std::to_string(n)}; }

std::vector<std::string> take_all_due(OcrIndexQueue& queue, OcrIndexQueue::Clock::time_point at) {
    std::vector<std::string> ids;
    while (auto job = queue.take_due(at)) ids.push_back(job->id);
    return ids;
}

std::vector<std::string> ids_of(int from, int to, int step = 1) {
    std::vector<std::string> ids;
    for (int n = from; step > 0 ? n <= to : n >= to; n += step) ids.push_back("hist_" + std::to_string(n));
    return ids;
}

// A burst sends faster than the worker reads: the newest 16 wait, the older ones are set aside,
// and nothing is due before the burst has paused; what was set aside is due only once the
// program has long been quiet, the newest of it first.
TEST(OcrIndexQueueRule, ABurstKeepsItsNewestSixteenWaitingAndSetsTheRestAside) {
    OcrIndexQueue queue(10min, 60min);
    const auto sent = OcrIndexQueue::Clock::now();
    for (int n = 0; n < 20; ++n) EXPECT_TRUE(queue.try_send(history_job(n)));
    EXPECT_EQ(queue.waiting(), kOcrIndexQueueCapacity);
    EXPECT_EQ(queue.set_aside(), 4u);
    EXPECT_FALSE(queue.take_due(sent)) << "nothing is read while the burst goes on";
    EXPECT_FALSE(queue.drained());

    EXPECT_EQ(take_all_due(queue, sent + 11min), ids_of(4, 19)) << "the waiting jobs come in send order";
    EXPECT_TRUE(queue.drained()) << "what was set aside is not due yet";
    EXPECT_EQ(take_all_due(queue, sent + 61min), ids_of(3, 0, -1));
    EXPECT_EQ(queue.set_aside(), 0u);
}

TEST(OcrIndexQueueRule, JobsForOneItemCoalesceAndTheSetAsideListIsBounded) {
    struct Case {
        const char* what;
        std::vector<OcrIndexJob> sent;
        std::vector<std::string> waiting;  // in the order they come
        std::size_t set_aside;
    };
    std::vector<OcrIndexJob> twice_while_waiting{history_job(1), history_job(2), history_job(1)};
    std::vector<OcrIndexJob> set_aside_then_again;
    for (int n = 0; n < 17; ++n) set_aside_then_again.push_back(history_job(n));
    set_aside_then_again.push_back(history_job(0));  // hist_0 was set aside: it comes back as the newest
    std::vector<OcrIndexJob> both_targets{{Target::History, "same"}, {Target::Clipboard, "same"}};
    const Case cases[] = {
        {"an item sent again while it waits", twice_while_waiting, {"hist_1", "hist_2"}, 0},
        {"an item sent again once set aside", set_aside_then_again, [] {
             auto ids = ids_of(2, 16);
             ids.push_back("hist_0");
             return ids;
         }(), 1},
        {"a history item and a clipboard entry of one id", both_targets, {"same", "same"}, 0},
    };
    for (const Case& c : cases) {
        OcrIndexQueue queue(0ms, 60min);
        for (const auto& job : c.sent) EXPECT_TRUE(queue.try_send(job)) << c.what;
        EXPECT_EQ(queue.set_aside(), c.set_aside) << c.what;
        EXPECT_EQ(take_all_due(queue, OcrIndexQueue::Clock::now()), c.waiting) << c.what;
    }

    // The set-aside list keeps the newest; the oldest go.
    OcrIndexQueue queue(0ms, 0ms);
    const int sent = int(kOcrIndexQueueCapacity + kOcrIndexSetAsideCapacity) + 5;
    for (int n = 0; n < sent; ++n) queue.try_send(history_job(n));
    EXPECT_EQ(queue.set_aside(), kOcrIndexSetAsideCapacity);
    const auto all = take_all_due(queue, OcrIndexQueue::Clock::now());
    ASSERT_EQ(all.size(), kOcrIndexQueueCapacity + kOcrIndexSetAsideCapacity);
    EXPECT_EQ(all[kOcrIndexQueueCapacity], "hist_" + std::to_string(5 + kOcrIndexSetAsideCapacity - 1));
    EXPECT_EQ(all.back(), "hist_5");
}

// Texts stored under an older rule are read again behind everything else, in the order given,
// and do not hold back what waits; sent alone they are due at once.
TEST(OcrIndexQueueRule, JobsSentLastComeAfterAllOthers) {
    {
        OcrIndexQueue queue(10min, 60min);
        EXPECT_TRUE(queue.try_send_last({Target::History, "old_a"}));
        EXPECT_TRUE(queue.try_send_last({Target::Clipboard, "old_b"}));
        EXPECT_FALSE(queue.try_send_last({Target::History, "old_a"})) << "sent twice";
        EXPECT_EQ(take_all_due(queue, OcrIndexQueue::Clock::now()), (std::vector<std::string>{"old_a", "old_b"}));
    }
    OcrIndexQueue queue(10min, 60min);
    EXPECT_TRUE(queue.try_send_last({Target::History, "old_a"}));
    const auto sent = OcrIndexQueue::Clock::now();
    for (int n = 0; n < 18; ++n) EXPECT_TRUE(queue.try_send(history_job(n)));
    EXPECT_FALSE(queue.try_send_last(history_job(17))) << "already waiting";
    EXPECT_FALSE(queue.try_send_last(history_job(0))) << "already set aside";
    EXPECT_EQ(take_all_due(queue, sent + 11min), ids_of(2, 17));
    std::vector<std::string> rest = ids_of(1, 0, -1);
    rest.push_back("old_a");
    EXPECT_EQ(take_all_due(queue, sent + 61min), rest);
    queue.close();
    EXPECT_FALSE(queue.try_send_last({Target::History, "old_c"}));
}

TEST(OcrIndexQueueRule, ClosingHandsOutWhatWaitsAtOnceAndDropsWhatWasSetAside) {
    OcrIndexQueue queue(60min, 60min);
    for (int n = 0; n < 18; ++n) queue.try_send(history_job(n));
    queue.close();
    EXPECT_FALSE(queue.try_send(history_job(99)));
    std::vector<std::string> got;
    while (auto job = queue.receive()) got.push_back(job->id);
    EXPECT_EQ(got, ids_of(2, 17));
}

// A due job waits while a capture is open and comes once it has closed.
TEST(OcrIndexQueueRule, ADueJobWaitsWhileACaptureIsOpen) {
    OcrIndexQueue queue(0ms, 60min);
    queue.try_send(history_job(1));
    int asked = 0;
    const auto job = queue.receive([&] { return ++asked < 3; });
    ASSERT_TRUE(job);
    EXPECT_EQ(job->id, "hist_1");
    EXPECT_EQ(asked, 3) << "the job came while the capture was still open";
}

TEST_F(OcrIndex, TheWorkerThreadRunsInTheIdleClass) {
    auto worker = start_ocr_index_worker(*state);
    ASSERT_TRUE(worker);
    const auto policy_of_worker = [] {
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name != "corvane-bg-ocr") continue;
            const pid_t tid = std::stoi(task.path().filename().string());
            return std::pair{::sched_getscheduler(tid), ::getpriority(PRIO_PROCESS, id_t(tid))};
        }
        return std::pair{-1, 0};
    };
    // The thread lowers itself as it starts, before it takes any job.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (policy_of_worker().first != SCHED_IDLE && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(policy_of_worker(), (std::pair{int(SCHED_IDLE), 19}));
    state->ocr_index_queue->close();
    worker->join();
}

TEST_F(OcrIndex, WorkerReadsTheStoredPicturesOfItsJobs) {
    add_item("hist_new", CaptureHistoryKind::Screenshot, write_png("hist_new.png"));
    add_item("hist_off", CaptureHistoryKind::Screenshot, write_png("hist_off.png"));
    add_item("hist_done", CaptureHistoryKind::Screenshot, write_png("hist_done.png"), true);
    add_clipboard_image("cb_1", top_of_fixture());
    add_clipboard_image("cb_blank", RgbaFrame{8, 8, std::vector<std::uint8_t>(256, 255)});
    // Run here at the caller's priority: a loaded test machine leaves an idle-class thread no time.
    state->ocr_index_queue = std::make_shared<OcrIndexQueue>();
    std::thread worker([&] { run_ocr_index_worker(*state, *state->ocr_index_queue); });

    // The post-capture step's rules: text already there, a non-screenshot kind and the setting off
    // send nothing.
    queue_history_ocr_if_wanted(*state, "hist_off", true, " 已有文字 ");
    queue_history_ocr_if_wanted(*state, "hist_off", false, "");
    (*state->settings.lock())->autoIndexHistoryOcr = false;
    queue_history_ocr_if_wanted(*state, "hist_off", true, "");
    (*state->settings.lock())->autoIndexHistoryOcr = true;
    queue_history_ocr_if_wanted(*state, "hist_new", true, "");
    // Indexed meanwhile by the batch command: not read again.
    try_enqueue_ocr_job(*state, {Target::History, "hist_done"});
    try_enqueue_ocr_job(*state, {Target::Clipboard, "cb_1"});
    try_enqueue_ocr_job(*state, {Target::Clipboard, "cb_deleted"});
    try_enqueue_ocr_job(*state, {Target::Clipboard, "cb_blank"});
    state->ocr_index_queue->close();
    worker.join();

    EXPECT_EQ(item("hist_new").ocrFullText, kTopText);
    EXPECT_FALSE(item("hist_off").ocrIndexed);
    EXPECT_EQ(item("hist_done").ocrFullText, "");
    {
        auto entries = state->clipboard_entries->lock_ignoring_poison();
        EXPECT_EQ(entries->front().ocrText, kTopText);
        EXPECT_EQ(entries->back().ocrText, "") << "an image without text keeps the entry's empty text";
    }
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
    add_clipboard_image("cb_photo", photo);
    // Run here at the caller's priority: a loaded test machine leaves an idle-class thread no time.
    state->ocr_index_queue = std::make_shared<OcrIndexQueue>();
    std::thread worker([&] { run_ocr_index_worker(*state, *state->ocr_index_queue); });
    queue_history_ocr_if_wanted(*state, "hist_photo", true, "");
    try_enqueue_ocr_job(*state, {Target::Clipboard, "cb_photo"});
    state->ocr_index_queue->close();
    worker.join();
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
