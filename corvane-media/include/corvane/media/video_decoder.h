// Reading video files: probing, a reader that delivers RGBA frames of the visible area, and the
// sound of a file as engine PCM.
//
// Everything here runs on blocking worker threads. A VideoReader belongs to one thread at a time.
// Failures are MediaError values of kind Probe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/i420_frame.h"
#include "corvane/media/media_error.h"
#include "corvane/media/pcm.h"
#include "corvane/rgba_frame.h"

namespace corvane::media {

// Largest side a file may declare; anything larger is refused before a frame is allocated.
inline constexpr std::uint32_t kMaxVideoSide = 16'384;

struct VideoProbe {
    std::filesystem::path path;
    std::uint64_t duration_ms = 0;
    std::uint64_t file_size_bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool has_audio = false;
};

MediaResult<VideoProbe> probe_video_file(const std::filesystem::path& path);

enum class VideoPixelKind { Rgb32, Nv12, Yuy2, Iyuv };

// The layout of one delivered buffer: coded size, visible area, first-plane stride.
struct VideoOutputFormat {
    std::uint64_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t crop_x = 0;
    std::uint32_t crop_y = 0;
    std::uint32_t crop_width = 0;
    std::uint32_t crop_height = 0;
    VideoPixelKind kind = VideoPixelKind::Rgb32;
    bool bottom_up = false;
};

// Converts one contiguous buffer of that layout to an RGBA frame of the visible area, with
// integer arithmetic; no byte beyond the buffer is ever read (missing bytes read as neutral).
MediaResult<RgbaFrame> convert_video_buffer_to_rgba(std::span<const std::uint8_t> buffer, const VideoOutputFormat& format);

// A decoded frame and its time in 100-ns units: its RGBA picture, or for a frame asked in 4:2:0
// and delivered so, `i420` instead.
struct DecodedVideoFrame {
    RgbaFrame frame;
    std::int64_t time = 0;
    I420Frame i420;
};

// How read_frame_as hands a frame over: passed by (its time only), as RGBA of the visible area,
// or scaled to a given size in 4:2:0, BT.709 limited range, as the encoders are tagged.
enum class FrameForm { Skip, Rgba, I420 };

class VideoReader {
public:
    // Tries the tiers in video_reader_tiers' order: "tier1" (software decoding to BGRA),
    // "tier2(hw)" (VA-API decoding on a render node, frames copied back to memory) and
    // "tier2(sw)" (the decoder's own YUV through the integer converters).
    static MediaResult<std::unique_ptr<VideoReader>> open(const std::filesystem::path& path);
    virtual ~VideoReader() = default;

    // The tier that opened the file.
    virtual const char* tier() const = 0;
    // Frames per second: the stream's average rate, else its base rate, 1..120, else 30.
    virtual std::uint32_t frame_rate() const = 0;
    virtual bool has_audio() const = 0;
    // Moves to the keyframe at or before the time (100 ns); a failure leaves the position.
    virtual void seek(std::int64_t time) = 0;
    // The next frame in presentation order; nothing at the end of the stream, after the decoder
    // has been drained.
    virtual MediaResult<std::optional<DecodedVideoFrame>> read_frame() = 0;
    // The same, but a frame whose time (100 ns) `wanted` refuses comes back with its time and no
    // picture: it is decoded, never converted.
    virtual MediaResult<std::optional<DecodedVideoFrame>> read_frame_if(const std::function<bool(std::int64_t)>& wanted) = 0;
    // The same, each frame in the form `form` gives for its time; I420 frames are scaled to
    // i420_width × i420_height (even sides). A frame whose colours the scale would not carry over
    // unchanged (another matrix, full range, more than 8 bits) comes as RGBA all the same.
    virtual MediaResult<std::optional<DecodedVideoFrame>> read_frame_as(const std::function<FrameForm(std::int64_t)>& form,
                                                                        std::uint32_t i420_width, std::uint32_t i420_height) = 0;
    // Hands a delivered frame's pixels (RGBA or 4:2:0 bytes) back for a later frame of the same
    // size to fill, sparing an allocation; any thread may call it, also while another reads.
    virtual void reuse(std::vector<std::uint8_t>&& pixels) = 0;
};

MediaResult<std::unique_ptr<VideoReader>> open_video_reader(const std::filesystem::path& path);

// The order the tiers are tried in: the hardware tier first where a render node opens; elsewhere
// second, where it fails at once with kNoRenderNodeText.
std::vector<std::string> video_reader_tiers(bool render_node_opens);

// The whole sound of a file as 48 kHz stereo s16le; empty when it has none or it cannot be read.
std::vector<std::uint8_t> read_audio_pcm16(const std::filesystem::path& path);

}  // namespace corvane::media
