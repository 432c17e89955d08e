// The one GIF writer of the program: an ordered list of equally sized RGBA frames becomes an
// animated GIF89a that loops forever, with one global palette of at most 256 colours (median cut
// over a 15-bit histogram of all frames), nearest-colour mapping without dithering and the same
// delay on every frame.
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

// Each frame holds RGBA8 pixels, rows tightly packed; only the first width × height pixels are
// read and alpha is ignored. The caller keeps the frames alive for the call and writes the bytes
// out itself. Errors are the user-facing Chinese message texts.
Result<std::vector<std::uint8_t>> encode_gif(std::span<const std::span<const std::uint8_t>> frames,
                                             std::uint16_t width, std::uint16_t height, std::uint32_t fps);

Result<std::vector<std::uint8_t>> encode_gif(const std::vector<std::vector<std::uint8_t>>& frames,
                                             std::uint16_t width, std::uint16_t height, std::uint32_t fps);

// The delay in hundredths of a second that every frame gets at this rate.
std::uint16_t gif_frame_delay(std::uint32_t fps);

}  // namespace corvane
