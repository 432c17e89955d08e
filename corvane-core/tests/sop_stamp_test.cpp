/*
 * Checks the drawing and text code that turns step screenshots into an illustrated guide, from
 * blended pixels, shapes and digits up to the long stacked picture, the stamps on a single
 * screenshot and the HTML and Markdown pages. Test pictures are solid colours made by solid, drawn
 * on, then read back one pixel at a time with px. The expected positions are worked out by hand
 * from margins, card sizes and font cells, so a change to one of those in the drawing code moves
 * them. Generated text is split by lines_of and compared as whole lines.
 */
#include "corvane/sop_stamp.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

using Px = std::array<std::uint8_t, 4>;

RgbaFrame solid(std::uint32_t w, std::uint32_t h, Px colour) {
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) std::copy(colour.begin(), colour.end(), f.pixels.begin() + i);
    return f;
}
Px px(const RgbaFrame& f, std::uint32_t x, std::uint32_t y) {
    const auto* p = f.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}
// getline gives no extra entry after a final newline: "a\n" yields one line, "a\n\n" yields "a"
// and an empty one. The line counts and the last expected entries below depend on this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}
// Compares whole lines, indentation included, so an element written at another nesting depth no
// longer matches.
bool has_line(const std::string& text, const std::string& line) {
    for (const auto& l : lines_of(text))
        if (l == line) return true;
    return false;
}

TEST(SopStampPrimitives, BlendingAndClipping) {
    struct Case {
        const char* what;
        Px before;
        std::int32_t x0, y0, x1, y1;
        StampColor colour;
        Px after;  // pixel (1, 1)
    };
    // Blending divides by 255 and drops the fraction: for #EF4444 at alpha 22 over black, red is
    // 239 x 22 / 255 = 20.6, kept as 20, and green is 68 x 22 / 255 = 5.9, kept as 5. The result
    // over an opaque pixel stays opaque.
    const Case cases[] = {
        {"opaque white over transparent", {0, 0, 0, 0}, 0, 0, 4, 4, stamp_color(0xFFFFFF), {255, 255, 255, 255}},
        {"#EF4444 a22 over opaque black", {0, 0, 0, 255}, 0, 0, 4, 4, stamp_color(0xEF4444, 22), {20, 5, 5, 255}},
        {"alpha 0 changes nothing", {9, 8, 7, 6}, 0, 0, 4, 4, stamp_color(0xEF4444, 0), {9, 8, 7, 6}},
        {"rectangle outside the image", {9, 8, 7, 6}, 10, 10, 20, 20, stamp_color(0xFFFFFF), {9, 8, 7, 6}},
        {"x1 <= x0", {9, 8, 7, 6}, 3, 0, 1, 4, stamp_color(0xFFFFFF), {9, 8, 7, 6}},
        {"negative corner is clipped", {0, 0, 0, 255}, -5, -5, 2, 2, stamp_color(0x102030), {0x10, 0x20, 0x30, 255}},
    };
    for (const auto& c : cases) {
        RgbaFrame f = solid(4, 4, c.before);
        fill_rect_blend(stamp_canvas(f), c.x0, c.y0, c.x1, c.y1, c.colour);
        EXPECT_EQ(px(f, 1, 1), c.after) << c.what;
    }
    // A buffer shorter than width x height x 4 is never written past its end.
    std::vector<std::uint8_t> short_buffer(4 * 4 * 4 - 4 + 8, 0);
    // The length passed is 60 bytes, fifteen whole pixels, while the vector owns 68. A write to
    // the sixteenth pixel at byte 60 would therefore stay inside owned memory and show up as a
    // changed value instead of undefined behaviour. Byte 59, the alpha of the fifteenth pixel,
    // must still be written.
    fill_rect_blend({short_buffer.data(), 4 * 4 * 4 - 4, 4, 4}, 0, 0, 4, 4, stamp_color(0xFFFFFF));
    EXPECT_EQ(short_buffer[4 * 4 * 4 - 4], 0);  // the last pixel, whose alpha would lie past the length
    EXPECT_EQ(short_buffer[4 * 4 * 4 - 5], 255);
}

