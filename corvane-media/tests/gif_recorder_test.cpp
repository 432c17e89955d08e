// The GIF recorder worker against a virtual clock and a frame source of the test's own: its
// limits, its output size, the pace the file plays at, pauses and stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane/media/gif_recorder.h"
#include "gif_reader.h"

namespace corvane::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(GifLimits, RequestedValuesComeToTheirRanges) {
    struct Case {
        std::uint32_t fps, duration, width;
        GifLimits expected;
    };
    // Expected values run rate, seconds, frame limit, width, interval. The rate stays within 4 to
    // 20, the duration within 2 to 60 and the width within 240 to 1280. The frame limit is rate
    // times seconds held to 30 to 600: 6 × 20 gives 120, 4 × 2 is raised to 30 and 15 × 60 is cut
    // to 600. The interval is 1000 / rate with the fraction dropped, so 7 per second gives 142 ms.
    const Case cases[] = {
        {0, 0, 0, {4, 2, 30, 240, 250}},
        {3, 1, 100, {4, 2, 30, 240, 250}},
        {6, 20, 960, {6, 20, 120, 960, 166}},
        {7, 20, 960, {7, 20, 140, 960, 142}},
        {15, 90, 5000, {15, 60, 600, 1280, 66}},
        {25, 60, 1280, {20, 60, 600, 1280, 50}},
    };
    for (const auto& c : cases) {
        const GifLimits l = gif_limits(c.fps, c.duration, c.width);
        EXPECT_EQ(l.rate, c.expected.rate) << c.fps;
        EXPECT_EQ(l.duration_sec, c.expected.duration_sec) << c.duration;
        EXPECT_EQ(l.frame_limit, c.expected.frame_limit) << c.fps << "×" << c.duration;
        EXPECT_EQ(l.width_limit, c.expected.width_limit) << c.width;
        EXPECT_EQ(l.interval_ms, c.expected.interval_ms) << c.fps;
    }
}

// Sizes shrink in proportion and are not enlarged: 480 wide stays 480 under a limit of 960. The
// file rate takes the limited rate, the frame count and the recorded milliseconds, so 10 frames
// over 2000 ms give 5.
TEST(GifLimits, OutputSizeAndFileRate) {
    EXPECT_EQ(gif_output_size(2000, 1000, 1280), std::pair(1280u, 640u));
    EXPECT_EQ(gif_output_size(1200, 40, 240), std::pair(240u, 16u)) << "round(8) is raised to 16";
    EXPECT_EQ(gif_output_size(480, 270, 960), std::pair(480u, 270u));
    EXPECT_EQ(gif_file_rate(15, 1, 5000), 15u) << "one frame keeps the limited rate";
    EXPECT_EQ(gif_file_rate(15, 10, 2000), 5u) << "grabs of 200 ms play at 5 per second";
    EXPECT_EQ(gif_file_rate(10, 31, 3000), 10u) << "never faster than requested";
    EXPECT_EQ(gif_file_rate(10, 2, 100'000), 1u) << "a pace that rounds to 0 plays at 1";
}

// A clock that moves only when the worker sleeps or a grab takes its time.
struct VirtualDesk {
    std::chrono::steady_clock::time_point now{};
    // Virtual time that each grab from this desk's own source adds to the clock.
    std::chrono::milliseconds grab_cost{0};
    int grabs = 0;
    // Called during a grab with the zero-based index of the frame being taken, so a test can raise
    // a signal at an exact frame.
    std::function<void(int)> on_grab;

    GifRecorderIo io() {
        GifRecorderIo io;
        // The callbacks hold a pointer to this desk, so it has to outlive the returned io and stay
        // where it is.
        io.now = [this] { return now; };
        io.sleep = [this](std::chrono::milliseconds d) { now += d; };
        io.open_source = [this](const GifWorkerJob& job) -> std::function<Result<RgbaFrame>()> {
            // Width and height are copied because the returned grabber is called after open_source
            // has returned, when the job reference may no longer be valid.
            return [this, w = job.region.width, h = job.region.height]() -> Result<RgbaFrame> {
                now += grab_cost;
                if (on_grab) on_grab(grabs);
                // Each frame is one flat shade, 8 above the one before, so neighbouring frames
                // differ; the value wraps to 0 at frame 32.
                const std::uint8_t shade = std::uint8_t(grabs++ * 8);
                RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, shade)};
                return f;
            };
        };
        return io;
    }
};

