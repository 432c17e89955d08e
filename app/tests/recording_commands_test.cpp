/*
 * Exercises the recording commands and the helpers around them, from the settings a take starts
 * with to the notice at its end. The first tests call pure functions with tables of input and
 * expected output. The copy and folder tests work on real files under a temporary home, and the
 * command test uses a whole application state in which no take runs. The last test drives the real
 * recording worker through replaced inputs and a clock of its own, then hands the worker's count
 * of lost frames to the function that words the notice.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "commands/recording.h"
#include "corvane/media/screen_recorder.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/rect_grabber.h"
#include "state/app_state.h"
#include "state/storage_locations.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using media::RecordingWorkflowMode;

// A file that cannot be read yields a text no test writes, so the comparison fails with a readable
// message instead of an exception.
std::string read(const fs::path& p) { return platform::read_file(p).value_or("<missing>"); }

// The title is trimmed before it is judged, so one of blanks only counts as none and the
// workflow's name takes its place.
TEST(RecordingHistoryTitle, WindowTitleElseWorkflow) {
    struct Case {
        std::string title;
        RecordingWorkflowMode workflow;
        std::uint32_t w, h;
        std::string expected;
    } cases[] = {
        {"  Report.docx - Word  ", RecordingWorkflowMode::Studio, 1280, 720, "窗口录屏 · Report.docx - Word (1280×720)"},
        {"", RecordingWorkflowMode::Instant, 1280, 720, "极速录屏 (1280×720)"},
        {"   ", RecordingWorkflowMode::Studio, 1920, 1080, "演播室录屏 (1920×1080)"},
    };
    for (const Case& c : cases) EXPECT_EQ(recording_history_title(c.title, c.workflow, c.w, c.h), c.expected) << c.title;
}

TEST(AudioInputDevices, MicrophonesOfTheSoundServer) {
    using media::AudioEndpoint;
    struct Case {
        const char* name;
        std::vector<AudioEndpoint> sources;
        std::string default_source;
        std::vector<AudioInputDevice> devices;
    };
    // Monitors are dropped first, even when one is the default source. The rest are numbered
    // before nameless ids are dropped: "ghost" takes position 1, so "mic" becomes "Microphone #2".
    // Only a blank name is replaced; " USB 麦克风" keeps its leading space.
    const Case cases[] = {
        {"nothing to record from", {}, "", {}},
        {"an output's monitor is no microphone", {{"corvane_null.monitor", "Monitor of Null", true}}, "corvane_null.monitor", {}},
        {"the second is the default, the first has a blank name",
         {{"mic_a", "  ", false}, {"mic_b", " USB 麦克风", false}},
         "mic_b",
         {{"mic_a", "Microphone #1", false}, {"mic_b", " USB 麦克风", true}}},
        {"positions count microphones only; a nameless source is left out",
         {{"out.monitor", "Monitor", true}, {"", "ghost", false}, {"mic", "", false}},
         "",
         {{"mic", "Microphone #2", false}}},
        {"no default: none is marked", {{"mic_a", "A", false}}, "", {{"mic_a", "A", false}}},
    };
    for (const Case& c : cases) EXPECT_EQ(audio_input_devices(c.sources, c.default_source), c.devices) << c.name;
    EXPECT_EQ(json_write(AudioInputDevice{"mic_b", "USB", true}).dump(), R"({"id":"mic_b","name":"USB","isDefault":true})");
}

// The values are distinct from one another where the types allow it, so a setting copied into the
// wrong field is likely to show.
TEST(RecordingConfigFromSettings, TakesTheRecordingKeys) {
    AppSettings s;
    s.recordingFps = 60;
    s.recordingSystemAudio = false;
    s.recordingMicrophone = true;
    s.preferredMicDeviceId = "mic-1";
    s.videoQualityPreset = media::RecordingQualityPreset::K2;
    s.recordCountdownSeconds = 5;
    s.recordingWorkflowMode = RecordingWorkflowMode::Instant;
    s.recordingAutoZoom = false;
    // A negative id stands for no choice: the config turns it into 0, while
    // settings_display_choice returns nothing. That function is what tells "none" from display 0.
    s.selectedDisplayId = -1;
    const auto c = recording_config_from_settings(s);
    EXPECT_EQ(c.frameRate, 60u);
    EXPECT_FALSE(c.recordSystemAudio);
    EXPECT_TRUE(c.recordMicrophone);
    EXPECT_EQ(c.microphoneDeviceId, "mic-1");
    EXPECT_EQ(c.qualityPreset, media::RecordingQualityPreset::K2);
    EXPECT_EQ(c.countdownSeconds, 5u);
    EXPECT_EQ(c.workflowMode, RecordingWorkflowMode::Instant);
    EXPECT_FALSE(c.autoZoomEnabled);
    EXPECT_EQ(c.displayId, 0u);
    // No setting above gives a bitrate, so this is the value the conversion fills in by itself.
    EXPECT_EQ(c.videoBitrate, 8'000'000u);
    EXPECT_FALSE(settings_display_choice(s));
    s.selectedDisplayId = 0;
    EXPECT_EQ(settings_display_choice(s), 0u) << "0 is a chosen display in the settings";
    s.selectedDisplayId = 7;
    EXPECT_EQ(recording_config_from_settings(s).displayId, 7u);
}

// Every test starts with a newly written source file whose short, known content shows whether a
// copy is complete and the source unharmed.
class CopyOutput : public ::testing::Test {
protected:
    testing::TempHome home;
    fs::path source = home.root / "src" / "studio_x.mp4";
    void SetUp() override { home.write(source, "video-bytes"); }
};

TEST_F(CopyOutput, TrimmedTargetGetsACopyAndTheSourceStays) {
    const fs::path target = home.root / "out" / "final.mp4";
    fs::create_directories(target.parent_path());
    // Longer than the source, so a copy that wrote over the start without replacing the file would
    // leave a tail behind.
    home.write(target, "an older, longer file that must be replaced whole");
    auto done = copy_output_to_target(source, "录屏", "mp4", "x", "  " + target.string() + "  ", {});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, target.string());
    EXPECT_EQ(read(target), "video-bytes");
    EXPECT_EQ(read(source), "video-bytes");
    // The copy goes through a temporary file beside the target, and none may be left after
    // success.
    EXPECT_FALSE(fs::exists(platform::temporary_path_for(target)));
}

TEST_F(CopyOutput, OntoItselfIsRefusedAndLosesNothing) {
    // The second spelling has a "." folder in the middle. It names the same file with different
    // text, so comparing the two strings would not be enough to catch it.
    const std::string same[] = {source.string(), (source.parent_path() / "." / source.filename()).string()};
    for (const auto& target : same) {
        auto done = copy_output_to_target(source, "录屏", "mp4", "x", target, {});
        ASSERT_FALSE(done) << target;
        EXPECT_TRUE(done.error().starts_with("导出文件失败: ")) << done.error();
        // Checked after each refusal, because opening the target for writing before the check
        // would already have emptied the source.
        EXPECT_EQ(read(source), "video-bytes");
    }
}

TEST_F(CopyOutput, EmptyTargetUsesTheFolderAndTheNameTemplate) {
    // Neither folder exists yet, so the copy has to create both levels.
    const fs::path folder = home.root / "exports" / "deep";
    auto done = copy_output_to_target(source, "GIF", "gif", "Corvane_{type}", std::string("   "), folder);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(fs::path(*done).parent_path(), folder);
    EXPECT_EQ(fs::path(*done).filename(), "Corvane_GIF.gif");
    EXPECT_EQ(read(*done), "video-bytes");
    // A missing target and one of blanks both mean that the folder and the template decide. The
    // template gives the same name again, so the second copy must find another.
    auto again = copy_output_to_target(source, "GIF", "gif", "Corvane_{type}", std::nullopt, folder);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *done) << "an existing export is not overwritten";

    // With a source that does not exist the error still names the storage step, followed by the
    // cause.
    auto failed = copy_output_to_target(home.root / "missing.mp4", "GIF", "gif", "Corvane_{type}", std::nullopt, folder);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("保存到存储目录失败: storage error: copy to '")) << failed.error();
}

TEST(FolderMove, LeavesARunningTakeWhereItIsWritten) {
    testing::TempHome home;
    const fs::path from = home.root / "a", to = home.root / "b";
    const std::string running = "rec_" + std::string(32, 'a') + ".mp4", done = "rec_" + std::string(32, 'b') + ".mp4";
    home.write(from / running, "growing");
    home.write(from / done, "finished");
    // Holds bare file names, as the move compares them, not paths. A multiset can hold one name
    // twice, so two writers of the same file can each have an entry.
    const std::multiset<std::string> in_flight = {running};
    const MoveCounts counts = move_managed_media_files(from, to, in_flight);
    EXPECT_EQ(counts.moved, 1u);
    EXPECT_EQ(read(from / running), "growing");
    EXPECT_FALSE(fs::exists(to / running));
    EXPECT_EQ(read(to / done), "finished");
}

// Without a session each command returns its own fixed error and changes nothing, while reading
// the state still works.
TEST(RecordingState, CommandsWithoutATake) {
    testing::TempHome home;
    auto state = init_app_state(home.config, home.data, false);
    const RecordingStateSnapshot idle = get_live_recording_state(*state);
    EXPECT_EQ(idle.status, RecordingStatus::Idle);
    EXPECT_EQ(json_write(idle)["config"], json_write(media::default_recording_config()));
    EXPECT_EQ(set_recording_pause_state(*state, true).error(), kNoRecordingSession);
    EXPECT_EQ(set_recording_mic_mute_state(*state, true).error(), kNoRecordingSession);
    EXPECT_EQ(record_recording_marker(*state, " intro ").error(), kNoMarkerSession);
    EXPECT_FALSE(screen_recording_running(*state));
    // Poisoning stands in for a holder that failed while it had the lock. The marker command must
    // report it, but the state query falls back to the stored record.
    state->video_recorder.poison();
    EXPECT_EQ(record_recording_marker(*state, std::nullopt).error(), "video_recorder lock poisoned");
    EXPECT_EQ(get_live_recording_state(*state).status, RecordingStatus::Idle) << "the stored record without the live values";
}

}  // namespace
}  // namespace corvane::app

namespace corvane::app {
namespace {

// A grab of one grey; the take's pixels do not matter here.
struct GreyGrabber final : platform::RectGrabber {
    RectArea rect;
    explicit GreyGrabber(RectArea r) : rect(r) {}
    RectArea area() const override { return rect; }
    Status capture(std::span<std::uint8_t> bgrx) override {
        // Fills every byte handed over, the fourth of each pixel included; the caller's span sets
        // the size.
        std::fill(bgrx.begin(), bgrx.end(), std::uint8_t(128));
        return ok();
    }
};

// A take of 1.34 s whose encoder is held after its first frame until the stop, with room for ten
// frames to wait: the grabs it had no room for are lost, and the end of the take tells them with
// the recorder bar's own notice when the bar was not on screen, and not when it was.
TEST(RecordingEnd, FramesLostBehindAHeldUpEncoderAreToldWhenTheBarWasHidden) {
    // The process id keeps parallel runs apart. The folder is emptied first, since an earlier
    // process may have had the same id.
    const fs::path dir = fs::temp_directory_path() / ("recording_end_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto signals = std::make_shared<media::RecordingSessionSignals>();
    media::RecordingWorkerJob job;
    job.output_path = dir / "rec.mp4";
    job.width = 64, job.height = 48, job.fps = 30, job.bitrate = 500'000;
    job.encoder_queue_frames = 10;
    job.signals = signals;
    // The mutex, the condition and the flag form a gate: the encoded callback waits at it, and the
    // sleep callback opens it when the take is over.
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    // The take's clock starts at zero and moves only when the worker sleeps, so its length does
    // not depend on the machine's speed.
    std::chrono::steady_clock::time_point now{};
    media::RecorderIo io;
    io.now = [&] { return now; };
    io.sleep = [&](std::chrono::microseconds d) {
        now += d;
        // Nothing happens before 1,340 ms, and nothing again once the stop is set, so the gate is
        // opened once. At 30 frames a second about 40 grabs fall due by then, far more than the
        // one held and the ten that may wait.
        if (now.time_since_epoch() < std::chrono::milliseconds(1'340) || signals->stop) return;
        std::lock_guard lock(gate);
        // Set under the mutex, so the waiting side cannot check the flag and then miss the
        // notification.
        open = true;
        opened.notify_all();
        signals->stop = true;
    };
    io.pointer = [] { return std::optional<platform::PointerState>(); };
    io.capture_rect = [](const media::RecordingWorkerJob&) { return std::optional<RectArea>(RectArea{0, 0, 64, 48}); };
    io.window_rect = [](std::uint32_t) { return std::optional<RectArea>(); };
    io.make_grabber = [](const RectArea& a, bool) -> Result<std::unique_ptr<platform::RectGrabber>> {
        return std::unique_ptr<platform::RectGrabber>(std::make_unique<GreyGrabber>(a));
    };
    io.fallback_grab = [](const media::RecordingWorkerJob&) -> Result<RgbaFrame> { return fail("no window"); };
    io.open_sound = [](bool, const std::optional<std::string>&) { return std::unique_ptr<media::SoundSource>(); };
    io.encoded = [&](std::uint64_t n) {
        // Only the first frame is held; later ones pass, so the queue can drain after the stop.
        if (n != 0) return;
        std::unique_lock lock(gate);
        // The predicate covers a gate opened before the wait began. The limit is in real time and
        // keeps a take that never reaches its stop from hanging the test for good.
        opened.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
    };
    auto out = media::record_screen_worker(job, io);
    // Removed before the assertions, so a failed one does not leave the folder behind.
    fs::remove_all(dir);
    ASSERT_TRUE(out) << out.error().message;
    const std::uint64_t lost = signals->frames_dropped.load();
    // The exact count depends on thread timing, so only a loss is required; with none the checks
    // below would have no notice to look at.
    ASSERT_GT(lost, 0u) << "the held-up encoder lost no frame";

    const auto told = dropped_frames_toast(lost, false);
    ASSERT_TRUE(told);
    // Joined by the full-width colon, title and subtitle must give the bar's notice word for word,
    // so the two texts cannot drift apart.
    EXPECT_EQ(told->title + "：" + told->subtitle, media::encoder_behind_notice(lost));
    EXPECT_EQ(told->title, "编码跟不上录制，已丢失 " + std::to_string(lost) + " 帧画面");
    EXPECT_EQ(told->subtitle, "请关闭占用处理器的程序，或降低录制分辨率或帧率");
    EXPECT_EQ(told->kind, "warning");
    EXPECT_FALSE(dropped_frames_toast(lost, true)) << "the bar showed it during the take";
    EXPECT_FALSE(dropped_frames_toast(0, false)) << "a take that lost nothing ends as ever";
}

}  // namespace
}  // namespace corvane::app
