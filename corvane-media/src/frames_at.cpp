/*
 * Decodes still RGBA frames at given times and can turn a batch of them into a GIF file. The batch
 * decoder serves both other entry points, answering the sorted times in one forward pass through
 * the reader. GIF conversion then brings the frames to one size, derives a playback rate from the
 * spacing of the times, encodes in memory and writes atomically.
 */
#include "corvane/media/frames_at.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "corvane/gif_encoder.h"
#include "corvane/media/presets.h"
#include "corvane/media/sink_writer.h"
#include "corvane/media/video_decoder.h"
#include "corvane/platform/atomic_file.h"

namespace corvane::media {
namespace {

MediaError gif_error(std::string message) { return {MediaErrorKind::GifEncoding, std::move(message)}; }

}  // namespace

RgbaFrame fit_frame_to_width(RgbaFrame frame, std::uint32_t max_width) {
    // Zero means no limit, and a narrower frame is never enlarged.
    if (max_width == 0 || max_width >= frame.width) return frame;
    // 1920x1080 at a limit of 480 gives 480x270; a very flat frame still gets 2 rows.
    const auto height = static_cast<std::uint32_t>(std::max<long>(std::lround(double(frame.height) * max_width / frame.width), 2));
    return resize_rgba_bilinear(frame, max_width, height);
}

MediaResult<std::vector<RgbaFrame>> decode_frames_at(const std::filesystem::path& video, std::vector<std::uint64_t> times_ms,
                                                      std::uint32_t max_width) {
    auto guard = start_media_foundation();
    if (!guard) return std::unexpected(guard.error());
    // Runs on every return below. It is declared before the reader, so the reader is destroyed
    // before Media Foundation shuts down.
    struct Shutdown {
        MediaFoundationGuard guard;
        ~Shutdown() { shutdown_media_foundation(guard); }
    } shutdown{*guard};
    auto reader = open_video_reader(video);
    if (!reader) return std::unexpected(reader.error());

    std::vector<std::int64_t> targets;
    // Milliseconds become 100 ns units: 1500 gives 15,000,000. Capping before the multiplication
    // keeps the product within 64 bits.
    for (auto ms : times_ms) targets.push_back(static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max() / 10'000)) * 10'000);
    // The single pass needs ascending targets, so results come back in time order, not the
    // caller's; duplicates each keep a slot.
    std::sort(targets.begin(), targets.end());
    std::vector<RgbaFrame> frames;
    if (targets.empty()) return frames;
    // Begins 2 s ahead of the first target, but not below zero: a target at 5 s seeks to 3 s.
    if (targets.front() > 2'000'000) (*reader)->seek(std::max<std::int64_t>(targets.front() - 20'000'000, 0));

    std::size_t next = 0;
    // The last frame seen, kept as decoded: it is fitted only if the end of the file needs it.
    std::optional<RgbaFrame> last;
    while (next < targets.size()) {
        auto read = (*reader)->read_frame();
        if (!read) return std::unexpected(MediaError{MediaErrorKind::Probe, "ReadSample batch failed: " + read.error().message});
        if (!*read) break;
        DecodedVideoFrame& decoded = **read;
        // The first frame at or after a target answers it. With frames at 0, 40 and 80 ms, targets
        // 30 and 35 both get the 40 ms frame.
        if (decoded.time >= targets[next]) {
            const RgbaFrame fitted = fit_frame_to_width(decoded.frame, max_width);
            while (next < targets.size() && targets[next] <= decoded.time) {
                frames.push_back(fitted);
                ++next;
            }
        }
        last = std::move(decoded.frame);
    }
    // Times past the end get the last frame of the video.
    if (next < targets.size() && last) {
        const RgbaFrame fitted = fit_frame_to_width(std::move(*last), max_width);
        for (; next < targets.size(); ++next) frames.push_back(fitted);
    }
    // Holds one frame per requested time, or none if nothing was decoded.
    return frames;
}

MediaResult<RgbaFrame> decode_frame_at(const std::filesystem::path& video, std::uint64_t time_ms, std::uint32_t max_width) {
    auto frames = decode_frames_at(video, {time_ms}, max_width);
    if (!frames) return std::unexpected(frames.error());
    if (frames->empty()) return std::unexpected(MediaError{MediaErrorKind::Probe, "no video frames decoded from MP4"});
    return std::move(frames->back());
}

MediaResult<VideoGifOutput> convert_video_to_gif(const std::filesystem::path& video, const std::filesystem::path& target,
                                                 const std::vector<std::uint64_t>& times_ms, std::uint32_t fps, std::uint32_t max_width) {
    if (times_ms.empty()) return std::unexpected(gif_error("视频时长为 0，无法转换为 GIF"));
    auto frames = decode_frames_at(video, times_ms, max_width);
    if (!frames) return std::unexpected(frames.error());
    if (frames->empty()) return std::unexpected(gif_error("未能从视频中抽取有效画面帧"));
    const std::uint32_t width = frames->front().width;
    const std::uint32_t height = frames->front().height;
    // Both sizes are narrowed to 16 bits for the encoder below.
    if (width > 65'535 || height > 65'535) return std::unexpected(gif_error("GIF 尺寸超出上限"));
    for (RgbaFrame& f : *frames) f = resize_rgba_bilinear(f, width, height);

    // The span the times cover, from the earliest and the latest whatever their order.
    std::uint32_t rate = fps;
    const std::size_t n = times_ms.size();
    if (n >= 2 && frames->size() >= 2) {
        const auto [lo, hi] = std::minmax_element(times_ms.begin(), times_ms.end());
        // The n times have n - 1 gaps, and the last frame needs display time too. Times 0, 100,
        // 200 and 300 give 4 * 300 / 3 = 400 ms, so 4 frames play at 10 per second.
        const double span = std::round(double(n) * double(*hi - *lo) / double(n - 1));
        if (span > 0) {
            const double f = std::clamp(std::round(double(frames->size()) * 1000.0 / span), 0.0, 4'294'967'295.0);
            rate = f == 0 ? 1 : std::min(static_cast<std::uint32_t>(f), fps);
        }
    }

    std::vector<std::span<const std::uint8_t>> views;
    // The views borrow the pixels, so the frames must stay unchanged until encoding ends.
    for (const RgbaFrame& f : *frames) views.emplace_back(f.pixels);
    auto gif = encode_gif(std::span<const std::span<const std::uint8_t>>(views), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), rate);
    if (!gif) return std::unexpected(gif_error(gif.error()));
    const std::string_view bytes(reinterpret_cast<const char*>(gif->data()), gif->size());
    if (auto written = platform::write_file_atomically(target, bytes, platform::FileAccess::UserDefault); !written)
        return std::unexpected(gif_error("write GIF failed: " + written.error()));
    return VideoGifOutput{target, width, height, frames->size()};
}

}  // namespace corvane::media