struct WorkerFixture : ::testing::Test {
    // The process id keeps test processes that run at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("gif_worker_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    GifWorkerJob job(std::uint32_t fps, std::uint32_t seconds, RectArea region = {0, 0, 64, 32}) {
        GifWorkerJob j;
        j.output_path = dir / "out.gif";
        j.region = region;
        j.fps = fps;
        j.max_duration_sec = seconds;
        // Fresh signals for each job; the test's copy of the pointer is how it pauses, stops and
        // watches the worker.
        j.signals = std::make_shared<GifWorkerSignals>();
        return j;
    }
    testing::DecodedGif read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        auto gif = testing::decode_gif(bytes);
        // ASSERT_TRUE needs a function returning void, so a failed decode is recorded here and the
        // caller goes on with an empty gif.
        EXPECT_TRUE(gif.has_value());
        return gif.value_or(testing::DecodedGif{});
    }
};

// The size shown while recording comes from the encoder: for a still screen, for one where a small
// part changes and for one that changes whole, the last estimate is within a fifth of the file.
TEST_F(WorkerFixture, TheSizeEstimateFollowsTheEncodersOutput) {
    struct Case {
        const char* what;
        std::function<std::uint8_t(int frame, std::uint32_t x, std::uint32_t y)> shade;
    } cases[] = {
        {"still", [](int, std::uint32_t x, std::uint32_t y) { return std::uint8_t((x * 7 + y * 3) & 0xF0); }},
        {"a moving block", [](int n, std::uint32_t x, std::uint32_t y) {
             // The block is 20 wide and 40 high and moves 6 pixels a frame: at frame 10 it covers
             // x from 60 to 79.
             const bool block = x >= std::uint32_t(n * 6) && x < std::uint32_t(n * 6 + 20) && y < 40;
             return std::uint8_t(block ? 250 : (x * 7 + y * 3) & 0xF0);
         }},
        {"all of it", [](int n, std::uint32_t x, std::uint32_t y) { return std::uint8_t((x * 13 + y * 5 + n * 37) * 2654435761u >> 24); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualDesk desk;
        auto io = desk.io();
        // Only the source is replaced; the clock and sleep stay the desk's. These grabs take no
        // virtual time, so sleeping alone moves the clock.
        io.open_source = [&desk, &c](const GifWorkerJob& job) -> std::function<Result<RgbaFrame>()> {
            return [&desk, &c, w = job.region.width, h = job.region.height]() -> Result<RgbaFrame> {
                const int n = desk.grabs++;
                RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 255)};
                for (std::uint32_t y = 0; y < h; ++y)
                    for (std::uint32_t x = 0; x < w; ++x) {
                        std::uint8_t* p = f.at(x, y);
                        p[0] = c.shade(n, x, y);
                        p[1] = std::uint8_t(p[0] / 2);
                        p[2] = std::uint8_t(255 - p[0]);
                    }
                return f;
            };
        };
        auto j = job(10, 4, RectArea{0, 0, 240, 120});
        auto out = record_gif_worker(j, io);
        ASSERT_TRUE(out) << out.error();
        const double file = double(fs::file_size(out->output_path));
        // Read after the worker has returned, so this is the final estimate, compared with the
        // finished file.
        const double shown = double(j.signals->estimated_bytes.load());
        EXPECT_GT(shown, file * 0.8) << shown << " for a file of " << file;
        EXPECT_LT(shown, file * 1.2) << shown << " for a file of " << file;
    }
}

