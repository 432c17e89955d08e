// Copying part of a stored frame: clipping against the frame's edges and the messages a command
// passes on.
#include "capture/frame_region.h"

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {

TEST(ClipRectToFrame, KeepsOnlyWhatLiesInsideTheFrame) {
    const struct {
        RectArea rect;
        std::uint32_t w, h;
        std::optional<RectArea> expected;
    } cases[] = {
        {{10, 20, 30, 40}, 100, 100, RectArea{10, 20, 30, 40}},
        {{-10, 5, 30, 10}, 100, 100, RectArea{0, 5, 20, 10}},    // starts left of the frame
        {{90, 95, 30, 30}, 100, 100, RectArea{90, 95, 10, 5}},    // reaches past the right and bottom
        {{-5, -5, 300, 300}, 100, 80, RectArea{0, 0, 100, 80}},
        {{-40, 0, 30, 10}, 100, 100, std::nullopt},               // wholly left
        {{100, 0, 10, 10}, 100, 100, std::nullopt},               // starts at the right edge
        {{0, 100, 10, 10}, 100, 100, std::nullopt},
        {{0, 0, 0, 10}, 100, 100, std::nullopt},
        {{0, 0, 10, 10}, 0, 100, std::nullopt},
        {{-2147483647, 0, 4294967295u, 1}, 100, 100, RectArea{0, 0, 100, 1}},  // no overflow on extreme values
    };
    for (const auto& c : cases) {
        const auto got = clip_rect_to_frame(c.rect, c.w, c.h);
        EXPECT_EQ(got, c.expected) << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height;
    }
}

TEST(CropFrameRegion, CopiesTheClippedPixelsAndNamesEachFailure) {
    testing::TempHome home;
    auto state = init_app_state(home.config, home.config, false);
    RgbaFrame frame{4, 2, std::vector<std::uint8_t>(4 * 2 * 4)};
    for (std::uint32_t i = 0; i < 8; ++i) frame.pixels[i * 4] = static_cast<std::uint8_t>(i);  // red = index
    const auto id = (*state->frames->lock())->insert_frame("capture", std::move(frame)).id;

    auto cropped = crop_frame_region_async(*state, id, {-1, 1, 3, 5});
    ASSERT_TRUE(cropped) << cropped.error();
    EXPECT_EQ(cropped->width, 2u);
    EXPECT_EQ(cropped->height, 1u);
    EXPECT_EQ(cropped->pixels[0], 4);
    EXPECT_EQ(cropped->pixels[4], 5);

    EXPECT_EQ(crop_frame_region_async(*state, "capture_missing", {0, 0, 1, 1}).error(), kRegionFrameMissing);
    EXPECT_EQ(crop_frame_region_async(*state, id, {4, 0, 1, 1}).error(), kRegionOutsideFrame);
}

}  // namespace
}  // namespace corvane::app
