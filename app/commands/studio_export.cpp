/*
 * Renders a studio project to a GIF or an MP4 in a temporary file, then copies the result to its
 * final place. The entry point at the end stores the project, probes the source video and builds
 * one timeline, which tells both format branches which source time plays at which output time. The
 * GIF branch samples a limited set of times in one forward pass and encodes them together. The MP4
 * branch runs decoding, drawing and encoding as three threads joined by bounded queues, with
 * picture buffers going round between the last two. Closing the queues is what ends the stages, so
 * each exit path of a stage must lead to a close.
 */
#include "commands/studio_export.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "commands/recording.h"
#include "commands/studio.h"
#include "corvane/gif_encoder.h"
#include "corvane/media/presets.h"
#include "corvane/media/sink_writer.h"
#include "corvane/media/video_decoder.h"
#include "corvane/media/yuv_convert.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/image_codec.h"
#include "corvane/studio_audio.h"
#include "corvane/studio_render.h"
#include "corvane/text_utils.h"
#include "lib/decoding_command.h"
#include "state/app_state.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"

namespace corvane::app {

namespace fs = std::filesystem;
using media::MediaErrorKind;

// The pointer parameter is unnamed and never read; it just selects the overload for the type. The
// tables are static, so the returned reference stays valid after the call.
const RecordFields<StudioOverlayStamp>& json_fields(StudioOverlayStamp*) {
    using S = StudioOverlayStamp;
    static constexpr JsonField<S> fields[] = {
        field<&S::id>("id"),        field<&S::startMs>("startMs"), field<&S::endMs>("endMs"),
        field<&S::x>("x"),          field<&S::y>("y"),             field<&S::width>("width"),
        field<&S::height>("height"), field<&S::pngBase64>("pngBase64"),
    };
    static constexpr RecordFields<S> record{"StudioOverlayStamp", fields, ArrayForm::Accepted};
    return record;
}

const RecordFields<StudioExportRequest>& json_fields(StudioExportRequest*) {
    using R = StudioExportRequest;
    static constexpr JsonField<R> fields[] = {
        field<&R::project>("project"),       field<&R::format>("format"),
        field<&R::resolution>("resolution"), field<&R::fps>("fps"),
        field<&R::targetPath>("targetPath"), field<&R::uploadAfter>("uploadAfter"),
        field<&R::overlayStamps>("overlayStamps"),
    };
    static constexpr RecordFields<R> record{"StudioExportRequest", fields, ArrayForm::Accepted};
    return record;
}

const RecordFields<StudioExportResult>& json_fields(StudioExportResult*) {
    using R = StudioExportResult;
    static constexpr JsonField<R> fields[] = {
        field<&R::outputPath>("outputPath"),       field<&R::width>("width"),
        field<&R::height>("height"),               field<&R::durationMs>("durationMs"),
        field<&R::fileSizeBytes>("fileSizeBytes"), field<&R::uploadedUrl>("uploadedUrl"),
    };
    static constexpr RecordFields<R> record{"StudioExportResult", fields};
    return record;
}

const RecordFields<StudioExportProgress>& json_fields(StudioExportProgress*) {
    using P = StudioExportProgress;
    static constexpr JsonField<P> fields[] = {
        field<&P::percent>("percent"),
        field<&P::stage>("stage"),
        field<&P::currentFrame>("currentFrame"),
        field<&P::totalFrames>("totalFrames"),
    };
    static constexpr RecordFields<P> record{"StudioExportProgress", fields};
    return record;
}

namespace {

// Divides evenly by 1000, so one millisecond is exactly 48 PCM frames and clip edges given in
// milliseconds fall on whole frames.
constexpr std::uint32_t kSampleRate = 48'000;
// Two 16-bit samples, one per channel. Byte offsets into PCM must be multiples of this or the
// channels swap or tear.
constexpr std::size_t kPcmFrameBytes = 4;
// Media Foundation counts time in 100 ns units, so one millisecond is 10,000 ticks.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::uint32_t kGifMaxWidth = 960;
// Whichever of this and the span limit is reached first ends the GIF. At 20 fps the step is 50 ms
// and 160 frames cover 8 s; at 6 fps the step is 166 ms and the 20 s span ends it after 121
// frames.
constexpr std::size_t kGifMaxFrames = 160;
constexpr std::uint64_t kGifMaxSpanMs = 20'000;
constexpr std::size_t kAudioChunkFrames = 4096;
constexpr std::uint64_t kSeekAheadMs = 1000;

std::string transcode_error(std::string message) {
    return media::format_media_error({MediaErrorKind::Transcode, std::move(message)});
}
std::string gif_error(std::string message) {
    return media::format_media_error({MediaErrorKind::GifEncoding, std::move(message)});
}

// The return after the switch covers a value outside the enumeration, which is then treated as the
// source size.
const char* resolution_word(StudioExportResolution r) {
    switch (r) {
    case StudioExportResolution::Source: return "source";
    case StudioExportResolution::R720p: return "720p";
    case StudioExportResolution::R1080p: return "1080p";
    case StudioExportResolution::R4k: return "4k";
    }
    return "source";
}

// PNG stores its header numbers with the high byte first. Each byte is widened before the shift,
// so a first byte of 0x80 or more does not shift into the sign of an int. The caller must
// guarantee four readable bytes.
std::uint32_t read_be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Four characters give three bytes; the extra three cover a remainder lost in the division.
    // Ten characters get 10 / 4 * 3 + 3 = 9 bytes of room.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // White space is skipped. With no end pointer passed, libsodium rejects text it could not read
    // to its end, so trailing rubbish fails instead of being cut off silently.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// The stamps that can be drawn: a PNG whose header already tells its size fits the canvas before
// a pixel is decoded, so a huge image in the request never reaches memory.
std::vector<DecodedOverlayStamp> decode_overlay_stamps(const std::vector<StudioOverlayStamp>& stamps, std::uint32_t canvas_width,
                                                       std::uint32_t canvas_height) {
    static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<DecodedOverlayStamp> out;
    for (const StudioOverlayStamp& stamp : stamps) {
        std::string_view text = trim_white_space(stamp.pngBase64);
        // A stamp whose end is not after its start would never show, so it is dropped before any
        // decoding work.
        if (text.empty() || stamp.startMs >= stamp.endMs) continue;
        // Drops the prefix of a data URL, such as "data:image/png;base64,". A comma is not a
        // base64 character, so plain base64 is left whole.
        if (auto comma = text.find(','); comma != std::string_view::npos) text = text.substr(comma + 1);
        auto bytes = decode_base64(text);
        // 24 bytes are the signature (8), the chunk length (4), "IHDR" (4), the width (4) and the
        // height (4); the reads at offsets 16 and 20 below rely on this check. A stamp that fails
        // is skipped and does not fail the export.
        if (!bytes || bytes->size() < 24 || std::memcmp(bytes->data(), kPngSignature, 8) != 0 ||
            std::memcmp(bytes->data() + 12, "IHDR", 4) != 0)
            continue;
        const std::uint32_t width = read_be32(bytes->data() + 16);
        const std::uint32_t height = read_be32(bytes->data() + 20);
        if (width == 0 || height == 0 || width > canvas_width || height > canvas_height) continue;
        // The lambda limits the life of `place` to the decode itself: it is constructed before the
        // call and released before the pixels are handled further.
        auto image = [&bytes] {
            const DecoderPlace place;
            return platform::decode_outside_image_frame(*bytes);
        }();
        // The size is checked again on the decoded picture, because the first check saw just what
        // the header claims.
        if (!image || image->empty() || image->width > canvas_width || image->height > canvas_height) continue;
        // The size stored is that of the decoded picture, not the width and height fields of the
        // request.
        out.push_back({stamp.id, std::move(image->pixels), image->width, image->height, stamp.startMs, stamp.endMs, stamp.x,
                       stamp.y});
    }
    return out;
}

// The layout must come first: the canvas size it yields is the limit against which the stamps are
// decoded.
StudioRenderContext prepare_canvas(const VideoStudioProject& project, StudioExportResolution resolution,
                                   const std::vector<StudioOverlayStamp>& stamps) {
    StudioRenderContext ctx = layout_studio_canvas(project, resolution_word(resolution), {});
    ctx.stamps = decode_overlay_stamps(stamps, ctx.canvas_width, ctx.canvas_height);
    return ctx;
}

unsigned render_bands() {
    // hardware_concurrency may return 0 when the count is unknown. The clamp below then still
    // gives one band; 12 cores give 6, and 32 give 8.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(cores / 2, 1u, 8u);
}

// Draws frames in horizontal bands, one thread each, the calling thread drawing the first; the
// bands together are the whole frame. The helpers live as long as the export, not one frame.
class BandedRenderer {
public:
    // Keeps a reference to the context, which must outlive the renderer and stay unchanged while
    // it draws.
    BandedRenderer(const StudioRenderContext& ctx, unsigned bands) : m_ctx(ctx) {
        const std::uint32_t h = ctx.canvas_height;
        // Below eight rows per band the work is not split, and no helper threads are started.
        m_bands = bands <= 1 || h < bands * 8 ? 1 : bands;
        // Rounded up so that the bands reach the last row. With 1080 rows and 7 bands each takes
        // 155, and the last one draws the remaining 150, rows 930 to 1079.
        m_rows = (h + m_bands - 1) / m_bands;
        // Started last, when the band count and rows are final; the helpers read both without the
        // lock. Band 0 belongs to the thread that calls render.
        for (unsigned b = 1; b < m_bands; ++b) m_helpers.emplace_back([this, b] { help(b); });
    }
    ~BandedRenderer() {
        {
            // The flag is set under the lock so that a helper between testing its condition and
            // going to sleep cannot miss the wake-up, which would leave the join below waiting for
            // ever.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_start.notify_all();
        for (auto& helper : m_helpers) helper.join();
    }
    BandedRenderer(const BandedRenderer&) = delete;
    BandedRenderer& operator=(const BandedRenderer&) = delete;

    // Returns when the whole frame is drawn, so `source` and `out` are merely borrowed for the
    // call. There is one job slot, so calls must not overlap.
    void render(const RgbaFrame& source, std::uint64_t t, std::span<std::uint8_t> out) {
        if (m_bands == 1) {
            render_studio_frame(m_ctx, source.pixels, source.width, source.height, t, out);
            return;
        }
        {
            // Job, pending count and generation change together under the lock; a helper that sees
            // the new generation therefore also sees the job that belongs to it.
            std::lock_guard lock(m_mutex);
            m_job = Job{&source, t, out};
            m_pending = m_bands - 1;
            ++m_generation;
        }
        m_start.notify_all();
        draw(0);
        std::unique_lock lock(m_mutex);
        // Without this wait the caller could reuse the buffers, or post the next job, while a band
        // is still being drawn.
        m_done.wait(lock, [&] { return m_pending == 0; });
    }

private:
    struct Job {
        const RgbaFrame* source = nullptr;
        std::uint64_t t = 0;
        std::span<std::uint8_t> out;
    };

    // Reads m_job without the lock. That holds because the next render, the one place that
    // rewrites it, cannot start until the pending count is back to zero.
    void draw(unsigned band) {
        const std::uint32_t h = m_ctx.canvas_height;
        const std::uint32_t first = std::min(h, band * m_rows), end = std::min(h, first + m_rows);
        const RgbaFrame& src = *m_job.source;
        render_studio_frame_rows(m_ctx, src.pixels, src.width, src.height, m_job.t, m_job.out, first, end);
    }

    void help(unsigned band) {
        // Starts equal to the initial generation, so a helper sleeps until the first job. If that
        // job was posted before the thread got here, the numbers already differ and it is not
        // missed. Comparing generations also keeps a quick helper from drawing the same job twice.
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_start.wait(lock, [&] { return m_stop || m_generation != seen; });
                if (m_stop) return;
                seen = m_generation;
            }
            draw(band);
            std::lock_guard lock(m_mutex);
            // The last helper to finish wakes render, the sole waiter on this condition.
            if (--m_pending == 0) m_done.notify_one();
        }
    }