TEST_F(WorkerFixture, DurationLimitEndsTheRecordingAndTheFileLoops) {
    VirtualDesk desk;
    auto j = job(4, 2);
    auto out = record_gif_worker(j, desk.io());
    ASSERT_TRUE(out) << out.error();
    // The frame limit for this job is 30, so it is the duration that ends the recording at 8.
    EXPECT_EQ(out->frame_count, 8u) << "4 per second for 2 seconds";
    EXPECT_TRUE(j.signals->done.load());
    EXPECT_EQ(j.signals->frame_count.load(), 8u);
    EXPECT_EQ(j.signals->elapsed_ms.load(), 2000u);
    const auto gif = read(out->output_path);
    EXPECT_EQ(gif.width, 64);
    EXPECT_EQ(gif.height, 32);
    EXPECT_EQ(gif.indices.size(), 8u);
    // In the GIF looping extension a count of 0 means repeat without end.
    EXPECT_EQ(gif.loop_count, 0);
    // GIF delays are in hundredths of a second, so 25 is the 250 ms interval of 4 per second.
    for (int d : gif.delays) EXPECT_EQ(d, 25);
}

TEST_F(WorkerFixture, SlowGrabsPlayAtThePaceTheyWereTaken) {
    VirtualDesk desk;
    desk.grab_cost = 200ms;
    auto j = job(15, 2);
    auto out = record_gif_worker(j, desk.io());
    ASSERT_TRUE(out) << out.error();
    // A grab of 200 ms outlasts the 66 ms interval, so 2000 ms hold 10 frames, not 30.
    EXPECT_EQ(out->frame_count, 10u);
    for (int d : read(out->output_path).delays) EXPECT_EQ(d, 20) << "5 frames a second";
}

TEST_F(WorkerFixture, PausedTimeIsNotRecordedAndStopWhilePausedFinishes) {
    VirtualDesk desk;
    auto j = job(10, 60);
    desk.on_grab = [&](int n) {
        // Index 4 is the fifth grab. The pause begins while that frame is being taken and the
        // frame still counts, which gives the 5 expected below.
        if (n == 4) j.signals->paused.store(true);
    };
    // Five seconds into the pause the owner stops the recording.
    auto io = desk.io();
    // A copy of the desk's sleep, taken before io.sleep is replaced; calling io.sleep from inside
    // its replacement would recurse.
    auto base_sleep = io.sleep;
    auto paused_for = std::chrono::milliseconds(0);
    io.sleep = [&](std::chrono::milliseconds d) {
        base_sleep(d);
        // The sum grows only while paused, because && skips the addition otherwise. The worker
        // must therefore keep sleeping through io.sleep during a pause and look at stop there, or
        // the test would not end.
        if (j.signals->paused.load() && (paused_for += d) >= 5000ms) j.signals->stop.store(true);
    };
    auto out = record_gif_worker(j, io);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->frame_count, 5u);
    EXPECT_LT(j.signals->elapsed_ms.load(), 1000u) << "the pause is not part of the recorded time";
    // Were the 5 seconds of pause counted, 5 frames would play at about 1 per second, a delay near
    // 100 instead of 10.
    for (int d : read(out->output_path).delays) EXPECT_EQ(d, 10) << "the pause does not slow the file";
}

TEST_F(WorkerFixture, FailuresStillSetDone) {
    VirtualDesk desk;
    auto stopped = job(10, 10);
    // Stop is set before the worker starts, so it has to return without a single grab.
    stopped.signals->stop.store(true);
    auto none = record_gif_worker(stopped, desk.io());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), kNoGifFrames);
    EXPECT_TRUE(stopped.signals->done.load());
    EXPECT_EQ(desk.grabs, 0);

    auto unwritable = job(10, 2);
    // A regular file stands where the output's parent directory would be, so the path cannot be
    // opened. The temporary stream closes at the end of the statement.
    std::ofstream(dir / "a-file") << "x";
    unwritable.output_path = dir / "a-file" / "out.gif";
    auto refused = record_gif_worker(unwritable, desk.io());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("write GIF failed: ")) << refused.error();
    EXPECT_TRUE(unwritable.signals->done.load());
}

TEST_F(WorkerFixture, WideRegionsAreScaledToTheWidthLimit) {
    VirtualDesk desk;
    auto j = job(4, 2, {0, 0, 900, 300});
    j.max_width_px = 100;
    auto out = record_gif_worker(j, desk.io());
    ASSERT_TRUE(out) << out.error();
    // The requested 100 is raised to the minimum width of 240, and 900 × 300 scales to 240 × 80.
    EXPECT_EQ(out->width, 240u);
    EXPECT_EQ(out->height, 80u);
}

}  // namespace
}  // namespace corvane::media