TEST(SopStampPrimitives, StrokeDiscsAndRings) {
    RgbaFrame f = solid(10, 10, {0, 0, 0, 255});
    stroke_rect_blend(stamp_canvas(f), 2, 2, 7, 7, 0, stamp_color(0xFFFFFF));  // thickness below 2 is 1
    EXPECT_EQ(px(f, 2, 2)[0], 255);
    EXPECT_EQ(px(f, 7, 7)[0], 255);  // both corners included
    EXPECT_EQ(px(f, 3, 3)[0], 0);
    EXPECT_EQ(px(f, 8, 8)[0], 0);

    RgbaFrame d = solid(6, 6, {0, 0, 0, 255});
    // Pixel (2, 2) has its middle at (2.5, 2.5), exactly the disc's centre. It gets half coverage,
    // 128 of 255, even at radius 0, while neighbours a whole pixel away get none.
    fill_disc_aa(stamp_canvas(d), 2.5f, 2.5f, 0, stamp_color(0xFFFFFF));  // radius 0: only the centre pixel
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(px(d, x, y)[0], x == 2 && y == 2 ? 128 : 0) << x << "," << y;

    RgbaFrame e = solid(6, 6, {0, 0, 0, 255});
    fill_disc_aa(stamp_canvas(e), -2, -2, 5, stamp_color(0xFFFFFF));  // centre outside: the visible part
    EXPECT_EQ(px(e, 0, 0)[0], 255);
    EXPECT_EQ(px(e, 5, 5)[0], 0);
    // Pixel (5, 3) lies about 9.3 from the centre of the disc above, beyond its radius of 5, so it
    // is still black here. It is also close to this ring's line, so it would brighten if alpha 0
    // painted anything.
    stroke_ring_aa(stamp_canvas(e), 3, 3, 2, 1, stamp_color(0xFFFFFF, 0));  // alpha 0: nothing
    EXPECT_EQ(px(e, 5, 3)[0], 0);

    RgbaFrame r = solid(20, 20, {0, 0, 0, 255});
    // Thickness 2 around radius 6 gives a band from 5 to 7. The middle of pixel (15, 10) is about
    // 5.5 from the centre, inside that band.
    stroke_ring_aa(stamp_canvas(r), 10, 10, 6, 2, stamp_color(0xFFFFFF));
    EXPECT_EQ(px(r, 15, 10)[0], 255);  // on the centre line
    EXPECT_EQ(px(r, 10, 10)[0], 0);    // the hole
}

TEST(SopStampPrimitives, BadgeDigitsAndText) {
    // 7 with r = 16: scale 2, the cell 12 wide, the text at (round(cx) - 5, round(cy) - 7).
    RgbaFrame f = solid(60, 60, {0, 0, 0, 255});
    draw_step_badge(stamp_canvas(f), 30, 30, 16, 7, stamp_color(0xDC2626));
    // At scale 2 each font bit is a 2 x 2 block, so the five set bits of 1F cover x 25 to 34 and y
    // 23 to 24. This pixel and the next one checked are opposite corners of that bar.
    EXPECT_EQ(px(f, 25, 23), (Px{255, 255, 255, 255}));  // top row of 7 (1F) starts at x - 5
    EXPECT_EQ(px(f, 34, 24), (Px{255, 255, 255, 255}));
    EXPECT_EQ(px(f, 24, 23), (Px{0xDC, 0x26, 0x26, 255}));  // face beside it
    EXPECT_EQ(px(f, 25, 25), (Px{0xDC, 0x26, 0x26, 255}));  // second row of 7 is 01: only its right column

    // 123 with r = 26: three digits lose the short bonus, r >= 20 adds one: scale 2, 34 wide.
    RgbaFrame g = solid(80, 80, {0, 0, 0, 255});
    draw_step_badge(stamp_canvas(g), 40, 40, 26, 123, stamp_color(0xDC2626));
    // The width of 34 is three 12-wide cells less the gap of 2 after the last digit, so the text
    // starts at 40 - 17 = 23. Column 2 then begins at 23 + 2 x 2 = 27.
    EXPECT_EQ(px(g, 40 - 17 + 4, 33)[0], 255);  // the 1's top (04) at column 2
    EXPECT_EQ(px(g, 40 - 17, 33)[0], 0xDC);

    // Mixed case reads as upper case; an unknown character keeps its blank cell.
    auto text = [](std::string_view t) {
        RgbaFrame c = solid(90, 10, {0, 0, 0, 255});
        draw_pixel_text(stamp_canvas(c), 1, 1, t, 1, stamp_color(0xFFFFFF));
        return c.pixels;
    };
    EXPECT_EQ(text("Step 12"), text("STEP 12"));
    EXPECT_EQ(text("S?1"), text("S 1"));
    EXPECT_NE(text("S?1"), text("S1"));
}

