/*
 * Records a screen region into a GIF: it grabs frames at a steady pace, scales them, keeps them
 * uncompressed in memory, and encodes and writes them once the loop ends. The worker shares atomic
 * signals with its controller, reading pause and stop and publishing elapsed time, frame count,
 * estimated size and completion. Clock, sleep and frame source come in through an io object.
 * Paused time is subtracted from the recorded time, which drives both the duration limit and the
 * playback rate.
 */
#include "corvane/media/gif_recorder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/gif_encoder.h"
#include "corvane/media/presets.h"
#include "corvane/media/recording_targets.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/rect_grabber.h"
#include "corvane/platform/screen_grab.h"

namespace corvane::media {
namespace {

using Clock = std::chrono::steady_clock;

// Negative durations become 0, since converting them to unsigned would give a huge value.
std::uint64_t whole_ms(Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : std::uint64_t(ms);
}

// Swaps red and blue and sets alpha to opaque, because the fourth source byte is ignored.
RgbaFrame bgrx_to_rgba(const std::vector<std::uint8_t>& bgrx, std::uint32_t width, std::uint32_t height) {
    RgbaFrame frame{width, height, std::vector<std::uint8_t>(bgrx.size())};
    for (std::size_t i = 0; i + 3 < bgrx.size(); i += 4) {
        frame.pixels[i] = bgrx[i + 2];
        frame.pixels[i + 1] = bgrx[i + 1];
        frame.pixels[i + 2] = bgrx[i];
        frame.pixels[i + 3] = 255;
    }
    return frame;
}

// The rectangle grabber made once for the recording, a display grab of the region for every
// frame it cannot give.
std::function<Result<RgbaFrame>()> open_system_source(const GifWorkerJob& job) {
    std::shared_ptr<platform::RectGrabber> grabber;
    if (auto rect = resolve_capture_rect(job.display_id, true, job.region))
        if (auto made = platform::create_rect_grabber(*rect, true)) grabber = std::move(*made);
    // Reused from call to call to save an allocation per frame. Copies of the returned function
    // share it, so they must not run at the same time.
    auto buffer = std::make_shared<std::vector<std::uint8_t>>();
    return [grabber, buffer, display = job.display_id, region = job.region]() -> Result<RgbaFrame> {
        if (grabber) {
            const RectArea area = grabber->area();
            buffer->resize(std::size_t(area.width) * area.height * 4);
            // A failed capture falls through to the display grab for this frame only; the next
            // call tries the grabber again.
            if (grabber->capture(*buffer)) return bgrx_to_rgba(*buffer, area.width, area.height);
        }
        auto frame = platform::capture_display_rgba(display, region, platform::CursorInGrab::Draw);
        if (!frame) return fail(frame.error().detail);
        return std::move(*frame);
    };
}

struct PauseClock {
    Clock::duration paused_total{};
    // Sleeps while paused; false when stop came during the pause.
    bool wait_out_pause(const GifWorkerSignals& s, const GifRecorderIo& io) {
        if (!s.paused.load()) return true;
        const auto began = io.now();
        while (s.paused.load()) {
            // A resume or stop is noticed at the next 40 ms poll.
            io.sleep(std::chrono::milliseconds(40));
            if (s.stop.load()) {
                // A pause cut short by stop is counted too, or it would stretch the recorded time
                // and lower the final rate.
                paused_total += io.now() - began;
                return false;
            }
        }
        paused_total += io.now() - began;
        return true;
    }
};

// Encodes the frames just to measure them, giving 0 when encoding fails. The list must not be
// empty.
std::uint64_t encoded_size(std::span<const RgbaFrame* const> frames, std::uint32_t rate) {
    std::vector<std::span<const std::uint8_t>> views;
    for (const RgbaFrame* f : frames) views.emplace_back(f->pixels);
    const std::uint32_t w = frames.front()->width, h = frames.front()->height;
    auto gif = encode_gif(std::span<const std::span<const std::uint8_t>>(views), std::uint16_t(std::min<std::uint32_t>(w, 65535)),
                          std::uint16_t(std::min<std::uint32_t>(h, 65535)), rate);
    return gif ? gif->size() : 0;
}

// The size estimate kept up from samples of the encoder's own output.
struct SizeEstimate {
    std::uint64_t first = 0;
    double added_sum = 0;
    std::uint32_t added_samples = 0;

