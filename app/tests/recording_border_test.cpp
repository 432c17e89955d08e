// The border as features place it: its colour by mode, its window just outside the region, and
// the state its menu reads.
#include "windows/recording_border.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::app {
namespace {

TEST(RecordingBorder, ColourByModeAndPause) {
    struct Case {
        const char* mode;
        bool paused;
        std::uint32_t colour;
    };
    const Case cases[] = {{"scroll", false, 0x38BDF8}, {"gif", false, 0x0EA5E9}, {"mp4", false, 0xEF4444},
                          {"", false, 0xEF4444},       {"GIF", false, 0xEF4444}, {"scroll", true, 0xF59E0B},
                          {"mp4", true, 0xF59E0B}};
    for (const auto& c : cases) {
        EXPECT_EQ(border_color_for_mode(c.mode, c.paused), c.colour) << c.mode << " paused " << c.paused;
    }
}

TEST(RecordingBorder, WindowJustOutsideTheRegion) {
    struct Case {
        const char* name;
        std::int32_t ox, oy;
        RectArea region;
        double scale;
        BorderPlacement expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"10 x 10 at scale 1", 0, 0, {100, 50, 10, 10}, 1.0, {95, 45, 26, 26, 4}},
        {"a display to the right", 1920, 0, {200, 200, 800, 600}, 1.0, {2115, 195, 810, 610, 4}},
        {"scale 1.5 rounds the margin up", 0, 0, {100, 100, 400, 300}, 1.5, {92, 92, 416, 316, 7}},
        {"scale 4: margin 20, band 16", 0, 0, {100, 100, 400, 300}, 4.0, {80, 80, 440, 340, 16}},
        {"scale 0.25 counts as 0.5", 0, 0, {100, 100, 400, 300}, 0.25, {97, 97, 406, 306, 3}},
        {"a scale that is no number counts as 1", 0, 0, {100, 100, 400, 300}, nan, {95, 95, 410, 310, 4}},
        {"a tiny region grows to 16", 0, 0, {10, 10, 4, 2}, 1.0, {5, 5, 26, 26, 4}},
        {"sums saturate", std::numeric_limits<std::int32_t>::min(), 0, {-10, 0, 100, 100}, 1.0,
         {std::numeric_limits<std::int32_t>::min(), -5, 110, 110, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recording_border_placement(c.ox, c.oy, c.region, c.scale), c.expected) << c.name;
    }
}

TEST(RecordingBorder, ChangedStateIsAnnouncedInItsOwnKeyOrder) {
    const RecordingBorderState state{true, false, "scroll", 800, 600, 4};
    EXPECT_EQ(json_write(state).dump(),
              R"({"active":true,"paused":false,"mode":"scroll","width":800,"height":600,"borderPx":4})");
}

}  // namespace
}  // namespace corvane::app
