// The GIF recorder worker: one region of the screen grabbed at a steady pace until it is told to
// stop or reaches a limit (duration, frame count, memory), scaled to one output size, encoded
// with encode_gif and written to a file.
//
// Threads: record_gif_worker is the body of one unnamed thread per recording. The owner reaches it
// only through GifWorkerSignals and by joining the thread; the worker touches no shared state,
// window or setting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "corvane/rect_area.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane::media {

inline constexpr const char* kNoGifFrames = "未能捕获到有效的 GIF 画面帧";

// Written by the owner: stop and paused. Written by the worker: elapsed_ms, frame_count,
// estimated_bytes and done.
struct GifWorkerSignals {
    std::atomic<bool> stop{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> frame_count{0};
    std::atomic<std::uint64_t> elapsed_ms{0};
    // The file's size for the frames kept so far, from the encoder's output for samples of them:
    // the first frame alone, and at frames 2, 4, 8, 16, 32 and every 32nd after, what one more
    // frame adds. 0 until the first frame is kept.
    std::atomic<std::uint64_t> estimated_bytes{0};
};

// The limits a job's requested values come to.
struct GifLimits {
    std::uint32_t rate = 10;           // frames per second, 4..20
    std::uint32_t duration_sec = 20;   // 2..60
    std::uint32_t frame_limit = 200;   // rate × duration, 30..600
    std::uint32_t width_limit = 960;   // 240..1280
    std::uint32_t interval_ms = 100;   // 1000 / rate
};
GifLimits gif_limits(std::uint32_t fps, std::uint32_t max_duration_sec, std::uint32_t max_width_px);

// Kept frames stop the recording once they hold more than this many bytes.
inline constexpr std::uint64_t kGifMemoryLimit = 536'870'911;

// The output size for a first frame of width × height under the width limit.
std::pair<std::uint32_t, std::uint32_t> gif_output_size(std::uint32_t width, std::uint32_t height, std::uint32_t width_limit);

// The rate the file plays at: the limited rate, or for two or more frames the pace they were
// really captured at (frames over recorded time), never faster than the limited rate, at least 1.
std::uint32_t gif_file_rate(std::uint32_t limited_rate, std::size_t frames, std::uint64_t recorded_ms);

struct GifWorkerJob {
    std::filesystem::path output_path;
    std::optional<std::uint32_t> display_id;
    RectArea region;  // relative to the display
    std::uint32_t fps = 10;
    std::uint32_t max_duration_sec = 20;
    std::uint32_t max_width_px = 960;
    std::shared_ptr<GifWorkerSignals> signals;
};

struct GifWorkerOutput {
    std::filesystem::path output_path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frame_count = 0;
};

// What the worker grabs with; system_gif_io() is the real desktop (the rectangle grabber with the
// cursor drawn, else a display grab of the region). Tests hand in their own.
struct GifRecorderIo {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Prepares the grab of a job's region once; the returned function grabs one frame.
    std::function<std::function<Result<RgbaFrame>()>(const GifWorkerJob&)> open_source;
};
GifRecorderIo system_gif_io();

// Runs until stop or a limit, then encodes and writes the file. Sets done on every way out.
Result<GifWorkerOutput> record_gif_worker(const GifWorkerJob& job, const GifRecorderIo& io = system_gif_io());

}  // namespace corvane::media
