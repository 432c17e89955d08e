/*
 * Records a display, a region or a window to an MP4 file with optional sound, and collects pointer
 * telemetry beside it. start_recording_engine fills a job and runs it on a worker thread, where
 * Worker goes through countdown, sound start, preparation, the frame loop and the finish. Pictures
 * and mixed sound pass through one queue to the Encoder's own thread, which has the writer to
 * itself until it is joined. The session and the worker share RecordingSessionSignals for stop,
 * pause, mute and levels. A started session ends through finish_recording_session,
 * discard_recording_session or its destructor, which set stop before they join.
 */
#include "corvane/media/screen_recorder.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "corvane/media/audio_capture.h"
#include "corvane/media/pcm.h"
#include "corvane/media/presets.h"
#include "corvane/media/recording_targets.h"
#include "corvane/media/sink_writer.h"
#include "corvane/media/yuv_convert.h"
#include "corvane/platform/screen_grab.h"
#include "corvane/platform/window_system.h"

namespace corvane::media {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// At 30 samples a second this is 30 minutes. Past the limit further samples are dropped, while the
// video and the click list carry on.
constexpr std::size_t kMaxCursorSamples = 54'000;
constexpr std::size_t kMaxClicks = 1'024;
constexpr std::uint64_t kClickGapMs = 120;
constexpr std::uint64_t kSilentSourceMs = 200;
constexpr std::size_t kMaxBacklogBytes = 48'000 * 4;  // one second of stereo s16le
// A sound server can hold a new capture's first sound for as long as the sink's buffer (a
// PulseAudio null sink renders two seconds ahead); the first frame waits this long at most.
constexpr milliseconds kSoundStartLimit{2'500};

MediaError recording_error(std::string message) { return {MediaErrorKind::Recording, std::move(message)}; }

class PulseSoundSource final : public SoundSource {
public:
    explicit PulseSoundSource(AudioCapturePtr capture) : m_capture(std::move(capture)) {}
    std::vector<std::uint8_t> drain() override { return drain_audio_capture(*m_capture); }

private:
    AudioCapturePtr m_capture;
};

// The result becomes the divisor in spot_of, so a zero width or height from a window lookup must
// not get through.
RectArea at_least_16(RectArea r) {
    r.width = std::max<std::uint32_t>(r.width, 16);
    r.height = std::max<std::uint32_t>(r.height, 16);
    return r;
}

// A missing file or a failed removal is ignored; callers are already on a path that reports or
// discards something else.
void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// A time that lies before the start counts as 0, since the negative difference would become a huge
// unsigned number. Fractions of a millisecond are cut off.
std::uint64_t ms_between(Clock::time_point from, Clock::time_point to) {
    const auto d = std::chrono::duration_cast<milliseconds>(to - from).count();
    return d > 0 ? std::uint64_t(d) : 0;
}

// Tests the room left before adding, because the unsigned sum itself would wrap: with 5 left below
// the maximum, adding 10 gives the maximum.
void add_saturating(std::uint64_t& total, std::uint64_t add) { total = add > UINT64_MAX - total ? UINT64_MAX : total + add; }

// The telemetry of one recording: a cursor sample per frame and the left-button presses, from
// a press watcher when there is one, else the press edges of the samples.
struct Telemetry {
    std::vector<CursorSample> samples;
    std::vector<ClickEvent> clicks;
    bool was_down = false;
    bool presses_watched = false;

    Telemetry() {
        samples.reserve(2'048);
        clicks.reserve(64);
    }

    struct Spot {
        float x, y;
        bool inside;  // within the 2 % margin that presses are counted in
        bool off;     // on no pixel of the area: the studio shows no pointer then
    };
    // Turns a screen position into fractions of the area, clamped to 0..1. With an area at x 100
    // and 200 wide, a pointer at x 98 gives -0.01: inside the press margin, off the area, and
    // stored as 0.
    static Spot spot_of(platform::ScreenPoint p, const RectArea& rect) {
        const float nx = float(p.x - rect.x) / float(rect.width);
        const float ny = float(p.y - rect.y) / float(rect.height);
        const bool inside = nx >= -0.02f && nx <= 1.02f && ny >= -0.02f && ny <= 1.02f;
        // Widened and signed so the offset compares with the size as plain numbers; against an
        // unsigned 32-bit width, an offset of -1 could turn into a very large value.
        const std::int64_t dx = std::int64_t(p.x) - rect.x, dy = std::int64_t(p.y) - rect.y;
        const bool off = dx < 0 || dy < 0 || dx >= std::int64_t(rect.width) || dy >= std::int64_t(rect.height);
        return {std::clamp(nx, 0.0f, 1.0f), std::clamp(ny, 0.0f, 1.0f), inside, off};
    }

    // Stores one pointer sample and, when no watcher runs, finds a press by comparing with the
    // previous sample. was_down is updated even when the sample list is full, so clicks are still
    // recognised after that.
    void sample(const platform::PointerState& p, const RectArea& rect, std::uint64_t t) {
        const Spot at = spot_of(p.position, rect);
        const bool down = p.left_down;
        if (samples.size() < kMaxCursorSamples) samples.push_back({t, at.x, at.y, down && at.inside, at.off});
        if (!presses_watched && down && !was_down) click(at, t);
        was_down = down;
    }

    void press(platform::ScreenPoint p, const RectArea& rect, std::uint64_t t) { click(spot_of(p, rect), t); }

    // Shared end point for presses from both origins. The gap is measured from the last click
    // kept, not the last press seen: after one kept at 1000 ms, a press at 1100 is dropped and one
    // at 1120 is kept. A time before the last click counts as a gap of 0 and is dropped too.
    void click(const Spot& at, std::uint64_t t) {
        if (!at.inside) return;
        const bool spaced = clicks.empty() || (t > clicks.back().tMs ? t - clicks.back().tMs : 0) >= kClickGapMs;
        if (spaced && clicks.size() < kMaxClicks) clicks.push_back({t, at.x, at.y, "left"});
    }
};

// Reads presses on its own thread with the time each was read; the worker takes them once a
// frame. A press shorter than a frame falls between two pointer samples, not between these.
class PressWatcher {
public:
    struct Press {
        Clock::time_point at;
        std::optional<platform::ScreenPoint> point;
    };

    PressWatcher(std::unique_ptr<platform::ClickSource> source, std::function<Clock::time_point()> now)
        : m_source(std::move(source)), m_now(std::move(now)), m_thread([this] { loop(); }) {}
    // stop() has to come before the join, since the loop ends on stopped() and would otherwise
    // keep waiting for presses.
    ~PressWatcher() {
        m_source->stop();
        m_thread.join();
    }

    // Hands over the whole list and leaves an empty one in one locked step, so a press is
    // delivered once and none is lost between reading and clearing.
    std::vector<Press> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_presses, {});
    }

private:
    void loop() {
        while (!m_source->stopped()) {
            const platform::ClickWait got = m_source->wait(milliseconds(500));
            if (got.end != platform::ClickWaitEnd::Pressed) continue;
            // The time is read before the lock is taken, so waiting for take() does not make a
            // press look later than it was.
            const auto at = m_now();
            std::lock_guard lock(m_mutex);
            // The worker takes nothing while the recording is paused, so this bound also limits
            // what a long pause can pile up.
            if (m_presses.size() < kMaxClicks) m_presses.push_back({at, got.point});
        }
    }

    std::unique_ptr<platform::ClickSource> m_source;
    std::function<Clock::time_point()> m_now;
    std::mutex m_mutex;
    std::vector<Press> m_presses;
    std::thread m_thread;  // last: starts once the rest is built
};

// Sources, mixer and meter state of one recording. A null source was either not asked for or could
// not be opened, and both cases are handled alike.
struct Sound {
    std::unique_ptr<SoundSource> system, mic;
    float system_smooth = 0, mic_smooth = 0;
    SoundMixer mixer;
    bool system_flowing = false, mic_flowing = false;  // the source has delivered sound since it was opened

