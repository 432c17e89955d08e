// The recording worker on a fake clock, a fake grabber and fake sound sources, writing real MP4s.
#include "corvane/media/screen_recorder.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <filesystem>
#include <map>
#include <set>

#include "corvane/media/video_decoder.h"
#include "corvane/platform/atomic_file.h"

namespace corvane::media {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kW = 32, kH = 32;

// Hands out flat grey pictures, or failures while *fail_left is above zero. The counter and the
// shade function are pointers into the FakeDesk, so a change made on the desk reaches a grabber
// that is already open; the desk has to outlive it.
struct FakeGrabber final : platform::RectGrabber {
    RectArea rect;
    int* fail_left;
    std::function<std::uint8_t()>* shade;  // the grey of the next grab; 128 when unset
    FakeGrabber(RectArea r, int* fails, std::function<std::uint8_t()>* next) : rect(r), fail_left(fails), shade(next) {}
    RectArea area() const override { return rect; }
    Status capture(std::span<std::uint8_t> bgrx) override {
        if (*fail_left > 0) {
            --*fail_left;
            return fail("grab failed");
        }
        std::fill(bgrx.begin(), bgrx.end(), *shade ? (*shade)() : std::uint8_t(128));
        return ok();
    }
};

// An empty vector stands for nothing delivered since the last drain; with next unset, that is what
// a drain gives.
struct FakeSound final : SoundSource {
    std::function<std::vector<std::uint8_t>()> next;
    std::vector<std::uint8_t> drain() override { return next ? next() : std::vector<std::uint8_t>{}; }
};

// A desktop whose clock moves only when the worker sleeps; `tick` runs after every sleep.
struct FakeDesk {
    // Starts at the clock's zero, so ms() is the time since the test began and the numbers in the
    // tests can be read as absolute times.
    Clock::time_point now{};
    std::function<void(std::uint64_t ms)> tick;
    std::function<std::optional<platform::PointerState>(std::uint64_t ms)> pointer;
    int grab_failures = 0;
    std::function<std::uint8_t()> shade;
    bool fallback_works = false;
    bool system_sound = false, mic_sound = false;
    std::function<std::vector<std::uint8_t>()> system_next, mic_next;

    std::uint64_t ms() const { return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()); }

    // Ties the worker to this desk. The lambdas hold a pointer to it, so the desk must stay where
    // it is and live as long as the returned RecorderIo. Fields such as tick and pointer are
    // looked up at the time of the call, so a test can set them after io() has returned.
    RecorderIo io() {
        RecorderIo io;
        io.now = [this] { return now; };
        // No real time passes: the clock jumps by the requested amount and tick then runs on the
        // thread that slept. That is where tests raise stop, so a take whose tick does not raise
        // it would have to end by itself.
        io.sleep = [this](std::chrono::microseconds d) {
            now += d;
            if (tick) tick(ms());
        };
        io.pointer = [this]() -> std::optional<platform::PointerState> { return pointer ? pointer(ms()) : std::nullopt; };
        // Pointer positions are measured against this 100 x 100 area, which makes one pixel one
        // percent. The grabber below reports a smaller rectangle at the same corner.
        io.capture_rect = [](const RecordingWorkerJob&) { return std::optional<RectArea>(RectArea{0, 0, 100, 100}); };
        io.window_rect = [](std::uint32_t) { return std::optional<RectArea>(); };
        io.make_grabber = [this](const RectArea& a, bool) -> Result<std::unique_ptr<platform::RectGrabber>> {
            return std::unique_ptr<platform::RectGrabber>(std::make_unique<FakeGrabber>(RectArea{a.x, a.y, kW, kH}, &grab_failures, &shade));
        };
        io.fallback_grab = [this](const RecordingWorkerJob&) -> Result<RgbaFrame> {
            if (!fallback_works) return fail("no window");
            return RgbaFrame{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 200)};
        };
        io.open_sound = [this](bool loopback, const std::optional<std::string>&) -> std::unique_ptr<SoundSource> {
            if (loopback ? !system_sound : !mic_sound) return nullptr;
            auto s = std::make_unique<FakeSound>();
            // The function is copied here, unlike shade: changing system_next or mic_next after
            // the source is opened has no effect on it.
            s->next = loopback ? system_next : mic_next;
            return s;
        };
        return io;
    }
};

