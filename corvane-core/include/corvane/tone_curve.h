// The fixed HDR tone curve applied to a grab when HDR tone mapping is on: dark and middle tones
// stay almost as they are, highlights are compressed (255 becomes 238), so a desktop shown in HDR
// does not look washed out in the frozen frame.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "corvane/rgba_frame.h"

namespace corvane {

// The curve as a table indexed by a channel value, computed afresh on every call.
std::array<std::uint8_t, 256> hdr_tone_curve();

// Maps red, green and blue of every whole RGBA pixel through the curve; alpha and the bytes of a
// trailing partial pixel are left alone.
void apply_hdr_tone_map(std::span<std::uint8_t> rgba);

inline void apply_hdr_tone_map(RgbaFrame& frame) { apply_hdr_tone_map(frame.pixels); }

}  // namespace corvane
