// The one GIF writer of the program: an ordered list of equally sized RGBA frames becomes an
// animated GIF89a that loops forever, with one global palette of at most 256 colours and the same
// delay on every frame. When all frames together hold at most 256 colours each gets its own entry
// and decodes exactly; otherwise the most frequent flat colours (page backgrounds, white and black
// text, accent colours) get exact entries and Wu's variance-minimising cut over the frames' pixels
// fills the rest. Pixels map to the nearest entry, optionally dithered. Every frame covers the
// whole picture; from the second on, pixels that would repeat what is shown are transparent (a
// spare entry; not when all 256 hold colours), so a mostly still screen costs little.
//
// Pure function: no files, no threads, no shared state; any thread, several at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "corvane/result.h"

namespace corvane {

// Largest output accepted; checked after each frame.
inline constexpr std::size_t kGifOutputLimit = 33'554'432;

enum class GifDither {
    none,       // nearest colour only: the smallest files, flat areas stay flat
    ordered,    // 8×8 Bayer pattern: steady from frame to frame, so it costs little size
    diffusion,  // Floyd–Steinberg: the smoothest gradients, the largest files
};

struct GifOptions {
    GifDither dither = GifDither::none;
};

// Each frame holds RGBA8 pixels, rows tightly packed; only the first width × height pixels are
// read and alpha is ignored. The caller keeps the frames alive for the call and writes the bytes
// out itself. Errors are the user-facing Chinese message texts.
Result<std::vector<std::uint8_t>> encode_gif(std::span<const std::span<const std::uint8_t>> frames,
                                             std::uint16_t width, std::uint16_t height, std::uint32_t fps,
                                             GifOptions options = {});

Result<std::vector<std::uint8_t>> encode_gif(const std::vector<std::vector<std::uint8_t>>& frames,
                                             std::uint16_t width, std::uint16_t height, std::uint32_t fps,
                                             GifOptions options = {});

// The delay in hundredths of a second that every frame gets at this rate.
std::uint16_t gif_frame_delay(std::uint32_t fps);

}  // namespace corvane