    // Empties the sources without keeping their sound, and notes on the way which of them has
    // begun to deliver. The mixer is cleared as well, so no surplus from before a pause or the
    // start is heard later.
    void drain_and_drop() {
        if (system && !system->drain().empty()) system_flowing = true;
        if (mic && !mic->drain().empty()) mic_flowing = true;
        mixer.clear();
    }
    // An absent source counts as flowing, so the wait depends just on those that are open.
    bool flowing() const { return (!system || system_flowing) && (!mic || mic_flowing); }
};

}  // namespace

// Whole milliseconds, not shorter than 16: 30 fps gives 33, 120 fps would give 8 and becomes 16,
// and 0 or 1 fps gives a full second.
std::chrono::milliseconds frame_interval(std::uint32_t fps) {
    if (fps <= 1) return milliseconds(1000);
    return milliseconds(std::max<std::uint32_t>(1000 / fps, 16));
}

// In units of 100 ns, the same as the sample times: 30 fps gives 333'333. A rate of 0 is treated
// as 1 to avoid dividing by zero.
std::int64_t sample_duration(std::uint32_t fps) { return 10'000'000 / std::max<std::uint32_t>(fps, 1); }

std::size_t encoder_queue_frames(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    // 256 MiB of 4:2:0 frames, about 2.9 s of 1080p30, taken only while the encoder is behind (the
    // queue keeps eight once it has caught up); never more than three seconds, never fewer than eight.
    constexpr std::size_t kBytes = std::size_t(256) << 20;
    // A 1920x1080 frame takes 3'110'400 bytes, so 86 fit and win over the 90 frames of three
    // seconds at 30 fps. At 3840x2160 just 21 fit, while for a small picture the time limit
    // decides.
    const std::size_t by_memory = kBytes / std::max<std::size_t>(I420Frame::byte_size(width, height), 1);
    const std::size_t by_time = 3 * std::size_t(std::max<std::uint32_t>(fps, 1));
    return std::max<std::size_t>(std::min(by_memory, by_time), 8);
}

std::string encoder_behind_notice(std::uint64_t frames_dropped) {
    return "编码跟不上录制，已丢失 " + std::to_string(frames_dropped) + " 帧画面：请关闭占用处理器的程序，或降低录制分辨率或帧率";
}

// Precomputes, for each output column and row, the two source neighbours and a weight from 0 to
// 256 for the second. Equal sizes leave columns empty, which resize_bgrx and Worker take as the
// sign that no scaling is needed. Zero sizes are raised to 1.
ResizePlan build_resize_plan(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
    ResizePlan plan;
    plan.src_width = std::max<std::uint32_t>(sw, 1);
    plan.src_height = std::max<std::uint32_t>(sh, 1);
    plan.dst_width = std::max<std::uint32_t>(dw, 1);
    plan.dst_height = std::max<std::uint32_t>(dh, 1);
    if (plan.src_width == plan.dst_width && plan.src_height == plan.dst_height) return plan;
    // The first and last pixels of both sizes line up. From 3 columns to 5 the step is 0.5, so
    // output column 1 lies halfway between source columns 0 and 1 and gets weight 128. A single
    // output column uses step 0, which also avoids dividing by zero.
    const double sx = plan.dst_width > 1 ? double(plan.src_width - 1) / double(plan.dst_width - 1) : 0.0;
    for (std::uint32_t i = 0; i < plan.dst_width; ++i) {
        const double u = i * sx;
        const std::uint32_t x0 = std::min<std::uint32_t>(std::uint32_t(std::floor(u)), plan.src_width - 1);
        // At the last source column there is no right neighbour, so the column is paired with
        // itself; the reads in resize_bgrx then stay within the row.
        const std::uint32_t x1 = std::min<std::uint32_t>(x0 + 1, plan.src_width - 1);
        // Column positions are stored as byte offsets, four bytes to a pixel, whereas rows are
        // stored as row numbers and multiplied by the stride later.
        plan.columns.push_back({4 * x0, 4 * x1, std::uint32_t(std::clamp(std::round((u - x0) * 256), 0.0, 256.0))});
    }
    const double sy = plan.dst_height >= 2 ? double(plan.src_height - 1) / double(plan.dst_height - 1) : 0.0;
    for (std::uint32_t j = 0; j < plan.dst_height; ++j) {
        const double v = j * sy;
        const std::uint32_t y0 = std::min<std::uint32_t>(std::uint32_t(std::floor(v)), plan.src_height - 1);
        const std::uint32_t y1 = std::min<std::uint32_t>(y0 + 1, plan.src_height - 1);
        plan.rows.push_back({y0, y1, std::uint32_t(std::clamp(std::round((v - y0) * 256), 0.0, 256.0))});
    }
    return plan;
}