TEST(SopStampLayout, LongImageLayoutAndFit) {
    // Drawn heights keep the picture's proportions before the minimum applies: 10 / 1 x 100 = 1000
    // for the first, 100 / 1000 x 100 = 10 for the second.
    const LongImageLayout odd = layout_long_image(100, {}, {{0, 10}, {1000, 100}});
    EXPECT_EQ(odd.drawn[0], (ImageSize{100, 1000}));  // width 0 taken as 1
    EXPECT_EQ(odd.drawn[1], (ImageSize{100, 32}));    // below 32 raised to 32

    struct Case {
        const char* what;
        std::vector<ImageSize> images;
        std::uint32_t width, height;
        ImageSize first_drawn;
    };
    // The height is the drawn pictures plus 86 for each card, 28 between cards and 36 at top and
    // bottom: 3 x (720 + 86) + 2 x 28 + 72 = 2546, and 50 x (48 + 86) + 49 x 28 + 72 = 8144. The
    // first two widths are the picture plus 112. The third is not, since 87 + 112 is 199: there
    // the canvas is wider than the shrunken pictures need.
    const Case cases[] = {
        {"three 1920x1080", {{1920, 1080}, {1920, 1080}, {1920, 1080}}, 1392, 2546, {1280, 720}},
        {"one 300x200 enlarged", {{300, 200}}, 592, 478, {480, 320}},
        {"fifty 1280x720", std::vector<ImageSize>(50, {1280, 720}), 363, 8144, {87, 48}},
    };
    for (const auto& c : cases) {
        const LongImageLayout l = fit_long_image_guide(c.images);
        EXPECT_EQ(l.width, c.width) << c.what;
        EXPECT_EQ(l.height, c.height) << c.what;
        EXPECT_EQ(l.drawn.front(), c.first_drawn) << c.what;
    }
}

// One long screenshot among 49 small steps: the proportional height fit alone leaves the small
// pictures at their minimum and the cards past the canvas; every card must still be drawn.
TEST(SopStampLayout, EveryCardFitsWithOneTallStep) {
    std::vector<ImageSize> images(50, {1280, 100});
    images[3] = {1280, 60000};
    const LongImageLayout l = fit_long_image_guide(images);
    std::uint64_t bottom = 36;
    for (const auto& d : l.drawn) bottom += d.height + 86 + 28;
    // The loop adds a gap after each card, but the last card has none, so 28 comes off before the
    // bottom margin of 36 is added.
    bottom = bottom - 28 + 36;
    EXPECT_LE(bottom, l.height);
    EXPECT_LE(l.height, 8192u);
    // A floor of 24 leaves room for fifty cards: 50 x (24 + 86) + 49 x 28 + 72 = 6944, under the
    // limit of 8192. The remainder is what taller pictures can share.
    for (const auto& d : l.drawn) EXPECT_GE(d.height, 24u);

    // These frames have the proportions of the sizes above at a twentieth of the scale, 64 x 5 for
    // 1280 x 100 and 64 x 3000 for 1280 x 60000, which keeps the pixel buffers small.
    std::vector<RgbaFrame> frames(50, solid(64, 5, {0, 200, 0, 255}));
    frames[3] = solid(64, 3000, {0, 0, 200, 255});
    std::vector<const RgbaFrame*> refs;
    std::vector<ImageSize> sizes;
    // refs points into frames, so frames must not grow or go away before the canvas is rendered.
    // Both lists are filled in the same pass and stay in step by index.
    for (const auto& f : frames) refs.push_back(&f), sizes.push_back({f.width, f.height});
    auto canvas = render_long_image_canvas(refs, {});
    ASSERT_TRUE(canvas) << canvas.error();
    // The last card's badge face (#0850E0) is on the canvas.
    const LongImageLayout fitted = fit_long_image_guide(sizes);
    std::uint32_t y = 36;
    // Stops one short of the end, so y is the top of the last card. The layout has to come from
    // the real frame sizes, because those are what the renderer was given.
    for (std::size_t i = 0; i + 1 < fitted.drawn.size(); ++i) y += fitted.drawn[i].height + 86 + 28;
    EXPECT_EQ(px(*canvas, 61, y + 23), (Px{0x08, 0x50, 0xE0, 255}));
}

