#include "corvane/smart_snap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace corvane {
namespace {

// A grey-scale test picture: every pixel (v, v, v, 255), whose luminance is exactly v.
struct Canvas {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> pixels;

    Canvas(std::uint32_t w, std::uint32_t h, std::uint8_t background)
        : width(w), height(h), pixels(std::size_t{w} * h * 4, background) {
        for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    }
    void set(std::uint32_t x, std::uint32_t y, std::uint8_t v) {
        auto* p = pixels.data() + (std::size_t{y} * width + x) * 4;
        p[0] = p[1] = p[2] = v;
    }
    void fill(const RectArea& r, std::uint8_t v) {
        for (std::uint32_t y = r.y; y < r.y + r.height; ++y)
            for (std::uint32_t x = r.x; x < r.x + r.width; ++x) set(x, y, v);
    }
    std::vector<SmartSnapRect> detect() const { return detect_smart_snap_rects(pixels, width, height); }
};

std::string describe(const RectArea& r) {
    return "{" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height) + "}";
}

std::vector<RectArea> rects_of(const std::vector<SmartSnapRect>& found) {
    std::vector<RectArea> out;
    for (const auto& f : found) out.push_back(f.rect);
    return out;
}

double overlap_ratio(const RectArea& a, const RectArea& b) {
    const double x0 = std::max<double>(a.x, b.x), x1 = std::min<double>(a.x + double(a.width), b.x + double(b.width));
    const double y0 = std::max<double>(a.y, b.y), y1 = std::min<double>(a.y + double(a.height), b.y + double(b.height));
    if (x1 <= x0 || y1 <= y0) return 0.0;
    const double inter = (x1 - x0) * (y1 - y0);
    return inter / (double(a.width) * a.height + double(b.width) * b.height - inter);
}

// What every result must satisfy, whatever the picture.
void expect_well_formed(const std::vector<SmartSnapRect>& found, std::uint32_t w, std::uint32_t h) {
    ASSERT_LE(found.size(), kMaxSmartSnapRects);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& f = found[i];
        SCOPED_TRACE("rect " + std::to_string(i) + " " + describe(f.rect));
        EXPECT_GE(f.rect.x, 0);
        EXPECT_GE(f.rect.y, 0);
        EXPECT_GE(f.rect.width, 64u);
        EXPECT_GE(f.rect.height, 44u);
        EXPECT_LE(f.rect.x + std::int64_t{f.rect.width}, std::int64_t{w});
        EXPECT_LE(f.rect.y + std::int64_t{f.rect.height}, std::int64_t{h});
        EXPECT_GE(f.confidence, 0.62f);
        EXPECT_LE(f.confidence, 1.0f);
        if (i > 0) {
            const auto& prev = found[i - 1];
            EXPECT_GE(prev.confidence, f.confidence);
            if (prev.confidence == f.confidence) {
                EXPECT_GE(std::uint64_t{prev.rect.width} * prev.rect.height, std::uint64_t{f.rect.width} * f.rect.height);
            }
        }
        for (std::size_t k = 0; k < i; ++k) EXPECT_LT(overlap_ratio(found[k].rect, f.rect), 0.8);
    }
}

TEST(SmartSnap, RefusesImagesItCannotHandle) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::size_t missing_bytes;
    };
    const Case cases[] = {
        {"63 wide", 63, 600, 0},
        {"43 high", 800, 43, 0},
        {"buffer one byte short", 800, 600, 1},
        {"buffer empty", 800, 600, 800u * 600 * 4},
        // 64 x 44 passes the guard, but no rectangle of 64 x 44 cells fits between interior lines.
        {"smallest accepted size", 64, 44, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(c.w, c.h, 20);
        canvas.fill({std::int32_t(c.w / 8), std::int32_t(c.h / 8), c.w * 3 / 4, c.h * 3 / 4}, 220);
        canvas.pixels.resize(canvas.pixels.size() - c.missing_bytes);
        EXPECT_TRUE(canvas.detect().empty());
    }
    EXPECT_TRUE(detect_smart_snap_rects({}, 0, 0).empty());
    // The declared size decides; a longer buffer is fine.
    Canvas canvas(800, 600, 20);
    canvas.fill({100, 75, 600, 450}, 220);
    canvas.pixels.resize(canvas.pixels.size() + 17, 0);
    EXPECT_EQ(canvas.detect().size(), 1u);
}