// Bilinear scaling by a prepared plan. When the plan scales, src must hold the full source picture
// and dst the full output picture, both without row padding; the spans are not checked against the
// plan.
void resize_bgrx(const ResizePlan& plan, std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    const std::size_t src_stride = std::size_t(plan.src_width) * 4;
    if (plan.columns.empty()) {
        std::memcpy(dst.data(), src.data(), std::min(src.size(), dst.size()));
        return;
    }
    for (std::uint32_t j = 0; j < plan.dst_height; ++j) {
        const auto& row = plan.rows[j];
        const std::uint8_t* r0 = src.data() + row.row0 * src_stride;
        const std::uint8_t* r1 = src.data() + row.row1 * src_stride;
        std::uint8_t* out = dst.data() + std::size_t(j) * plan.dst_width * 4;
        const std::uint32_t wy = row.weight;
        for (const auto& col : plan.columns) {
            const std::uint32_t wx = col.weight;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t a = r0[col.offset0 + c], b = r0[col.offset1 + c], cc = r1[col.offset0 + c], d = r1[col.offset1 + c];
                // The weights of the four neighbours add up to 65536, so the shift by 16 divides
                // by their sum and 32768 rounds to nearest. With 100 and 200 side by side, wx 128
                // and wy 0, the result is 150. The largest sum, 255 * 65536 + 32768, fits in 32
                // bits.
                out[c] = std::uint8_t(((a * (256 - wx) + b * wx) * (256 - wy) + (cc * (256 - wx) + d * wx) * wy + 32768) >> 16);
            }
            out[3] = 255;
            out += 4;
        }
    }
}

namespace {

// Adds two runs of 16-bit samples and appends the sum to out. Both inputs must hold at least the
// given number of bytes.
void mix_into(std::vector<std::uint8_t>& out, const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) {
    const std::size_t start = out.size();
    out.resize(start + bytes);
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        std::int16_t x, y;
        // Copied with memcpy because a byte buffer gives no promise of 16-bit alignment.
        std::memcpy(&x, a + i, 2);
        std::memcpy(&y, b + i, 2);
        // Added as int and then limited, so loud passages clip instead of wrapping: 30000 + 10000
        // becomes 32767, not a negative sample.
        const std::int16_t s = std::int16_t(std::clamp(int(x) + int(y), -32768, 32767));
        std::memcpy(out.data() + start + i, &s, 2);
    }
}

// Moves bytes from the head of one buffer to the tail of the other. The count must not exceed what
// from holds.
void take_front(std::vector<std::uint8_t>& from, std::vector<std::uint8_t>& out, std::size_t bytes) {
    out.insert(out.end(), from.begin(), from.begin() + std::ptrdiff_t(bytes));
    from.erase(from.begin(), from.begin() + std::ptrdiff_t(bytes));
}

}  // namespace

// Queues what each source delivered and returns what can go out now. Sources deliver at different
// moments, so the part both cover is summed at once and the rest is kept for the next call. Times
// are in milliseconds on the caller's clock.
std::vector<std::uint8_t> SoundMixer::mix(std::span<const std::uint8_t> system, bool system_present,
                                          std::span<const std::uint8_t> mic, bool mic_present, std::uint64_t now_ms) {
    // Takes whole stereo frames of 4 bytes: of 10 bytes, 8 are queued. Both queue lengths stay
    // multiples of 4, so every cut made below falls between frames.
    const std::size_t whole_s = system.size() / 4 * 4, whole_m = mic.size() / 4 * 4;
    if (whole_s) {
        m_system.insert(m_system.end(), system.begin(), system.begin() + std::ptrdiff_t(whole_s));
        // Updated just when sound arrived. An empty delivery leaves the old time standing, which
        // is how a source comes to count as quiet.
        m_system_seen = now_ms;
    }
    if (whole_m) {
        m_mic.insert(m_mic.end(), mic.begin(), mic.begin() + std::ptrdiff_t(whole_m));
        m_mic_seen = now_ms;
    }
    if (!mic_present) m_mic.clear();
    if (!system_present) m_system.clear();
    std::vector<std::uint8_t> out;
    // With one source there is nothing to wait for, so its whole queue goes out. With neither, the
    // system queue was just cleared and the result is empty. A muted microphone arrives here as
    // absent.
    if (!mic_present || !system_present) {
        auto& only = mic_present ? m_mic : m_system;
        out.swap(only);
        return out;
    }
    const std::size_t both = std::min(m_system.size(), m_mic.size());
    mix_into(out, m_system.data(), m_mic.data(), both);
    m_system.erase(m_system.begin(), m_system.begin() + std::ptrdiff_t(both));
    m_mic.erase(m_mic.begin(), m_mic.begin() + std::ptrdiff_t(both));
    // One of the two now holds a surplus. It waits for the other, unless the other has gone quiet
    // or the backlog grows past a second; then it goes out alone (the other padded with silence).
    auto quiet = [now_ms](const std::optional<std::uint64_t>& seen) { return !seen || now_ms - std::min(*seen, now_ms) > kSilentSourceMs; };
    // At most one queue still holds data. A source not heard yet counts as quiet, and so does one
    // silent for more than 200 ms; then the whole surplus leaves. Otherwise only the excess does:
    // with 200'000 bytes waiting, the oldest 8'000 go out and 192'000 stay.
    for (auto [surplus, other_seen] : {std::pair{&m_system, &m_mic_seen}, std::pair{&m_mic, &m_system_seen}}) {
        if (surplus->empty()) continue;
        if (quiet(*other_seen)) take_front(*surplus, out, surplus->size());
        else if (surplus->size() > kMaxBacklogBytes) take_front(*surplus, out, surplus->size() - kMaxBacklogBytes);
    }
    return out;
}

// Empties both queues at the end of a recording: the common part is summed, then the remainder of
// the longer one follows alone, since nothing more will come to pair with it. With equal lengths
// that remainder is empty.
std::vector<std::uint8_t> SoundMixer::flush() {
    std::vector<std::uint8_t> out;
    const std::size_t both = std::min(m_system.size(), m_mic.size());
    mix_into(out, m_system.data(), m_mic.data(), both);
    auto& longer = m_system.size() > both ? m_system : m_mic;
    out.insert(out.end(), longer.begin() + std::ptrdiff_t(both), longer.end());
    clear();
    return out;
}

// The last-heard times stay, so after a clear a source is still judged by how long ago it
// delivered.
void SoundMixer::clear() {
    m_system.clear();
    m_mic.clear();
}

