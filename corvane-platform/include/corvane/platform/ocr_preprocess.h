// The image steps both recognition engines share: the border colour, padding, Catmull-Rom
// resampling, sharpening, the tile plan for very large images and the merge of tile results.
// Plain functions without state; every step returns a new image and leaves its input alone.
// Any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/ocr_text.h"
#include "corvane/rgba_frame.h"

namespace corvane::platform {

struct BorderColour {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
    std::uint32_t luma = 255;  // (77 R + 150 G + 29 B) / 256
};

struct OcrTile {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const OcrTile&) const = default;
};

std::uint32_t luma_of(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Per-channel median of samples along the four edges; white for an empty image.
BorderColour estimate_border_colour(const RgbaFrame& image);
// (width + 2p) x (height + 2p), the input at (p, p); an empty input comes back unchanged.
RgbaFrame pad_frame(const RgbaFrame& image, std::uint32_t padding, const BorderColour& colour);
// Separable Catmull-Rom; a target side of 0 counts as 1.
RgbaFrame resize_frame(const RgbaFrame& image, std::uint32_t width, std::uint32_t height);
// Unsharp step against the four neighbours; images under 3 x 3 come back unchanged.
RgbaFrame sharpen_frame(const RgbaFrame& image, double amount);
// Overlapping tiles of at most tile_size a side, rows first, covering the whole image.
std::vector<OcrTile> plan_ocr_tiles(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size);
// Sorted by y then x, empty and overlap-duplicated blocks dropped, ids "win_ocr_<n>".
std::vector<OcrTextBlock> merge_tile_blocks(std::vector<OcrTextBlock> blocks);

}  // namespace corvane::platform