TEST(SmartSnap, FlatAndUniformImagesGiveNothing) {
    EXPECT_TRUE(Canvas(1920, 1080, 0).detect().empty());
    EXPECT_TRUE(Canvas(1920, 1080, 128).detect().empty());
    EXPECT_TRUE(Canvas(800, 600, 255).detect().empty());
}

// A window on a flat desktop. The edge marks sit on both sides of each border, and the first of
// two equal peaks wins, so the reported rectangle starts one cell above and left of the window
// and keeps its size. That shift reveals the cell size the detector chose for each screen.
TEST(SmartSnap, FindsAWindowOnAFlatDesktop) {
    struct Case {
        std::uint32_t w, h;
        RectArea window;
        std::uint32_t cell;
    };
    const Case cases[] = {
        {1920, 1080, {400, 300, 800, 500}, 2},
        {2560, 1440, {300, 210, 1200, 720}, 3},
        {1366, 768, {100, 100, 640, 400}, 2},
        {800, 600, {120, 90, 400, 300}, 1},
        {3840, 2160, {800, 400, 1600, 1200}, 4},
        {1921, 1081, {300, 150, 999, 600}, 3},  // sides not divisible by the cell size
        {961, 700, {100, 100, 300, 200}, 2},
        // The smallest window reported: 64 x 44 pixels, and only where its sides reach the line
        // minimum of 8 % of the grid (64 of 800 columns, 44 of 550 rows).
        {800, 550, {100, 100, 64, 44}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " window " + describe(c.window));
        Canvas canvas(c.w, c.h, 40);
        canvas.fill(c.window, 200);
        const auto found = canvas.detect();
        ASSERT_EQ(found.size(), 1u);
        const RectArea expected{c.window.x - std::int32_t(c.cell), c.window.y - std::int32_t(c.cell), c.window.width,
                                c.window.height};
        EXPECT_EQ(found[0].rect, expected) << describe(found[0].rect);
        EXPECT_GT(found[0].confidence, 0.9f);
        EXPECT_LT(found[0].confidence, 1.0f);  // the corner cell of each side is never covered
    }
}

TEST(SmartSnap, WindowsBelowTheMinimumSizeAreNotReported) {
    const RectArea too_small[] = {{100, 100, 63, 44}, {100, 100, 64, 43}};
    for (const auto& window : too_small) {
        SCOPED_TRACE(describe(window));
        Canvas canvas(800, 550, 40);
        canvas.fill(window, 200);
        EXPECT_TRUE(canvas.detect().empty());
    }
}

// The edge threshold follows the picture's brightness: 7 on dark pictures, 14 on bright ones.
TEST(SmartSnap, EdgeThresholdDependsOnMeanBrightness) {
    struct Case {
        std::uint8_t background, window;
        bool found;
    };
    const Case cases[] = {
        {10, 17, true},    // dark, step 7
        {10, 16, false},   // dark, step 6
        {30, 22, true},    // dark, step 8 downwards
        {200, 214, true},  // bright, step 14
        {200, 213, false}, // bright, step 13
        {200, 186, true},
        {200, 190, false}, // bright, step 10: enough on a dark picture, not here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.background) + " -> " + std::to_string(c.window));
        Canvas canvas(1920, 1080, c.background);
        canvas.fill({400, 300, 800, 500}, c.window);
        EXPECT_EQ(!canvas.detect().empty(), c.found);
    }
}