// Binds the recorder's hooks to the real clock, pointer, grabbers and sound devices. Worker goes
// through these hooks for its time, sleep, pointer, grabs and sound.
RecorderIo system_recorder_io() {
    RecorderIo io;
    io.now = [] { return Clock::now(); };
    io.sleep = [](std::chrono::microseconds d) { std::this_thread::sleep_for(d); };
    io.pointer = [] { return platform::pointer_state(); };
    io.open_clicks = [] { return platform::open_click_source(); };
    io.capture_rect = [](const RecordingWorkerJob& job) { return resolve_capture_rect(job.display_id, job.is_region, job.region); };
    io.window_rect = [](std::uint32_t window) { return platform::find_window_by_id(window); };
    io.make_grabber = [](const RectArea& area, bool draw_cursor) { return platform::create_rect_grabber(area, draw_cursor); };
    // Grabs a single picture, trying the narrowest target first: the window, then a usable region,
    // then the whole display. In window mode every frame comes from here, and in the other modes
    // the frames the rect grabber could not deliver.
    io.fallback_grab = [](const RecordingWorkerJob& job) -> Result<RgbaFrame> {
        const auto cursor = job.draw_cursor ? platform::CursorInGrab::Draw : platform::CursorInGrab::Leave;
        if (job.target_kind == RecordingTargetKind::Window && job.window_id) {
            auto frame = platform::capture_window_rgba(*job.window_id);
            if (!frame) return fail(frame.error().text());
            return std::move(*frame);
        }
        if (region_usable(job.is_region, job.region)) {
            auto frame = platform::capture_display_rgba(job.display_id, job.region, cursor);
            if (!frame) return fail(frame.error().text());
            return std::move(*frame);
        }
        auto grab = platform::find_active_display(job.display_id, cursor);
        if (!grab) return fail(grab.error().text());
        return std::move(grab->frame);
    };
    io.open_sound = [](bool loopback, const std::optional<std::string>& device) -> std::unique_ptr<SoundSource> {
        auto capture = open_wasapi_capture(loopback, device);
        // Null is an accepted answer: the recording goes on without this source, and without a
        // sound track if neither opens.
        if (!capture) return nullptr;
        return std::make_unique<PulseSoundSource>(std::move(capture));
    };
    return io;
}

namespace {

// Encodes on its own thread, so a slow encode never delays the next grab: the worker converts each
// grab into a free buffer and queues it with its time; sound is queued in order with the frames.
// Buffers are made as the encoder falls behind, up to the bound; a grab that finds none free is
// not taken, and counted. The thread owns the writer from start() until finish() has joined it.
class Encoder {
public:
    static constexpr std::size_t kKeptBuffers = 8;

    // The writer is kept as a pointer and must outlive the thread. The thread starts last because
    // the loop reads the writer and the callback without the lock.
    void start(SinkWriterSession& writer, std::uint32_t width, std::uint32_t height, std::size_t bound,
               std::function<void(std::uint64_t)> encoded) {
        m_writer = &writer;
        m_width = width;
        m_height = height;
        m_bound = std::max<std::size_t>(bound, 1);
        m_encoded = std::move(encoded);
        m_slots.reserve(m_bound);
        m_thread = std::thread([this] { loop(); });
    }
    // A free buffer, a new one while fewer than the bound exist; nothing when all are queued.
    std::optional<std::size_t> acquire() {
        std::lock_guard lock(m_mutex);
        // A new buffer goes straight to the caller and reaches the free list only after its first
        // trip through the queue.
        if (m_free.empty() && m_slots.size() < m_bound) {
            I420Frame frame;
            frame.width = m_width;
            frame.height = m_height;
            frame.bytes.resize(I420Frame::byte_size(m_width, m_height));
            m_slots.push_back(std::make_unique<I420Frame>(std::move(frame)));
            return m_slots.size() - 1;
        }
        if (m_free.empty()) return std::nullopt;
        // The first buffers first: they keep their memory (see loop).
        const auto first = std::min_element(m_free.begin(), m_free.end());
        const std::size_t slot = *first;
        m_free.erase(first);
        // Buffers past the kept ones come back with no memory, so the size is restored here; for
        // the others it is already right.
        m_slots[slot]->bytes.resize(I420Frame::byte_size(m_width, m_height));
        return slot;
    }
    // The lock covers just the look-up. The reference stays usable afterwards because the slot
    // belongs to the worker until it is passed to push_frame or give_back. One of the two must
    // follow each successful acquire, or the slot is lost to the pool.
    I420Frame& buffer(std::size_t slot) {
        std::lock_guard lock(m_mutex);
        return *m_slots[slot];
    }
    // An unused slot also travels through the queue, so the loop is the one place that frees slots
    // and drops their memory.
    void give_back(std::size_t slot) { push({Item::Kind::Release, slot, 0, 0, {}}); }
    void push_frame(std::size_t slot, std::int64_t time, std::int64_t duration) { push({Item::Kind::Video, slot, time, duration, {}}); }
    void push_sound(std::vector<std::uint8_t> pcm, std::int64_t time) { push({Item::Kind::Audio, 0, time, 0, std::move(pcm)}); }
    std::string error() {
        std::lock_guard lock(m_mutex);
        return m_error;
    }
    // Everything queued is written; the writer is the caller's again.
    void finish() {
        // Does nothing if the thread was not started or has already been joined, so the destructor
        // may follow an explicit call.
        if (!m_thread.joinable()) return;
        // The end mark goes behind everything already queued, so the loop handles all of that
        // before it returns.
        push({Item::Kind::End, 0, 0, 0, {}});
        m_thread.join();
    }
    ~Encoder() { finish(); }

private:
    struct Item {
        enum class Kind { Video, Audio, Release, End } kind;
        std::size_t slot;
        std::int64_t time, duration;
        std::vector<std::uint8_t> pcm;
    };
    // Frames in the queue are limited by the number of slots. The lock is released before the
    // notification, so the woken thread does not run straight into it.
    void push(Item item) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(item));
        }
        m_cv.notify_all();
    }
    void loop() {
        std::uint64_t frames = 0;
        for (;;) {
            Item item;
            I420Frame* frame = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return !m_queue.empty(); });
                item = std::move(m_queue.front());
                m_queue.pop_front();
                // The pointer is fetched under the lock because acquire may be adding to m_slots
                // at the same time. The slow encode then runs without it.
                if (item.kind == Item::Kind::Video) frame = m_slots[item.slot].get();
            }
            if (item.kind == Item::Kind::End) return;
            std::string failure;
            // After the first failed frame later ones are skipped but still returned to the pool.
            // error() takes m_mutex itself, so it must be called here, outside the locked blocks.
            if (item.kind == Item::Kind::Video && error().empty()) {
                auto w = write_video_sample_i420(*m_writer->writer, m_writer->video_stream_index, *frame, item.time, item.duration);
                if (!w) failure = w.error().message;
            } else if (item.kind == Item::Kind::Audio) {
                // A lost piece of sound is not worth ending the recording for.
                (void)write_audio_sample(*m_writer->writer, m_writer->audio_stream_index, item.pcm, item.time);
            }
            if (!failure.empty()) {
                std::lock_guard lock(m_mutex);
                if (m_error.empty()) m_error = failure;
            }
            // Passes a running number from 0 for each frame that has gone through, failed and
            // skipped ones included.
            if (item.kind == Item::Kind::Video && m_encoded) m_encoded(frames++);
            std::lock_guard lock(m_mutex);
            // A sound item carries slot 0 merely as a filler. Without this exit, slot 0 would land
            // on the free list while a frame might be using it.
            if (item.kind == Item::Kind::Audio) continue;
            // The buffers beyond the first few are made only while the encoder is behind: they
            // give their memory back as soon as they are done.
            if (item.slot >= kKeptBuffers) std::vector<std::uint8_t>().swap(m_slots[item.slot]->bytes);
            m_free.push_back(item.slot);
        }
    }

    SinkWriterSession* m_writer = nullptr;
    std::uint32_t m_width = 0, m_height = 0;
    std::size_t m_bound = 1;
    std::function<void(std::uint64_t)> m_encoded;
    // Each buffer stays where it is while the list grows: the worker fills one outside the lock.
    std::vector<std::unique_ptr<I420Frame>> m_slots;
    std::vector<std::size_t> m_free;
    std::deque<Item> m_queue;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_error;
    std::thread m_thread;
};