TEST(SopStampLayout, LongImageCanvas) {
    const RgbaFrame red = solid(1920, 1080, {200, 10, 10, 255});
    const RgbaFrame green = solid(1920, 1080, {10, 200, 10, 255});
    const RgbaFrame blue = solid(1920, 1080, {10, 10, 200, 255});
    auto canvas = render_long_image_canvas({&red, &green, &blue}, {0, 0, 7});
    ASSERT_TRUE(canvas) << canvas.error();
    ASSERT_EQ(canvas->width, 1392u);
    ASSERT_EQ(canvas->height, 2546u);
    EXPECT_EQ(px(*canvas, 5, 5), (Px{0xF1, 0xF5, 0xF9, 255}));
    const Px colours[] = {{200, 10, 10, 255}, {10, 200, 10, 255}, {10, 10, 200, 255}};
    for (int k = 0; k < 3; ++k) {
        // A card is 806 high: the 720 picture plus 86. With the gap of 28, card tops are 834
        // apart, at 36, 870 and 1704.
        const std::uint32_t top = 36 + k * (806 + 28);
        // The picture starts at x 56 and 66 below the card's top, so adding half of 1280 x 720
        // reaches its middle. Column 55, checked next, belongs to the frame.
        EXPECT_EQ(px(*canvas, 56 + 640, top + 66 + 360), colours[k]) << k;  // the picture
        EXPECT_EQ(px(*canvas, 56 - 1, top + 66 + 10), (Px{0xE2, 0xE8, 0xF0, 255})) << k;  // its frame
        EXPECT_EQ(px(*canvas, 200, top + 10), (Px{0xF8, 0xFA, 0xFC, 255})) << k;  // header band
        EXPECT_EQ(px(*canvas, 200, top + 45), (Px{0xE2, 0xE8, 0xF0, 255})) << k;  // header rule
        EXPECT_EQ(px(*canvas, 61, top + 23), (Px{0x08, 0x50, 0xE0, 255})) << k;  // badge face
    }
    // "STEP 07" for the third: the S's top row (0F) starts one cell column in, at scale 2.
    EXPECT_EQ(px(*canvas, 96, 36 + 2 * 834 + 16), (Px{0x1E, 0x29, 0x3B, 255}));
    // A connector after the first card, none after the last.
    const std::uint32_t half = (1392 - 72) / 2;
    // x is 36 + 660 = 696, the middle of the canvas, and y is 10 pixels into the gap of 28. For
    // the last card the same offset gives y 2520, which is inside the bottom margin and must stay
    // background.
    EXPECT_NE(px(*canvas, half + 36, 36 + 806 + 10), (Px{0xF1, 0xF5, 0xF9, 255}));
    EXPECT_EQ(px(*canvas, half + 36, 36 + 2 * 834 + 806 + 10), (Px{0xF1, 0xF5, 0xF9, 255}));

    const RgbaFrame broken{4, 4, std::vector<std::uint8_t>(10)};
    // A 4 x 4 frame needs 64 bytes and this one has 10. The message counts steps from 1, so the
    // second picture is reported as 2.
    EXPECT_EQ(render_long_image_canvas({&red, &broken}, {}).error(), "步骤 2 图像数据无效");
    EXPECT_EQ(render_long_image_canvas({}, {}).error(), "请至少包含 1 个步骤截图");
}

