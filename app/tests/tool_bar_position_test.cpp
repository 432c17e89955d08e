// Where a tool bar sits on a display: centred for its width, one scaled margin below the top edge,
// with the unknown widths and odd scales falling back to their defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "windows/window_helpers.h"
#include "windows/window_placement.h"

namespace corvane::app {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct Case {
    const char* what;
    std::int32_t x, y;
    std::uint32_t width;
    double scale;
    std::int32_t bar;
    std::int32_t want_x, want_y;
};

TEST(ToolBarPosition, CentresTheBarOneMarginBelowTheTop) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"no width given uses 540", 0, 0, 1920, 1.0, -1, 690, 20},
        {"a narrow bar counts as 200", 0, 0, 1920, 1.0, 150, 860, 20},
        {"zero counts as 200", 0, 0, 1920, 1.0, 0, 860, 20},
        {"201 is taken as it is, halves truncated", 0, 0, 1920, 1.0, 201, 859, 20},
        {"scale 10 is clamped to 4", 0, 0, 1920, 10.0, 540, 690, 80},
        {"scale 0.25 is clamped to 0.5", 0, 0, 1920, 0.25, 540, 690, 10},
        {"a NaN scale keeps the plain margin", 0, 0, 1920, nan, 540, 690, 20},
        {"an infinite scale keeps the plain margin", 0, 0, 1920, inf, 540, 690, 20},
        {"margin halves round away from zero", 0, 0, 1920, 1.125, 540, 690, 23},
        {"second display to the left", -1920, 0, 1920, 1.5, 400, -1920 + 760, 30},
        {"display below the first", 0, 1080, 2560, 2.0, 600, 980, 1120},
        {"bar wider than the display truncates toward zero", 0, 0, 801, 1.0, 1000, -99, 20},
        {"width beyond the signed range counts as 1920", 0, 0, std::uint32_t(kMax) + 1u, 1.0, 540, 690, 20},
        {"sums saturate at the top", kMax - 10, kMax - 5, 1920, 1.0, 200, kMax, kMax},
        {"sums saturate at the bottom", kMin + 10, 0, 200, 1.0, 2000, kMin, 20},
    };
    for (const Case& c : cases) {
        platform::DisplayInfo d;
        d.x = c.x;
        d.y = c.y;
        d.width_px = c.width;
        d.scale_factor = c.scale;
        const auto [x, y] = tool_bar_position(d, c.bar);
        EXPECT_EQ(x, c.want_x) << c.what;
        EXPECT_EQ(y, c.want_y) << c.what;
    }
}

}  // namespace
}  // namespace corvane::app

namespace corvane::app {
namespace {

// Two windows on one work area: side by side where it is wide enough, else crossed corners so that
// a good part of the first shows past the second.
TEST(PairOrigins, PutsBothWindowsInSight) {
    struct PairCase {
        const char* what;
        RectArea work;
        std::pair<std::int32_t, std::int32_t> first, second;
        PairOrigins want;
    };
    const PairCase cases[] = {
        {"a 2560 display holds both side by side, centred", {0, 0, 2560, 1400}, {1120, 740}, {1260, 820}, {{82, 330}, {1218, 290}}},
        {"side by side on the right display", {1920, 0, 2560, 1400}, {1120, 740}, {1260, 820}, {{2002, 330}, {3138, 290}}},
        {"a 1920 display crosses the corners", {0, 0, 1920, 1080}, {1120, 740}, {1260, 820}, {{0, 0}, {660, 260}}},
        {"crossed corners within a work area below a panel", {1920, 30, 1920, 1050}, {1120, 740}, {1260, 820}, {{1920, 30}, {2580, 260}}},
        {"a second window larger than the area keeps its corner on it", {0, 0, 1024, 768}, {1120, 740}, {1260, 820}, {{0, 0}, {0, 0}}},
        {"a taller window keeps its top on the area", {0, 0, 3000, 600}, {1120, 740}, {1260, 820}, {{302, 0}, {1438, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pair_origins(c.work, c.first, c.second, 16), c.want) << c.what;
}

// A fixed-size window at a larger font DPI: grown by the scale, within the room, never shrunk.
TEST(FontScaledSize, GrowsWithTheFontScaleWithinTheRoom) {
    struct SizeCase {
        const char* what;
        double scale;
        std::pair<int, int> room, want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SizeCase cases[] = {
        {"96 dpi keeps the size", 1.0, {1920, 1080}, {1120, 740}},
        {"144 dpi grows by half", 1.5, {2560, 1440}, {1680, 1110}},
        {"a 1080 high work area caps its height", 1.5, {1920, 1080}, {1680, 1080}},
        {"120 dpi grows by a quarter", 1.25, {1920, 1080}, {1400, 925}},
        {"the room caps it", 1.5, {1600, 1000}, {1600, 1000}},
        {"an unknown room does not cap it", 1.5, {0, 0}, {1680, 1110}},
        {"a room smaller than the size never shrinks it", 1.5, {800, 600}, {1120, 740}},
        {"a smaller font keeps the size", 0.75, {1920, 1080}, {1120, 740}},
        {"an unreadable scale keeps the size", nan, {1920, 1080}, {1120, 740}},
        {"a scale no desktop sets keeps the size", 40.0, {1920, 1080}, {1120, 740}},
    };
    for (const auto& c : cases) EXPECT_EQ(font_scaled_size({1120, 740}, c.scale, c.room), c.want) << c.what;
}

}  // namespace
}  // namespace corvane::app