    // True at powers of two and multiples of 32: 2, 4, 8, 16, 32, 64, 96 and so on. Trial encodes
    // thus stay rare as the recording grows.
    static bool sampled(std::size_t n) { return n >= 2 && (n % 32 == 0 || (n & (n - 1)) == 0); }

    // Call it after each added frame, because the base size is taken only when the count is 1.
    std::uint64_t after(const std::vector<RgbaFrame>& kept, std::uint32_t rate) {
        const std::size_t n = kept.size();
        if (n == 1) first = encoded_size(std::array{&kept[0]}, rate);
        if (sampled(n)) {
            const std::uint64_t one = encoded_size(std::array{&kept[n - 2]}, rate);
            // The cost of the newest frame is the two-frame file minus the one-frame file. Samples
            // that show no growth are skipped, as the unsigned difference could wrap.
            const std::uint64_t two = encoded_size(std::array{&kept[n - 2], &kept[n - 1]}, rate);
            if (two > one) {
                added_sum += double(two - one);
                ++added_samples;
            }
        }
        const double added = added_samples ? added_sum / added_samples : 0;
        // With a first frame of 50,000 bytes and an average of 20,000 per added frame, 11 frames
        // give 250,000.
        return first + std::uint64_t(std::llround(added * double(n - 1)));
    }
};

// Needs at least one frame, all of the first one's size, since the encoder takes a single width
// and height.
Result<GifWorkerOutput> encode_and_write(const GifWorkerJob& job, const std::vector<RgbaFrame>& frames, std::uint32_t rate) {
    std::vector<std::span<const std::uint8_t>> views;
    views.reserve(frames.size());
    for (const auto& f : frames) views.emplace_back(f.pixels);
    const std::uint32_t w = frames.front().width, h = frames.front().height;
    auto gif = CORVANE_TRY(encode_gif(std::span<const std::span<const std::uint8_t>>(views), std::uint16_t(std::min<std::uint32_t>(w, 65535)),
                                      std::uint16_t(std::min<std::uint32_t>(h, 65535)), rate));
    const std::string_view bytes(reinterpret_cast<const char*>(gif.data()), gif.size());
    if (auto written = platform::write_file_atomically(job.output_path, bytes); !written)
        return fail("write GIF failed: " + written.error());
    return GifWorkerOutput{job.output_path, w, h, std::uint32_t(frames.size())};
}

}  // namespace

GifLimits gif_limits(std::uint32_t fps, std::uint32_t max_duration_sec, std::uint32_t max_width_px) {
    GifLimits l;
    l.rate = std::clamp<std::uint32_t>(fps, 4, 20);
    l.duration_sec = std::clamp<std::uint32_t>(max_duration_sec, 2, 60);
    // The product is clamped again: 20 fps for 60 s would be 1200 frames, but 600 is the cap,
    // reached after about 30 s at full pace.
    l.frame_limit = std::clamp<std::uint32_t>(l.rate * l.duration_sec, 30, 600);
    l.width_limit = std::clamp<std::uint32_t>(max_width_px, 240, 1280);
    // The lower rate bound of 4 rules out division by zero. The result is truncated, so 15 fps
    // gives 66 ms.
    l.interval_ms = 1000 / l.rate;
    return l;
}

std::pair<std::uint32_t, std::uint32_t> gif_output_size(std::uint32_t width, std::uint32_t height, std::uint32_t width_limit) {
    if (width <= width_limit) return {width, height};
    const double scaled = std::round(double(height) * double(width_limit) / double(width));
    // 1920x1080 at a limit of 640 gives 640x360. The 16-row minimum applies only to scaled frames.
    return {width_limit, std::max<std::uint32_t>(16, std::uint32_t(scaled))};
}

// Uses the pace really reached, so playback lasts about as long as the recording: 100 frames in
// 12,500 ms give 8, even if the limit was 10. The result is at least 1 for slower recordings, and
// a single frame keeps the limit.
std::uint32_t gif_file_rate(std::uint32_t limited_rate, std::size_t frames, std::uint64_t recorded_ms) {
    if (frames < 2) return limited_rate;
    const double f = std::round(double(frames) * 1000.0 / double(std::max<std::uint64_t>(recorded_ms, 1)));
    const std::uint32_t pace = std::uint32_t(std::clamp(f, 0.0, 4'294'967'295.0));
    return pace == 0 ? 1 : std::min(pace, limited_rate);
}

GifRecorderIo system_gif_io() {
    GifRecorderIo io;
    io.now = [] { return Clock::now(); };
    io.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    io.open_source = open_system_source;
    return io;
}

Result<GifWorkerOutput> record_gif_worker(const GifWorkerJob& job, const GifRecorderIo& io) {
    GifWorkerSignals& s = *job.signals;
    struct DoneOnExit {
        GifWorkerSignals& s;
        // Set on every exit, after the file has been written or the attempt has failed, so a
        // watcher that sees it need not wait for the output.
        ~DoneOnExit() { s.done.store(true); }
    } done_on_exit{s};

    const GifLimits limits = gif_limits(job.fps, job.max_duration_sec, job.max_width_px);
    const auto start = io.now();
    PauseClock pauses;
    std::vector<RgbaFrame> kept;
    std::uint64_t kept_bytes = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    SizeEstimate estimate;
    const auto recorded_ms = [&] { return whole_ms(io.now() - start - pauses.paused_total); };

    // With stop already set, the source stays empty, the loop is skipped and the call ends in the
    // no-frames error.
    auto grab = s.stop.load() ? nullptr : io.open_source(job);
    while (grab && !s.stop.load()) {
        // Comes before the time is read, so a finished pause is already subtracted. A stop during
        // the pause still encodes the frames kept so far.
        if (!pauses.wait_out_pause(s, io)) break;
        const auto iteration = io.now();
        const std::uint64_t elapsed = recorded_ms();
        s.elapsed_ms.store(elapsed);
        // Checked before the grab, so memory use can pass its limit by one frame.
        if (elapsed >= std::uint64_t(limits.duration_sec) * 1000 || kept.size() >= limits.frame_limit ||
            kept_bytes > kGifMemoryLimit)
            break;
        if (auto frame = grab(); frame && !frame->empty()) {
            // The first good frame fixes the size for the whole recording; later frames that
            // differ are resized to it.
            if (!size) size = gif_output_size(frame->width, frame->height, limits.width_limit);
            RgbaFrame scaled = frame->width == size->first && frame->height == size->second
                                   ? std::move(*frame)
                                   : resize_rgba_bilinear(*frame, size->first, size->second);
            kept_bytes += std::uint64_t(scaled.width) * scaled.height * 4;
            kept.push_back(std::move(scaled));
            s.frame_count.store(std::uint32_t(kept.size()));
            s.estimated_bytes.store(estimate.after(kept, limits.rate));
        }
        // Grabbing and scaling count against the interval; a slow grab gets no sleep.
        const auto spent = io.now() - iteration;
        const auto interval = std::chrono::milliseconds(limits.interval_ms);
        // With a 100 ms interval and 30 ms spent, it sleeps 70 ms.
        if (spent < std::chrono::seconds(1) && spent < interval)
            io.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(interval - spent));
    }
    if (kept.empty()) return fail(kNoGifFrames);
    const std::uint32_t rate = gif_file_rate(limits.rate, kept.size(), recorded_ms());
    return encode_and_write(job, kept, rate);
}

}  // namespace corvane::media
