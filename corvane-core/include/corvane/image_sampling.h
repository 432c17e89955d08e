// Small image helpers: reading a colour setting and sampling a picture onto a grid of another
// size (the beautifier and the history collage), and shrinking a picture by a whole factor (the
// frame route's smaller copies).
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "corvane/rgba_frame.h"

namespace corvane {

struct RgbColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const RgbColor&, const RgbColor&) = default;
};

// "#RRGGBB" in either case, any number of leading "#", white space trimmed; any other text (a
// short form, another length, non-ASCII) gives `fallback`. Never fails: a bad colour setting
// must not stop an export.
RgbColor parse_hex_color(std::string_view text, RgbColor fallback);

// The RGBA value target pixel (x, y) of a tw × th grid takes from an sw × sh RGBA source, by
// bilinear interpolation between pixel centres (edges clamped); the source pixel itself when the
// sizes are equal. The caller passes a source of at least sw × sh × 4 bytes, sw and sh above 0.
std::array<std::uint8_t, 4> sample_bilinear_rgba(std::span<const std::uint8_t> source, std::uint32_t sw,
                                                  std::uint32_t sh, std::uint32_t x, std::uint32_t y,
                                                  std::uint32_t tw, std::uint32_t th);

// `frame` shrunk by `factor` (1 or more): ceil(w / factor) × ceil(h / factor) pixels, each the
// average of its factor × factor block (the blocks at the right and bottom edges hold what is
// left). Colours are weighted by alpha so transparent pixels lend none of theirs; alpha is the
// plain average. A factor of 1, or an empty frame, gives a copy.
RgbaFrame shrink_rgba_frame(const RgbaFrame& frame, std::uint32_t factor);

}  // namespace corvane
