// Still frames out of a video at given times, in one forward pass, and videos turned into GIFs.
//
// Blocking worker threads only; calls share nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "corvane/media/media_error.h"
#include "corvane/rgba_frame.h"

namespace corvane::media {

// One frame per time (milliseconds), in ascending order of time whatever the order given: the
// first frame at or after each time, the last frame of the video for a time past its end. A
// max_width of 0 means no limit. Fewer frames than times only when the file has no frame at all.
MediaResult<std::vector<RgbaFrame>> decode_frames_at(const std::filesystem::path& video, std::vector<std::uint64_t> times_ms,
                                                      std::uint32_t max_width);

MediaResult<RgbaFrame> decode_frame_at(const std::filesystem::path& video, std::uint64_t time_ms, std::uint32_t max_width);

// Scaled down to max_width (keeping the aspect, height at least 2) when it is wider.
RgbaFrame fit_frame_to_width(RgbaFrame frame, std::uint32_t max_width);

struct VideoGifOutput {
    std::filesystem::path path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t frame_count = 0;
};

// The frames at the times become a looping GIF at the requested rate, or at the lower rate the
// times actually cover. The target is replaced atomically: a failed write leaves an existing file.
MediaResult<VideoGifOutput> convert_video_to_gif(const std::filesystem::path& video, const std::filesystem::path& target,
                                                 const std::vector<std::uint64_t>& times_ms, std::uint32_t fps, std::uint32_t max_width);

}  // namespace corvane::media