// One recording in a directory of its own, removed again at the end of the scope. The signals
// object is shared between the job and the test, so a test raises stop or paused and reads the
// levels and counters through the same object the worker uses.
struct Take {
    std::filesystem::path dir;
    std::shared_ptr<RecordingSessionSignals> signals = std::make_shared<RecordingSessionSignals>();
    RecordingWorkerJob job;

    explicit Take(const std::string& name) {
        dir = std::filesystem::temp_directory_path() / ("recorder_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        job.output_path = dir / "rec.mp4";
        job.width = kW;
        job.height = kH;
        job.fps = 30;
        job.bitrate = 500'000;
        job.signals = signals;
    }
    ~Take() { std::filesystem::remove_all(dir); }

    MediaResult<RecordingOutcome> go(FakeDesk& desk) { return record_screen_worker(job, desk.io()); }
    RecordingTelemetrySidecar sidecar() const {
        auto bytes = platform::read_file(sidecar_path_for(job.output_path));
        EXPECT_TRUE(bytes);
        // With no file to read, the expectation above has already failed and "{}" parses to the
        // defaults, so the test goes on without dereferencing an empty result.
        return *parse_recording_sidecar(bytes.value_or("{}"));
    }
};

// Times in the file are in units of 100 ns, so dividing by 10,000 gives milliseconds. A read error
// ends the loop just as the end of the file does, so damage shows up as fewer frames.
std::vector<std::int64_t> frame_times_ms(const std::filesystem::path& file) {
    std::vector<std::int64_t> out;
    auto reader = open_video_reader(file);
    if (!reader) return out;
    for (;;) {
        auto frame = (*reader)->read_frame();
        if (!frame || !*frame) break;
        out.push_back((*frame)->time / 10'000);
    }
    return out;
}

// The interval is cut to whole milliseconds (1000 / 30 gives 33), while the duration is in 100 ns
// units (10,000,000 / 30 gives 333,333). A rate of 0 counts as 1. At 120 the interval stays at the
// 16 ms of 60 fps, though the duration still follows the rate.
TEST(RecordingWorker, PacingOfTheFrameRate) {
    struct Case {
        std::uint32_t fps;
        std::chrono::milliseconds interval;
        std::int64_t duration;
    } cases[] = {{30, 33ms, 333'333}, {60, 16ms, 166'666}, {1, 1000ms, 10'000'000}, {0, 1000ms, 10'000'000}, {120, 16ms, 83'333}};
    for (const Case& c : cases) {
        EXPECT_EQ(frame_interval(c.fps), c.interval) << c.fps;
        EXPECT_EQ(sample_duration(c.fps), c.duration) << c.fps;
    }
}

TEST(RecordingWorker, CountdownRunsFromTenAndRecordsAfterIt) {
    Take run("countdown");
    // Above the limit: 25 is cut to 10, and the set below would hold 11 and more if it were not.
    run.job.countdown_seconds = 25;
    FakeDesk desk;
    std::set<std::uint32_t> seen;
    bool ready = false;
    run.job.ready = [&] { ready = true; };
    desk.tick = [&](std::uint64_t ms) {
        if (!run.signals->capturing) seen.insert(run.signals->countdown_left.load());
        if (ms >= 10'300) run.signals->stop = true;
    };
    auto out = run.go(desk);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(ready);
    EXPECT_EQ(seen, (std::set<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(run.signals->countdown_left.load(), 0u);
    // From 10,000 ms to the stop at 10,300 there is room for about nine intervals of 33 ms, so 8
    // leaves a little slack.
    EXPECT_GE(out->frame_count, 8u);
    EXPECT_LE(out->duration_ms, 400u) << "the countdown is not part of the recording";
}

// What decoding the whole file says: nothing for a file that ends where a fragment does. Frames
// keep the file's own times: with ffmpeg's default of one tick per nominal frame, a frame grabbed
// less than an interval after the one before (a late wake) would be refused by ffmpeg itself.
std::string run_ffmpeg_errors(const std::filesystem::path& file) {
    // At -v error ffmpeg keeps quiet about everything but errors, 2>&1 brings those into the pipe,
    // and the null output throws the decoded pictures away, so an empty result means nothing was
    // complained about.
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + file.string() + "' -enc_time_base -1 -f null - 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

TEST(RecordingWorker, StopsThatLeaveNoFile) {
    // 1,000,000 failures outlast the dozen or so grabs that fit before the stop at 400 ms, and the
    // fallback is off, so that take gets no picture at all. The first case stops halfway through a
    // countdown of 3 s.
    struct Case {
        const char* name;
        std::uint32_t countdown;
        int grab_failures;
        std::uint64_t stop_at;
        const char* message;
    } cases[] = {
        {"stop during the countdown", 3, 0, 1'500, kRecordingCancelled},
        {"no frame ever grabbed", 0, 1'000'000, 400, kNoFrameRecorded},
    };
    for (const Case& c : cases) {
        Take run(std::string("nofile") + std::to_string(c.countdown));
        run.job.countdown_seconds = c.countdown;
        FakeDesk desk;
        desk.grab_failures = c.grab_failures;
        desk.tick = [&](std::uint64_t ms) {
            if (ms >= c.stop_at) run.signals->stop = true;
        };
        auto out = run.go(desk);
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error().message, c.message) << c.name;
        EXPECT_FALSE(std::filesystem::exists(run.job.output_path)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(sidecar_path_for(run.job.output_path))) << c.name;
    }
}

// A take on a disk that fills up (a 32 KiB tmpfs of its own in a child's mount namespace; CI runs
// as root): the worker ends the take at the first refused write, without waiting for a stop,
// says why, and leaves a file that plays to its last whole fragment.
TEST(RecordingWorker, AFullDiskEndsTheTakeAtOnceAndKeepsWhatWasWrittenPlayable) {
    Take run("fulldisk");
    // Outside run.dir, because the child mounts its small file system over that path and the mount
    // disappears with the child's namespace. What the parent is to look at has to be copied here.
    const std::filesystem::path out_dir = run.dir.string() + "-seen";
    std::filesystem::create_directories(out_dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Making the tree private first keeps the new mount from spreading back to the parent's
        // namespace. Exit code 77 tells the parent that mounting is not allowed, which skips the
        // test rather than failing it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", run.dir.c_str(), "tmpfs", 0, "size=32k,mode=0700") != 0)
            ::_exit(77);
        // The clock moves on only once the encoder is done with every grab: an encoder that
        // keeps pace, as on a real clock, so the take ends at the first refused write.
        FakeDesk desk;
        std::mutex done_lock;
        std::condition_variable done_changed;
        std::uint64_t grabbed = 0, done = 0;
        desk.shade = [&] {
            std::lock_guard lock(done_lock);
            ++grabbed;
            return std::uint8_t(128);
        };
        // Holds the worker until the encoder has reported the latest grab. The encoder works on
        // another thread, hence the lock, and a grab that was not reported would leave this
        // waiting for good. The stop at 600,000 ms is a backstop: it ends a take that ignores the
        // full disk, and "stopped" is then written instead of "ended itself".
        desk.tick = [&](std::uint64_t ms) {
            std::unique_lock lock(done_lock);
            done_changed.wait(lock, [&] { return done >= grabbed; });
            if (ms >= 600'000) run.signals->stop = true;
        };
        RecorderIo io = desk.io();
        io.encoded = [&](std::uint64_t n) {
            std::lock_guard lock(done_lock);
            done = n + 1;
            done_changed.notify_all();
        };
        auto out = record_screen_worker(run.job, io);
        {
            // The block closes the stream before _exit, which runs no destructors and would lose
            // the buffered text. The three lines are the duration, how the take ended and the
            // write error; after a failure there is one line starting with "error".
            std::ofstream seen(out_dir / "seen.txt");
            if (!out) {
                seen << "error " << out.error().message << "\n";
            } else {
                seen << out->duration_ms << "\n" << (run.signals->stop.load() ? "stopped" : "ended itself") << "\n"
                     << out->write_error << "\n";
            }
        }
        std::error_code ec;
        std::filesystem::copy_file(run.job.output_path, out_dir / "rec.mp4", ec);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs mount allowed here";
    std::ifstream seen(out_dir / "seen.txt");
    std::string duration, how, why;
    std::getline(seen, duration);
    std::getline(seen, how);
    std::getline(seen, why);
    ASSERT_FALSE(duration.empty());
    ASSERT_NE(duration.rfind("error", 0), 0u) << duration;
    EXPECT_EQ(how, "ended itself") << "the take ran on until the stop, after " << duration << " ms";
    EXPECT_LT(std::stoull(duration), 600'000u);
    EXPECT_NE(why.find("磁盘空间不足"), std::string::npos) << why;
    const auto times = frame_times_ms(out_dir / "rec.mp4");
    ASSERT_GE(times.size(), 30u) << "the fragments written before the disk filled do not play";
    const std::string errors = run_ffmpeg_errors(out_dir / "rec.mp4");
    EXPECT_EQ(errors, "") << "the file does not end at a whole fragment";
    std::filesystem::remove_all(out_dir);
}

TEST(RecordingWorker, FirstWrittenFrameIsAtZeroAfterFailedGrabs) {
    Take run("firstzero");
    FakeDesk desk;
    // Five failures use up the ticks at 0 to 132 ms, so the first picture comes at about 165 ms.
    // It is written at 0, and the next one keeps its place on the clock, past 5 x 33 = 165.
    desk.grab_failures = 5;
    desk.tick = [&](std::uint64_t ms) {
        if (ms >= 600) run.signals->stop = true;
    };
    auto out = run.go(desk);
    ASSERT_TRUE(out) << out.error().message;
    auto times = frame_times_ms(run.job.output_path);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), 0);
    EXPECT_GE(times[1], 5 * 33) << "the time line follows the clock, not the frame count";
}

// The frames of a file in order: time (ms) and the grey at the middle.
std::vector<std::pair<std::int64_t, int>> frames_in(const std::filesystem::path& file) {
    std::vector<std::pair<std::int64_t, int>> out;
    auto reader = open_video_reader(file);
    if (!reader) return out;
    for (;;) {
        auto frame = (*reader)->read_frame();
        if (!frame || !*frame) break;
        const RgbaFrame& f = (*frame)->frame;
        // For 32 x 32 the middle is pixel 16 x 32 + 16 = 528, at byte 2,112. A picture with too
        // few bytes gives -1, which is no possible grey, so the comparison fails instead of
        // reading past the end.
        const std::size_t middle = (std::size_t(f.height / 2) * f.width + f.width / 2) * 4;
        out.emplace_back((*frame)->time / 10'000, middle < f.pixels.size() ? f.pixels[middle] : -1);
    }
    return out;
}

// The encoder is held after its first frame until the take's last second: the grabs go on at the
// frame clock meanwhile, every grab the queue has room for reaches the file in grab order and at
// its time once the encoder goes on, and the grabs it has no room for are counted and told.
TEST(RecordingWorker, AHeldUpEncoderNeitherStopsTheGrabsNorLosesQueuedFrames) {
    struct Case {
        const char* name;
        std::size_t queue;
        // Ticks fall at 0, 33 and so on up to 1,320 ms, which makes 41; the sleep to 1,353 passes
        // 1,340 and raises stop. With room for 10 the remaining 31 are dropped.
        std::size_t written;  // of the 41 ticks of the frame clock until the stop
    } cases[] = {{"within the queue", 64, 41}, {"beyond the queue", 10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Take run(std::string("heldencoder") + std::to_string(c.queue));
        run.job.encoder_queue_frames = c.queue;
        FakeDesk desk;
        std::mutex gate;
        std::condition_variable opened;
        bool open = false, held_too_long = false;
        std::size_t ticks = 0, grabbed_while_held = 0, stuck_at = 0;
        // Atomic because the encoder's thread reads it when its wait runs out; the grabs vector is
        // not touched from there.
        std::atomic<std::size_t> grab_count{0};
        std::uint64_t dropped_while_held = 0;
        std::vector<std::pair<std::int64_t, int>> grabs;  // time since the first grab, grey
        Clock::time_point first{};
        // Serves as a counter of ticks: the pointer is asked for once a tick even when the queue
        // is full, whereas shade is not called for a tick that is dropped.
        desk.pointer = [&](std::uint64_t) {
            ++ticks;
            return std::optional<platform::PointerState>();
        };
        desk.shade = [&] {
            if (grabs.empty()) first = desk.now;
            // Neighbouring greys differ by 5 and the check below allows 2, so a frame that is
            // missing, doubled or out of order shows. The values run from 20 to 215 and start over
            // after 40 grabs.
            const int grey = 20 + 5 * int(grabs.size() % 40);
            grabs.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(desk.now - first).count(), grey);
            ++grab_count;
            return std::uint8_t(grey);
        };
        desk.tick = [&](std::uint64_t ms) {
            // The stop flag makes the rest run once. The counts are taken before the gate opens,
            // so they show what happened while the encoder was still held.
            if (ms < 1'340 || run.signals->stop) return;
            std::lock_guard lock(gate);
            grabbed_while_held = grabs.size();
            dropped_while_held = run.signals->frames_dropped.load();
            open = true;
            opened.notify_all();
            run.signals->stop = true;
        };
        RecorderIo io = desk.io();
        // Only a grab loop stuck behind the held encoder lets this bound pass.
        io.encoded = [&](std::uint64_t n) {
            // Frames after the first pass straight through. The 60 s below are real time, not the
            // desk's.
            if (n != 0) return;
            std::unique_lock lock(gate);
            held_too_long = !opened.wait_for(lock, 60s, [&] { return open; });
            if (held_too_long) stuck_at = grab_count.load();
        };
        auto out = record_screen_worker(run.job, io);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_FALSE(held_too_long) << "the grabs stopped behind the held encoder after " << stuck_at;
        EXPECT_EQ(ticks, 41u);
        EXPECT_EQ(grabbed_while_held, c.written);
        EXPECT_EQ(dropped_while_held, ticks - c.written) << "told while the take goes on";
        EXPECT_EQ(out->frames_dropped, ticks - c.written);
        EXPECT_EQ(out->frame_count, c.written);
        const auto frames = frames_in(run.job.output_path);
        ASSERT_EQ(frames.size(), c.written);
        ASSERT_EQ(grabs.size(), c.written);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].first, grabs[i].first) << "frame " << i;
            EXPECT_NEAR(frames[i].second, grabs[i].second, 2) << "frame " << i;
        }
        if (c.written < ticks) {
            EXPECT_NE(encoder_behind_notice(ticks - c.written).find(std::to_string(ticks - c.written) + " 帧"), std::string::npos);
        }
    }
}

// The "h265_mp4" preset's take is HEVC in the file, whatever the machine's hardware.
TEST(RecordingWorker, TheH265PresetWritesHevc) {
    for (const char* preset : {"h264_mp4", "h265_mp4"}) {
        Take run(std::string("codec_") + preset);
        RecordingConfig config;
        config.codecPreset = std::string_view(preset) == "h265_mp4" ? RecordingCodecPreset::H265Mp4 : RecordingCodecPreset::H264Mp4;
        // The flag goes through derive_recording_params, so the test covers the way from preset to
        // codec and not just the job's own switch.
        run.job.hevc = derive_recording_params(kW, kH, config).hevc;
        FakeDesk desk;
        desk.tick = [&](std::uint64_t ms) {
            if (ms >= 1'000) run.signals->stop = true;
        };
        auto out = run.go(desk);
        ASSERT_TRUE(out) << out.error().message;
        std::string codec;
        if (FILE* p = ::popen(("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 '" +
                               run.job.output_path.string() + "' 2>/dev/null").c_str(), "r")) {
            char buf[64] = {};
            while (std::fgets(buf, sizeof buf, p)) codec += buf;
            ::pclose(p);
        }
        EXPECT_EQ(codec, std::string_view(preset) == "h265_mp4" ? "hevc\n" : "h264\n") << preset;
        EXPECT_GE(frame_times_ms(run.job.output_path).size(), 25u) << preset;
    }
}

TEST(RecordingWorker, PauseLeavesNoGapAndNoSamples) {
    Take run("pause");
    FakeDesk desk;
    desk.pointer = [](std::uint64_t) { return std::optional<platform::PointerState>({{50, 50}, false}); };
    desk.tick = [&](std::uint64_t ms) {
        // Paused from 1 s up to 6 s: one second of recording before it and one after it make up
        // the 2,000 ms expected below.
        run.signals->paused = ms >= 1'000 && ms < 6'000;
        if (run.signals->paused) {
            EXPECT_EQ(run.signals->system_level.load(), 0.0f);
        }
        if (ms >= 7'000) run.signals->stop = true;
    };
    auto out = run.go(desk);
    ASSERT_TRUE(out) << out.error().message;
    auto times = frame_times_ms(run.job.output_path);
    ASSERT_GT(times.size(), 40u);
    // 80 ms allows for one tick lost at the seam (2 x 33 = 66) but not for the 5 s of the pause.
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_LE(times[i] - times[i - 1], 80) << "frame " << i;
    EXPECT_NEAR(double(out->duration_ms), 2'000.0, 100.0) << "7 s of wall time less the 5 s pause";
    const auto sidecar = run.sidecar();
    for (std::size_t i = 1; i < sidecar.cursorSamples.size(); ++i)
        EXPECT_LE(sidecar.cursorSamples[i].tMs - sidecar.cursorSamples[i - 1].tMs, 80u);
}

// The area is 100 × 100 at the origin: a sample on no pixel of it is marked outside and held at
// its nearest edge, a sample on its last pixel is not.
TEST(RecordingWorker, SamplesOffTheAreaAreMarkedOutside) {
    // Positions are divided by the size of the area, so pixel 99 gives 0.99 and 1.0 is reached
    // just past the last pixel: 100 / 100. Farther points, such as 1500, are cut to the same 1.0.
    struct Case {
        const char* name;
        platform::ScreenPoint at;
        float x, y;
        bool outside;
    } cases[] = {
        {"the middle", {50, 50}, 0.5f, 0.5f, false},
        {"the last pixel", {99, 99}, 0.99f, 0.99f, false},
        {"the first pixel", {0, 0}, 0.0f, 0.0f, false},
        {"one pixel right of it", {100, 40}, 1.0f, 0.4f, true},
        {"on another monitor to the right", {1500, 40}, 1.0f, 0.4f, true},
        {"on another monitor to the left", {-800, 70}, 0.0f, 0.7f, true},
        {"below it", {30, 100}, 0.3f, 1.0f, true},
    };
    for (const Case& c : cases) {
        Take run("outside");
        FakeDesk desk;
        desk.pointer = [&](std::uint64_t) { return std::optional<platform::PointerState>({c.at, false}); };
        desk.tick = [&](std::uint64_t ms) {
            if (ms >= 200) run.signals->stop = true;
        };
        ASSERT_TRUE(run.go(desk)) << c.name;
        const auto sidecar = run.sidecar();
        ASSERT_FALSE(sidecar.cursorSamples.empty()) << c.name;
        for (const CursorSample& s : sidecar.cursorSamples) {
            EXPECT_EQ(s.outside, c.outside) << c.name;
            EXPECT_NEAR(s.x, c.x, 1e-6) << c.name;
            EXPECT_NEAR(s.y, c.y, 1e-6) << c.name;
        }
    }
}

TEST(RecordingWorker, ClicksAndTheTwoPercentMargin) {
    // The button is down at "from" and up again at "to", so 99 to 132 is seen at a single tick of
    // 33 ms. An x of 0 or left out means the middle, 50.
    struct Press {
        std::uint64_t from, to;
        std::int32_t x;
    };
    // The first two cases put the least distance between two clicks above 99 ms and at no more
    // than 132 ms.
    struct Case {
        const char* name;
        std::vector<Press> presses;
        std::size_t clicks;
        bool pressed_seen;
    } cases[] = {
        {"presses 99 ms apart make one click", {{99, 132}, {198, 231}}, 1, true},
        {"presses 132 ms apart make two", {{99, 132}, {231, 264}}, 2, true},
        {"1 % outside still counts", {{99, 132, 101}}, 1, true},
        {"3 % outside does not", {{99, 132, 103}}, 0, false},
    };
    for (const Case& c : cases) {
        Take run("clicks");
        FakeDesk desk;
        desk.pointer = [&](std::uint64_t ms) {
            platform::PointerState p{{50, 50}, false};
            for (const Press& press : c.presses)
                if (ms >= press.from && ms < press.to) p = {{press.x ? press.x : 50, 50}, true};
            return std::optional<platform::PointerState>(p);
        };
        desk.tick = [&](std::uint64_t ms) {
            if (ms >= 500) run.signals->stop = true;
        };
        ASSERT_TRUE(run.go(desk)) << c.name;
        const auto sidecar = run.sidecar();
        EXPECT_EQ(sidecar.clicks.size(), c.clicks) << c.name;
        const bool pressed = std::any_of(sidecar.cursorSamples.begin(), sidecar.cursorSamples.end(),
                                         [](const CursorSample& s) { return s.pressed; });
        EXPECT_EQ(pressed, c.pressed_seen) << c.name;
        for (const auto& click : sidecar.clicks) {
            EXPECT_EQ(click.button, "left");
            // At x = 101 the raw value would be 1.01; a click inside the margin is brought back to
            // the edge.
            EXPECT_GE(click.x, 0.0f);
            EXPECT_LE(click.x, 1.0f);
        }
    }
}

// 16-bit stereo at 4 bytes a frame, with one constant value in both channels instead of a wave, so
// peak and RMS both equal the level.
std::vector<std::uint8_t> tone(std::size_t frames, std::int16_t level) {
    std::vector<std::uint8_t> out(frames * 4);
    for (std::size_t i = 0; i < frames * 2; ++i) std::memcpy(out.data() + i * 2, &level, 2);
    return out;
}

TEST(RecordingWorker, SoundSourcesMutingAndSilence) {
    struct Case {
        const char* name;
        bool system, mic, system_delivers, muted;
        bool has_audio;
    } cases[] = {
        {"no source: no audio stream", false, false, false, false, false},
        {"sources that never deliver still give a sound track", true, false, false, false, true},
        {"system and muted microphone", true, true, true, true, true},
    };
    for (const Case& c : cases) {
        Take run("sound");
        run.job.record_system_audio = c.system;
        run.job.record_microphone = c.mic;
        run.signals->mic_muted = c.muted;
        FakeDesk desk;
        desk.system_sound = c.system;
        desk.mic_sound = c.mic;
        // 1,600 frames are about 33 ms at 48 per millisecond, close to one tick. With the system
        // at 3,000 and the microphone at 9,000, a peak under 6,000 shows that the muted microphone
        // stayed out.
        if (c.system_delivers) desk.system_next = [] { return tone(1'600, 3'000); };
        desk.mic_next = [] { return tone(1'600, 9'000); };
        // Starts below any real level: if capturing were not seen at all, it would stay at -1 and
        // the check for 0.0 would fail.
        float mic_level = -1;
        desk.tick = [&](std::uint64_t ms) {
            if (run.signals->capturing) mic_level = std::max(mic_level, run.signals->mic_level.load());
            if (ms >= 600) run.signals->stop = true;
        };
        auto out = run.go(desk);
        ASSERT_TRUE(out) << c.name << ": " << out.error().message;
        EXPECT_EQ(out->has_audio, c.has_audio) << c.name;
        if (c.muted) {
            EXPECT_EQ(mic_level, 0.0f) << c.name;
        }
        if (c.has_audio) {
            auto pcm = read_audio_pcm16(run.job.output_path);
            ASSERT_FALSE(pcm.empty()) << c.name;
            if (c.muted) {
                // Only the system's level reaches the file, never the microphone's louder one.
                std::int16_t peak = 0;
                for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
                    std::int16_t s;
                    std::memcpy(&s, pcm.data() + i, 2);
                    peak = std::max<std::int16_t>(peak, std::int16_t(std::abs(s)));
                }
                EXPECT_LT(peak, 6'000) << c.name;
            }
        }
    }
}

// A sound server may hold a new capture's first sound for a while: the first frame waits for it,
// up to a limit, so the file's sound starts with its pictures.
TEST(RecordingWorker, TheFirstFrameWaitsForTheSound) {
    struct Case {
        const char* name;
        std::uint64_t sound_from;  // when the source starts delivering; 0 for never
        std::uint64_t stop_at;
        std::uint64_t first_frame_from, first_frame_until;
        std::uint64_t min_frames;
    } cases[] = {
        {"sound that starts late", 1'200, 2'200, 1'200, 1'250, 25},
        {"sound that never starts: the limit", 0, 3'500, 2'500, 2'550, 25},
        {"a stop while waiting keeps the first frame", 0, 800, 800, 850, 1},
    };
    for (const Case& c : cases) {
        Take run("soundstart");
        run.job.record_system_audio = true;
        FakeDesk desk;
        desk.system_sound = true;
        // The sound of the time since the last drain, 48 frames a millisecond.
        std::uint64_t delivered = c.sound_from;
        desk.system_next = [&] {
            // delivered starts at sound_from, so the first delivery reaches back to that moment
            // and no further. A tick 33 ms later gives 33 x 48 = 1,584 frames.
            if (c.sound_from == 0 || desk.ms() <= delivered) return std::vector<std::uint8_t>{};
            auto pcm = tone((desk.ms() - delivered) * 48, 3'000);
            delivered = desk.ms();
            return pcm;
        };
        std::optional<std::uint64_t> capturing_at;
        desk.tick = [&](std::uint64_t ms) {
            if (run.signals->capturing && !capturing_at) capturing_at = ms;
            if (ms >= c.stop_at) run.signals->stop = true;
        };
        auto out = run.go(desk);
        ASSERT_TRUE(out) << c.name << ": " << out.error().message;
        EXPECT_GE(out->frame_count, c.min_frames) << c.name;
        ASSERT_TRUE(capturing_at) << c.name;
        EXPECT_GE(*capturing_at, c.first_frame_from) << c.name;
        EXPECT_LE(*capturing_at, c.first_frame_until) << c.name;
        EXPECT_TRUE(out->has_audio) << c.name;
        if (c.sound_from == 0) continue;
        // The tone (at 3,000 of 32,767) fills the first 100 ms and the whole take.
        const auto pcm = read_audio_pcm16(run.job.output_path);
        ASSERT_GE(pcm.size(), 4'800u * 4) << c.name;
        // 3,000 / 32,767 is about 0.092; silence put before the tone would pull the level of the
        // first 100 ms down.
        EXPECT_NEAR(audio_rms_level(std::span<const std::uint8_t>(pcm.data(), 4'800 * 4)), 3'000.0f / 32'767, 0.01f) << c.name;
        EXPECT_NEAR(double(pcm.size()) / 4 / 48, double(out->duration_ms), 60.0) << c.name;
    }
}

std::vector<std::int16_t> samples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

TEST(SoundMixer, CarriesTheSurplusInsteadOfPadding) {
    // The arguments are the system's sound and whether that source is present, the same for the
    // microphone, and the time in milliseconds. The mixer keeps surplus sound between calls, so
    // the three calls depend on their order: the microphone last delivers at 1,000, which is 40 ms
    // ago at the second call and 300 ms ago at the third.
    SoundMixer mixer;
    // 500 stereo frames (1,000 samples) from the microphone, 300 (600 samples) from the system.
    auto out = mixer.mix(tone(300, 100), true, tone(500, 10), true, 1'000);
    auto s = samples(out);
    ASSERT_EQ(s.size(), 600u) << "only what both delivered goes out";
    EXPECT_EQ(s.front(), 110);
    // The system's next delivery meets the microphone's carried 200 frames.
    s = samples(mixer.mix(tone(200, 100), true, {}, true, 1'040));
    ASSERT_EQ(s.size(), 400u);
    EXPECT_EQ(s.back(), 110);
    // A source quiet for more than 200 ms is padded: the other goes out alone.
    s = samples(mixer.mix(tone(50, 100), true, {}, true, 1'300));
    ASSERT_EQ(s.size(), 100u);
    EXPECT_EQ(s.back(), 100);
}

TEST(SoundMixer, OneSourceAndSaturation) {
    // An absent source is left out even though samples are passed for it: 999 does not show up in
    // the result. Sums are held to the 16-bit range, so 60,000 becomes 32,767 rather than wrapping
    // to a negative value.
    struct Case {
        const char* name;
        bool system_present, mic_present;
        std::int16_t system_level, mic_level;
        std::size_t samples;
        std::int16_t expected;
    } cases[] = {
        {"microphone absent", true, false, 100, 999, 200, 100},
        {"system absent", false, true, 999, 7, 200, 7},
        {"loud sum saturates", true, true, 30'000, 30'000, 200, 32'767},
        {"negative sum saturates", true, true, -30'000, -30'000, 200, -32'768},
    };
    for (const Case& c : cases) {
        SoundMixer mixer;
        auto s = samples(mixer.mix(tone(100, c.system_level), c.system_present, tone(100, c.mic_level), c.mic_present, 10));
        ASSERT_EQ(s.size(), c.samples) << c.name;
        EXPECT_EQ(s[0], c.expected) << c.name;
    }
}

TEST(ResizePlan, CornersAndMidpoints) {
    EXPECT_TRUE(build_resize_plan(64, 32, 64, 32).columns.empty());
    const ResizePlan plan = build_resize_plan(2, 1, 3, 1);
    // The fourth byte is 0 in the source and 255 in the result: the resize writes it as opaque
    // instead of mixing it. The other bytes take the mean, halves up, as 0 and 255 give 128.
    const std::vector<std::uint8_t> src = {0, 10, 255, 0, 255, 11, 0, 0};
    std::vector<std::uint8_t> dst(12);
    resize_bgrx(plan, src, dst);
    EXPECT_EQ(dst, (std::vector<std::uint8_t>{0, 10, 255, 255, 128, 11, 128, 255, 255, 11, 0, 255}));
    const ResizePlan down = build_resize_plan(1921, 1081, 1920, 1080);
    // The outer pixels map onto the outer source pixels, so column 1,919 comes from column 1,920.
    // offset0 is in bytes, 4 a pixel, which puts the last column at 7,680; row0 counts rows.
    EXPECT_EQ(down.columns.front().offset0, 0u);
    EXPECT_EQ(down.columns.back().offset0, 4u * 1920u);
    EXPECT_EQ(down.rows.back().row0, 1080u);
}

}  // namespace
}  // namespace corvane::media