// With 2 x 2 cells, a cell's centre pixel is its bottom-right one. A window drawn only as a lighter
// top-left pixel in every cell is invisible while the spread stays 9, and shows once it reaches 10.
TEST(SmartSnap, CellTakesItsCentreUnlessTheSpreadReachesTen) {
    for (int spread : {9, 10}) {
        SCOPED_TRACE("spread " + std::to_string(spread));
        Canvas canvas(1920, 1080, 20);
        for (std::uint32_t y = 300; y < 800; y += 2)
            for (std::uint32_t x = 400; x < 1200; x += 2) canvas.set(x, y, static_cast<std::uint8_t>(20 + spread));
        const auto found = canvas.detect();
        if (spread == 9) {
            EXPECT_TRUE(found.empty());
        } else {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].rect, (RectArea{398, 298, 800, 500}));
        }
    }
    // The extreme farther from the centre is taken: a bright cell with one dark pixel reads dark.
    {
        Canvas canvas(1920, 1080, 200);
        for (std::uint32_t y = 300; y < 800; y += 2)
            for (std::uint32_t x = 400; x < 1200; x += 2) canvas.set(x, y, 20);
        EXPECT_EQ(rects_of(canvas.detect()), (std::vector<RectArea>{{398, 298, 800, 500}}));
    }
    // A centre exactly between the extremes takes the high one: cells of 20/40/30/30 read 40, the
    // background's value, so nothing stands out (taking 20 would show the window).
    {
        Canvas canvas(1920, 1080, 40);
        for (std::uint32_t y = 300; y < 800; y += 2)
            for (std::uint32_t x = 400; x < 1200; x += 2) {
                canvas.set(x, y, 20);
                canvas.set(x, y + 1, 30);
                canvas.set(x + 1, y + 1, 30);
            }
        EXPECT_TRUE(canvas.detect().empty());
    }
}

TEST(SmartSnap, RectanglesCoveringNearlyTheWholeGridAreDropped) {
    struct Case {
        RectArea window;
        bool reported;
    };
    const Case cases[] = {
        {{16, 16, 1888, 1048}, false},  // 944 x 524 cells: 95 % of the grid
        {{60, 40, 1800, 1000}, true},   // 900 x 500 cells: 87 %
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.window));
        Canvas canvas(1920, 1080, 40);
        canvas.fill(c.window, 200);
        EXPECT_EQ(canvas.detect().size(), c.reported ? 1u : 0u);
    }
}

// A window with an inner panel: both are found, ahead of the weaker rectangles that mix the
// lines of the two, and nothing reported twice.
TEST(SmartSnap, NestedPanelsAreBothFound) {
    Canvas canvas(1920, 1080, 40);
    canvas.fill({200, 150, 1200, 750}, 200);
    canvas.fill({300, 250, 500, 450}, 120);
    const auto found = canvas.detect();
    expect_well_formed(found, 1920, 1080);
    ASSERT_GE(found.size(), 2u);
    EXPECT_THAT(rects_of(found).at(0), testing::AnyOf(RectArea{198, 148, 1200, 750}, RectArea{298, 248, 500, 450}));
    EXPECT_THAT(rects_of(found).at(1), testing::AnyOf(RectArea{198, 148, 1200, 750}, RectArea{298, 248, 500, 450}));
    EXPECT_NE(found[0].rect, found[1].rect);
}

// A frame drawn a few cells inside a window makes two rectangles that overlap by more than 80 %.
// Only the stronger one is kept.
TEST(SmartSnap, NearDuplicatesAreReportedOnce) {
    Canvas canvas(1920, 1080, 40);
    canvas.fill({400, 300, 800, 500}, 200);
    canvas.fill({412, 312, 776, 476}, 120);
    const auto found = canvas.detect();
    expect_well_formed(found, 1920, 1080);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rect, (RectArea{398, 298, 800, 500}));
}

