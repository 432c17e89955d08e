#include "lib/tray_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "corvane/platform/image_codec.h"

namespace corvane::app {
namespace {

RgbaFrame decoded(int size, PanelShade shade) {
    const auto png = brand_mark_png(size, shade);
    auto frame = platform::decode_own_image_frame(png);
    EXPECT_TRUE(frame.has_value());
    return frame ? *frame : RgbaFrame{};
}

bool white(const std::uint8_t* p) { return p[0] > 235 && p[1] > 235 && p[2] > 235 && p[3] == 255; }
// The brand blue, not the violet of other marks: green above red.
bool brand_blue(const std::uint8_t* p) { return p[2] > 180 && p[0] < 90 && p[1] > p[0] + 20 && p[3] == 255; }

class TrayIconSizes : public ::testing::TestWithParam<int> {};

// The tile fills the square with whole pixels along its straight edges, its rounded corners stay
// clear, and the white glyph sits in the middle with blue around it: the brand mark, not a scaled
// picture whose edges blur.
TEST_P(TrayIconSizes, IsTheBlueTileWithTheWhiteGlyphOnWholePixels) {
    const int size = GetParam();
    for (const PanelShade shade : {PanelShade::Light, PanelShade::Dark}) {
        const RgbaFrame icon = decoded(size, shade);
        ASSERT_EQ(icon.width, std::uint32_t(size));
        ASSERT_EQ(icon.height, std::uint32_t(size));
        const std::uint32_t last = size - 1, mid = size / 2;
        EXPECT_EQ(icon.at(0, 0)[3], 0) << size;
        EXPECT_EQ(icon.at(last, last)[3], 0) << size;
        for (const auto& [x, y] : {std::pair{0u, mid}, {last, mid}, {mid, 0u}, {mid, last}})
            EXPECT_EQ(icon.at(x, y)[3], 255) << size << " edge " << x << "," << y;
        int glyph = 0, tile = 0;
        for (std::uint32_t y = size / 4; y < std::uint32_t(size * 3 / 4); ++y)
            for (std::uint32_t x = size / 4; x < std::uint32_t(size * 3 / 4); ++x) {
                glyph += white(icon.at(x, y));
                tile += brand_blue(icon.at(x, y));
            }
        const int centre = (size / 2) * (size / 2);
        EXPECT_GT(glyph, centre / 8) << size;
        EXPECT_GT(tile, centre / 8) << size;
        // The glyph's ink is centred on the tile to the pixel.
        int left = size, right = -1, top = size, bottom = -1;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (white(icon.at(x, y))) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        EXPECT_LE(std::abs(left - (size - 1 - right)), 2) << size;
        EXPECT_LE(std::abs(top - (size - 1 - bottom)), 2) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(PanelSizes, TrayIconSizes, ::testing::ValuesIn(kTrayIconSizes));

TEST(TrayIcon, TheDarkPanelVariantIsLighterAndRimmed) {
    const RgbaFrame light = decoded(32, PanelShade::Light), dark = decoded(32, PanelShade::Dark);
    ASSERT_FALSE(light.empty());
    ASSERT_FALSE(dark.empty());
    // A point of the tile near its top edge, away from the glyph.
    const std::uint8_t *l = light.at(16, 1), *d = dark.at(16, 1);
    EXPECT_GT(int(d[0]) + d[1] + d[2], int(l[0]) + l[1] + l[2] + 30);
    EXPECT_TRUE(brand_blue(l));
}

TEST(TrayIcon, RefusesSizesNoPanelAsksFor) {
    EXPECT_TRUE(brand_mark_png(4, PanelShade::Light).empty());
    EXPECT_TRUE(brand_mark_png(4096, PanelShade::Dark).empty());
}

}  // namespace
}  // namespace corvane::app
