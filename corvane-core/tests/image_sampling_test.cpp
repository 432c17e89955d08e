#include "corvane/image_sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

TEST(ShrinkRgbaFrame, AveragesWholeBlocksAndWhatIsLeftAtTheEdges) {
    // 5 × 3, factor 2: blocks of 2 × 2, then a last column of 1 × 2, a last row of 2 × 1 and 1 × 1.
    RgbaFrame f{5, 3, std::vector<std::uint8_t>(5 * 3 * 4)};
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 5; ++x) {
            std::uint8_t* p = f.at(x, y);
            p[0] = std::uint8_t(10 * (y * 5 + x)), p[1] = 7, p[2] = std::uint8_t(x == 1 && y == 0 ? 255 : 0), p[3] = 255;
        }
    const RgbaFrame s = shrink_rgba_frame(f, 2);
    ASSERT_EQ(s.width, 3u);
    ASSERT_EQ(s.height, 2u);
    struct Case {
        std::uint32_t x, y;
        std::array<std::uint8_t, 4> px;
    };
    const Case cases[] = {
        {0, 0, {30, 7, 64, 255}},   // (0 + 10 + 50 + 60) / 4 red; blue 255 / 4 = 63.75 → 64
        {1, 0, {50, 7, 0, 255}},    // (20 + 30 + 70 + 80) / 4
        {2, 0, {65, 7, 0, 255}},    // (40 + 90) / 2: the last column alone
        {0, 1, {105, 7, 0, 255}},   // (100 + 110) / 2: the last row alone
        {2, 1, {140, 7, 0, 255}},   // the corner pixel itself
    };
    for (const auto& c : cases) {
        const std::uint8_t* p = s.at(c.x, c.y);
        EXPECT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.px) << c.x << "," << c.y;
    }
}

TEST(ShrinkRgbaFrame, TransparentPixelsLendNoColourAndFactorOneCopies) {
    // 2 × 1: opaque red beside a transparent white; one pixel of red at half alpha, not pink.
    const RgbaFrame f{2, 1, {255, 0, 0, 255, 255, 255, 255, 0}};
    const RgbaFrame s = shrink_rgba_frame(f, 2);
    ASSERT_EQ(s.width, 1u);
    EXPECT_EQ(s.pixels, (std::vector<std::uint8_t>{255, 0, 0, 128}));
    const RgbaFrame clear{2, 2, std::vector<std::uint8_t>(16, 0)};
    EXPECT_EQ(shrink_rgba_frame(clear, 4).pixels, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(shrink_rgba_frame(f, 1).pixels, f.pixels);
    EXPECT_EQ(shrink_rgba_frame(f, 0).pixels, f.pixels);
}

TEST(ShrinkRgbaFrame, ALargePictureShrunkInBandsIsEachBlocksAverage) {
    // 20 MB and more: shrunk in bands side by side. Odd sides leave part blocks at the edges.
    RgbaFrame f{2003, 2501, std::vector<std::uint8_t>(std::size_t(2003) * 2501 * 4)};
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            std::uint8_t* p = f.at(x, y);
            p[0] = std::uint8_t(x * 7 + y * 13), p[1] = std::uint8_t(x ^ y), p[2] = std::uint8_t(y), p[3] = std::uint8_t(128 + (x + y) % 128);
        }
    for (const std::uint32_t factor : {2u, 4u}) {
        const RgbaFrame s = shrink_rgba_frame(f, factor);
        ASSERT_EQ(s.width, (f.width + factor - 1) / factor);
        ASSERT_EQ(s.height, (f.height + factor - 1) / factor);
        std::size_t wrong = 0;
        for (std::uint32_t ty = 0; ty < s.height; ++ty)
            for (std::uint32_t tx = 0; tx < s.width; ++tx) {
                std::uint64_t sum[4] = {0, 0, 0, 0}, n = 0;
                for (std::uint32_t y = ty * factor; y < std::min(f.height, (ty + 1) * factor); ++y)
                    for (std::uint32_t x = tx * factor; x < std::min(f.width, (tx + 1) * factor); ++x, ++n) {
                        const std::uint8_t* p = f.at(x, y);
                        for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t(p[c]) * p[3];
                        sum[3] += p[3];
                    }
                const std::uint8_t* d = s.at(tx, ty);
                for (int c = 0; c < 3; ++c) wrong += d[c] != std::uint8_t((sum[c] + sum[3] / 2) / sum[3]);
                wrong += d[3] != std::uint8_t((sum[3] + n / 2) / n);
            }
        EXPECT_EQ(wrong, 0u) << "factor " << factor;
    }
}

}  // namespace
}  // namespace corvane
