#include "corvane/beautifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "corvane/content_hash.h"
#include "corvane/image_sampling.h"

namespace corvane {
namespace {

using Px = std::array<std::uint8_t, 4>;

std::vector<std::uint8_t> uniform(std::uint32_t w, std::uint32_t h, Px colour) {
    std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < out.size(); i += 4) std::copy(colour.begin(), colour.end(), out.begin() + i);
    return out;
}

// A source whose every pixel differs from its neighbours, so a misplaced window shows.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = out.data() + (std::size_t(y) * w + x) * 4;
            p[0] = std::uint8_t(x * 7 + y);
            p[1] = std::uint8_t(y * 5);
            p[2] = std::uint8_t(x ^ y);
            p[3] = 255;
        }
    return out;
}

Px at(const BeautifiedImage& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.pixels.data() + (std::size_t(y) * img.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

Px rgb(RgbColor c) { return {c.r, c.g, c.b, 255}; }

BeautifiedImage render(const std::vector<std::uint8_t>& src, std::uint32_t w, std::uint32_t h,
                       const BeautifyConfig& config = {}) {
    auto out = render_beautified_image(src, w, h, config);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? std::move(*out) : BeautifiedImage{};
}

TEST(Beautifier, OnePixelSitsInTheMiddleOfA97SquareWithoutTitleBar) {
    const auto img = render(uniform(1, 1, {200, 10, 20, 255}), 1, 1);
    ASSERT_EQ(img.width, 97u);
    ASSERT_EQ(img.height, 97u);
    EXPECT_EQ(at(img, 48, 48), (Px{200, 10, 20, 255}));
    EXPECT_NE(at(img, 47, 48), (Px{200, 10, 20, 255}));  // only its smoothed edge reaches the neighbours
}

TEST(Beautifier, DefaultLayoutOf800x600) {
    const auto src = pattern(800, 600);
    const auto img = render(src, 800, 600);
    ASSERT_EQ(img.width, 896u);
    ASSERT_EQ(img.height, 730u);
    const auto layout = beautify_layout(800, 600, {});
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->window_x, 48u);
    EXPECT_EQ(layout->window_y, 48u);
    EXPECT_EQ(layout->content_width, 800u);
    EXPECT_EQ(layout->title_bar_height + layout->content_height, 634u);
    // Content starts under the 34-row title bar, one to one with the source.
    for (std::uint32_t y : {100u, 400u, 599u})
        for (std::uint32_t x : {20u, 400u, 780u}) {
            const std::uint8_t* p = src.data() + (std::size_t(y) * 800 + x) * 4;
            EXPECT_EQ(at(img, 48 + x, 48 + 34 + y), (Px{p[0], p[1], p[2], 255})) << x << "," << y;
        }
    // Buttons centred at (66, 65), (84, 65), (102, 65) with radius 5.78: 5 px off is inside, 6 is not.
    const RgbColor title{0x1E, 0x29, 0x3B};
    const RgbColor buttons[] = {{0xEF, 0x44, 0x44}, {0xF5, 0x9E, 0x0B}, {0x10, 0xB9, 0x81}};
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t cx = 66 + 18 * i;
        EXPECT_EQ(at(img, cx, 65), rgb(buttons[i])) << i;
        EXPECT_EQ(at(img, cx, 60), rgb(buttons[i])) << i;
        EXPECT_EQ(at(img, cx + 4, 61), rgb(buttons[i])) << i;  // distance sqrt(32) = 5.66
        EXPECT_EQ(at(img, cx, 59), rgb(title)) << i;
        EXPECT_EQ(at(img, cx + 4, 60), rgb(title)) << i;  // distance sqrt(41) = 6.4
    }
    EXPECT_EQ(at(img, 140, 50), rgb(title));
}

TEST(Beautifier, ShadowDropsSevenPixelsAtFullStrengthUnderTheWindow) {
    const auto src = pattern(800, 600);
    BeautifyConfig flat;
    flat.shadowBlurPx = 0;
    const auto with = render(src, 800, 600);
    const auto without = render(src, 800, 600, flat);
    // The window ends at row 682; the shadow rectangle at 689.
    const auto shaded = [](Px bg) {
        Px out{0, 0, 0, 255};
        const double shadow[] = {15, 23, 42};
        for (int c = 0; c < 3; ++c) out[c] = std::uint8_t(std::round(bg[c] * (1 - 0.34) + 0.34 * shadow[c]));
        return out;
    };
    EXPECT_EQ(at(with, 448, 688), shaded(at(without, 448, 688)));
    EXPECT_NE(at(with, 448, 689), shaded(at(without, 448, 689)));  // fading already
    EXPECT_EQ(at(with, 448, 689 + 28), at(without, 448, 689 + 28));  // and gone at the blur's width
    EXPECT_NE(at(with, 448, 689 + 20), at(without, 448, 689 + 20));
    EXPECT_EQ(at(with, 10, 10), at(without, 10, 10));
}