// Equal confidence: the larger rectangle goes first, and rectangles equal in both keep the order
// in which they were found (top line first, then left line). A window of w x h cells scores
// 1 - (1/w + 1/h) / 2, so an 80 x 80 and a 120 x 60 cell window tie exactly in single precision.
TEST(SmartSnap, EqualConfidenceOrdersByAreaThenDiscoveryOrder) {
    {
        Canvas canvas(1920, 1080, 40);
        canvas.fill({200, 200, 160, 160}, 200);   // found first, smaller
        canvas.fill({1000, 500, 240, 120}, 200);
        const auto found = canvas.detect();
        expect_well_formed(found, 1920, 1080);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].rect, (RectArea{998, 498, 240, 120}));
        EXPECT_EQ(found[1].rect, (RectArea{198, 198, 160, 160}));
        EXPECT_EQ(found[0].confidence, found[1].confidence);
    }
    {
        Canvas canvas(1920, 1080, 40);
        canvas.fill({1000, 300, 600, 400}, 200);
        canvas.fill({200, 300, 600, 400}, 200);
        const auto found = canvas.detect();
        expect_well_formed(found, 1920, 1080);
        ASSERT_GE(found.size(), 2u);
        EXPECT_EQ(found[0].rect, (RectArea{198, 298, 600, 400}));
        EXPECT_EQ(found[1].rect, (RectArea{998, 298, 600, 400}));
        EXPECT_EQ(found[0].confidence, found[1].confidence);
    }
}

TEST(SmartSnap, ManyWindowsAreCappedAtTwentyFour) {
    Canvas canvas(1920, 1080, 40);
    for (std::uint32_t row = 0; row < 5; ++row)
        for (std::uint32_t col = 0; col < 7; ++col)
            canvas.fill({std::int32_t(60 + col * 260), std::int32_t(40 + row * 200), 200, 150}, static_cast<std::uint8_t>(150 + 10 * ((row + col) % 4)));
    const auto found = canvas.detect();
    expect_well_formed(found, 1920, 1080);
    EXPECT_EQ(found.size(), kMaxSmartSnapRects);
}

TEST(SmartSnap, NoiseGivesAWellFormedResult) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Canvas canvas(1280, 720, 0);
        for (std::size_t i = 0; i < canvas.pixels.size(); ++i)
            canvas.pixels[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(rng() & 0xFF);
        expect_well_formed(canvas.detect(), canvas.width, canvas.height);
    }
}

// Pixels right of and below the last whole cell belong to no cell: scribbling there changes nothing.
TEST(SmartSnap, PixelsOutsideTheCellGridAreIgnored) {
    Canvas canvas(1922, 1082, 40);  // cell size 3: 640 x 360 cells cover 1920 x 1080
    canvas.fill({300, 150, 999, 600}, 200);
    const auto clean = canvas.detect();
    ASSERT_EQ(clean.size(), 1u);
    for (std::uint32_t y = 0; y < canvas.height; ++y)
        for (std::uint32_t x = 1920; x < canvas.width; ++x) canvas.set(x, y, (y / 7) % 2 ? 255 : 0);
    for (std::uint32_t y = 1080; y < canvas.height; ++y)
        for (std::uint32_t x = 0; x < canvas.width; ++x) canvas.set(x, y, (x / 7) % 2 ? 255 : 0);
    EXPECT_EQ(canvas.detect(), clean);
}

TEST(SnapLines, PeaksMergeSortAndCap) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> counts;
        std::uint64_t minimum;
        std::vector<std::size_t> expected;
    };
    auto with = [](std::size_t size, std::vector<std::pair<std::size_t, std::uint64_t>> peaks) {
        std::vector<std::uint64_t> v(size, 0);
        for (auto [at, n] : peaks) v[at] = n;
        return v;
    };
    std::vector<std::pair<std::size_t, std::uint64_t>> thirty;
    for (std::size_t i = 0; i < 30; ++i) thirty.push_back({5 + i * 5, 100 + i});  // ascending strength
    std::vector<std::size_t> strongest28;
    for (std::size_t i = 2; i < 30; ++i) strongest28.push_back(5 + i * 5);

    const Case cases[] = {
        {"too short", {50, 50}, 1, {}},
        {"a stronger peak within 3 replaces, a weaker one is ignored", with(30, {{10, 50}, {12, 60}, {15, 55}, {25, 40}}), 8,
         {12, 25}},
        {"4 apart are two lines", with(30, {{10, 50}, {14, 50}}), 8, {10, 14}},
        {"an equal peak within 3 keeps the first", with(30, {{10, 50}, {13, 50}}), 8, {10}},
        {"below the minimum", with(30, {{10, 7}, {20, 8}}), 8, {20}},
        {"ends are never peaks", with(30, {{0, 90}, {29, 90}, {5, 20}, {20, 20}}), 8, {5, 20}},
        {"a plateau peaks at its first position", {0, 0, 9, 9, 9, 9, 9, 0, 0, 0, 0, 9, 0}, 8, {2, 6, 11}},
        {"the 28 strongest of 30", with(160, thirty), 8, strongest28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(collect_snap_lines(c.counts, c.minimum), c.expected);
    }
}