// The planes have no row padding, so each stride equals the width of its plane.
YuvPlanes planes_of(I420Frame& frame) {
    const int luma = int(frame.width), chroma = int(frame.chroma_width());
    return {frame.y(), frame.u(), frame.v(), luma, chroma, chroma};
}

// The state of one worker run; the phases are its member functions.
class Worker {
public:
    // m_sig is taken out of m_job, so m_job has to be declared before it. job.signals must not be
    // null, and io has to live as long as the worker.
    Worker(RecordingWorkerJob job, const RecorderIo& io) : m_job(std::move(job)), m_io(io), m_sig(*m_job.signals) {}

    MediaResult<RecordingOutcome> run();

private:
    bool countdown();
    void wait_for_sound();
    void prepare();
    void iteration();
    void sample_cursor(std::uint64_t t);
    Status write_frame(std::uint64_t t);
    void take_sound(std::uint64_t t, bool final_round);
    MediaResult<RecordingOutcome> finish();

    RecordingWorkerJob m_job;
    const RecorderIo& m_io;
    RecordingSessionSignals& m_sig;
    // m_t0 is the start of the run and serves the countdown and the mixer; m_r0 is time 0 of the
    // video; m_sound_opened starts the limit for the first sound.
    Clock::time_point m_t0, m_r0, m_sound_opened;
    SinkWriterSession m_writer;
    Sound m_sound;
    Telemetry m_telemetry;
    // The area pointer positions are measured against; in window mode it follows the window.
    RectArea m_tracking;
    bool m_window_mode = false;
    std::unique_ptr<platform::RectGrabber> m_grabber;
    ResizePlan m_plan;
    std::vector<std::uint8_t> m_grab_buf;
    std::vector<std::uint8_t> m_resized;  // the grab at the output size, when the sizes differ
    // Declared after m_writer and so destroyed before it: if an exception ends the run, the
    // encoder thread is joined while the writer still exists.
    Encoder m_encoder;
    std::optional<Clock::time_point> m_pause_start;
    Clock::time_point m_live_since{};  // presses before this (the first frame, the last resume) do not count
    std::optional<PressWatcher> m_presses;
    Clock::time_point m_next{};  // when the next iteration is due
    // Total paused time since m_r0, subtracted from clock time to get recording time.
    std::uint64_t m_paused_ms = 0;
    // Recording time of the current frame in milliseconds, with pauses taken out.
    std::uint64_t m_t = 0;
    // Frames handed to the encoder. A dropped or failed grab does not count, and 0 at the end
    // means there is no recording.
    std::uint64_t m_frames = 0;
    std::uint64_t m_iterations = 0;
    std::uint64_t m_audio_samples = 0;
    // End of the last queued piece of sound, in 100 ns units; the next piece may not start
    // earlier.
    std::int64_t m_audio_end = 0;
    std::string m_write_error;
};

MediaResult<RecordingOutcome> Worker::run() {
    // Sets the flag on every way out, early errors and exceptions included, so stop_grabbing does
    // not sit out its whole limit for a worker that has already ended.
    struct GrabsOver {
        RecordingSessionSignals& sig;
        ~GrabsOver() { sig.grabs_over.store(true); }
    } grabs_over{m_sig};
    m_t0 = m_io.now();
    auto mf = start_media_foundation();
    if (!mf) return std::unexpected(mf.error());
    // Sound is opened before the writer because the writer gets a sound track only if a source
    // really opened. It also gives the sources the countdown to start up.
    if (m_job.record_system_audio) m_sound.system = m_io.open_sound(true, std::nullopt);
    if (m_job.record_microphone) m_sound.mic = m_io.open_sound(false, m_job.microphone_device_id);
    m_sound_opened = m_io.now();
    SinkWriterOptions options;
    options.path = m_job.output_path;
    options.width = m_job.width;
    options.height = m_job.height;
    options.fps = m_job.fps;
    options.bit_rate = m_job.bitrate;
    options.hevc = m_job.hevc;
    options.with_audio = m_sound.system || m_sound.mic;
    // Fragments reach the disk as they close, so a killed recorder leaves a playable file.
    options.layout = Mp4Layout::Fragmented;
    auto writer = create_sink_writer(options);
    if (!writer) return std::unexpected(writer.error());
    m_writer = std::move(*writer);
    // Tells start_recording_engine that set-up succeeded; errors returned above this point become
    // its start failure. The callback is taken out before the call, so it cannot run twice.
    if (m_job.ready) std::exchange(m_job.ready, nullptr)();

    if (m_job.countdown_seconds > 0 && !countdown()) {
        // The writer is released first, so it no longer holds the file when that is removed.
        m_writer.writer.reset();
        remove_quietly(m_job.output_path);
        return std::unexpected(recording_error(kRecordingCancelled));
    }
    if (m_sig.stop.load()) {
        // A stop before the first frame: nothing was recorded.
        return finish();
    }
    wait_for_sound();
    prepare();
    // A stop while the sound was starting still keeps the first frame.
    do iteration();
    while (!m_sig.stop.load() && m_write_error.empty());
    // Set before the finish, which may still have a long queue to encode: whoever waits in
    // stop_grabbing needs to know just that the screen is no longer read.
    m_sig.grabs_over.store(true);
    return finish();
}

