// The encoding end of the media engine: raw frames and PCM sound become an MP4 file with H.264 or
// HEVC (VA-API on a render node first, libx264 / libx265 otherwise) and optional AAC sound.
//
// One writer is used by one thread at a time; several threads may each hold their own.
// Times and durations are in 100-ns units (10,000,000 per second) and are kept exactly in the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "corvane/i420_frame.h"
#include "corvane/media/media_error.h"
#include "corvane/rgba_frame.h"

namespace corvane::media {

// Kept for the calling order every media thread follows; libav needs no per-thread set-up, so
// both are no-ops.
struct MediaFoundationGuard {
    bool initialised = true;
};
MediaResult<MediaFoundationGuard> start_media_foundation();
void shutdown_media_foundation(MediaFoundationGuard guard);

enum class Mp4Layout {
    // Index in front of the data, written when the file is finalised.
    IndexInFront,
    // A fragment per keyframe, on disk at once: a killed recorder leaves a playable file.
    Fragmented,
};

// One way of creating the writer.
struct SinkWriterAttempt {
    bool hevc = false;
    bool with_audio = false;
    bool hardware = false;
};

// The attempts create_sink_writer walks for a request, in order: with sound before without; for
// HEVC, VA-API then libx265 before H.264 (VA-API then libx264).
std::vector<SinkWriterAttempt> sink_writer_attempts(bool hevc, bool with_audio);

// The libavcodec encoder an attempt opens: "hevc_vaapi", "h264_vaapi", "libx265" or "libx264".
const char* sink_writer_encoder_name(const SinkWriterAttempt& attempt);

// Why a hardware attempt (encoding or decoding) was passed over on a machine without a render node.
inline constexpr std::string_view kNoRenderNodeText = "VA-API render node unavailable";

// The render nodes renderD128…renderD135 under `dri` that open for reading and writing, in order.
std::vector<std::filesystem::path> vaapi_render_nodes(const std::filesystem::path& dri = "/dev/dri");

class SinkWriter;

struct SinkWriterSession {
    std::unique_ptr<SinkWriter, void (*)(SinkWriter*)> writer{nullptr, nullptr};
    std::uint32_t video_stream_index = 0;
    bool has_audio = false;
    std::uint32_t audio_stream_index = 0;
};

struct SinkWriterOptions {
    std::filesystem::path path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 30;
    std::uint32_t bit_rate = 8'000'000;
    bool hevc = false;
    bool with_audio = false;
    Mp4Layout layout = Mp4Layout::IndexInFront;
};

// Walks the attempts; the first that gets the file header written wins and its sound flag is the
// session's. The file is deleted before each retry and after the last failure; the error is the
// last attempt's.
MediaResult<SinkWriterSession> create_sink_writer(const SinkWriterOptions& options);

// One attempt alone, as create_sink_writer makes it; a failure may leave a file behind.
MediaResult<SinkWriterSession> open_sink_writer_attempt(const SinkWriterOptions& options, const SinkWriterAttempt& attempt);

// The frame must have exactly the writer's size (RGBA, alpha ignored).
MediaResult<void> write_video_sample(SinkWriter& writer, std::uint32_t stream, const RgbaFrame& frame,
                                     std::int64_t time, std::int64_t duration);

// The same from 4:2:0 planes (BT.709 limited range, as the writer tags its stream), exactly the
// writer's size.
MediaResult<void> write_video_sample_i420(SinkWriter& writer, std::uint32_t stream, const I420Frame& frame,
                                          std::int64_t time, std::int64_t duration);

// The same from a screen grab's bytes: B, G, R, X per pixel, rows top-down, exactly the writer's size.
MediaResult<void> write_video_sample_bgrx(SinkWriter& writer, std::uint32_t stream, std::span<const std::uint8_t> bgrx,
                                          std::int64_t time, std::int64_t duration);

// 48 kHz stereo s16le interleaved; only whole frames are written. Returns the duration of the
// bytes given, (length / 4) × 10,000,000 / 48,000, at least 1; 0 when nothing was written.
MediaResult<std::int64_t> write_audio_sample(SinkWriter& writer, std::uint32_t stream,
                                             std::span<const std::uint8_t> pcm, std::int64_t time);

// Drains the encoders and writes the index. The writer is finished afterwards, success or not.
MediaResult<void> finalize_sink_writer(SinkWriter& writer);

// The codec of the writer's video stream ("h264" or "hevc").
const char* sink_writer_video_codec(const SinkWriter& writer);

// The encoder that writes it (one of sink_writer_encoder_name's).
const char* sink_writer_video_encoder(const SinkWriter& writer);

}  // namespace corvane::media