TEST(SopStepStamp, MarkerGeometry) {
    const ClickMarkerGeometry g = click_marker_geometry(1920, 1080, 900, 500);
    EXPECT_FLOAT_EQ(g.scale, 1.2f);
    EXPECT_EQ(g.hw, 86);
    EXPECT_EQ(g.hh, 34);
    EXPECT_EQ(g.line, 2);
    EXPECT_FLOAT_EQ(g.badge_radius, 19.2f);
    EXPECT_EQ(g.badge_x, 900 - 86 - 4);  // left of the box by qx = 4
    EXPECT_EQ(g.badge_y, 500 - 34 - 8);  // above it by qy = 8
    // The scale stops following the image size at both ends: doubling both sides of 1920 x 1080
    // raises it from 1.2 to 1.85, not to 2.4.
    EXPECT_FLOAT_EQ(sop_marker_scale(3840, 2160), 1.85f);
    EXPECT_FLOAT_EQ(sop_marker_scale(640, 480), 0.85f);

    const ClickMarkerGeometry corner = click_marker_geometry(1920, 1080, 5, 5);
    EXPECT_EQ(corner.left, 2);
    EXPECT_EQ(corner.top, 2);
    // The box is pushed inside the image, to 2 from each edge, instead of being centred on the
    // click. A badge on its usual side would then be centred at 2 - 4 = -2, off the picture, so it
    // moves to the opposite side on each axis.
    EXPECT_EQ(corner.badge_x, corner.right + 4);  // no room on the left: right of the box
    EXPECT_EQ(corner.badge_y, corner.bottom + 8);  // and below it
}

TEST(SopStepStamp, ClickMarkerAndCornerBadge) {
    RgbaFrame f = solid(1920, 1080, {0, 0, 0, 255});
    // The order of the layers shows in the box line's colour below. The fill first turns black
    // into red 20, then the line at alpha 235 gives (239 x 235 + 20 x 20) / 255 = 221 after
    // dropping the fraction.
    stamp_click_marker(f, 900, 500, 3);
    EXPECT_EQ(px(f, 900, 500), (Px{0xDC, 0x26, 0x26, 255}));  // centre dot
    EXPECT_EQ(px(f, 899, 499), (Px{0xDC, 0x26, 0x26, 255}));
    // The box line on the left edge (#EF4444 a235 over the box fill over black).
    EXPECT_EQ(px(f, 900 - 86, 500)[0], (0xEF * 235 + ((0xEF * 22) / 255) * 20) / 255);
    EXPECT_EQ(px(f, 900 - 86 - 3, 500), (Px{0, 0, 0, 255}));  // outside the halo

    RgbaFrame c = solid(400, 300, {0, 0, 0, 255});
    stamp_corner_badge(c, 0);  // step 0 draws 1
    // 220 x 190 / 255 = 163.9, kept as 163. The frame starts one pixel in from the edge, which is
    // why column 0 stays black.
    EXPECT_EQ(px(c, 1, 150)[0], 0xDC * 190 / 255);  // the frame
    EXPECT_EQ(px(c, 0, 150), (Px{0, 0, 0, 255}));
    const float d = 13;  // L = 0.85 gives the minimum radius
    const auto centre = std::uint32_t(14 + d);
    // The centre is at 14 + 13 = 27 on both axes. Ten pixels to its left is still within the
    // radius of 13 but beside the digit, so the plain face colour shows.
    EXPECT_EQ(px(c, centre - 10, centre), (Px{0xDC, 0x26, 0x26, 255}));

    RgbaFrame tiny = solid(7, 7, {1, 2, 3, 255});
    const auto before = tiny.pixels;
    stamp_click_marker(tiny, 3, 3, 1);
    stamp_corner_badge(tiny, 1);
    EXPECT_EQ(tiny.pixels, before);  // below 8 x 8: unstamped
}

TEST(SopStepStamp, Titles) {
    struct Case {
        std::uint32_t n;
        std::string app, title, expected;
    };
    // App and title are trimmed, and one that is blank counts as absent, which selects among the
    // four sentence forms. The title is cut at 32 characters when it stands alone and at 28 next
    // to an app name. The cut counts characters, not bytes: the 28 Chinese characters kept take 84
    // bytes in UTF-8.
    const Case cases[] = {
        {3, "notepad.exe", "Notes.txt", "步骤 3 · 在 notepad.exe 中操作（Notes.txt）"},
        {2, " sop_buttons ", "SOP 测试窗口", "步骤 2 · 在 sop_buttons 中操作（SOP 测试窗口）"},
        {1, "", "", "步骤 1 · 点击操作"},
        {4, "gedit", "  ", "步骤 4 · 点击 gedit"},
        {5, "", std::string(40, 'a'), "步骤 5 · " + std::string(32, 'a')},
        {6, "x", "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", "步骤 6 · 在 x 中操作（一二三四五六七八九十一二三四五六七八九十一二三四五六七八）"},
    };
    for (const auto& c : cases) EXPECT_EQ(sop_step_title(c.n, c.app, c.title), c.expected);
}