TEST(Beautifier, CanvasShapes) {
    struct Case {
        BeautifyAspectRatio ratio;
        std::uint32_t w, h, x, y;
    };
    const Case cases[] = {
        {BeautifyAspectRatio::Auto, 896, 730, 48, 48},
        {BeautifyAspectRatio::Ratio16x9, 1298, 730, 249, 48},
        {BeautifyAspectRatio::Ratio3x4, 896, 1195, 48, 280},
        {BeautifyAspectRatio::Ratio4x3, 974, 730, 87, 48},
        {BeautifyAspectRatio::Ratio1x1, 896, 896, 48, 131},
    };
    for (const auto& c : cases) {
        BeautifyConfig config;
        config.aspectRatio = c.ratio;
        const auto layout = beautify_layout(800, 600, config);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->canvas_width, c.w) << int(c.ratio);
        EXPECT_EQ(layout->canvas_height, c.h) << int(c.ratio);
        EXPECT_EQ(layout->window_x, c.x) << int(c.ratio);
        EXPECT_EQ(layout->window_y, c.y) << int(c.ratio);
    }
    BeautifyConfig wide;
    wide.aspectRatio = BeautifyAspectRatio::Ratio16x9;
    const auto img = render(pattern(800, 600), 800, 600, wide);
    EXPECT_EQ(img.width, 1298u);
    EXPECT_EQ(img.height, 730u);
    EXPECT_EQ(at(img, 249 + 18, 65), (Px{0xEF, 0x44, 0x44, 255}));
}

TEST(Beautifier, HugeSourcesAreScaledIntoTheCanvasLimit) {
    const auto layout = beautify_layout(10000, 10000, {});
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->content_width, 4050u);
    EXPECT_EQ(layout->content_height, 4050u);
    EXPECT_EQ(layout->title_bar_height, 16u);
    EXPECT_EQ(layout->canvas_width, 4089u);
    EXPECT_EQ(layout->canvas_height, 4103u);
    EXPECT_EQ(layout->window_x, 19u);
    EXPECT_EQ(layout->window_y, 18u);
    // One side past 8192 scales by that side alone.
    const auto tall = beautify_layout(100, 9000, {});
    ASSERT_TRUE(tall);
    EXPECT_LE(tall->canvas_height, 8192u);
}

TEST(Beautifier, ScaledContentIsResampled) {
    // 9000 x 10 of one colour: scaled to fit 8192 wide, the content keeps the colour.
    const auto src = uniform(9000, 10, {10, 200, 30, 255});
    const auto img = render(src, 9000, 10);
    const auto layout = beautify_layout(9000, 10, {});
    ASSERT_TRUE(layout);
    EXPECT_LE(img.width, 8192u);
    EXPECT_LT(layout->content_width, 9000u);
    EXPECT_EQ(at(img, layout->window_x + layout->content_width / 2, layout->window_y + layout->content_height / 2),
              (Px{10, 200, 30, 255}));
}

TEST(Beautifier, TitleBarHeightFollowsTheSourceHeight) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{23, 0}, {24, 20}, {41, 20}, {42, 21}, {68, 34}, {500, 34}};
    for (auto [height, bar] : cases) {
        const auto layout = beautify_layout(100, height, {});
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->title_bar_height, bar) << height;
    }
    BeautifyConfig bare;
    bare.showWindowChrome = false;
    EXPECT_EQ(beautify_layout(100, 500, bare)->title_bar_height, 0u);
}

TEST(Beautifier, OutOfRangeSettingsAreLimited) {
    const auto src = pattern(120, 90);
    BeautifyConfig wide, capped;
    wide.paddingPx = 1000;
    capped.paddingPx = 240;
    EXPECT_EQ(render(src, 120, 90, wide).pixels, render(src, 120, 90, capped).pixels);
    EXPECT_EQ(render(src, 120, 90, wide).width, 120u + 480);

    BeautifyConfig blur200, blur64;
    blur200.shadowBlurPx = 200;
    blur64.shadowBlurPx = 64;
    const auto a = render(src, 120, 90, blur200);
    EXPECT_EQ(a.pixels, render(src, 120, 90, blur64).pixels);
    // Drop 16: the full-strength shadow reaches row window bottom + 15, then fades.
    BeautifyConfig flat;
    flat.shadowBlurPx = 0;
    const auto none = render(src, 120, 90, flat);
    const std::uint32_t bottom = 48 + 34 + 90;
    const Px bg = at(none, 108, bottom + 15);
    const Px expected{std::uint8_t(std::round(bg[0] * 0.66 + 0.34 * 15)), std::uint8_t(std::round(bg[1] * 0.66 + 0.34 * 23)),
                      std::uint8_t(std::round(bg[2] * 0.66 + 0.34 * 42)), 255};
    EXPECT_EQ(at(a, 108, bottom + 15), expected);

    BeautifyConfig round;
    round.cornerRadiusPx = 1000;
    EXPECT_EQ(beautify_layout(120, 90, round)->corner_radius, 60u);
    EXPECT_EQ(beautify_layout(300, 40, round)->corner_radius, 30u);  // half of 20 + 40
}

