// What the start finds in the recordings and gifs folders: a take or GIF no record names becomes a
// history item of its own; what a record, a writer or a recorder names, what does not read as
// video and the user's own files are left as they are.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "commands/recording.h"
#include "corvane/gif_encoder.h"
#include "corvane/media/recording_sidecar.h"
#include "corvane/media/sink_writer.h"
#include "corvane/platform/atomic_file.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::app;

namespace {

// The 32 repeated digits stand where a generated name has its id: own("gif_", 'b', ".gif") is
// "gif_", 32 times "b", then ".gif". A different digit for each file keeps names apart and the
// same on every run.
std::string own(const std::string& prefix, char hex_digit, const std::string& extension) {
    return prefix + std::string(32, hex_digit) + extension;
}

// Two seconds of 320 × 240 at 10 frames a second.
bool write_take(const fs::path& video) {
    media::SinkWriterOptions o;
    o.path = video;
    o.width = 320;
    o.height = 240;
    o.fps = 10;
    o.bit_rate = 500'000;
    auto session = media::create_sink_writer(o);
    if (!session) return false;
    // Sample times count in units of 100 ns: 1'000'000 is a tenth of a second, so the 20 samples
    // end at 2 s. The grey level i * 10 reaches 190 at most and fits a byte.
    for (int i = 0; i < 20; ++i) {
        RgbaFrame frame{320, 240, std::vector<std::uint8_t>(320 * 240 * 4, std::uint8_t(i * 10))};
        if (!media::write_video_sample(*session->writer, session->video_stream_index, frame, i * 1'000'000LL, 1'000'000))
            return false;
    }
    // A take counts as written only once the writer has been finalized; a failure here makes the
    // caller's assertion stop the test.
    return bool(media::finalize_sink_writer(*session->writer));
}

bool write_gif(const fs::path& file) {
    std::vector<std::vector<std::uint8_t>> frames(3, std::vector<std::uint8_t>(40 * 30 * 4, 90));
    auto bytes = encode_gif(frames, 40, 30, 10);
    return bytes && platform::write_file_atomically(file, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

void write_text(const fs::path& path, const std::string& text) {
    // Throws when the folder cannot be made, which fails the test. The stream below is a
    // temporary, so the file is closed before the function returns.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets a fresh home folder and a state built on it. The home is declared first, so it is
// destroyed last and its folder outlives the state.
struct Adoption : ::testing::Test {
    corvane::app::testing::TempHome home;
    std::unique_ptr<AppState> state;
    void SetUp() override {
        // Set before the state is built, so events sent from then on end in this empty function.
        set_event_listener([](std::string_view, const Json&) {});
        state = init_app_state(home.config, home.data, false);
    }
    // Returns a copy made while the lock is held, so tests can index it without holding the lock.
    // The lock's result is not checked: a poisoned history has no place here.
    std::vector<CaptureHistoryItem> history() { return **state->history->lock(); }
    // Compares file names only, not folders, and returns the first match.
    std::optional<CaptureHistoryItem> item_naming(const fs::path& file) {
        for (const auto& item : history())
            if (fs::path(item.filePath).filename() == file.filename()) return item;
        return std::nullopt;
    }
};

TEST_F(Adoption, EachUnnamedTakeAndGifBecomesAnItemOfItsOwn) {
    const fs::path take = recordings_dir(*state) / own("rec_", 'a', ".mp4");
    const fs::path gif = gifs_dir(*state) / own("gif_", 'b', ".gif");
    ASSERT_TRUE(write_take(take)) << "the media engine could not write the fixture";
    ASSERT_TRUE(write_gif(gif));
    // The recorder wrote a sidecar before it was stopped: its length wins over the file's.
    RecordingTelemetrySidecar sidecar;
    // Differs from the video's own 2,000 ms on purpose: only the sidecar's length can bring the
    // sum below to 2,700 or more.
    sidecar.durationMs = 2'500;
    write_text(media::sidecar_path_for(take), media::serialize_recording_sidecar(sidecar));
    // Both times are set after the last write to the files, since writing would move them. The GIF
    // is one minute newer, which fixes the order in the history.
    const auto made = fs::file_time_type::clock::now() - std::chrono::hours(3);
    fs::last_write_time(take, made);
    fs::last_write_time(gif, made + std::chrono::minutes(1));

    const AdoptedTakes adopted = adopt_unlisted_takes(*state);
    EXPECT_EQ(adopted.recordings, 1u);
    EXPECT_EQ(adopted.gifs, 1u);
    // The GIF's three frames of 100 ms each, as far as its last frame's start at least.
    EXPECT_GE(adopted.duration_ms, 2'500u + 200u);
    EXPECT_LE(adopted.duration_ms, 2'500u + 300u);
    // Stops the test here on a wrong count, because the next check indexes the list.
    ASSERT_EQ(history().size(), 2u);
    EXPECT_EQ(history()[0].kind, CaptureHistoryKind::Gif) << "the newer file comes first";

    const auto rec = item_naming(take);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->kind, CaptureHistoryKind::Recording);
    EXPECT_TRUE(rec->id.starts_with("rec_"));
    EXPECT_EQ(rec->frameId, rec->id);
    EXPECT_EQ(rec->filePath, take.string());
    EXPECT_EQ(rec->title, "找回的录屏 (320×240)");
    EXPECT_EQ(rec->width, 320u);
    EXPECT_EQ(rec->height, 240u);
    EXPECT_EQ(rec->fileSizeBytes, fs::file_size(take));
    // The file clock may have another epoch than the system clock, so the time is converted first
    // and then cut to whole milliseconds, the unit of createdAt.
    const auto made_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::file_clock::to_sys(made).time_since_epoch()).count();
    EXPECT_EQ(rec->createdAt, std::uint64_t(made_ms));
    ASSERT_TRUE(rec->thumbnailPath);
    EXPECT_EQ(fs::path(*rec->thumbnailPath).parent_path(), covers_dir(*state));
    EXPECT_TRUE(fs::exists(*rec->thumbnailPath));

    const auto g = item_naming(gif);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->kind, CaptureHistoryKind::Gif);
    EXPECT_EQ(g->frameId, g->id);
    EXPECT_EQ(g->title, "找回的 GIF 动图 (40×30)");

    // The total lies between 2,700 and 2,800 ms, and the notice shows it rounded to 3 seconds.
    EXPECT_EQ(adopted_takes_notice(adopted),
              std::make_pair(std::string("已找回上次未存入历史的录制"), std::string("录屏 1 段、GIF 1 个（3 秒）已加入历史，文件均保留")));
    // Found once: a second start finds them named.
    EXPECT_EQ(adopt_unlisted_takes(*state).recordings, 0u);
    EXPECT_EQ(history().size(), 2u);

    // The prune that follows keeps both, whatever their age.
    prune_orphan_media_files(*state, 0);
    EXPECT_TRUE(fs::exists(take));
    EXPECT_TRUE(fs::exists(gif));
}

// Each file has one reason of its own to be passed over: a history item, a write in flight, the
// recorder's or the GIF state's output path, unreadable content, a name without the 32 digits, or
// the prefix "vgif_".
TEST_F(Adoption, WhatIsNamedOrNotATakeIsLeftAlone) {
    const fs::path listed = recordings_dir(*state) / own("rec_", 'c', ".mp4");
    const fs::path in_flight = recordings_dir(*state) / own("rec_", 'd', ".mp4");
    const fs::path just_stopped = recordings_dir(*state) / own("rec_", 'e', ".mp4");
    const fs::path kept_gif = gifs_dir(*state) / own("gif_", 'f', ".gif");
    const fs::path broken = recordings_dir(*state) / own("rec_", '1', ".mp4");
    const fs::path users = recordings_dir(*state) / "rec_holiday-2019.mp4";
    const fs::path video_gif = gifs_dir(*state) / own("vgif_", '2', ".gif");
    // These are all readable media, so only their names or their users can keep them out of the
    // history.
    for (const fs::path& file : {listed, in_flight, just_stopped, users}) ASSERT_TRUE(write_take(file));
    for (const fs::path& file : {kept_gif, video_gif}) ASSERT_TRUE(write_gif(file));
    write_text(broken, "not a video");
    CaptureHistoryItem item;
    item.id = "rec_x";
    item.kind = CaptureHistoryKind::Recording;
    item.filePath = "/where/it/was/recordings/" + listed.filename().string();  // named by its file name
    **state->history->lock() = {item};
    // A named local, so that the mark is still held while the adoption below runs.
    MediaWriteInFlight writing(*state, in_flight);
    state->recording_state.lock_ignoring_poison()->outputFilePath = just_stopped.string();
    state->gif_state.lock_ignoring_poison()->outputPath = kept_gif.string();

    const AdoptedTakes adopted = adopt_unlisted_takes(*state);
    // One sum covers both counters: neither a take nor a GIF may be adopted.
    EXPECT_EQ(adopted.recordings + adopted.gifs, 0u);
    EXPECT_EQ(history().size(), 1u);
    EXPECT_TRUE(fs::exists(broken));
}

TEST_F(Adoption, NothingWhenTheHistoryDidNotLoad) {
    const fs::path take = recordings_dir(*state) / own("rec_", 'a', ".mp4");
    ASSERT_TRUE(write_take(take));
    // With no history loaded, an empty list does not show that a file is unnamed. A take with this
    // very name is adopted in the first test, so the flag makes the difference.
    state->history_loaded = false;
    EXPECT_EQ(adopt_unlisted_takes(*state).recordings, 0u);
    EXPECT_TRUE(history().empty());
}

}  // namespace
