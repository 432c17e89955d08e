// Frame scaling shared by the recorder, the GIF recorder, the studio export and the video tools.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>

#include "corvane/rgba_frame.h"

namespace corvane::media {

// Bilinear resize in 8-bit fixed point, alpha included; the first and last output rows and
// columns fall exactly on the source's. A target side of 0 counts as 1; the source must be at
// least 1 × 1. The same size gives a copy.
RgbaFrame resize_rgba_bilinear(const RgbaFrame& source, std::uint32_t width, std::uint32_t height);

}  // namespace corvane::media