    const StudioRenderContext& m_ctx;
    unsigned m_bands = 1;
    std::uint32_t m_rows = 0;
    std::mutex m_mutex;
    std::condition_variable m_start, m_done;
    Job m_job;
    unsigned m_pending = 0;
    std::uint64_t m_generation = 0;
    bool m_stop = false;
    std::vector<std::thread> m_helpers;
};

// A queue between two stages of the export; close() ends it for both sides.
template <class T>
class StageQueue {
public:
    explicit StageQueue(std::size_t capacity) : m_capacity(capacity) {}
    // Blocks while the queue is full, which holds a fast stage back to the pace of a slow one.
    // False means the queue was closed and the value was discarded; the producer should then stop.
    bool push(T value) {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [&] { return m_closed || m_items.size() < m_capacity; });
        if (m_closed) return false;
        m_items.push_back(std::move(value));
        m_ready.notify_one();
        return true;
    }
    // Nothing once the queue is closed and drained.
    std::optional<T> pop() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_closed || !m_items.empty(); });
        // After the wait, an empty queue can only mean a closed one. Items queued before the close
        // are still handed out, so a normal end loses no frame.
        if (m_items.empty()) return std::nullopt;
        T value = std::move(m_items.front());
        m_items.pop_front();
        m_space.notify_one();
        return value;
    }
    // May be called more than once and from either side. Both conditions are notified because
    // producers and consumers may be asleep at the same time.
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_ready.notify_all();
        m_space.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready, m_space;
    std::deque<T> m_items;
    std::size_t m_capacity;
    bool m_closed = false;
};