// The plain form of the selection: sort everything, then take greedily.
std::vector<SmartSnapRect> sort_then_take(std::vector<SmartSnapRect> all) {
    const auto area = [](const SmartSnapRect& r) { return std::uint64_t{r.rect.width} * r.rect.height; };
    std::stable_sort(all.begin(), all.end(), [&](const SmartSnapRect& a, const SmartSnapRect& b) {
        return a.confidence != b.confidence ? a.confidence > b.confidence : area(a) > area(b);
    });
    const auto iou = [](const RectArea& a, const RectArea& b) {
        const double x0 = std::max(a.x, b.x), x1 = std::min<double>(a.x + a.width, b.x + b.width);
        const double y0 = std::max(a.y, b.y), y1 = std::min<double>(a.y + a.height, b.y + b.height);
        if (x1 <= x0 || y1 <= y0) return 0.0;
        const double i = (x1 - x0) * (y1 - y0);
        return i / (double(a.width) * a.height + double(b.width) * b.height - i);
    };
    std::vector<SmartSnapRect> kept;
    for (const auto& n : all) {
        if (kept.size() == kMaxSmartSnapRects) break;
        if (std::none_of(kept.begin(), kept.end(), [&](const SmartSnapRect& k) { return iou(k.rect, n.rect) >= double(0.8f); }))
            kept.push_back(n);
    }
    return kept;
}

TEST(SmartSnapSelection, TakesWhatSortingEverythingWouldTake) {
    std::mt19937 rng(11);
    const auto random_rect = [&](std::int32_t spread) {
        return RectArea{std::int32_t(rng() % spread), std::int32_t(rng() % spread), 64 + std::uint32_t(rng() % 400),
                        44 + std::uint32_t(rng() % 300)};
    };
    struct Case {
        std::string name;
        std::vector<SmartSnapRect> candidates;
    };
    std::vector<Case> cases;
    cases.push_back({"none", {}});
    Case few{"fewer than the limit, with ties"};
    for (int i = 0; i < 10; ++i) few.candidates.push_back({random_rect(2000), 0.7f + 0.1f * float(i % 3)});
    cases.push_back(few);
    // Thousands of near-copies of one rectangle outrank everything else: the distinct ones lie
    // blocks further down the order.
    Case copies{"the strongest thousands are copies of one"};
    for (int i = 0; i < 3000; ++i)
        copies.candidates.push_back({{100 + i % 3, 100, 800, 600}, 0.99f - 0.00001f * float(i % 7)});
    for (int i = 0; i < 3000; ++i) copies.candidates.push_back({random_rect(3000), 0.62f + float(rng() % 300) / 1000.0f});
    cases.push_back(copies);
    Case busy{"a busy picture's hundred thousand"};
    for (int i = 0; i < 100000; ++i) busy.candidates.push_back({random_rect(400), 0.62f + float(rng() % 50) / 100.0f});
    cases.push_back(busy);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strongest_distinct_snap_rects(c.candidates), sort_then_take(c.candidates));
    }
}

TEST(SmartSnapJson, RoundTripsAndRefusesBadValues) {
    const SmartSnapRect r{{-4, 10, 640, 480}, 0.75f};
    const Json j = json_write(r);
    EXPECT_EQ(j.dump(), R"({"rect":{"x":-4,"y":10,"width":640,"height":480},"confidence":0.75})");
    SmartSnapRect back;
    ASSERT_TRUE(json_read(j, back));
    EXPECT_EQ(back, r);
    for (const char* bad : {R"({"rect":[1,2,3],"confidence":1})", R"({"rect":[1,2,3,4]})", R"({"rect":[1,2,3,4],"confidence":"1"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(json_read(Json::parse(bad), back));
    }
}

}  // namespace
}  // namespace corvane
