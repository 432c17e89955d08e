/*
 * Checks the bilinear resize byte for byte, first on a table of small frames whose results can be
 * worked by hand, then on a one-pixel source whose enlargement has to repeat that pixel
 * everywhere.
 */
#include "corvane/media/presets.h"

#include <gtest/gtest.h>

namespace corvane::media {
namespace {

RgbaFrame frame(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) { return {w, h, std::move(px)}; }

TEST(ResizeRgbaBilinear, KnownCases) {
    const RgbaFrame two = frame(2, 1, {0, 10, 255, 1, 255, 11, 0, 2});
    // The second row is the first plus 12, so in the 3 x 3 case the middle row is the first plus 6
    // with nothing to round: 1 and 13 give 7.
    const RgbaFrame grid = frame(3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
    struct Case {
        const char* name;
        const RgbaFrame& source;
        std::uint32_t w, h;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {"same size is a copy", grid, 3, 2, grid.pixels},
        {"1 x 1 is the top-left pixel", grid, 1, 1, {1, 2, 3, 4}},
        {"0 x 0 counts as 1 x 1", grid, 0, 0, {1, 2, 3, 4}},
        // Middle pixel: the mean of the two, halves up (10.5 → 11, 127.5 → 128, 1.5 → 2).
        {"2 x 1 to 3 x 1", two, 3, 1, {0, 10, 255, 1, 128, 11, 128, 2, 255, 11, 0, 2}},
        {"ends fall on the source's", grid, 3, 3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
    };
    for (const Case& c : cases) {
        const RgbaFrame out = resize_rgba_bilinear(c.source, c.w, c.h);
        EXPECT_EQ(out.width, std::max(c.w, 1u)) << c.name;
        EXPECT_EQ(out.height, std::max(c.h, 1u)) << c.name;
        EXPECT_EQ(out.pixels, c.expected) << c.name;
    }
}

TEST(ResizeRgbaBilinear, UpscaleOfOnePixelIsUniform) {
    const RgbaFrame one = frame(1, 1, {9, 99, 199, 77});
    const RgbaFrame out = resize_rgba_bilinear(one, 5, 4);
    ASSERT_EQ(out.pixels.size(), 5u * 4u * 4u);
    // i % 4 picks the channel, so alpha (77) is held to the same rule as the colours.
    for (std::size_t i = 0; i < out.pixels.size(); ++i) EXPECT_EQ(out.pixels[i], one.pixels[i % 4]) << i;
}

}  // namespace
}  // namespace corvane::media