TEST(SopGuideTexts, SafeImageSource) {
    struct Case {
        std::string source;
        std::optional<std::string> expected;
    };
    // Outer spaces are trimmed but the rest is returned as written, so the upper-case address
    // keeps its case. A relative path needs the leading "./" and must not climb with "..", which
    // is why "assets/x.png" is refused. SVG data is refused although PNG data passes, since an SVG
    // can carry script. Control characters inside the source refuse it too.
    const Case cases[] = {
        {" data:image/png;base64,AAAA ", "data:image/png;base64,AAAA"},
        {"HTTP://EXAMPLE.COM/A.PNG", "HTTP://EXAMPLE.COM/A.PNG"},
        {"./assets/x.png", "./assets/x.png"},
        {"data:image/svg+xml;base64,AAAA", std::nullopt},
        {"./a/../b.png", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"C:\\x.png", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"//host/x.png", std::nullopt},
        {"assets/x.png", std::nullopt},
        {"   ", std::nullopt},
        {"./a\tb.png", std::nullopt},
        {"https://a/b\n.png", std::nullopt},
        {"https://a/\xC2\x85.png", std::nullopt},  // U+0085
    };
    for (const auto& c : cases) EXPECT_EQ(safe_image_src(c.source), c.expected) << c.source;
}

TEST(SopGuideTexts, HtmlPage) {
    // The second entry is blank wherever it can be: its title and number fall back to its
    // position, its note gives no paragraph, and its zero size leaves out the width and height
    // attributes. The third keeps its own number 9, but its refused image becomes a placeholder.
    const std::vector<GuideStepEntry> entries = {
        {"打开 <设置>", "第一行\r\n第二行", "data:image/png;base64,AAAA", 1, 640, 480},
        {"  ", "   ", "data:image/png;base64,BBBB", 0, 0, 0},
        {"危险", "", "data:image/svg+xml;base64,CCCC", 9, 2, 2},
    };
    const std::string page = build_html_guide(" A & <B> ", "", "2025-03-01", entries);
    const auto lines = lines_of(page);
    // Stops here if the page is too short for the fixed indexes used below, both from the front
    // and from the back.
    ASSERT_GT(lines.size(), 40u);
    EXPECT_EQ(lines[0], "<!DOCTYPE html>");
    EXPECT_EQ(lines[5], "  <title>A &amp; &lt;B&gt;</title>");
    EXPECT_TRUE(has_line(page, "      <h1>A &amp; &lt;B&gt;</h1>"));
    EXPECT_EQ(page.find("class=\"subtitle\""), std::string::npos);  // empty subtitle: no element
    EXPECT_TRUE(has_line(page, "        <span class=\"pill\">共 3 步</span>"));
    EXPECT_TRUE(has_line(page, "        <span>生成日期：2025-03-01</span>"));
    EXPECT_TRUE(has_line(page, "        <li><a href=\"#step-1\"><span class=\"toc-num\">01</span><span>打开 &lt;设置&gt;</span></a></li>"));
    EXPECT_TRUE(has_line(page, "        <li><a href=\"#step-2\"><span class=\"toc-num\">02</span><span>步骤 2</span></a></li>"));
    EXPECT_TRUE(has_line(page, "    <section class=\"step-card\" id=\"step-1\">"));
    EXPECT_TRUE(has_line(page, "        <span class=\"step-badge\">步骤 09</span>"));
    EXPECT_TRUE(has_line(page, "        <span class=\"step-dim\">640 × 480</span>"));
    EXPECT_TRUE(has_line(page, "      <p class=\"step-note\">第一行<br />第二行</p>"));
    EXPECT_TRUE(has_line(page, "        <img src=\"data:image/png;base64,AAAA\" alt=\"步骤 1：打开 &lt;设置&gt;\" width=\"640\" height=\"480\" loading=\"lazy\" />"));
    EXPECT_TRUE(has_line(page, "        <img src=\"data:image/png;base64,BBBB\" alt=\"步骤 2：步骤 2\" loading=\"lazy\" />"));
    EXPECT_TRUE(has_line(page, "        <div class=\"step-img-missing\">图片地址无效，已安全拦截</div>"));
    EXPECT_EQ(page.find("CCCC"), std::string::npos);
    // The two counts agree only if the page ends with a newline; without one there would be one
    // line more than newlines.
    EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), std::ptrdiff_t(lines.size()));
    EXPECT_EQ(lines.back(), "</html>");
    EXPECT_EQ(lines[lines.size() - 4], "    <footer>由 珂梵 Corvane 生成</footer>");

    const std::string blank = build_html_guide("  ", "副标题", "", {});
    EXPECT_TRUE(has_line(blank, "      <h1>操作指南</h1>"));
    EXPECT_TRUE(has_line(blank, "      <p class=\"subtitle\">副标题</p>"));
    EXPECT_EQ(blank.find("生成日期"), std::string::npos);
    EXPECT_EQ(blank.find("<nav"), std::string::npos);  // no steps, no table of contents
}