// Returns true when the time is up and false when a stop came first. The time runs from the start
// of the run, so opening the devices counts towards it.
bool Worker::countdown() {
    const auto d = milliseconds(std::min<std::uint32_t>(m_job.countdown_seconds, 10) * 1000);
    while (!m_sig.stop.load()) {
        const auto passed = std::chrono::duration_cast<milliseconds>(m_io.now() - m_t0);
        if (passed >= d) return true;
        const auto left = (d - passed).count();
        // Rounded up, so the display shows 3 with 2001 ms left and 2 with 2000, and does not reach
        // 0 before the countdown is over.
        m_sig.countdown_left.store(std::max<std::uint32_t>(1, std::uint32_t((left + 999) / 1000)));
        m_sound.drain_and_drop();
        m_io.sleep(milliseconds(40));
    }
    return false;
}

// Sound and pictures start together: the first frame waits until every source delivers (or the
// limit passes; the sound track then starts with silence). What arrives meanwhile is dropped.
void Worker::wait_for_sound() {
    if (!m_writer.has_audio) return;
    // The limit runs from the opening of the sources, so a countdown longer than that has already
    // used it up.
    while (!m_sig.stop.load() && m_io.now() - m_sound_opened < kSoundStartLimit) {
        m_sound.drain_and_drop();
        if (m_sound.flowing()) return;
        m_io.sleep(milliseconds(10));
    }
}

// Publishes that capturing has begun, then sets up the tracking area, press watcher, encoder and
// grabber. Nothing here ends the recording: without a grabber, write_frame takes each picture from
// fallback_grab.
void Worker::prepare() {
    m_sound.drain_and_drop();
    m_sig.countdown_left.store(0);
    m_sig.capturing.store(true);
    m_r0 = m_io.now();
    // Time 0 is the first frame's grab, once the grabber is ready, not the set-up before it.
    // Sound from before time 0 is not the first frame's.
    struct StartClock {
        Worker& w;
        // Done in a destructor because the function returns from several places, and the clock has
        // to be set last in each case.
        ~StartClock() {
            w.m_sound.drain_and_drop();
            w.m_live_since = w.m_r0 = w.m_io.now();
        }
    } start_clock{*this};
    m_window_mode = m_job.target_kind == RecordingTargetKind::Window && m_job.window_id;
    std::optional<RectArea> rect = m_window_mode ? m_io.window_rect(*m_job.window_id) : m_io.capture_rect(m_job);
    // If the area cannot be found, the output size at the origin stands in, so pointer positions
    // still have something to be measured against.
    m_tracking = at_least_16(rect.value_or(RectArea{0, 0, m_job.width, m_job.height}));
    if (m_io.open_clicks)
        if (auto clicks = m_io.open_clicks(); clicks && clicks->sees_presses()) {
            // A source that cannot see presses is dropped, and Telemetry goes on finding them in
            // the samples. The flag keeps a press from being counted both ways.
            m_presses.emplace(std::move(clicks), m_io.now);
            m_telemetry.presses_watched = true;
        }
    const std::size_t bound = m_job.encoder_queue_frames ? m_job.encoder_queue_frames
                                                         : encoder_queue_frames(m_job.width, m_job.height, m_job.fps);
    m_encoder.start(m_writer, m_job.width, m_job.height, bound, m_io.encoded);
    if (m_window_mode) return;
    auto grab_rect = m_io.capture_rect(m_job);
    if (!grab_rect) return;
    auto grabber = m_io.make_grabber(*grab_rect, m_job.draw_cursor);
    if (!grabber) return;
    m_grabber = std::move(*grabber);
    // Buffer and plan follow the area the grabber reports, which need not be the one asked for.
    const RectArea area = m_grabber->area();
    m_grab_buf.resize(std::size_t(area.width) * area.height * 4);
    m_plan = build_resize_plan(area.width, area.height, m_job.width, m_job.height);
    if (!m_plan.columns.empty()) m_resized.resize(std::size_t(m_job.width) * m_job.height * 4);
}

// One round of the loop: settle pause and time, sample the pointer, queue a picture, queue sound,
// then sleep until the next is due.
void Worker::iteration() {
    const auto s = m_io.now();
    if (m_sig.paused.load()) {
        // Kept from the first paused round only, so the whole pause is measured. The sources are
        // drained meanwhile, so its sound does not turn up after resuming.
        if (!m_pause_start) m_pause_start = s;
        m_sound.drain_and_drop();
        m_sig.mic_level.store(0);
        m_sig.system_level.store(0);
        m_sound.mic_smooth = m_sound.system_smooth = 0;
        m_io.sleep(milliseconds(40));
        return;
    }
    if (m_pause_start) {
        // A pause from 5000 to 8000 ms adds 3000, so a frame taken at 8033 gets the time 5033 and
        // the video shows no gap.
        add_saturating(m_paused_ms, ms_between(*m_pause_start, s));
        m_pause_start.reset();
        m_live_since = s;
    }
    // Time stays 0 until a frame has been queued, so the file starts at 0 even if the first grabs
    // fail. After that it grows by at least 1 ms a round, which keeps frame times strictly
    // increasing even when the clock has hardly moved.
    if (m_frames > 0) {
        const std::uint64_t since = ms_between(m_r0, s);
        const std::uint64_t live = since > m_paused_ms ? since - m_paused_ms : 0;
        m_t = std::max(m_t + 1, live);
    }
    m_sig.elapsed_ms.store(m_t);
    if (m_iterations < UINT64_MAX) ++m_iterations;
    // Looks the window up again on rounds 1, 16, 31 and so on. If it is not found, the last known
    // area stays in use.
    if (m_window_mode && m_iterations % 15 == 1)
        if (auto r = m_io.window_rect(*m_job.window_id)) m_tracking = at_least_16(*r);
    sample_cursor(m_t);
    // An error here ends the loop in run(); finish still closes the file, so the frames written
    // before it are kept.
    if (auto written = write_frame(m_t); !written) {
        m_write_error = written.error();
        return;
    }
    take_sound(m_t, false);
    // Paced on a schedule of exact intervals, so oversleeping does not add up to a lower rate; an
    // iteration later than a whole interval is not made up, the schedule starts again from now.
    const auto interval = std::chrono::microseconds(m_job.fps <= 1 ? 1'000'000 : 1'000'000 / std::min<std::uint32_t>(m_job.fps, 60));
    const auto now = m_io.now();
    m_next = m_next == Clock::time_point{} ? s + interval : m_next + interval;
    // At 30 fps the first deadline is 33.3 ms after the start. A round that ends at 40 ms skips
    // the sleep and the next is still due at 66.7, so the delay is caught up; one that ends at 70
    // ms restarts the schedule there.
    if (now >= m_next + interval) m_next = now;
    else if (now < m_next) m_io.sleep(std::chrono::duration_cast<std::chrono::microseconds>(m_next - now));
}

