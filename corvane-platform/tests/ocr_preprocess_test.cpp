#include <gtest/gtest.h>

#include "corvane/platform/ocr_preprocess.h"

namespace corvane::platform {
namespace {

RgbaFrame solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
        f.pixels[i] = r;
        f.pixels[i + 1] = g;
        f.pixels[i + 2] = b;
        f.pixels[i + 3] = 255;
    }
    return f;
}

TEST(OcrPreprocess, BorderColour) {
    // 70 % of the border white, 30 % red: the median is white.
    RgbaFrame f = solid(100, 100, 255, 255, 255);
    for (std::uint32_t x = 70; x < 100; ++x)
        for (std::uint32_t y = 0; y < 100; ++y) f.at(x, y)[1] = f.at(x, y)[2] = 0;
    auto c = estimate_border_colour(f);
    EXPECT_EQ((std::array{c.r, c.g, c.b, c.a}), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(c.luma, 255u);
    auto dark = estimate_border_colour(solid(10, 3, 30, 30, 30));
    EXPECT_EQ(dark.luma, (77u * 30 + 150 * 30 + 29 * 30) / 256);
    auto empty = estimate_border_colour(RgbaFrame{0, 5, {}});
    EXPECT_EQ(empty.luma, 255u);
    auto short_buffer = estimate_border_colour(RgbaFrame{4, 4, {1, 2, 3}});
    EXPECT_EQ(short_buffer.r, 255);
}

TEST(OcrPreprocess, PadResizeSharpen) {
    RgbaFrame f = solid(3, 2, 10, 20, 30);
    RgbaFrame p = pad_frame(f, 2, BorderColour{1, 2, 3, 255, 0});
    ASSERT_EQ(p.width, 7u);
    ASSERT_EQ(p.height, 6u);
    EXPECT_EQ(p.at(0, 0)[0], 1);
    EXPECT_EQ(p.at(2, 2)[0], 10);
    EXPECT_EQ(p.at(4, 3)[2], 30);
    EXPECT_EQ(p.at(5, 3)[2], 3);
    EXPECT_TRUE(pad_frame(RgbaFrame{}, 5, {}).empty());

    // A flat image stays flat at any size; zero sides count as 1.
    RgbaFrame big = resize_frame(f, 9, 5);
    ASSERT_EQ(big.width, 9u);
    ASSERT_EQ(big.height, 5u);
    for (std::size_t i = 0; i < big.pixels.size(); i += 4) EXPECT_EQ(big.pixels[i + 1], 20);
    RgbaFrame tiny = resize_frame(solid(64, 64, 200, 100, 0), 0, 0);
    EXPECT_EQ(tiny.width, 1u);
    EXPECT_EQ(tiny.at(0, 0)[0], 200);
    // Shrinking a 1-px black/white stripe pattern by 4 averages it.
    RgbaFrame stripes = solid(64, 4, 0, 0, 0);
    for (std::uint32_t x = 0; x < 64; x += 2)
        for (std::uint32_t y = 0; y < 4; ++y) stripes.at(x, y)[0] = 255;
    RgbaFrame shrunk = resize_frame(stripes, 16, 1);
    EXPECT_NEAR(shrunk.at(8, 0)[0], 128, 4);

    RgbaFrame narrow = solid(2, 10, 9, 9, 9);
    EXPECT_EQ(sharpen_frame(narrow, 1.0).pixels, narrow.pixels);
    RgbaFrame dot = solid(3, 3, 100, 100, 100);
    dot.at(1, 1)[0] = 200;
    dot.at(1, 1)[3] = 7;
    RgbaFrame s = sharpen_frame(dot, 0.42);
    EXPECT_EQ(s.at(1, 1)[0], 242);  // 200 + 0.42 * (200 - 100)
    EXPECT_EQ(s.at(1, 1)[3], 255);
    EXPECT_EQ(s.at(0, 0)[0], 100);
}

TEST(OcrPreprocess, TilePlan) {
    struct Case {
        std::uint32_t w, h, c;
        std::vector<OcrTile> tiles;
    };
    const Case cases[] = {
        {1800, 1800, 1800, {{0, 0, 1800, 1800}}},
        {1801, 100, 1800, {{0, 0, 1800, 100}, {1620, 0, 181, 100}}},
        {4000, 1000, 2600, {{0, 0, 2600, 1000}, {2360, 0, 1640, 1000}}},
        {100, 3400, 1800, {{0, 0, 100, 1800}, {0, 1620, 100, 1780}}},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_ocr_tiles(c.w, c.h, c.c), c.tiles) << c.w << "x" << c.h;

    // A very tall image is read to its bottom: 31 rows for 50,000 px at 1800.
    const auto tall = plan_ocr_tiles(1800, 50000, 1800);
    ASSERT_EQ(tall.size(), 31u);
    EXPECT_EQ(tall.back().y + std::int64_t(tall.back().height), 50000);
    for (std::size_t i = 1; i < tall.size(); ++i) EXPECT_EQ(tall[i].y, tall[i - 1].y + 1620);
    // Overlap rules: small tile sizes use at least 64 but at most half.
    const auto small = plan_ocr_tiles(300, 10, 100);
    EXPECT_EQ(small[1].x, 50);
}

OcrTextBlock b(const char* text, int x, int y, unsigned h = 20) { return {"", text, {x, y, 50, h}, 0.9f}; }

TEST(OcrPreprocess, MergeTileBlocks) {
    // The same word read by two tiles 3 px apart merges; 49 px apart stays twice.
    auto merged = merge_tile_blocks({b("word", 1633, 100), b("word", 1630, 102), b("  ", 0, 0), b("other", 0, 100)});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].text, "other");
    EXPECT_EQ(merged[1].bounds.x, 1633);  // sorted by y first: 100 before 102
    EXPECT_EQ(merged[0].id, "win_ocr_0");
    EXPECT_EQ(merged[1].id, "win_ocr_1");
    EXPECT_EQ(merge_tile_blocks({b("w", 1630, 100), b("w", 1679, 100)}).size(), 2u);
    // Vertical limit: min(max(h, h, 16), 64).
    EXPECT_EQ(merge_tile_blocks({b("w", 0, 0, 10), b("w", 0, 16, 10)}).size(), 1u);
    EXPECT_EQ(merge_tile_blocks({b("w", 0, 0, 10), b("w", 0, 17, 10)}).size(), 2u);
    EXPECT_EQ(merge_tile_blocks({b("w", 0, 0, 200), b("w", 0, 64, 200)}).size(), 1u);
    EXPECT_EQ(merge_tile_blocks({b("w", 0, 0, 200), b("w", 0, 65, 200)}).size(), 2u);
    // Trimmed texts compare equal; the earlier block keeps its own text.
    auto t = merge_tile_blocks({b(" w", 0, 0), b("w ", 2, 1)});
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, " w");
}

}  // namespace
}  // namespace corvane::platform