TEST(SopGuideTexts, MarkdownExampleAndEscaping) {
    const std::vector<GuideStepEntry> example = {
        {"打开设置", "the first note", "./安装说明_assets/step_01.png", 1, 10, 10},
        {"保存", "the second note", "./安装说明_assets/step_02.png", 2, 10, 10},
    };
    // Blocks are separated by one empty line. The empty last entry means the text ends with two
    // newlines, because lines_of drops just the final one.
    const std::vector<std::string> expected = {
        "# 安装说明", "", "> 生成日期：2025-03-01 · 共 2 步", "", "## 步骤 1：打开设置", "", "the first note", "",
        "![步骤 1：打开设置](./安装说明_assets/step_01.png)", "", "## 步骤 2：保存", "", "the second note", "",
        "![步骤 2：保存](./安装说明_assets/step_02.png)", "",
    };
    EXPECT_EQ(lines_of(build_markdown_guide("安装说明", "", "2025-03-01", example)), expected);

    // Other programs' window titles and notes stay text; link targets end where they should.
    const std::vector<GuideStepEntry> hostile = {
        {"<img src=x onerror=alert(1)> [a]", "a & b\n<script>", "https://h/a b(1)<x>.png", 1, 1, 1},
        {"", "", "/etc/passwd", 0, 1, 1},
    };
    const std::string md = build_markdown_guide("T<i>", " 副 ", "", hostile);
    const auto lines = lines_of(md);
    EXPECT_EQ(lines[0], "# T&lt;i&gt;");
    EXPECT_EQ(lines[2], "> 副");
    EXPECT_EQ(lines[3], "> 共 2 步");
    EXPECT_EQ(lines[5], "## 步骤 1：&lt;img src=x onerror=alert(1)&gt; [a]");
    EXPECT_EQ(lines[7], "a &amp; b");
    EXPECT_EQ(lines[8], "&lt;script&gt;");
    // The same title is written differently here than in the heading: [a] becomes (a), because a
    // square bracket could end the alt text early. In the target, the space, parentheses and angle
    // brackets are percent-encoded, since a plain ")" would close the link before ".png".
    EXPECT_EQ(lines[10], "![步骤 1：&lt;img src=x onerror=alert(1)&gt; (a)](https://h/a%20b%281%29%3Cx%3E.png)");
    EXPECT_EQ(lines[12], "## 步骤 2：步骤 2");
    EXPECT_EQ(lines.size(), 14u);  // the refused source leaves no image line
    EXPECT_EQ(md.find("<img"), std::string::npos);
}

TEST(SopGuideTexts, AssetsFolderName) {
    EXPECT_EQ(guide_assets_folder_name("out"), "out_assets");
    // Spaces and dots each become an underscore. A name with nothing else in it falls back to
    // "guide", while Chinese characters are kept, which matches the "./安装说明_assets/" links in the
    // Markdown example.
    EXPECT_EQ(guide_assets_folder_name("My Guide.final"), "My_Guide_final_assets");
    EXPECT_EQ(guide_assets_folder_name(" . . "), "guide_assets");
    EXPECT_EQ(guide_assets_folder_name("安装说明"), "安装说明_assets");
}

}  // namespace
}  // namespace corvane
