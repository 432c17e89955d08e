/*
 * Checks, on made-up displays, which monitor is chosen, which desktop rectangle a region on it
 * comes to, and when a region counts as the whole display. Regions are given relative to their
 * display, while the resulting capture rectangle is in desktop coordinates.
 */
#include "corvane/media/recording_targets.h"

#include <gtest/gtest.h>

namespace corvane::media {
namespace {

using platform::DisplayInfo;

DisplayInfo display(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, bool primary = false) {
    DisplayInfo d;
    d.display_id = id;
    d.x = x;
    d.y = y;
    d.width_px = w;
    d.height_px = h;
    d.is_default = primary;
    return d;
}

TEST(ChooseDisplay, ChoiceThenCursorThenPrimary) {
    // The primary is second in the list, so falling back to it cannot be confused with taking the
    // first entry.
    const std::vector<DisplayInfo> two = {display(10, 0, 0, 1920, 1080), display(20, 1920, 0, 1920, 1080, true)};
    struct Case {
        const char* name;
        DisplayChoice choice;
        std::optional<platform::ScreenPoint> cursor;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {"the chosen id", 10, platform::ScreenPoint{2000, 10}, 10},
        {"an unknown id falls back to the cursor", 99, platform::ScreenPoint{2000, 10}, 20},
        {"no choice: under the cursor", std::nullopt, platform::ScreenPoint{5, 5}, 10},
        {"cursor unknown: the primary", std::nullopt, std::nullopt, 20},
        {"cursor off every display: the primary", std::nullopt, platform::ScreenPoint{-500, -500}, 20},
    };
    for (const Case& c : cases) {
        auto got = choose_display(two, c.choice, c.cursor);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        EXPECT_EQ(got->display_id, *c.expected) << c.name;
    }
    EXPECT_FALSE(choose_display({}, 1, std::nullopt));
}

TEST(CaptureRect, RegionsAreClampedToTheDisplay) {
    // The display starts at x = 1920, which shows the shift: a region at 100 lands at 2020. A
    // start outside is moved to the nearest pixel inside and the size cut to what is left, so y
    // 2000 becomes 1079 with a height of 1, and 400 wide from 1800 becomes 120.
    const DisplayInfo right = display(2, 1920, 0, 1920, 1080);
    struct Case {
        const char* name;
        bool is_region;
        RectArea region;
        std::optional<RectArea> expected;
    } cases[] = {
        {"whole display", false, {}, RectArea{1920, 0, 1920, 1080}},
        {"a region inside", true, {100, 100, 640, 480}, RectArea{2020, 100, 640, 480}},
        {"off to the top left and bottom", true, {-50, 2000, 400, 300}, RectArea{1920, 1079, 400, 1}},
        {"too narrow counts as no region", true, {10, 10, 15, 300}, RectArea{1920, 0, 1920, 1080}},
        {"past the right edge", true, {1800, 0, 400, 100}, RectArea{3720, 0, 120, 100}},
        {"flag off ignores the region", false, {100, 100, 640, 480}, RectArea{1920, 0, 1920, 1080}},
    };
    for (const Case& c : cases) EXPECT_EQ(capture_rect_on(right, c.is_region, c.region), c.expected) << c.name;
    // A display 15 pixels wide has no usable area to fall back on, so the result is empty.
    EXPECT_FALSE(capture_rect_on(display(3, 0, 0, 15, 1080), false, {}));
}

TEST(RegionCoversDisplay, BorderOnlyWhereItShows) {
    const DisplayInfo d = display(1, 0, 0, 1920, 1080);
    // Small gaps at the edges still count as covered: {2, 3, 1915, 1075} leaves 2, 3, 3 and 2
    // pixels, while a gap of 5 on one side is enough to say no.
    struct Case {
        RectArea region;
        bool covers;
    } cases[] = {
        {{100, 100, 800, 600}, false},
        {{2, 3, 1915, 1075}, true},
        {{0, 0, 1920, 1080}, true},
        {{5, 0, 1915, 1080}, false},
        {{5, 5, 1910, 1070}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(region_covers_display(c.region, d), c.covers) << c.region.x << "," << c.region.y;
    EXPECT_FALSE(region_covers_display({0, 0, 1920, 1080}, display(1, 0, 0, 0, 1080)));
}

}  // namespace
}  // namespace corvane::media
