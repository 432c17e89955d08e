#include "corvane/image_sampling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(ParseHexColor, ReadsOnlySixHexDigitsAfterHashesAndWhiteSpace) {
    const RgbColor fallback{0xF8, 0xFA, 0xFC};
    const struct {
        std::string text;
        RgbColor expected;
    } cases[] = {
        {"#38BDF8", {0x38, 0xBD, 0xF8}},
        {"2563eb", {0x25, 0x63, 0xEB}},
        {"  ##ff0000\t", {0xFF, 0x00, 0x00}},
        {"\u3000#00ff00\u00a0", {0x00, 0xFF, 0x00}},  // ideographic and no-break spaces trimmed
        {"#fff", fallback},
        {"#ff00000", fallback},
        {"#gg0000", fallback},
        {"# ff0000", fallback},  // white space after the hash is not trimmed
        {"#ff00\xef\xbc\x90", fallback},  // a full-width digit is not a hex digit
        {"", fallback},
        {"rgb(1,2,3)", fallback},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text, fallback), c.expected) << c.text;
}

TEST(SampleBilinearRgba, SameSizeCopiesAndOtherSizesBlendBetweenCentres) {
    // 2 × 1: black opaque, then white transparent.
    const std::vector<std::uint8_t> src = {0, 0, 0, 255, 255, 255, 255, 0};
    using Px = std::array<std::uint8_t, 4>;
    EXPECT_EQ(sample_bilinear_rgba(src, 2, 1, 1, 0, 2, 1), (Px{255, 255, 255, 0}));
    // Four target columns: centres at source x = -0.25 (clamped), 0.25, 0.75, 1.25 (clamped).
    EXPECT_EQ(sample_bilinear_rgba(src, 2, 1, 0, 0, 4, 1), (Px{0, 0, 0, 255}));
    EXPECT_EQ(sample_bilinear_rgba(src, 2, 1, 1, 0, 4, 1), (Px{64, 64, 64, 191}));  // 63.75 → 64, 191.25 → 191
    EXPECT_EQ(sample_bilinear_rgba(src, 2, 1, 2, 0, 4, 1), (Px{191, 191, 191, 64}));
    EXPECT_EQ(sample_bilinear_rgba(src, 2, 1, 3, 0, 4, 1), (Px{255, 255, 255, 0}));
    // Downscaling to one pixel samples the middle: an even blend, 127.5 rounds up.
    EXPECT_EQ(sample_bilinear_rgba(src, 2, 1, 0, 0, 1, 1), (Px{128, 128, 128, 128}));
    // A zero-sized target is treated as one wide and never divides by zero.
    EXPECT_EQ(sample_bilinear_rgba(src, 2, 1, 0, 0, 0, 1), (Px{128, 128, 128, 128}));
}

TEST(SampleBilinearRgba, BlendsBothAxes) {
    // 2 × 2 red channel 0, 100 / 200, 40; other channels 0.
    const std::vector<std::uint8_t> src = {0, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0, 40, 0, 0, 0};
    // One target pixel: centre (0.5, 0.5): (0 + 100 + 200 + 40) / 4 = 85.
    EXPECT_EQ(sample_bilinear_rgba(src, 2, 2, 0, 0, 1, 1)[0], 85);
    // A 3 × 1 grid from 2 × 2: row centre y = 0.5, column x = 1 → source x 0.5.
    EXPECT_EQ(sample_bilinear_rgba(src, 2, 2, 1, 0, 3, 1)[0], 85);
}

}  // namespace
}  // namespace corvane