// The first failure of any stage; the others stop when they see it.
class StageFailure {
public:
    void set(std::string text) {
        std::lock_guard lock(m_mutex);
        // Later failures are often just results of the first, so they do not replace it. The text
        // is stored before the flag is raised, so whoever sees failed() finds a text.
        if (!m_text) m_text = std::move(text);
        m_failed.store(true);
    }
    bool failed() const { return m_failed.load(); }
    std::optional<std::string> text() {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    std::mutex m_mutex;
    std::optional<std::string> m_text;
    std::atomic<bool> m_failed{false};
};

// The callback is optional. During an MP4 export it is called from the encoding thread, and for
// the closing stages from the exporting thread, so it must not depend on one particular thread.
void emit(const StudioExportJob& job, float percent, const char* stage, std::uint64_t current, std::uint64_t total) {
    if (job.progress) job.progress({percent, stage, current, total});
}

// What the format branch hands to the placement.
struct RenderedFile {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t duration_ms = 0;
    std::uint64_t file_size = 0;
    // Used for the counts in the final progress report: the planned frames for a GIF, the written
    // ones for an MP4.
    std::uint64_t frames = 0;
};

Result<RenderedFile> export_gif(const StudioExportJob& job, const fs::path& video, VideoStudioProject project,
                                const media::VideoProbe& probe, const StudioTimeline& timeline) {
    // The measured size replaces the one stored in the project, which is why the project is taken
    // by value. A probe below 16 pixels on a side leaves the stored size in place.
    if (probe.width >= 16 && probe.height >= 16) {
        project.sourceWidth = probe.width;
        project.sourceHeight = probe.height;
    }
    // A GIF is laid out at 720p whatever resolution the request names.
    const StudioRenderContext ctx = prepare_canvas(project, StudioExportResolution::R720p, job.request.overlayStamps);
    const StudioGifPlan plan = plan_studio_gif(job.request.fps, timeline.outputLengthMs);
    const std::size_t n = plan.times.size();
    std::uint32_t gif_w = ctx.canvas_width, gif_h = ctx.canvas_height;
    if (gif_w > kGifMaxWidth) {
        // The height is worked out before the width is overwritten, since it needs the old ratio:
        // 1280 x 720 becomes 960 x 540.
        gif_h = std::max<std::uint32_t>(16, std::uint32_t(std::lround(double(gif_h) * kGifMaxWidth / gif_w)));
        gif_w = kGifMaxWidth;
    }

    // One forward pass over the source: the output times sorted by the source time they show.
    struct Wanted {
        std::uint64_t source_ms;
        std::size_t index;
    };
    std::vector<Wanted> wanted;
    // The index remembers the output slot, so frames can be drawn in source order and still be
    // played in output order.
    for (std::size_t i = 0; i < n; ++i) wanted.push_back({map_output_to_source_time(timeline.entries, plan.times[i]), i});
    std::stable_sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) { return a.source_ms < b.source_ms; });

    std::vector<std::vector<std::uint8_t>> frames(n);
    auto reader = media::open_video_reader(video);
    std::optional<media::DecodedVideoFrame> held;
    // A reader that fails to open is treated like a video that has ended: nothing is drawn, and
    // the check for empty output below reports the error.
    bool ended = !reader;
    std::vector<std::uint8_t> canvas(std::size_t(ctx.canvas_width) * ctx.canvas_height * 4);
    BandedRenderer renderer(ctx, render_bands());
    std::size_t done = 0;
    for (const Wanted& w : wanted) {
        const std::int64_t target = std::int64_t(w.source_ms) * (kTicksPerSecond / 1000);
        // Reads up to the first frame at or after the wanted time and keeps it for later targets.
        // With frames at 0, 33 and 66 ms, a target of 50 ms takes the one at 66, and a target of
        // 60 ms uses it again without reading. Once the video ends, the last frame serves the
        // remaining targets.
        while (!ended && (!held || held->time < target)) {
            auto next = (*reader)->read_frame();
            if (!next || !*next) {
                ended = true;
                break;
            }
            held = std::move(**next);
        }
        if (held) {
            // The wanted time is passed, not the time of the decoded frame, so effects follow the
            // timeline and not the source's frame spacing.
            renderer.render(held->frame, w.source_ms, canvas);
            if (gif_w == ctx.canvas_width && gif_h == ctx.canvas_height) {
                frames[w.index] = canvas;
            } else {
                const RgbaFrame full{ctx.canvas_width, ctx.canvas_height, canvas};
                frames[w.index] = media::resize_rgba_bilinear(full, gif_w, gif_h).pixels;
            }
        }
        ++done;
        // Reports frames 1, 4, 7 and so on, and the last one. Drawing fills the range up to 88
        // percent; encoding and placement take the rest.
        if ((done - 1) % 3 == 0 || done == n) emit(job, float(double(done) / double(n) * 88.0), "渲染演播室 GIF 帧", done, n);
    }
    std::vector<std::vector<std::uint8_t>> kept;
    for (auto& f : frames)
        if (!f.empty()) kept.push_back(std::move(f));
    // Also reached when the timeline has no length, because the plan then holds no times.
    if (kept.empty()) return fail(gif_error("未能渲染出有效的 GIF 帧"));
    emit(job, 92, "正在封装优化调色板 GIF", n, n);
    // Every frame keeps the step it was sampled at, so the GIF plays the time line at its speed.
    auto bytes = encode_gif(kept, std::uint16_t(gif_w), std::uint16_t(gif_h), plan.fps);
    if (!bytes) return fail(gif_error(bytes.error()));
    const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto written = platform::write_file_atomically(job.temporary, data); !written)
        return fail(gif_error("write studio GIF failed: " + written.error()));
    return RenderedFile{gif_w, gif_h, std::uint64_t(kept.size()) * plan.step_ms, bytes->size(), n};
}

