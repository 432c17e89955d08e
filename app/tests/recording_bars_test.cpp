// Where the recording bars and the camera bubble go, what the GIF state estimates, and how the
// GIF configuration is read.
#include <gtest/gtest.h>

#include "state/gif_recording_records.h"
#include "windows/camera_bubble.h"
#include "windows/recording_bars.h"

namespace corvane::app {
namespace {

platform::DisplayInfo display(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale) {
    platform::DisplayInfo d;
    d.x = x;
    d.y = y;
    d.width_px = w;
    d.height_px = h;
    d.scale_factor = scale;
    return d;
}

// Width and height are multiplied by the scale, so 780 × 56 at 1.5 is 1170 × 84. The scale has a
// floor of 0.5 and the height one of 40 pixels.
TEST(RecordingBars, PhysicalSizeFollowsTheScale) {
    EXPECT_EQ(capture_bar_physical_size(1.5, 780, 56), std::pair(1170u, 84u));
    EXPECT_EQ(capture_bar_physical_size(0.5, 780, 56), std::pair(390u, 40u)) << "28 is raised to 40";
    EXPECT_EQ(capture_bar_physical_size(1.5, 430, 56), std::pair(645u, 84u));
    EXPECT_EQ(capture_bar_physical_size(0.3, 430, 56), std::pair(215u, 40u)) << "0.3 counts as 0.5";
    // A NaN fails every ordering comparison, so a plain lower bound need not catch it. It is
    // expected to count as scale 1.
    EXPECT_EQ(capture_bar_physical_size(std::nan(""), 430, 56), std::pair(430u, 56u));
}

TEST(RecordingBars, PlacedBesideTheRegionItWouldCover) {
    const auto left = display(0, 0, 1920, 1080, 1.0);
    const auto right = display(1920, 0, 1920, 1080, 1.0);
    struct Case {
        const char* name;
        platform::DisplayInfo d;
        std::uint32_t w, h;
        std::optional<RectArea> region;
        // The expected top left corner in desktop coordinates, while the region is relative to its
        // display.
        std::pair<std::int32_t, std::int32_t> at;
    };
    // Centred at the top, x is (1920 - 430) / 2 = 745. Below a region it is the region's centre
    // less half the bar: 700 - 390 = 310, plus the display's 1920. In the fifth row 300 - 390 is
    // negative, so the margin of 12 holds. At scale 2 the gap of 16 becomes 32: 900 + 32 = 932.
    const Case cases[] = {
        {"no region: top centre", left, 430, 56, std::nullopt, {745, 20}},
        {"a region away from the top centre leaves it there", left, 430, 56, RectArea{200, 200, 480, 270}, {745, 20}},
        {"a region over the top: 16 px below it, centred over it", right, 780, 56, RectArea{100, 0, 1200, 400}, {1920 + 310, 416}},
        {"the whole display: bottom centre, 24 px up", left, 780, 56, RectArea{0, 0, 1920, 1080}, {570, 1000}},
        {"never left of the display's margin", left, 780, 56, RectArea{0, 0, 600, 300}, {12, 316}},
        {"a display narrower than the bar: the margin", display(0, 0, 300, 1080, 1.0), 430, 56, RectArea{0, 0, 300, 300},
         {12, 316}},
        {"scale 2 doubles the margins", display(0, 0, 3840, 2160, 2.0), 860, 112, RectArea{0, 0, 3840, 900}, {1490, 932}},
    };
    for (const auto& c : cases) EXPECT_EQ(place_capture_bar(c.d, c.w, c.h, c.region), c.at) << c.name;
}

TEST(CameraBubble, SizeAndCornerPlacement) {
    EXPECT_EQ(camera_bubble_size(CameraBubbleShape::Circle, CameraBubbleSize::Small), std::pair(164, 164));
    EXPECT_EQ(camera_bubble_size(CameraBubbleShape::Rounded, CameraBubbleSize::Large), std::pair(296, 296));
    EXPECT_EQ(camera_bubble_size(CameraBubbleShape::Wide, CameraBubbleSize::Large), std::pair(372, 228));
    const RectArea area{0, 0, 2560, 1400};
    // The bubble's size and its margin of 24 are both scaled: 2560 - 372 × 1.5 - 36 = 1966 and
    // 1400 - 228 × 1.5 - 36 = 1022.
    EXPECT_EQ(camera_bubble_position(area, 1.5, 372, 228, CameraBubbleCorner::BottomRight), std::pair(1966, 1022));
    const RectArea work{1920, 0, 1920, 1040};
    // The area's own origin counts: x is 1920 + 24 = 1944, and y is 1040 - 216 - 24 = 800.
    EXPECT_EQ(camera_bubble_position(work, 1.0, 216, 216, CameraBubbleCorner::BottomLeft), std::pair(1944, 800));
    EXPECT_EQ(camera_bubble_position(work, 1.0, 216, 216, CameraBubbleCorner::TopRight), std::pair(3840 - 240, 24));
    EXPECT_EQ(camera_bubble_position(work, 1.0, 216, 216, CameraBubbleCorner::TopLeft), std::pair(1944, 24));
}

TEST(GifRecordingRecords, EstimateAndConfig) {
    // A frame counts one byte for 8 pixels after a wide region is reduced to 960 across: 960 × 540
    // / 8 = 64,800, times ten frames. The 16 × 16 region would give 32 bytes, so a floor of 4,096
    // a frame applies.
    EXPECT_EQ(gif_estimated_bytes(10, {0, 0, 1920, 1080}), 648'000u);
    EXPECT_EQ(gif_estimated_bytes(10, {0, 0, 16, 16}), 40'960u);
    EXPECT_EQ(gif_estimated_bytes(3, {0, 0, 480, 270}), 3u * 16'200u);

    GifRecordingConfig c;
    ASSERT_TRUE(json_read(Json::parse(R"({"fps": 15, "other": 1})"), c));
    EXPECT_EQ(c, (GifRecordingConfig{15, 20, 960, 256})) << "missing keys take defaults, unknown ones are skipped";
    // An array fills the fields by position and may stop early; five values are more than the four
    // fields and are refused, as is a value of the wrong type.
    ASSERT_TRUE(json_read(Json::parse("[6, 5]"), c));
    EXPECT_EQ(c, (GifRecordingConfig{6, 5, 960, 256}));
    EXPECT_FALSE(json_read(Json::parse("[1, 2, 3, 4, 5]"), c));
    EXPECT_FALSE(json_read(Json::parse(R"({"fps": "fast"})"), c));

    const Json idle = json_write(GifRecordingState{});
    EXPECT_EQ(idle.dump(), R"({"status":"idle","region":{"x":0,"y":0,"width":0,"height":0},"frameCount":0,"elapsedMs":0,)"
                           R"("estimatedBytes":0,"outputPath":"","statusMessage":""})");
}

}  // namespace
}  // namespace corvane::app