void Worker::sample_cursor(std::uint64_t t) {
    const auto p = m_io.pointer();
    if (p) m_telemetry.sample(*p, m_tracking, t);
    if (!m_presses) return;
    for (const PressWatcher::Press& press : m_presses->take()) {
        // Presses made during a pause or before the first frame are still in the watcher's list
        // and are sorted out here.
        if (press.at < m_live_since) continue;
        const std::uint64_t since = ms_between(m_r0, press.at);
        // Pauses are taken out as for frames. A press read after this round's time was fixed is
        // moved back to t, so it does not lie past the current frame.
        const std::uint64_t at = std::min(since > m_paused_ms ? since - m_paused_ms : 0, t);
        // Where the source gives no position, the pointer's current one is used; with neither, the
        // press is dropped.
        if (press.point) m_telemetry.press(*press.point, m_tracking, at);
        else if (p) m_telemetry.press(p->position, m_tracking, at);
    }
}

// Fills one buffer and queues it. A round without a picture still returns ok; only an error
// already stored by the encoder thread is returned, so a failed encode shows up at a later frame.
Status Worker::write_frame(std::uint64_t t) {
    if (auto failed = m_encoder.error(); !failed.empty()) return fail(failed);
    // Milliseconds to 100 ns units: t = 33 becomes 330'000.
    const std::int64_t time = std::int64_t(t) * 10'000, duration = sample_duration(m_job.fps);
    const std::optional<std::size_t> slot = m_encoder.acquire();
    if (!slot) {
        // The encoder is a whole queue behind: this frame is not grabbed, and the user is told.
        m_sig.frames_dropped.fetch_add(1);
        return ok();
    }
    const YuvPlanes out = planes_of(m_encoder.buffer(*slot));
    const int width = int(m_job.width), height = int(m_job.height);
    // A failed capture affects this frame alone; the grabber is tried again in the next round.
    if (m_grabber && m_grabber->capture(m_grab_buf)) {
        const bool same = m_plan.columns.empty();
        if (!same) resize_bgrx(m_plan, m_grab_buf, m_resized);
        // With equal sizes the grab is converted directly, which saves a copy of the whole
        // picture.
        bgrx_to_i420_bt709(same ? m_grab_buf.data() : m_resized.data(), width * 4, width, height, out);
        m_encoder.push_frame(*slot, time, duration);
        ++m_frames;
        return ok();
    }
    auto frame = m_io.fallback_grab(m_job);
    // The slot has to go back even though nothing was put in it, or repeated failures would use up
    // all the buffers.
    if (!frame || frame->width == 0 || frame->height == 0) {
        m_encoder.give_back(*slot);  // no frame this round
        return ok();
    }
    // The picture must have the output size, since the conversion below takes its dimensions from
    // the job and not from the frame.
    if (frame->width != m_job.width || frame->height != m_job.height) *frame = resize_rgba_bilinear(*frame, m_job.width, m_job.height);
    rgba_to_i420_bt709(frame->pixels.data(), width * 4, width, height, out);
    m_encoder.push_frame(*slot, time, duration);
    ++m_frames;
    return ok();
}