struct DecodedForOutput {
    RgbaFrame frame;
    I420Frame i420;  // instead of `frame` for a frame of the canvas and video alone
    std::uint64_t source_ms = 0;
    std::uint64_t output_ms = 0;
    // In ticks, and what the encoder stamps on the picture. It can differ from output_ms, since
    // the first picture is moved to zero; output_ms serves the progress report.
    std::int64_t sample_time = 0;
};

// An output picture in flight; a frame drawn in RGBA fills `rgba`, one laid out in 4:2:0 `i420`.
struct OutputPicture {
    RgbaFrame rgba;
    I420Frame i420;
    // Tells which of the two buffers is current. Pictures are recycled, so the other one may still
    // hold an earlier frame.
    bool planar = false;
};

struct RenderedForOutput {
    OutputPicture picture;
    std::uint64_t output_ms = 0;
    std::int64_t sample_time = 0;
};

// Multiplies before dividing to keep precision: 4096 frames are 853,333 ticks. Callers pass the
// running total, not a chunk length, so rounding does not add up over the export.
std::int64_t pcm_frames_to_ticks(std::size_t frames) { return std::int64_t(frames) * kTicksPerSecond / kSampleRate; }

// Decode, render and encode run side by side: a decoding thread keeps the frames that play, this
// thread draws each in bands, an encoding thread writes it with the sound up to its time.
Result<RenderedFile> export_mp4(const StudioExportJob& job, const fs::path& video, VideoStudioProject project,
                                const media::VideoProbe& probe, const StudioTimeline& timeline) {
    auto guard = media::start_media_foundation();
    if (!guard) return fail(media::format_media_error(guard.error()));
    auto reader = media::open_video_reader(video);
    if (!reader) return fail(media::format_media_error(reader.error()));
    if (probe.width >= 16 && probe.height >= 16) {
        project.sourceWidth = probe.width;
        project.sourceHeight = probe.height;
    }
    const StudioExportRequest& request = job.request;
    const StudioRenderContext ctx = prepare_canvas(project, request.resolution, request.overlayStamps);
    const std::uint32_t rate = std::clamp<std::uint32_t>(request.fps, 15, 60);
    const std::int64_t frame_duration = kTicksPerSecond / rate;
    const std::uint64_t length = timeline.outputLengthMs;
    // An estimate for the progress display, rounded up and never zero: 1001 ms at 30 fps gives 31.
    // The number of frames written may differ.
    const std::uint64_t expected = std::max<std::uint64_t>(1, (std::uint64_t(rate) * length + 999) / 1000);

    const bool wants_sound = !project.audio.muted && project.audio.gain > 0.001f && probe.has_audio;
    std::vector<std::uint8_t> soundtrack;
    if (wants_sound) {
        const std::vector<std::uint8_t> source_pcm = media::read_audio_pcm16(video);
        // A source whose sound cannot be read leaves the soundtrack empty, and the video is
        // exported without an audio stream.
        if (!source_pcm.empty()) soundtrack = build_studio_soundtrack(source_pcm, timeline, project.audio);
    }

    media::SinkWriterOptions options;
    options.path = job.temporary;
    options.width = ctx.canvas_width;
    options.height = ctx.canvas_height;
    options.fps = rate;
    // A source-size export shares the middle rate with 1080p, whatever its real dimensions.
    options.bit_rate = request.resolution == StudioExportResolution::R720p ? 6'000'000
                       : request.resolution == StudioExportResolution::R4k ? 28'000'000
                                                                             : 12'000'000;
    options.hevc = request.format == StudioExportFormat::Mp4H265;
    options.with_audio = !soundtrack.empty();
    auto session = media::create_sink_writer(options);
    if (!session) return fail(media::format_media_error(session.error()));
    media::SinkWriter& writer = *session->writer;

    // The largest end over the clips. Past this point no source frame can play, so the decoder
    // stops there instead of reading to the end of the file.
    std::uint64_t last_source_ms = 0;
    for (const auto& e : timeline.entries) last_source_ms = std::max(last_source_ms, e.sourceEndMs);

    StageFailure failure;
    StageQueue<DecodedForOutput> decoded(3);
    StageQueue<RenderedForOutput> rendered(3);
    StageQueue<OutputPicture> spare(4);
    // Just three pictures exist, one fewer than this queue holds, so giving one back never blocks
    // the encoder. They also bound the memory: drawing waits until the encoder has returned a
    // picture.
    for (int i = 0; i < 3; ++i) spare.push(OutputPicture{});
    // A frame that shows the canvas and the whole video alone is laid out in 4:2:0: the decoder
    // scales the video there as it converts, and the encoder takes the planes as they are, with
    // no RGBA picture between. The canvas is converted once.
    I420Frame canvas_i420{ctx.canvas_width, ctx.canvas_height, std::vector<std::uint8_t>(I420Frame::byte_size(ctx.canvas_width, ctx.canvas_height))};
    media::rgba_to_i420_bt709(ctx.background.data(), int(ctx.canvas_width * 4), int(ctx.canvas_width), int(ctx.canvas_height),
                              {canvas_i420.y(), canvas_i420.u(), canvas_i420.v(), int(ctx.canvas_width), int(canvas_i420.chroma_width()),
                               int(canvas_i420.chroma_width())});

    std::thread decoder([&] {
        bool any = false;
        std::int64_t last_written = 0;
        std::uint64_t sought_ms = 0;
        // Frames closer together than 80 percent of a frame are dropped. At 30 fps the gap is
        // 266,666 ticks: from a 60 fps source the frame at 16 ms (160,000) goes and the one at 33
        // ms (330,000) stays. A full frame duration of 333,333 would refuse the latter because of
        // millisecond rounding.
        const std::int64_t min_gap = frame_duration * 8 / 10;
        const auto source_ms = [](std::int64_t time) { return std::uint64_t(std::max<std::int64_t>(time, 0) / (kTicksPerSecond / 1000)); };
        // Only frames that will be written are converted; the others are decoded and passed by.
        const auto plays = [&](std::int64_t time) {
            // These tests must agree with those in the loop below. A frame skipped here but
            // accepted there would be queued without a converted picture.
            const std::uint64_t s = source_ms(time);
            if (s > last_source_ms) return false;
            const auto mapped = map_source_to_output_time(timeline.entries, s);
            return mapped && !(any && std::int64_t(mapped->outputMs) * (kTicksPerSecond / 1000) < last_written + min_gap);
        };
        const auto form = [&](std::int64_t time) {
            if (!plays(time)) return media::FrameForm::Skip;
            return studio_frame_is_plain(ctx, source_ms(time)) ? media::FrameForm::I420 : media::FrameForm::Rgba;
        };
        // The loop can end by failure, end of stream, the last clip's end or a closed queue; each
        // way leads to the close after it.
        while (!failure.failed()) {
            auto next = (*reader)->read_frame_as(form, ctx.video_width, ctx.video_height);
            if (!next) {
                failure.set(transcode_error("ReadSample failed: " + next.error().message));
                break;
            }
            if (!*next) break;
            const std::uint64_t s = source_ms((*next)->time);
            if (s > last_source_ms) break;
            const auto mapped = map_source_to_output_time(timeline.entries, s);
            if (!mapped) {
                // A cut: rather than decode what does not play, jump once to the next clip when it
                // starts well ahead. Frames met again after the keyframe are dropped below.
                const auto next_clip = std::find_if(timeline.entries.begin(), timeline.entries.end(),
                                                    [&](const StudioTimelineEntry& e) { return e.sourceStartMs > s; });
                // The jump is made just once per clip, as a seek may land on a keyframe before it.
                // At 5000 ms with the next clip at 9000 the decoder seeks; landing at 7500 it
                // would qualify again, and without the comparison with sought_ms it would seek to
                // the same place for ever.
                if (next_clip != timeline.entries.end() && next_clip->sourceStartMs > s + kSeekAheadMs &&
                    next_clip->sourceStartMs != sought_ms) {
                    sought_ms = next_clip->sourceStartMs;
                    (*reader)->seek(std::int64_t(sought_ms) * (kTicksPerSecond / 1000));
                }
                continue;
            }
            const std::int64_t o = std::int64_t(mapped->outputMs) * (kTicksPerSecond / 1000);
            if (any && o < last_written + min_gap) continue;
            // The first picture starts at zero even if its source frame maps slightly later, so
            // the file does not open with a gap. Later times rise strictly.
            const std::int64_t sample_time = any ? std::max(last_written + 1, o) : 0;
            any = true;
            last_written = sample_time;
            if (!decoded.push({std::move((*next)->frame), std::move((*next)->i420), s, mapped->outputMs, sample_time})) break;
        }
        // Needed on each way out of the loop; otherwise the drawing loop would wait in pop for
        // ever.
        decoded.close();
    });

    // This counter, sound_written and picture_end belong to the encoding thread until it is joined
    // and to this thread afterwards, so they need no lock.
    std::uint64_t written = 0;
    std::size_t sound_written = 0;  // PCM frames handed to the writer
    std::int64_t picture_end = 0;
    // The argument is a position from the start, not an amount: just the part not yet handed over
    // is written, and an earlier position writes nothing. It is limited to the length of the
    // soundtrack.
    auto write_sound_until = [&](std::size_t until_frame) {
        until_frame = std::min(until_frame, soundtrack.size() / kPcmFrameBytes);
        while (sound_written < until_frame) {
            const std::size_t count = std::min(kAudioChunkFrames, until_frame - sound_written);
            const std::span<const std::uint8_t> chunk(soundtrack.data() + sound_written * kPcmFrameBytes, count * kPcmFrameBytes);
            // A failed sound write costs that chunk only; the picture goes on.
            (void)media::write_audio_sample(writer, session->audio_stream_index, chunk, pcm_frames_to_ticks(sound_written));
            // Advances even after a failed write, so that the following chunks keep their proper
            // times.
            sound_written += count;
        }
    };
    std::thread encoder([&] {
        while (auto item = rendered.pop()) {
            if (failure.failed()) break;
            // The sound goes in ahead of its picture and reaches to that picture's end, which
            // keeps the streams interleaved. For the first frame at 30 fps that is 333,333 *
            // 48,000 / 10,000,000 = 1599 PCM frames.
            if (session->has_audio)
                write_sound_until(std::size_t((item->sample_time + frame_duration) * kSampleRate / kTicksPerSecond));
            const OutputPicture& picture = item->picture;
            if (auto ok = picture.planar ? media::write_video_sample_i420(writer, session->video_stream_index, picture.i420,
                                                                          item->sample_time, frame_duration)
                                         : media::write_video_sample(writer, session->video_stream_index, picture.rgba,
                                                                     item->sample_time, frame_duration);
                !ok) {
                failure.set(transcode_error("WriteSample failed: " + ok.error().message));
                break;
            }
            picture_end = item->sample_time + frame_duration;
            ++written;
            if (written % 5 == 0) {
                const float percent = float(std::min(96.0, double(item->output_ms) / double(length) * 96.0));
                // The total grows with the written count once the estimate is passed, so the
                // display never shows more frames than the total.
                emit(job, percent, "正在渲染编码演播室视频", written, std::max(written, expected));
            }
            spare.push(std::move(item->picture));
        }
        // After a failure the drawing loop may be waiting for room in one queue or for a picture
        // from the other, so both are closed to release it.
        rendered.close();
        spare.close();
    });

    BandedRenderer renderer(ctx, render_bands());
    while (auto item = decoded.pop()) {
        // Waits for the encoder to return a buffer. Nothing comes back once the encoder has ended
        // and the queue is drained, and the loop then stops.
        auto target = spare.pop();
        if (!target || failure.failed()) break;
        // The decoder fills one of two forms; a whole 4:2:0 frame means this one needs no RGBA
        // drawing.
        target->planar = item->i420.whole();
        if (target->planar) {
            place_studio_video_i420(ctx, canvas_i420, item->i420, target->i420);
            (*reader)->reuse(std::move(item->i420.bytes));
        } else {
            RgbaFrame& out = target->rgba;
            out.width = ctx.canvas_width, out.height = ctx.canvas_height;
            // Allocates when a picture is first used for RGBA; on later rounds the size is
            // unchanged and the memory is reused.
            out.pixels.resize(std::size_t(ctx.canvas_width) * ctx.canvas_height * 4);
            renderer.render(item->frame, item->source_ms, out.pixels);
            (*reader)->reuse(std::move(item->frame.pixels));
        }
        if (!rendered.push({std::move(*target), item->output_ms, item->sample_time})) break;
    }
    // Both closes must come before the joins. The first lets the encoder finish what is queued and
    // end; the second frees a decoder blocked on a full queue when the drawing loop stopped early.
    rendered.close();
    decoded.close();
    encoder.join();
    decoder.join();

    if (auto error = failure.text()) return fail(*error);
    if (written == 0) {
        // The writer is released first because it still holds the file that is to be removed.
        session->writer.reset();
        std::error_code ec;
        fs::remove(job.temporary, ec);
        return fail(transcode_error("选定演播室时间轴内没有可导出的视频帧，请检查片段是否全部删除"));
    }
    if (session->has_audio) {
        // The sound lasts as long as the picture.
        write_sound_until(std::size_t(picture_end * kSampleRate / kTicksPerSecond));
        // Keeps the audio stream from being finalized without a sample. 4096 bytes are 1024 PCM
        // frames, about 21 ms of silence.
        if (sound_written == 0) {
            const std::vector<std::uint8_t> silence(4096, 0);
            (void)media::write_audio_sample(writer, session->audio_stream_index, silence, 0);
        }
    }
    emit(job, 98, "正在封装 MP4 文件", written, written);
    if (auto finished = media::finalize_sink_writer(writer); !finished)
        return fail(transcode_error("Finalize failed: " + finished.error().message));
    // The writer has to go before Media Foundation is shut down, and before the file it wrote is
    // opened for probing.
    session->writer.reset();
    media::shutdown_media_foundation(*guard);
    auto out = media::probe_video_file(job.temporary);
    if (!out) return fail(media::format_media_error(out.error()));
    // Size and duration are those measured in the finished file, not those planned.
    return RenderedFile{out->width, out->height, out->duration_ms, out->file_size_bytes, written};
}

}  // namespace

