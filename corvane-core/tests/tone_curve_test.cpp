#include "corvane/tone_curve.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

TEST(HdrToneCurve, KnownEntriesAndShape) {
    const auto curve = hdr_tone_curve();
    const std::pair<int, int> known[] = {{0, 0}, {128, 128}, {192, 187}, {240, 226}, {255, 238}};
    for (auto [in, out] : known) EXPECT_EQ(curve[in], out) << "entry " << in;
    for (int i = 1; i < 256; ++i) {
        EXPECT_GE(curve[i], curve[i - 1]) << "the curve never falls, at " << i;
        EXPECT_LE(curve[i], 238) << i;
    }
    // Dark and middle tones stay within one step of the input; only highlights are pulled down.
    for (int i = 0; i <= 128; ++i) EXPECT_LE(std::abs(curve[i] - i), 1) << i;
}

TEST(HdrToneCurve, MapsColourChannelsOfWholePixelsOnly) {
    std::vector<std::uint8_t> bytes = {
        255, 255, 255, 255,  // white
        0,   0,   0,   0,    // black, transparent
        192, 128, 240, 192,  // alpha 192 must stay 192, not become 187
        255, 192, 240,       // a trailing partial pixel is not touched
    };
    apply_hdr_tone_map(bytes);
    const std::vector<std::uint8_t> expected = {238, 238, 238, 255, 0, 0, 0, 0, 187, 128, 226, 192, 255, 192, 240};
    EXPECT_EQ(bytes, expected);

    RgbaFrame frame{1, 1, {255, 0, 128, 255}};
    apply_hdr_tone_map(frame);
    EXPECT_EQ(frame.pixels, (std::vector<std::uint8_t>{238, 0, 128, 255}));

    std::vector<std::uint8_t> empty;
    apply_hdr_tone_map(empty);
    EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace corvane
