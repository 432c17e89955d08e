/*
 * Checks how several pictures are stitched into one column or row, from reading the options out of
 * JSON, through the layout arithmetic, to the rendered pixels. The layout cases feed bare sizes to
 * the layout function and compare exact integer positions, so a change in rounding, limits or
 * order shows without drawing anything. The render cases use small single-colour frames, so that
 * one sampled byte tells whether a point belongs to a picture, the background or a blend. Refusals
 * are compared by their exact message text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "corvane/multi_stitch.h"

namespace corvane {
namespace {

// Appends four bytes per pixel, so the buffer holds exactly w × h × 4 bytes, the length the
// renderer insists on. Widening w before the multiplication keeps the pixel count from wrapping at
// 32 bits.
RgbaFrame solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    RgbaFrame f{w, h, {}};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) f.pixels.insert(f.pixels.end(), rgba.begin(), rgba.end());
    return f;
}

// The braces fill MultiStitchOptions by position, so its fields must stay in the order direction,
// gap, margin, radius, background. Swapping two of the integer fields would still compile and
// quietly exchange their values.
MultiStitchOptions options_with(StitchDirection direction, std::uint32_t gap, std::uint32_t margin,
                                std::uint32_t radius = 10, std::string background = "#F8FAFC") {
    return {direction, gap, margin, radius, std::move(background)};
}

TEST(MultiStitchOptions, MissingKeysTakeDefaultsAndBadValuesAreRefused) {
    MultiStitchOptions read;
    // An unknown key is ignored rather than refused, and a key that is absent leaves the field as
    // the default constructor set it.
    ASSERT_TRUE(json_read(Json::parse(R"({"direction":"horizontal","extra":1})"), read));
    EXPECT_EQ(read.direction, StitchDirection::Horizontal);
    EXPECT_EQ(read.gapPx, 12u);
    EXPECT_EQ(read.paddingPx, 16u);
    EXPECT_EQ(read.cornerRadiusPx, 10u);
    EXPECT_EQ(read.backgroundColor, "#F8FAFC");

    // The refused inputs cover an unknown direction, a negative, a fraction, 2^32 (one more than
    // 32 bits can hold), and valid JSON that is not an object.
    for (const char* bad : {R"({"direction":"diagonal"})", R"({"gapPx":-1})", R"({"gapPx":1.5})",
                            R"({"paddingPx":4294967296})", R"("vertical")", "12", "null"}) {
        MultiStitchOptions o;
        EXPECT_FALSE(json_read(Json::parse(bad), o)) << bad;
    }
    MultiStitchOptions top;
    // The largest 32-bit value is read unchanged. Reading does not limit sizes; the layout cases
    // below show a gap of 500 being cut to 120 later.
    ASSERT_TRUE(json_read(Json::parse(R"({"cornerRadiusPx":4294967295})"), top));
    EXPECT_EQ(top.cornerRadiusPx, 4294967295u);
}

TEST(MultiStitchLayout, CommonSideGapAndMargin) {
    struct Case {
        const char* name;
        std::vector<StitchSize> sizes;
        MultiStitchOptions options;
        std::uint32_t width, height;
        std::vector<StitchPlacement> placements;
    };
    // The common side is the largest one among the usable pictures, up to the cap. In the first
    // case 500×100 grows to 1000×200 and starts at 16 + 400 + 12 = 428. In the second, 4000×1000
    // shrinks to 2560×640. A placement's first number is the position in the input, so the last
    // case yields 1 and 3, and the pictures left out add no gap: 100 + 10 + 50.
    const Case cases[] = {
        {"narrower image is enlarged to the common width",
         {{1000, 400}, {500, 100}},
         options_with(StitchDirection::Vertical, 12, 16),
         1032,
         16 + 400 + 12 + 200 + 16,
         {{0, 16, 16, 1000, 400}, {1, 16, 428, 1000, 200}}},
        {"common width is capped at 2560",
         {{4000, 1000}, {1000, 1000}},
         options_with(StitchDirection::Vertical, 0, 0),
         2560,
         640 + 2560,
         {{0, 0, 0, 2560, 640}, {1, 0, 640, 2560, 2560}}},
        {"common height is capped at 2160",
         {{1500, 3000}, {300, 600}},
         options_with(StitchDirection::Horizontal, 12, 16),
         16 + 1080 + 12 + 1080 + 16,
         2192,
         {{0, 16, 16, 1080, 2160}, {1, 1108, 16, 1080, 2160}}},
        {"gap and margin above 120 count as 120",
         {{100, 50}, {100, 50}},
         options_with(StitchDirection::Vertical, 500, 121),
         340,
         120 + 50 + 120 + 50 + 120,
         {{0, 120, 120, 100, 50}, {1, 120, 290, 100, 50}}},
        {"a picture with a zero side is left out and the rest keep their positions",
         {{0, 50}, {100, 50}, {100, 0}, {200, 50}},
         options_with(StitchDirection::Vertical, 10, 0),
         200,
         100 + 10 + 50,
         {{1, 0, 0, 200, 100}, {3, 0, 110, 200, 50}}},
    };
    for (const auto& c : cases) {
        auto layout = layout_multi_stitch(c.sizes, c.options);
        ASSERT_TRUE(layout) << c.name;
        EXPECT_EQ(layout->width, c.width) << c.name;
        EXPECT_EQ(layout->height, c.height) << c.name;
        EXPECT_EQ(layout->placements, c.placements) << c.name;
    }
    // Vertically a 1-pixel-high strip scaled to 2000 wide stays 1 high, not 0.
    auto thin = layout_multi_stitch(std::vector<StitchSize>{{4000, 1}, {2000, 100}}, options_with(StitchDirection::Vertical, 0, 0));
    // The widest picture is 4000, so the common width is the cap, 2560. The strip's height becomes
    // 1 × 0.64, which must come out as 1, and the second picture grows by 1.28 from 100 to 128.
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->placements[0].height, 1u);
    EXPECT_EQ(thin->placements[1].height, 128u);

    // When every picture has a zero side there is nothing to lay out, and the caller gets an error
    // instead of an empty canvas.
    EXPECT_EQ(layout_multi_stitch(std::vector<StitchSize>{{0, 5}, {5, 0}}, default_stitch_options()).error(),
              "无效图片尺寸，无法拼图");
}

TEST(MultiStitchLayout, TheSmallerOfTheSideAndAreaFactorsApplies) {
    // 2592 × 10000 stacked: the side rule alone would give 0.8192, the area rule 0.8045.
    const std::vector<StitchSize> sizes{{2560, 4978}, {2560, 4978}};
    // The canvas before scaling is 2560 + 2 × 16 = 2592 wide and 2 × 4978 + 12 + 2 × 16 = 10000
    // high.
    auto layout = layout_multi_stitch(sizes, options_with(StitchDirection::Vertical, 12, 16));
    ASSERT_TRUE(layout);
    const double s = std::sqrt(16'777'216.0 / (2592.0 * 10000.0));
    EXPECT_NEAR(s, 0.8045, 1e-4);
    EXPECT_EQ(layout->width, std::uint32_t(std::round(2592 * s)));
    EXPECT_EQ(layout->height, std::uint32_t(std::round(10000 * s)));
    // Offsets are scaled from their full-size value and rounded once. The second picture starts at
    // 16 + 4978 + 12 = 5006, which scales to 4027; adding the rounded parts 13 + 4005 + 10 would
    // give 4028.
    const StitchPlacement second{1, std::uint32_t(std::round(16 * s)), std::uint32_t(std::round(5006 * s)),
                                 std::uint32_t(std::round(2560 * s)), std::uint32_t(std::round(4978 * s))};
    EXPECT_EQ(layout->placements[1], second);

    // Wide but small in area: only the side rule applies.
    auto wide = layout_multi_stitch(std::vector<StitchSize>{{2000, 100}, {2000, 100}, {2000, 100}, {2000, 100}, {2000, 100}},
                                    options_with(StitchDirection::Horizontal, 0, 0));
    // Five pictures make 10000×100, only a million pixels, so the factor is 8192 / 10000 = 0.8192
    // and the height 81.92 rounds to 82.
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 8192u);
    EXPECT_EQ(wide->height, 82u);
}

TEST(MultiStitchRender, RefusalsCountAndBackground) {
    const auto a = solid(4, 4, {255, 0, 0, 255});
    EXPECT_EQ(render_multi_stitch(std::vector<RgbaFrame>{a}, default_stitch_options()).error(), "有效图片素材不足 2 张");
    EXPECT_EQ(render_multi_stitch(std::vector<RgbaFrame>{}, default_stitch_options()).error(), "有效图片素材不足 2 张");
    // One byte less than the 64 a 4×4 frame needs. The message counts pictures from 1, so the
    // frame at index 1 is reported as the second.
    RgbaFrame short_buffer{4, 4, std::vector<std::uint8_t>(4 * 4 * 4 - 1, 0)};
    EXPECT_EQ(render_multi_stitch(std::vector<RgbaFrame>{a, short_buffer}, default_stitch_options()).error(),
              "第 2 张图片缓冲区长度不足");

    struct Case { std::string background; std::array<std::uint8_t, 3> expected; };
    // Surrounding spaces and leading # signs are dropped and hex digits may be in either case.
    // What is left must be six digits: the short form #123 is not expanded, and like a colour name
    // or an empty string it falls back to F8FAFC.
    const Case cases[] = {
        {"#102030", {0x10, 0x20, 0x30}}, {"102030", {0x10, 0x20, 0x30}}, {"##102030", {0x10, 0x20, 0x30}},
        {"  #a0B0c0 ", {0xA0, 0xB0, 0xC0}}, {"#123", {0xF8, 0xFA, 0xFC}}, {"red", {0xF8, 0xFA, 0xFC}},
        {"", {0xF8, 0xFA, 0xFC}},
    };
    for (const auto& c : cases) {
        auto r = render_multi_stitch(std::vector<RgbaFrame>{a, a}, options_with(StitchDirection::Vertical, 2, 3, 0, c.background));
        ASSERT_TRUE(r) << c.background;
        EXPECT_EQ(r->loaded, 2u);
        ASSERT_EQ(r->image.width, 4u + 6);
        ASSERT_EQ(r->image.height, 3u + 4 + 2 + 4 + 3);
        const std::uint8_t* corner = r->image.at(0, 0);
        EXPECT_EQ((std::array<std::uint8_t, 4>{corner[0], corner[1], corner[2], corner[3]}),
                  (std::array<std::uint8_t, 4>{c.expected[0], c.expected[1], c.expected[2], 255}))
            << c.background;
        // With margin 3 and gap 2 the pictures fill rows 3 to 6 and 9 to 12, so row 8 is in the
        // gap, while column 5 lies within both pictures' width.
        const std::uint8_t* gap = r->image.at(5, 8);  // in the gap between the two pictures
        EXPECT_EQ(gap[0], c.expected[0]) << c.background;
    }
}

TEST(MultiStitchRender, CornersPicturesInOrderAndTransparency) {
    const auto red = solid(40, 40, {255, 0, 0, 255});
    const auto blue = solid(40, 40, {0, 0, 255, 255});
    const auto clear = solid(40, 40, {0, 255, 0, 0});

    // Radius 0: every placed pixel is the source's, corners included, and nothing bleeds outside.
    auto square = render_multi_stitch(std::vector<RgbaFrame>{red, blue}, options_with(StitchDirection::Vertical, 4, 2, 0, "#000000"));
    ASSERT_TRUE(square);
    const RgbaFrame& s = square->image;
    // The first picture covers 2 to 41 on both axes, so these two points are opposite corners of
    // it and (1, 1) is already margin.
    EXPECT_EQ(s.at(2, 2)[0], 255);
    EXPECT_EQ(s.at(41, 41)[0], 255);
    EXPECT_EQ(s.at(1, 1)[0], 0);
    EXPECT_EQ(s.at(2, 46)[2], 255);  // the second picture starts at y = 2 + 40 + 4
    EXPECT_EQ(s.at(2, 45)[2], 0);
    for (std::size_t i = 3; i < s.pixels.size(); i += 4) ASSERT_EQ(s.pixels[i], 255);

    // Radius 10: the corner pixel is background, the middle of the edge full colour, and a pixel
    // on the arc is a blend of both.
    auto round = render_multi_stitch(std::vector<RgbaFrame>{red, red}, options_with(StitchDirection::Vertical, 0, 0, 10, "#000000"));
    ASSERT_TRUE(round);
    EXPECT_EQ(round->image.at(0, 0)[0], 0);
    EXPECT_EQ(round->image.at(20, 0)[0], 255);
    const int arc = round->image.at(3, 3)[0];  // centre (3.5, 3.5): d = √(6.5² × 2) − 10 ≈ −0.81
    // The weight is 0.75 − d, here about 1.56, and is held at 1, so the pixel keeps its full
    // colour.
    EXPECT_EQ(arc, 255);
    const int edge = round->image.at(2, 3)[0];  // d = √(7.5² + 6.5²) − 10 ≈ −0.08: weight 0.83
    // The background is black, so the red byte is simply 255 times the weight: 0.75 + 0.075 ≈
    // 0.825, which gives 210.
    EXPECT_EQ(edge, int(std::round(255 * (0.75 - (std::sqrt(7.5 * 7.5 + 6.5 * 6.5) - 10)))));

    // A radius above half the side acts as half the side.
    const auto wide = solid(300, 200, {10, 200, 30, 255});
    auto huge = render_multi_stitch(std::vector<RgbaFrame>{wide, wide}, options_with(StitchDirection::Horizontal, 0, 0, 1000));
    auto half = render_multi_stitch(std::vector<RgbaFrame>{wide, wide}, options_with(StitchDirection::Horizontal, 0, 0, 100));
    ASSERT_TRUE(huge && half);
    // Each picture is 300×200, so half the shorter side is 100. Comparing whole buffers checks
    // every corner of both pictures at once.
    EXPECT_EQ(huge->image.pixels, half->image.pixels);

    // Transparent source pixels show the background; the canvas stays opaque.
    auto see_through = render_multi_stitch(std::vector<RgbaFrame>{clear, red}, options_with(StitchDirection::Vertical, 0, 0, 0, "#0A0B0C"));
    ASSERT_TRUE(see_through);
    // This point is inside the first picture, whose pixels are green with alpha 0. Any green
    // leaking through would move the middle byte away from 11.
    const std::uint8_t* p = see_through->image.at(20, 20);
    EXPECT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), (std::array<std::uint8_t, 4>{10, 11, 12, 255}));
}

}  // namespace
}  // namespace corvane