StudioGifPlan plan_studio_gif(std::uint32_t requested_fps, std::uint64_t output_length_ms) {
    StudioGifPlan plan;
    plan.fps = std::clamp<std::uint32_t>(requested_fps, 6, 20);
    // Whole milliseconds, rounded down: 12 fps gives 83 ms. The sample times and the reported
    // duration both use this step.
    plan.step_ms = 1000 / plan.fps;
    const std::uint64_t span = std::min(output_length_ms, kGifMaxSpanMs);
    // The end is exclusive: 1000 ms at 10 fps gives ten times, 0 to 900. A length of zero gives
    // none.
    for (std::uint64_t t = 0; t < span && plan.times.size() < kGifMaxFrames; t += plan.step_ms) plan.times.push_back(t);
    return plan;
}

std::vector<std::uint8_t> build_studio_soundtrack(const std::vector<std::uint8_t>& source_pcm, const StudioTimeline& timeline,
                                                  const StudioAudioConfig& audio) {
    constexpr std::uint64_t kPerMs = kSampleRate / 1000;
    const std::size_t source_frames = source_pcm.size() / kPcmFrameBytes;
    // Filled with zeros, so any stretch no clip writes to stays silent.
    std::vector<std::uint8_t> out(std::size_t(timeline.outputLengthMs * kPerMs) * kPcmFrameBytes, 0);
    // One processor serves the clips in timeline order, so it must not be created afresh inside
    // the loop if it is to carry anything from one clip to the next.
    StudioAudioProcessor processor = make_studio_audio_processor(audio);
    for (const StudioTimelineEntry& entry : timeline.entries) {
        // Both ends are limited to the sound that was read, which may be shorter than the video; a
        // clip wholly past its end gets an empty range.
        const std::size_t from = std::min<std::size_t>(entry.sourceStartMs * kPerMs, source_frames);
        const std::size_t to = std::min<std::size_t>(entry.sourceEndMs * kPerMs, source_frames);
        const std::size_t place = std::size_t(entry.outputStartMs * kPerMs);
        // Stops instead of skipping, which relies on the entries being ordered by output time.
        if (place >= out.size() / kPcmFrameBytes) break;
        // The space the clip has in the output, after its speed is applied: 2000 ms of source at
        // double speed has 1000 ms, or 48,000 PCM frames.
        const std::size_t room = std::min<std::size_t>((entry.outputEndMs - entry.outputStartMs) * kPerMs,
                                                       out.size() / kPcmFrameBytes - place);
        std::vector<std::uint8_t> retimed;
        if (to > from)
            retimed = resample_pcm_by_speed(
                std::span<const std::uint8_t>(source_pcm.data() + from * kPcmFrameBytes, (to - from) * kPcmFrameBytes), entry.speed);
        // Cut at the clip's end to the sample; a clip whose source ran short ends in silence.
        const std::size_t copy = std::min(room, retimed.size() / kPcmFrameBytes);
        if (copy > 0) std::memcpy(out.data() + place * kPcmFrameBytes, retimed.data(), copy * kPcmFrameBytes);
        // Covers the clip's whole space, including a silent tail, and is also called for a muted
        // clip, with the flag passed on.
        process_studio_audio_chunk(processor, std::span<std::uint8_t>(out.data() + place * kPcmFrameBytes, room * kPcmFrameBytes),
                                   entry.muted);
    }
    return out;
}

