/*
 * Checks the border's size rules and its stored geometry with plain calls, opening no window. The
 * rules are pure functions of the sizes passed in, while the stored geometry is shared by the
 * whole process, so the second test stores its own before each check.
 */
#include "corvane/platform/recording_border.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::platform {
namespace {

TEST(RecordingBorder, BandAndShownRules) {
    struct Case {
        std::int32_t width, height, thickness;
        std::int32_t band;
        bool visible;
        bool shown;
    };
    // The bands fit a thickness held between 2 and a third of the shorter side: 9 x 9 asking for
    // 16 gets 9 / 3 = 3. A side of 8 is the smallest shown.
    const Case cases[] = {
        {26, 26, 4, 4, true, true},      // 4-pixel band around an 18 x 18 hole
        {9, 9, 16, 3, true, true},       // a third of 9
        {100, 100, 1, 2, true, true},    // under 2 becomes 2
        {7, 100, 4, 2, true, false},     // 7 wide hides although visible
        {100, 7, 4, 2, true, false},
        {8, 8, 4, 2, true, true},
        {300, 200, 4, 4, false, false},  // not visible
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " t" + std::to_string(c.thickness));
        EXPECT_EQ(border_band(c.width, c.height, c.thickness), c.band);
        EXPECT_EQ(border_shown({.width = c.width, .height = c.height, .thickness = c.thickness, .visible = c.visible}),
                  c.shown);
    }
}

TEST(RecordingBorder, ColourChangeKeepsTheRestAndSaysWhetherShown) {
    store_border_geometry({.x = 5, .y = 6, .width = 50, .height = 60, .thickness = 4, .colour = 0xEF4444});
    // False because the geometry stored above leaves visible unset; the colour is stored all the
    // same.
    EXPECT_FALSE(store_border_colour(0x38BDF8));
    EXPECT_EQ(border_geometry(), (NativeBorderGeometry{5, 6, 50, 60, 4, 0x38BDF8, false}));
    store_border_geometry({.visible = true});
    EXPECT_TRUE(store_border_colour(0xF59E0B));
    EXPECT_EQ(border_geometry().colour, 0xF59E0Bu);
}

}  // namespace
}  // namespace corvane::platform