// Drains the sources, updates the level meters and queues the mixed sound. The final round also
// takes what the mixer was holding back for the other source.
void Worker::take_sound(std::uint64_t t, bool final_round) {
    if (!m_writer.has_audio) return;
    std::vector<std::uint8_t> a = m_sound.system ? m_sound.system->drain() : std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> b = m_sound.mic ? m_sound.mic->drain() : std::vector<std::uint8_t>{};
    // Smooths the meter: with 0.2 shown before and a new level of 0.6, it moves to 0.46.
    m_sound.system_smooth = 0.65f * audio_rms_level(a) + 0.35f * m_sound.system_smooth;
    m_sig.system_level.store(m_sound.system_smooth);
    const bool muted = m_sig.mic_muted.load();
    if (muted) {
        m_sound.mic_smooth = 0;
        m_sig.mic_level.store(0);
    } else {
        m_sound.mic_smooth = 0.65f * audio_rms_level(b) + 0.35f * m_sound.mic_smooth;
        m_sig.mic_level.store(m_sound.mic_smooth);
    }
    const std::uint64_t now = ms_between(m_t0, m_io.now());
    // A muted microphone is still drained but passed as absent, so its sound is discarded and
    // system sound does not wait for it.
    std::vector<std::uint8_t> data = m_sound.mixer.mix(a, m_sound.system != nullptr, b, m_sound.mic && !muted, now);
    if (final_round) {
        auto rest = m_sound.mixer.flush();
        data.insert(data.end(), rest.begin(), rest.end());
    }
    if (data.empty()) return;
    // Drained sound was captured a little before now, so it is placed 40 ms ahead of the frame
    // time, but not before the previous piece ends. At t = 100 with the last piece ending at 50 ms
    // it starts at 60 ms; at t = 0 the limit keeps it from going negative.
    const std::int64_t at = std::max<std::int64_t>((std::int64_t(t) - 40) * 10'000, m_audio_end);
    const std::int64_t frames = std::int64_t(data.size() / 4);
    if (frames == 0) return;
    m_encoder.push_sound(std::move(data), at);
    ++m_audio_samples;
    // 480 stereo frames are 10 ms, or 100'000 units. At least 1 is added, so the end moves on with
    // each piece.
    m_audio_end = at + std::max<std::int64_t>(frames * 10'000'000 / 48'000, 1);
}

// The order matters: the last sound is queued before the encoder is joined, and the writer is used
// directly only after that. A write error does not discard the file; it is returned inside the
// outcome.
MediaResult<RecordingOutcome> Worker::finish() {
    // Presses after the last frame belong to no frame.
    m_presses.reset();
    if (m_frames > 0 && m_write_error.empty()) take_sound(m_t, true);
    m_encoder.finish();
    // Looked at once more after the join, since the last queued frames may have failed when no
    // further write_frame was there to notice.
    if (auto failed = m_encoder.error(); !failed.empty() && m_write_error.empty()) m_write_error = failed;
    m_sound.system.reset();
    m_sound.mic.reset();
    // With no frame there is nothing to play, so the file is removed without being finalized.
    if (m_frames == 0) {
        m_writer.writer.reset();
        remove_quietly(m_job.output_path);
        return std::unexpected(recording_error(kNoFrameRecorded));
    }
    SinkWriter& writer = *m_writer.writer;
    // Puts some silence into a sound track that received nothing, so it is not left empty: 4096
    // zero bytes are 1024 stereo frames, about 21 ms.
    if (m_writer.has_audio && m_audio_samples == 0) {
        const std::vector<std::uint8_t> silence(4'096, 0);
        if (auto w = write_audio_sample(writer, m_writer.audio_stream_index, silence, 0); w && *w > 0) ++m_audio_samples;
    }
    // Finalized even after an earlier write error, and that first error is the one kept.
    if (auto done = finalize_sink_writer(writer); !done && m_write_error.empty())
        m_write_error = "MP4 finalize failed: " + done.error().message;
    // Released before the file size is read below. The sidecar's result is ignored, so a failure
    // there does not spoil a finished video.
    m_writer.writer.reset();
    (void)write_recording_sidecar(std::move(m_telemetry.samples), std::move(m_telemetry.clicks), m_job.output_path, m_job.width,
                                  m_job.height, m_t, m_job.fps, m_sig.markers);
    RecordingOutcome out;
    out.output_path = m_job.output_path;
    out.duration_ms = m_t;
    std::error_code ec;
    const auto size = std::filesystem::file_size(m_job.output_path, ec);
    out.file_size_bytes = ec ? 0 : size;
    out.width = m_job.width;
    out.height = m_job.height;
    out.has_audio = m_writer.has_audio && m_audio_samples > 0;
    out.frame_count = m_frames;
    out.frames_dropped = m_sig.frames_dropped.load();
    out.write_error = std::move(m_write_error);
    return out;
}

}  // namespace

// Records on the calling thread and returns once the file is closed, so io has to last for this
// call only.
MediaResult<RecordingOutcome> record_screen_worker(RecordingWorkerJob job, const RecorderIo& io) {
    Worker worker(std::move(job), io);
    return worker.run();
}

// Destroying a joinable std::thread ends the program, so an abandoned session is stopped and
// joined here. Stop goes first, or the join would wait for a recording that nobody ends.
ScreenRecordingSession::~ScreenRecordingSession() {
    if (!worker.joinable()) return;
    if (signals) signals->stop.store(true);
    worker.join();
}

// Blocks until the worker has opened its writer or failed, so set-up errors reach the caller here
// and not at the end of the recording.
Result<ScreenRecordingSession> start_recording_engine(const RecordingConfig& config, DisplayChoice choice,
                                                      const std::filesystem::path& output_path, const RecorderIo& io) {
    std::error_code ec;
    std::filesystem::create_directories(output_path.parent_path(), ec);
    if (ec) return fail("create recording dir failed: " + ec.message());
    auto size = CORVANE_TRY(resolve_source_size(config, choice));
    const RecordingParams params = derive_recording_params(size.first, size.second, config);

    auto signals = std::make_shared<RecordingSessionSignals>();
    signals->mic_muted.store(!config.recordMicrophone);
    // Set before the thread starts, with the same limit of 10 as in countdown(), so a reader sees
    // the right number at once.
    signals->countdown_left.store(std::min<std::uint32_t>(config.countdownSeconds, 10));
    // Held by shared_ptr because job.ready has to be copyable as a std::function, and a promise is
    // not.
    auto ready = std::make_shared<std::promise<void>>();
    auto ready_future = ready->get_future();

    RecordingWorkerJob job;
    job.output_path = output_path;
    job.width = params.width;
    job.height = params.height;
    job.fps = params.fps;
    job.bitrate = params.bit_rate;
    job.hevc = params.hevc;
    job.target_kind = config.targetKind;
    job.window_id = config.targetWindowId;
    job.display_id = choice;
    job.is_region = config.isRegion;
    job.region = config.region;
    job.draw_cursor = !config.hideOsCursorForStudio;
    job.record_system_audio = config.recordSystemAudio;
    job.record_microphone = config.recordMicrophone;
    job.microphone_device_id = config.microphoneDeviceId;
    job.countdown_seconds = config.countdownSeconds;
    job.ready = [ready] { ready->set_value(); };
    job.signals = signals;

    std::promise<MediaResult<RecordingOutcome>> result;
    ScreenRecordingSession session;
    session.output_path = output_path;
    session.signals = signals;
    session.marker_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    session.result = result.get_future();
    // The io outlives the thread only as a copy: the caller's may be a temporary.
    session.worker = std::thread([job = std::move(job), io, result = std::move(result)]() mutable {
        // An exception leaving a thread's function would end the program; it is stored in the
        // future instead and appears at result.get().
        try {
            result.set_value(record_screen_worker(std::move(job), io));
        } catch (...) {
            result.set_exception(std::current_exception());
        }
    });
    // The worker either calls ready or ends first; the result then tells which failure it was.
    while (ready_future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        if (session.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
        // The worker may have called ready and finished between the two checks. That was a proper
        // start, so the session is returned with its result still in the future.
        if (ready_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
        session.worker.join();
        try {
            auto outcome = session.result.get();
            // Reached only when the worker ended without calling ready, so the start has failed
            // whatever the outcome holds.
            if (!outcome) return fail(outcome.error().message);
            return fail("录屏引擎初始化提前结束");
        } catch (...) {
            return fail("录屏初始化线程异常终止");
        }
    }
    return session;
}

// Asks for a stop and waits until the screen is no longer read, or until the limit passes. It does
// not join the thread, so the session still has to be finished or discarded.
void stop_grabbing(const ScreenRecordingSession& session, std::chrono::milliseconds limit) {
    if (!session.signals) return;
    session.signals->stop.store(true);
    const auto until = Clock::now() + limit;
    while (!session.signals->grabs_over.load() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(2));
}

// Takes over the session, waits for the remaining frames to be encoded and the file to be closed,
// and returns the outcome. A session whose thread is already gone gives an error instead of a
// second join.
MediaResult<RecordingOutcome> finish_recording_session(ScreenRecordingSession session) {
    if (session.signals) session.signals->stop.store(true);
    if (!session.worker.joinable()) return std::unexpected(recording_error("recording thread already finalized"));
    session.worker.join();
    try {
        // get() rethrows whatever the worker stored, and the handler turns that into an ordinary
        // error.
        return session.result.get();
    } catch (...) {
        return std::unexpected(recording_error("recording worker thread panicked"));
    }
}

void discard_recording_session(ScreenRecordingSession session) {
    const auto path = session.output_path;
    if (session.signals) session.signals->stop.store(true);
    // The worker writes both files while finishing, so they can be removed for good only after the
    // join.
    if (session.worker.joinable()) session.worker.join();
    remove_quietly(path);
    remove_quietly(sidecar_path_for(path));
}

}  // namespace corvane::media