Result<StudioExportResult> export_studio_project(AppState& state, const StudioExportJob& job) {
    const StudioExportRequest& request = job.request;
    const std::string source(trim_white_space(request.project.videoPath));
    if (!source.empty()) {
        // The project as exported is kept beside the video; a failure here costs no export.
        VideoStudioProject stored = request.project;
        // The stored copy gets the trimmed path, the same one the export reads from.
        stored.videoPath = source;
        (void)store_studio_project_file(state, stored);
    }
    const fs::path video(source);
    std::error_code ec;
    if (source.empty() || !fs::is_regular_file(video, ec)) return fail(transcode_error("源录制视频文件不存在，无法导出"));
    // Declared before anything is written and held until the function returns, so it spans the
    // rendering and the copy to the target.
    const TemporaryInFlight render(job.temporary);
    fs::create_directories(job.temporary.parent_path(), ec);
    if (ec) return fail(transcode_error("mkdir failed: " + ec.message()));
    auto probe = media::probe_video_file(video);
    if (!probe) return fail(media::format_media_error(probe.error()));
    // Uses the measured duration of the file, so the clips are laid out against the video as it is
    // now.
    const StudioTimeline timeline = build_studio_timeline(request.project, probe->duration_ms);

    const bool gif = request.format == StudioExportFormat::Gif;
    auto rendered = gif ? export_gif(job, video, request.project, *probe, timeline)
                        : export_mp4(job, video, request.project, *probe, timeline);
    if (!rendered) return fail(rendered.error());

    const fs::path folder = gif ? images_storage_dir(state) : videos_storage_dir(state);
    // The temporary file is removed only after this copy succeeds; when placement fails, the
    // function returns with the rendered file still there.
    auto placed = copy_output_to_target(job.temporary, "Studio", gif ? "gif" : "mp4", job.settings.filenameTemplate,
                                        request.targetPath, folder);
    if (!placed) return fail(placed.error());
    fs::remove(job.temporary, ec);
    // Only now is the file where the user will look for it.
    emit(job, 100, kStudioExportDoneStage, rendered->frames, rendered->frames);
    // The last field, uploadedUrl, is left empty: no upload takes place in this function.
    return StudioExportResult{*placed, rendered->width, rendered->height, rendered->duration_ms, rendered->file_size, ""};
}

}  // namespace corvane::app