TEST(Beautifier, GradientColoursReadLikeTheSettings) {
    const RgbColor fallback{0x38, 0xBD, 0xF8};
    const struct {
        const char* text;
        RgbColor expected;
    } cases[] = {
        {"  ##38bdf8 ", fallback},
        {"#112233", {0x11, 0x22, 0x33}},
        {"red", fallback},
        {"#38BDF", fallback},
        {"#38BDF8FF", fallback},
    };
    const auto src = pattern(60, 40);
    for (const auto& c : cases) {
        BeautifyConfig config;
        config.gradientStart = c.text;
        config.angleDeg = 0;  // the left edge is the start colour itself
        EXPECT_EQ(at(render(src, 60, 40, config), 0, 0), rgb(c.expected)) << c.text;
    }
    BeautifyConfig end;
    end.gradientEnd = "nonsense";
    end.angleDeg = 180;  // the left edge is now the end colour
    EXPECT_EQ(at(render(src, 60, 40, end), 0, 0), (Px{0x25, 0x63, 0xEB, 255}));
}

TEST(Beautifier, EdgeGradientComesFromTheBorder) {
    const struct {
        Px source;
        RgbColor start, end;
    } cases[] = {
        {{255, 255, 255, 255}, {242, 242, 248}, {231, 237, 235}},
        {{0, 0, 0, 255}, {16, 14, 22}, {16, 20, 10}},
    };
    for (const auto& c : cases) {
        BeautifyConfig config;
        config.autoEdgeGradient = true;
        config.gradientStart = "#000000";  // not read
        const auto src = uniform(200, 100, c.source);
        config.angleDeg = 0;
        EXPECT_EQ(at(render(src, 200, 100, config), 0, 0), rgb(c.start));
        config.angleDeg = 180;
        EXPECT_EQ(at(render(src, 200, 100, config), 0, 0), rgb(c.end));
    }
}

TEST(Beautifier, TransparentContentShowsTheCanvasButNotUnderTheTitleBar) {
    const auto src = uniform(200, 100, {255, 0, 0, 0});
    const auto img = render(src, 200, 100);
    BeautifyConfig flat;
    flat.shadowBlurPx = 0;
    const auto no_shadow = render(src, 200, 100, flat);
    // Inside the content area the shadow beneath shows; no red anywhere.
    EXPECT_NE(at(img, 48 + 100, 48 + 34 + 50), at(no_shadow, 48 + 100, 48 + 34 + 50));
    EXPECT_NE(at(img, 148, 132)[0], 255);
    EXPECT_EQ(at(img, 48 + 150, 48 + 10), (Px{0x1E, 0x29, 0x3B, 255}));
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) ASSERT_EQ(img.pixels[i], 255);
}

TEST(Beautifier, InvalidSourcesAreRefused) {
    const std::vector<std::uint8_t> four(16, 255);
    const struct {
        std::size_t bytes;
        std::uint32_t w, h;
    } cases[] = {{16, 0, 2}, {16, 2, 0}, {15, 2, 2}, {0, 1, 1}, {16, 1u << 31, 1u << 31}};
    for (const auto& c : cases) {
        auto out = render_beautified_image(std::span(four).first(c.bytes), c.w, c.h, {});
        ASSERT_FALSE(out) << c.w << "x" << c.h;
        EXPECT_EQ(out.error(), "无效源图像，无法生成美化导出");
    }
    // Bytes past the pixels are ignored.
    std::vector<std::uint8_t> longer(20, 255);
    EXPECT_TRUE(render_beautified_image(longer, 2, 2, {}));
    EXPECT_EQ(render(four, 2, 2).width, 98u);
}

// Whole images, against digests of the reviewed renders of a fixed pattern (the default look
// and the 16:9 canvas); any change to a pixel shows here.
TEST(Beautifier, GoldenRenders) {
    const auto src = pattern(800, 600);
    BeautifyConfig wide;
    wide.aspectRatio = BeautifyAspectRatio::Ratio16x9;
    const auto a = render(src, 800, 600);
    const auto b = render(src, 800, 600, wide);
    EXPECT_EQ(rgba_content_hash(a.width, a.height, a.pixels), "28eb82dba19e4eda0d47dbbfd9e2c4b0f5aa9ca4128e79d679021c8a39d3b904");
    EXPECT_EQ(rgba_content_hash(b.width, b.height, b.pixels), "ccce07fbdb06b305539edb756d219ff3e29f8c740ff28d8491547b5e667d6c2b");
}

}  // namespace
}  // namespace corvane
