/*
 * Draws numbered step marks into RGBA frames, joins step pictures into one long image, and writes
 * the same steps as HTML or Markdown. Shapes and text end in blend_at, which mixes one pixel,
 * while write_span and draw_resampled overwrite pixels. For the long image, fit_long_image_guide
 * settles all sizes first, and render_long_image_canvas then paints the background and the cards
 * from top to bottom. The two guide builders share the helpers for numbers, default titles and
 * image addresses, so both formats agree on them. Nothing is kept between calls: the frame or
 * canvas passed in is what changes.
 */
#include "corvane/sop_stamp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "corvane/text_utils.h"

namespace corvane {
namespace {

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Callers add and subtract in 64 bits and narrow here, so a coordinate past the 32-bit range stops
// at its end instead of wrapping to the other side: 2147483647 + 86 becomes 2147483647.
std::int32_t saturate_i32(std::int64_t v) { return std::int32_t(std::clamp(v, kI32Min, kI32Max)); }

// Rounds ties away from zero and saturates; NaN gives 0.
std::int32_t round_i32(double v) {
    if (std::isnan(v)) return 0;
    return std::int32_t(std::clamp(std::round(v), double(kI32Min), double(kI32Max)));
}
// The bounds of 9.0e18 lie just inside the 64-bit range (about 9.22e18), which keeps the cast
// defined for huge or infinite input. NaN gives 0, as in round_i32.
std::int64_t floor_i64(double v) {
    if (std::isnan(v)) return 0;
    return std::int64_t(std::clamp(std::floor(v), -9.0e18, 9.0e18));
}
std::int64_t ceil_i64(double v) {
    if (std::isnan(v)) return 0;
    return std::int64_t(std::clamp(std::ceil(v), -9.0e18, 9.0e18));
}
// The sum is formed in 64 bits before it is cut, so it can't wrap for the values passed here,
// which are at most twice a 32-bit number.
std::uint32_t add_sat(std::uint32_t a, std::uint64_t b) { return std::uint32_t(std::min<std::uint64_t>(a + b, kU32Max)); }
// The lower bound wins where the bounds cross (pictures too small for the marker).
std::int32_t clamp_lo_wins(std::int32_t v, std::int32_t lo, std::int32_t hi) { return std::max(lo, std::min(v, hi)); }

// A StampColor holds the pixel's first three bytes from its lowest byte upwards and alpha in the
// top byte; blend_at and write_span both rely on this order.
std::uint8_t channel(StampColor c, int shift) { return std::uint8_t((c >> shift) & 0xFF); }
std::uint8_t alpha_of(StampColor c) { return channel(c, 24); }

// Blends RGB of `color` at alpha `a` over the pixel at byte offset `at`; skips pixels past the buffer.
void blend_at(StampCanvas c, std::size_t at, StampColor color, std::uint32_t a) {
    // at + 3 is the pixel's last byte, so a pixel that is only partly inside the buffer is skipped
    // as a whole.
    if (a == 0 || at + 3 >= c.length) return;
    std::uint8_t* p = c.data + at;
    // Full alpha needs no mixing: the old pixel is replaced and becomes opaque.
    if (a == 255) {
        p[0] = channel(color, 0), p[1] = channel(color, 8), p[2] = channel(color, 16), p[3] = 255;
        return;
    }
    // Integer mixing that rounds down: 200 at alpha 100 over 50 gives (200 * 100 + 50 * 155) / 255
    // = 108. The old alpha plays no part in the colour. An opaque pixel stays opaque, as 100 + 255
    // * 155 / 255 = 255.
    const std::uint32_t keep = 255 - a;
    for (int k = 0; k < 3; ++k) p[k] = std::uint8_t((channel(color, 8 * k) * a + p[k] * keep) / 255);
    p[3] = std::uint8_t(std::min<std::uint32_t>(255, a + p[3] * keep / 255));
}

// Byte offset of a pixel in rows without padding. x and y must not be negative, since the casts to
// unsigned would wrap; both callers clip to the canvas first.
std::size_t offset(StampCanvas c, std::int64_t x, std::int64_t y) { return (std::size_t(y) * c.width + std::size_t(x)) * 4; }

// Visits every pixel of the disc-like shape's bounding box plus 1.5 pixels and blends the colour
// at the coverage `cover(distance)` gives.
template <class Cover>
void fill_round_shape(StampCanvas c, float cx, float cy, float extent, StampColor color, Cover cover) {
    if (c.width == 0 || c.height == 0 || alpha_of(color) == 0) return;
    // The box is clipped to the canvas in 64 bits, so a centre far outside costs no loop turns:
    // the ranges come out empty and the function returns. Both ends are inclusive, hence the - 1
    // on width and height.
    const std::int64_t y0 = std::max<std::int64_t>(floor_i64(double(cy) - extent - 1.5), 0);
    const std::int64_t y1 = std::min<std::int64_t>(ceil_i64(double(cy) + extent + 1.5), std::int64_t(c.height) - 1);
    const std::int64_t x0 = std::max<std::int64_t>(floor_i64(double(cx) - extent - 1.5), 0);
    const std::int64_t x1 = std::min<std::int64_t>(ceil_i64(double(cx) + extent + 1.5), std::int64_t(c.width) - 1);
    if (y0 > y1 || x0 > x1) return;
    const float a = float(alpha_of(color));
    for (std::int64_t y = y0; y <= y1; ++y)
        for (std::int64_t x = x0; x <= x1; ++x) {
            // Distance is measured from the pixel's centre, half a pixel in from its corner, so a
            // shape centred on a whole number lies evenly around the edge between two pixels.
            const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
            const float coverage = std::clamp(cover(std::sqrt(dx * dx + dy * dy)), 0.0f, 1.0f);
            if (coverage <= 0) continue;
            // Coverage scales the colour's own alpha: a pixel half covered by a colour of alpha 70
            // is blended at 35.
            const auto alpha = std::uint32_t(std::clamp(std::round(coverage * a), 0.0f, 255.0f));
            blend_at(c, offset(c, x, y), color, alpha);
        }
}

constexpr StampColor kWhite = stamp_color(0xFFFFFF);

// One character, 5 columns by 7 rows, top row first. draw_pixel_text tests 0x10 for the leftmost
// column and 0x01 for the rightmost, so the upper three bits of a row have no effect.
struct Glyph {
    char32_t ch;
    std::array<std::uint8_t, 7> rows;
};
constexpr Glyph kGlyphs5x7[] = {
    {U' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {U'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {U'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {U'2', {0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F}},
    {U'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}}, {U'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {U'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}}, {U'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {U'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}}, {U'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {U'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}}, {U'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {U'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {U'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {U'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
};

// Lower-case ASCII letters use the upper-case shapes. The result points into the constant table
// and stays valid; it is null for a character the table lacks, so new label text may need new
// glyphs.
const Glyph* glyph_for(char32_t ch) {
    if (ch >= U'a' && ch <= U'z') ch = ch - U'a' + U'A';
    for (const auto& g : kGlyphs5x7)
        if (g.ch == ch) return &g;
    return nullptr;
}

}  // namespace

// x1 and y1 are exclusive here, unlike in stroke_rect_blend. Clipping comes before the loops, so
// coordinates outside the canvas or in the wrong order simply draw nothing.
void fill_rect_blend(StampCanvas c, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, StampColor color) {
    const std::int64_t left = std::max<std::int64_t>(x0, 0), top = std::max<std::int64_t>(y0, 0);
    const std::int64_t right = std::min<std::int64_t>(x1, c.width), bottom = std::min<std::int64_t>(y1, c.height);
    const std::uint32_t a = alpha_of(color);
    if (top >= bottom || left >= right || a == 0) return;
    for (std::int64_t y = top; y < bottom; ++y)
        for (std::int64_t x = left; x < right; ++x) blend_at(c, offset(c, x, y), color, a);
}

void stroke_rect_blend(StampCanvas c, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                       std::int32_t thickness, StampColor color) {
    // x1 and y1 are inclusive, so the bands add 1 when they call fill_rect_blend. The side bands
    // run only between the top and bottom bands: with a translucent colour, a corner blended twice
    // would look darker. This holds for rectangles at least two thicknesses high and wide. A
    // thickness below 2, negative included, counts as 1.
    const std::int64_t t = thickness < 2 ? 1 : thickness;
    auto band = [&](std::int64_t a, std::int64_t b, std::int64_t cc, std::int64_t d) {
        fill_rect_blend(c, saturate_i32(a), saturate_i32(b), saturate_i32(cc), saturate_i32(d), color);
    };
    const std::int64_t l = x0, tp = y0, r = x1, bt = y1;
    band(l, tp, r + 1, tp + t);
    band(l, bt - t + 1, r + 1, bt + 1);
    band(l, tp + t, l + t, bt - t + 1);
    band(r + 1 - t, tp + t, r + 1, bt - t + 1);
}

// The edge fades over one pixel around the radius. For r = 13, coverage is 1 up to distance 12.5,
// 0.5 at 13 and 0 from 13.5 on.
void fill_disc_aa(StampCanvas c, float cx, float cy, float r, StampColor color) {
    fill_round_shape(c, cx, cy, r, color, [r](float d) { return r + 0.5f - d; });
}

// h is half the line width, at least 0.5 so that a thin ring stays visible. Coverage falls with
// the distance from the circle of radius r: with r = 16 and thickness 3, it is full from 15 to 17
// and gone at 14 and 18. The extent is r + h because the line reaches that far outwards.
void stroke_ring_aa(StampCanvas c, float cx, float cy, float r, float thickness, StampColor color) {
    const float h = std::max(thickness / 2, 0.5f);
    fill_round_shape(c, cx, cy, r + h, color, [r, h](float d) { return h + 0.5f - std::fabs(d - r); });
}

// Painted from back to front: a shadow shifted right and down, a white disc 1.8 wider than the
// badge that remains as a rim, the coloured disc, then the number. Another order would cover the
// rim or the digits.
void draw_step_badge(StampCanvas c, float cx, float cy, float r, std::uint32_t n, StampColor color) {
    fill_disc_aa(c, cx + 1, cy + 2, r + 1.5f, stamp_color(0x0F172A, 70));
    fill_disc_aa(c, cx, cy, r + 1.8f, kWhite);
    fill_disc_aa(c, cx, cy, r, color);
    const std::string digits = std::to_string(n);
    const std::int64_t g = std::int64_t(digits.size());
    // The digits are drawn at scale 1 to 3: one step more for numbers of one or two digits, and
    // one more for a radius of 20 or above.
    const std::int64_t s = 1 + (g < 3 ? 1 : 0) + (r >= 20 ? 1 : 0);
    // g characters take 6g - 1 columns, five each with one blank between them. For 12 on a badge
    // of radius 13 centred at x = 70, the scale is 2 and the width 22, so the text starts at 70 -
    // 11 = 59. The height of 7 rows is halved in the same way.
    const std::int64_t x = std::int64_t(round_i32(cx)) - (s * (6 * g - 1)) / 2;
    const std::int64_t y = std::int64_t(round_i32(cy)) - (7 * s) / 2;
    draw_pixel_text(c, saturate_i32(x), saturate_i32(y), digits, std::uint32_t(s), kWhite);
}

void draw_pixel_text(StampCanvas c, std::int32_t x, std::int32_t y, std::string_view text, std::uint32_t scale,
                     StampColor color) {
    // Positions are kept in 64 bits and narrowed per cell, so long text runs off the canvas
    // instead of wrapping back into it. A scale of 0 makes every cell empty and draws nothing.
    const std::int64_t s = scale;
    std::int64_t pen = x;
    for (std::size_t pos = 0; pos < text.size();) {
        // next_utf8_char moves pos forward; the loop has no other step.
        const Glyph* glyph = glyph_for(next_utf8_char(text, pos));
        if (glyph)
            for (std::int64_t i = 0; i < 7; ++i)
                for (std::int64_t j = 0; j < 5; ++j) {
                    if (!(glyph->rows[std::size_t(i)] & (0x10 >> j))) continue;
                    const std::int64_t px = pen + j * s, py = std::int64_t(y) + i * s;
                    fill_rect_blend(c, saturate_i32(px), saturate_i32(py), saturate_i32(px + s), saturate_i32(py + s), color);
                }
        // The pen moves on even when no glyph was found, so an unknown character leaves a blank
        // cell and the rest keep their places.
        pen += 6 * s;
    }
}

// ---- long image ---------------------------------------------------------------------------------

LongImageLayout layout_long_image(std::uint32_t content_width, const LongImageSpacing& spacing,
                                  const std::vector<ImageSize>& images) {
    LongImageLayout out;
    // Every sum in this layout saturates, so extreme sizes end at the 32-bit maximum rather than
    // wrapping to a small canvas.
    out.width = add_sat(add_sat(content_width, 2ull * spacing.card_padding), 2ull * spacing.outer_margin);
    out.height = add_sat(0, 2ull * spacing.outer_margin);
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Each picture takes the full content width and keeps its proportions: 1920 x 1080 at
        // width 1280 gives 1080 * 1280 / 1920 = 720. A width of 0 counts as 1 to avoid dividing by
        // zero, and very flat pictures are raised to a height of 32.
        const double scaled = std::round(double(images[i].height) * content_width / std::max<std::uint32_t>(images[i].width, 1));
        const auto h = std::max<std::uint32_t>(std::uint32_t(std::clamp(scaled, 0.0, double(kU32Max))), 32);
        out.drawn.push_back({content_width, h});
        out.height = add_sat(add_sat(add_sat(out.height, spacing.caption_height), h), 2ull * spacing.card_padding);
        // Gaps lie between cards only, so there is none after the last.
        if (i + 1 < images.size()) out.height = add_sat(out.height, spacing.card_gap);
    }
    return out;
}

namespace {

// Limits for the long image: neither side above 8192, and 16777216 pixels in all, which at 4 bytes
// each is 64 MiB.
constexpr std::uint32_t kLongSide = 8192;
constexpr std::uint64_t kPixelBudget = 16777216;
// Must match draw_card: the picture starts 66 below the card's top and the card ends 20 below the
// picture, 66 + 20 = 86. If only one of them changes, the cards no longer fit the computed height.
constexpr std::uint32_t kCardChrome = 86;  // caption band and both paddings
constexpr std::uint32_t kMinFitWidth = 32, kMinFitHeight = 24;
const LongImageSpacing kGuideSpacing{};

std::uint64_t drawn_height_sum(const std::vector<ImageSize>& drawn) {
    std::uint64_t sum = 0;
    for (const auto& d : drawn) sum += d.height;
    return sum;
}

// Rounding down keeps the scaled heights from adding up to more than was asked; only the minimum
// sizes can push the sum back up.
void scale_drawn(ImageSize& d, double f) {
    d.width = std::max<std::uint32_t>(kMinFitWidth, std::uint32_t(std::floor(d.width * f)));
    d.height = std::max<std::uint32_t>(kMinFitHeight, std::uint32_t(std::floor(d.height * f)));
}

// Shrinks the pictures until their heights add up to at most `target`. One proportional pass
// leaves the sum above the target when small pictures stop at the minimum height; those then
// stay, and the others shrink again until everything fits (a minimum-height picture for every
// step always fits the target).
void fit_heights(std::vector<ImageSize>& drawn, std::uint64_t target) {
    // The caller passes a target below the current sum, so f is less than 1. Heights 1000 and 30
    // with target 500 give f = 0.485: 485, and 14 raised to 24. The sum of 509 is still too high,
    // so the loop below scales the 485 by 476 / 485, and at most 476 + 24 = 500 remains.
    const double f = double(target) / double(std::max<std::uint64_t>(drawn_height_sum(drawn), 1));
    for (auto& d : drawn) scale_drawn(d, f);
    for (int round = 0; round < 64 && drawn_height_sum(drawn) > target; ++round) {
        std::uint64_t at_minimum = 0, flexible = 0;
        for (const auto& d : drawn) (d.height <= kMinFitHeight ? at_minimum : flexible) += d.height;
        // Stops when nothing can shrink further, or when the minimum pictures already use up the
        // target; the unsigned subtraction below would otherwise give 0 or wrap.
        if (flexible == 0 || target <= at_minimum) break;
        const double g = double(target - at_minimum) / double(flexible);
        for (auto& d : drawn)
            if (d.height > kMinFitHeight) scale_drawn(d, g);
    }
    // Last resort when the rounds end too high: every picture gets the minimum height. That fits
    // because the caller's target is at least 24 per picture.
    if (drawn_height_sum(drawn) > target)
        for (auto& d : drawn) d.height = kMinFitHeight;
}

}  // namespace

// Works in stages: lay out at a natural width, shrink the content width by one common factor,
// squeeze the picture heights if the side limit is still passed, then narrow the canvas for the
// pixel budget. drawn keeps one entry per image in the same order, which render_long_image_canvas
// uses as an index.
LongImageLayout fit_long_image_guide(const std::vector<ImageSize>& images) {
    std::uint32_t widest = 0;
    for (const auto& i : images) widest = std::max(widest, i.width);
    std::uint32_t cw = std::clamp<std::uint32_t>(widest, 480, 1280);
    LongImageLayout layout = layout_long_image(cw, kGuideSpacing, images);

    // o ends as the smallest factor that any limit asks for. The pixel count grows with both
    // sides, so that limit contributes a square root: four times the budget gives 0.5.
    double o = 1;
    const double w = layout.width, h = layout.height;
    if (w > kLongSide) o = std::min(o, kLongSide / w);
    if (h > kLongSide) o = std::min(o, kLongSide / h);
    if (w * h > double(kPixelBudget)) o = std::min(o, std::sqrt(double(kPixelBudget) / (w * h)));
    // Only the pictures shrink with the content width; captions, paddings and gaps keep their
    // size. The new layout can therefore still be too high, and cutting layout.height here leaves
    // the drawn heights as they are. The next stage deals with those.
    if (o < 0.999) {
        cw = std::max<std::uint32_t>(240, std::uint32_t(std::floor(o * cw)));
        layout = layout_long_image(cw, kGuideSpacing, images);
        layout.width = std::min(layout.width, kLongSide);
        layout.height = std::min(layout.height, kLongSide);
    }

    const std::uint64_t n = images.size();
    // Height that no picture scaling can reduce. The test on n keeps n - 1 from wrapping when
    // there are no images.
    const std::uint64_t fixed = kCardChrome * n + kGuideSpacing.card_gap * (n ? n - 1 : 0) + 2 * kGuideSpacing.outer_margin;
    // Tests the drawn heights rather than layout.height, which may already have been cut to 8192.
    // It also catches a small excess that the 0.999 threshold let through.
    if (fixed + drawn_height_sum(layout.drawn) > kLongSide) {
        // With very many steps the fixed part alone can pass the limit and leave no room. The
        // target then becomes the minimum heights, the canvas stays at 8192, and the renderer
        // stops at the first card that does not fit.
        const std::uint64_t room = fixed < kLongSide ? kLongSide - fixed : 0;
        fit_heights(layout.drawn, std::max<std::uint64_t>(room, kMinFitHeight * n));
        layout.height = std::uint32_t(std::min<std::uint64_t>(fixed + drawn_height_sum(layout.drawn), kLongSide));
    }

    std::uint32_t& W = layout.width;
    // Takes a tenth off the width at each turn and ends at 320 at the latest. The 112 is the space
    // draw_card keeps beside a picture, 36 + 20 on either side. Only widths change here, not
    // heights.
    while (W >= 321 && std::uint64_t(W) * layout.height > kPixelBudget) {
        const auto next = std::uint32_t(std::floor(W * 0.9));
        W = std::max<std::uint32_t>(320, next);
        for (auto& d : layout.drawn) d.width = std::min(d.width, W > 112 ? W - 112 : 0);
        if (next < 321) break;
    }
    return layout;
}

namespace {

// Replaces pixels, alpha included, instead of blending, with x1 and y1 exclusive. That suits the
// canvas background, which starts as zero bytes. Clipping must come first because the coordinates
// are then cast to unsigned.
void write_span(RgbaFrame& canvas, std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1, StampColor color) {
    x0 = std::max<std::int64_t>(x0, 0), y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min<std::int64_t>(x1, canvas.width), y1 = std::min<std::int64_t>(y1, canvas.height);
    const std::uint8_t px[4] = {channel(color, 0), channel(color, 8), channel(color, 16), alpha_of(color)};
    for (std::int64_t y = y0; y < y1; ++y)
        for (std::int64_t x = x0; x < x1; ++x) std::copy(px, px + 4, canvas.at(std::uint32_t(x), std::uint32_t(y)));
}

// For one output row or column: the two source positions to mix and the weight of hi. lo and hi
// are equal at the far edge.
struct SampleAxis {
    std::uint32_t lo = 0, hi = 0;
    float f = 0;
};
std::vector<SampleAxis> sample_axis(std::uint32_t source, std::uint32_t drawn) {
    std::vector<SampleAxis> axis(drawn);
    for (std::uint32_t i = 0; i < drawn; ++i) {
        // Maps pixel centres to pixel centres. From 4 source pixels to 2 drawn ones, i = 0 gives
        // 0.5 * 4 / 2 - 0.5 = 0.5, an even mix of pixels 0 and 1, and i = 1 gives 2.5, a mix of 2
        // and 3. The clamp repeats the border pixels. source must be at least 1, or source - 1
        // wraps; draw_resampled returns early for empty sizes.
        const float s = std::clamp((float(i) + 0.5f) * float(source) / float(drawn) - 0.5f, 0.0f, float(source - 1));
        const auto lo = std::uint32_t(std::floor(s));
        axis[i] = {lo, std::min(lo + 1, source - 1), s - float(lo)};
    }
    return axis;
}

// Bilinear resampling of the whole source into tw x th at (left, top), written directly.
void draw_resampled(RgbaFrame& canvas, const RgbaFrame& src, std::int64_t left, std::int64_t top, std::uint32_t tw,
                    std::uint32_t th) {
    if (src.width == 0 || src.height == 0 || tw == 0 || th == 0) return;
    // Both axes are computed once, so the loops only look up positions and weights. Parts outside
    // the canvas are skipped, not squeezed in.
    const auto xs = sample_axis(src.width, tw), ys = sample_axis(src.height, th);
    for (std::uint32_t row = 0; row < th; ++row) {
        const std::int64_t cy = top + row;
        if (cy < 0 || cy >= canvas.height) continue;
        const SampleAxis& sy = ys[row];
        for (std::uint32_t col = 0; col < tw; ++col) {
            const std::int64_t cx = left + col;
            if (cx < 0 || cx >= canvas.width) continue;
            const SampleAxis& sx = xs[col];
            const std::uint8_t *p00 = src.at(sx.lo, sy.lo), *p01 = src.at(sx.hi, sy.lo);
            const std::uint8_t *p10 = src.at(sx.lo, sy.hi), *p11 = src.at(sx.hi, sy.hi);
            std::uint8_t* out = canvas.at(std::uint32_t(cx), std::uint32_t(cy));
            // Alpha is interpolated like the colours and stored as it is, so a translucent source
            // pixel leaves its alpha in the canvas.
            for (int k = 0; k < 4; ++k) {
                const float bottom = p11[k] * sx.f + p10[k] * (1 - sx.f);
                const float upper = p01[k] * sx.f + p00[k] * (1 - sx.f);
                out[k] = std::uint8_t(std::clamp(std::round(bottom * sy.f + upper * (1 - sy.f)), 0.0f, 255.0f));
            }
        }
    }
}

// Pads to two digits: 7 gives "STEP 07", 123 gives "STEP 123". Each letter used here has a glyph
// in kGlyphs5x7.
std::string step_label(std::uint32_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return "STEP " + digits;
}

// Paints one card with its top at y, from back to front, and the arrow to the next card unless it
// is the last. The caller has already checked that the card fits the canvas height.
void draw_card(RgbaFrame& canvas, const RgbaFrame& image, ImageSize drawn, std::int64_t y, std::uint32_t number,
               bool last) {
    StampCanvas c = stamp_canvas(canvas);
    const std::int64_t W = canvas.width;
    // C is the card's width between side margins of 36, and b is the first row below the card. The
    // stroke calls use C + 35 and b - 1 because their ends are inclusive.
    const std::int64_t C = std::max<std::int64_t>(W - 72, 0);
    const std::int64_t b = y + drawn.height + kCardChrome;
    auto i32 = saturate_i32;
    fill_rect_blend(c, 38, i32(y + 4), i32(C + 38), i32(b + 4), stamp_color(0x0F172A, 18));
    write_span(canvas, 36, std::min(C + 36, W), y, b, kWhite);
    stroke_rect_blend(c, 36, i32(y), i32(C + 35), i32(b - 1), 1, stamp_color(0xCBD5E1));
    // Caption band inside the border, starting at column 37 and row y + 1. Its last row, y + 45,
    // is then overwritten with the dividing line, so the order of these two calls matters.
    write_span(canvas, 37, std::min(C + 35, W), y + 1, y + 46, stamp_color(0xF8FAFC));
    write_span(canvas, 37, std::min(C + 35, W), y + 45, y + 46, stamp_color(0xE2E8F0));
    // Badge and label share the middle of the 46-pixel caption: the badge is centred at y + 23,
    // and the label of height 14 covers y + 16 to y + 30.
    draw_step_badge(c, 70.0f, float(y + 23), 13.0f, number, stamp_color(0x0850E0));
    draw_pixel_text(c, 94, i32(y + 16), step_label(number), 2, stamp_color(0x1E293B));
    // Centres the picture, but never closer than 20 to the card's edge. The width is cast to
    // signed first, so a picture wider than the card gives a negative number and falls back to 20.
    const std::int64_t left = 36 + std::max<std::int64_t>(20, (C - std::int64_t(drawn.width)) / 2);
    const std::int64_t top = y + 66;
    draw_resampled(canvas, image, left, top, drawn.width, drawn.height);
    // The frame lies one pixel outside the picture on each side and hides none of it.
    stroke_rect_blend(c, i32(left - 1), i32(top - 1), i32(left + drawn.width), i32(top + drawn.height), 1,
                      stamp_color(0xE2E8F0));
    if (last) return;
    const std::int64_t half = C / 2;
    fill_rect_blend(c, i32(half + 35), i32(b + 5), i32(half + 38), i32(b + 18), stamp_color(0x94A3B8, 220));
    // The arrow head narrows by one pixel on each side per row, from 13 wide to 3, the width of
    // the stem above, so it points down to the next card.
    for (std::int64_t k = 0; k < 6; ++k)
        fill_rect_blend(c, i32(half + 30 + k), i32(b + 16 + k), i32(half + 43 - k), i32(b + 17 + k),
                        stamp_color(0x64748B, 230));
}

}  // namespace

// The pointers must not be null, as they are dereferenced unchecked. Every image is checked before
// any drawing, so one bad image fails the whole call, and the message names its position counted
// from 1.
Result<RgbaFrame> render_long_image_canvas(const std::vector<const RgbaFrame*>& images,
                                           const std::vector<std::uint32_t>& numbers) {
    if (images.empty()) return fail("请至少包含 1 个步骤截图");
    std::vector<ImageSize> sizes;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const RgbaFrame& f = *images[i];
        const std::uint64_t need = std::uint64_t(f.width) * f.height;
        // The division test comes before need * 4, so that product can't overflow. A buffer longer
        // than needed is accepted.
        if (f.width == 0 || f.height == 0 || need > std::numeric_limits<std::uint64_t>::max() / 4 || f.pixels.size() < need * 4)
            return fail("步骤 " + std::to_string(i + 1) + " 图像数据无效");
        sizes.push_back({f.width, f.height});
    }
    const LongImageLayout layout = fit_long_image_guide(sizes);
    const std::uint64_t bytes = std::uint64_t(layout.width) * layout.height * 4;
    // Checked before the cast to size_t, so the allocation below is never made with a truncated
    // size.
    if (bytes > std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max())) return fail("长图画布尺寸溢出");
    RgbaFrame canvas{layout.width, layout.height, std::vector<std::uint8_t>(std::size_t(bytes))};
    write_span(canvas, 0, canvas.width, 0, canvas.height, stamp_color(0xF1F5F9));
    std::int64_t y = kGuideSpacing.outer_margin;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const ImageSize drawn = layout.drawn[i];
        // Stops at the first card that would pass the bottom edge; that step and the later ones
        // are left out of the image.
        if (y + drawn.height + kCardChrome > std::int64_t(canvas.height)) break;
        // numbers may be shorter than images; a missing entry or a 0 falls back to the position
        // counted from 1.
        const std::uint32_t number = i < numbers.size() && numbers[i] != 0 ? numbers[i] : std::uint32_t(i + 1);
        draw_card(canvas, *images[i], drawn, y, number, i + 1 == images.size());
        // Must advance as the layout does, picture plus 86 plus gap, or the cards drift from the
        // computed height.
        y += drawn.height + kCardChrome + kGuideSpacing.card_gap;
    }
    return canvas;
}

// ---- step stamp ---------------------------------------------------------------------------------

float sop_marker_scale(std::uint32_t width, std::uint32_t height) {
    // The shorter side decides: 1920 x 1080 gives 1080 / 900 = 1.2. The limits keep marks readable
    // on small pictures and moderate on large ones.
    return std::clamp(float(std::min(width, height)) / 900.0f, 0.85f, 1.85f);
}

// For a click at (960, 540) in 1920 x 1080, the scale is 1.2, hw 86 and hh 34, so the box runs
// from (874, 506) to (1046, 574). A click near an edge moves the box's sides inwards, each by its
// own clamp, so the box may become narrower and no longer be centred on the click.
ClickMarkerGeometry click_marker_geometry(std::uint32_t width, std::uint32_t height, std::int32_t px, std::int32_t py) {
    ClickMarkerGeometry g;
    const float L = g.scale = sop_marker_scale(width, height);
    const std::int32_t W = saturate_i32(width), H = saturate_i32(height);
    g.hw = round_i32(72 * L), g.hh = round_i32(28 * L);
    g.left = clamp_lo_wins(saturate_i32(std::int64_t(px) - g.hw), 2, std::max(W - 4, 2));
    g.top = clamp_lo_wins(saturate_i32(std::int64_t(py) - g.hh), 2, std::max(H - 4, 2));
    // right and bottom stay at least 4 past left and top, even in a tiny picture, because the
    // lower bound wins.
    g.right = clamp_lo_wins(saturate_i32(std::int64_t(px) + g.hw), g.left + 4, clamp_lo_wins(W - 2, g.left + 4, W - 1));
    g.bottom = clamp_lo_wins(saturate_i32(std::int64_t(py) + g.hh), g.top + 4, clamp_lo_wins(H - 2, g.top + 4, H - 1));
    g.line = std::clamp(round_i32(2 * L), 2, 4);
    const float D = g.badge_radius = std::clamp(16 * L, 13.0f, 26.0f);
    const std::int32_t m = std::int32_t(std::ceil(D)) + 4;
    const auto qx = std::int32_t(0.25f * D), qy = std::int32_t(0.45f * D);
    // The badge sits at the box's top left corner if its centre can stay m away from the edge,
    // otherwise at the opposite side, for each axis separately. In the example above m is 24 and
    // badge_x is 874 - 4 = 870. With a click at x = 10, left is 2 and 2 - 4 is too small, so
    // badge_x becomes 96 + 4 = 100.
    g.badge_x = g.left - qx >= m ? std::min(g.left - qx, std::max(W - m, m)) : clamp_lo_wins(g.right + qx, m, std::max(W - m, m));
    g.badge_y = g.top - qy >= m ? std::min(g.top - qy, std::max(H - m, m)) : clamp_lo_wins(g.bottom + qy, m, std::max(H - m, m));
    return g;
}

namespace {
constexpr StampColor kBadgeFace = stamp_color(0xDC2626);
constexpr std::uint32_t kMinStampSide = 8;

// Frames under 8 pixels on a side, or with fewer bytes than their size needs, are left unchanged
// by both stamp functions, without any error.
bool stampable(const RgbaFrame& frame) {
    return frame.width >= kMinStampSide && frame.height >= kMinStampSide &&
           frame.pixels.size() >= std::size_t(frame.width) * frame.height * 4;
}
}  // namespace

// Layers go from the tinted box up to the badge, which comes last so that nothing covers the
// number. The circles use the true click position, not the clamped box, and are clipped at the
// frame's edge. Step 0 is shown as 1.
void stamp_click_marker(RgbaFrame& frame, std::int32_t px, std::int32_t py, std::uint32_t step_number) {
    if (!stampable(frame)) return;
    const ClickMarkerGeometry g = click_marker_geometry(frame.width, frame.height, px, py);
    const float L = g.scale;
    StampCanvas c = stamp_canvas(frame);
    fill_rect_blend(c, g.left, g.top, g.right, g.bottom, stamp_color(0xEF4444, 22));
    stroke_rect_blend(c, g.left - 1, g.top - 1, g.right + 1, g.bottom + 1, 1, stamp_color(0xFFFFFF, 175));
    stroke_rect_blend(c, g.left, g.top, g.right, g.bottom, g.line, stamp_color(0xEF4444, 235));
    const float x = float(px), y = float(py);
    const float ring = std::clamp(3 * L, 2.5f, 5.0f);
    fill_disc_aa(c, x, y, 26 * L, stamp_color(0xEF4444, 42));
    // Wider and slightly larger than the red ring painted over it, so white remains mainly
    // outside. At scale 1, white spans radii 14.9 to 20.1 and red 14.5 to 17.5.
    stroke_ring_aa(c, x, y, 16 * L + 1.5f, ring + 2.2f, stamp_color(0xFFFFFF, 230));
    stroke_ring_aa(c, x, y, 16 * L, ring, stamp_color(0xDC2626, 250));
    fill_disc_aa(c, x, y, std::clamp(4.5f * L, 3.0f, 7.0f), stamp_color(0xDC2626));
    draw_step_badge(c, float(g.badge_x), float(g.badge_y), g.badge_radius, std::max<std::uint32_t>(step_number, 1),
                    kBadgeFace);
}

void stamp_corner_badge(RgbaFrame& frame, std::uint32_t step_number) {
    if (!stampable(frame)) return;
    const float D = std::clamp(16 * sop_marker_scale(frame.width, frame.height), 13.0f, 26.0f);
    StampCanvas c = stamp_canvas(frame);
    stroke_rect_blend(c, 1, 1, saturate_i32(std::int64_t(frame.width) - 2), saturate_i32(std::int64_t(frame.height) - 2), 2,
                      stamp_color(0xDC2626, 190));
    // Normally 14 plus the radius from both edges, 33.2 in 1920 x 1080. In a small frame the badge
    // moves to the middle of the shorter side: at 40 pixels, D is 13.6 and the centre 20 instead
    // of 27.6.
    const float centre = std::min(14 + D, std::max(D, float(std::min(frame.width, frame.height)) / 2));
    draw_step_badge(c, centre, centre, D, std::max<std::uint32_t>(step_number, 1), kBadgeFace);
}

// Names made only of white space count as missing, which selects one of four forms. The window
// title is cut at 28 beside an app name and at 32 alone; the app name is not cut. The result is
// plain text, and the guide builders do the escaping for their format.
std::string sop_step_title(std::uint32_t step_number, std::string_view app_name, std::string_view window_title) {
    const std::string n = std::to_string(step_number);
    const std::string_view app = trim_white_space(app_name), title = trim_white_space(window_title);
    if (!app.empty() && !title.empty())
        return "步骤 " + n + " · 在 " + std::string(app) + " 中操作（" + std::string(utf8_prefix(title, 28)) + "）";
    if (!title.empty()) return "步骤 " + n + " · " + std::string(utf8_prefix(title, 32));
    if (!app.empty()) return "步骤 " + n + " · 点击 " + std::string(app);
    return "步骤 " + n + " · 点击操作";
}

// ---- guide texts --------------------------------------------------------------------------------

std::optional<std::string> safe_image_src(std::string_view source) {
    const std::string_view s = trim_white_space(source);
    if (s.empty()) return std::nullopt;
    // Any control character, including DEL and the range 0x80 to 0x9F, rejects the whole address
    // instead of being removed from it.
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t ch = next_utf8_char(s, pos);
        if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) return std::nullopt;
    }
    const std::string lower = ascii_lower(s);
    const bool image_data = lower.starts_with("data:image/") && !lower.starts_with("data:image/svg");
    if (image_data || lower.starts_with("http://") || lower.starts_with("https://")) return std::string(s);
    // Relative addresses need the leading "./", so "a.png" is refused. Two dots are refused
    // anywhere, also inside a name such as "./a..b.png".
    if (s.starts_with("./") && s.find("..") == std::string_view::npos) return std::string(s);
    return std::nullopt;
}

namespace {

std::string two_digits(std::uint32_t n) {
    std::string d = std::to_string(n);
    return d.size() < 2 ? "0" + d : d;
}

// The contents list and the sections both get their number here, so a link "#step-3" and the id
// "step-3" agree.
std::uint32_t entry_number(const GuideStepEntry& e, std::size_t index) {
    return e.number != 0 ? e.number : std::uint32_t(index + 1);
}

std::string entry_title(const GuideStepEntry& e, std::uint32_t n) {
    const std::string_view t = trim_white_space(e.title);
    return t.empty() ? "步骤 " + std::to_string(n) : std::string(t);
}

std::string guide_title(std::string_view title) {
    const std::string_view t = trim_white_space(title);
    return t.empty() ? "操作指南" : std::string(t);
}

// Written line by line into the page's style element. The class names must match those in
// build_html_guide and html_step.
constexpr std::string_view kHtmlStyle[] = {
    "    :root { --bg:#f8fafc; --card:#ffffff; --ink:#0f172a; --muted:#475569; --line:#e2e8f0; --brand:#0850e0; --brand-soft:#eff6ff; }",
    "    * { box-sizing: border-box; }",
    "    body { margin:0; padding:32px 16px 48px; background:var(--bg); color:var(--ink); font-family:-apple-system,BlinkMacSystemFont,'Segoe UI','PingFang SC','Microsoft YaHei',sans-serif; line-height:1.65; }",
    "    .page { max-width:920px; margin:0 auto; }",
    "    .hero { background:var(--card); border:1px solid var(--line); border-radius:16px; padding:28px 32px; box-shadow:0 6px 24px rgba(15,23,42,.05); margin-bottom:20px; }",
    "    .hero h1 { margin:0 0 8px; font-size:28px; line-height:1.3; }",
    "    .subtitle { margin:0 0 14px; color:var(--muted); font-size:15px; }",
    "    .meta { display:flex; flex-wrap:wrap; gap:10px; align-items:center; font-size:13px; color:var(--muted); }",
    "    .pill { display:inline-flex; align-items:center; padding:3px 10px; border-radius:999px; background:var(--brand-soft); color:var(--brand); font-weight:600; }",
    "    .toc { background:var(--card); border:1px solid var(--line); border-radius:14px; padding:18px 24px; margin-bottom:24px; }",
    "    .toc-title { margin:0 0 10px; font-size:14px; font-weight:700; color:var(--muted); }",
    "    .toc-list { list-style:none; margin:0; padding:0; display:grid; grid-template-columns:repeat(auto-fill,minmax(240px,1fr)); gap:8px 16px; }",
    "    .toc-list a { color:var(--ink); text-decoration:none; font-size:14px; display:flex; gap:8px; align-items:baseline; }",
    "    .toc-list a:hover { color:var(--brand); }",
    "    .toc-num { color:var(--brand); font-weight:700; font-variant-numeric:tabular-nums; }",
    "    .step-card { background:var(--card); border:1px solid var(--line); border-radius:16px; padding:24px 28px; margin-bottom:20px; box-shadow:0 4px 16px rgba(15,23,42,.04); page-break-inside:avoid; break-inside:avoid; }",
    "    .step-head { display:flex; flex-wrap:wrap; align-items:center; gap:12px; margin-bottom:12px; }",
    "    .step-badge { background:var(--brand); color:#fff; font-size:12px; font-weight:700; padding:4px 10px; border-radius:8px; letter-spacing:.03em; }",
    "    .step-title { margin:0; font-size:19px; line-height:1.35; flex:1; }",
    "    .step-dim { font-size:12px; color:var(--muted); }",
    "    .step-note { margin:0 0 14px; color:#334155; font-size:15px; background:#f8fafc; border-left:3px solid var(--brand); padding:10px 14px; border-radius:0 8px 8px 0; }",
    "    .step-figure { margin:0; border:1px solid var(--line); border-radius:12px; overflow:hidden; background:#0f172a08; text-align:center; }",
    "    .step-figure img { display:block; max-width:100%; height:auto; margin:0 auto; }",
    "    .step-img-missing { padding:24px; color:#991b1b; background:#fef2f2; font-size:13px; }",
    "    footer { text-align:center; color:var(--muted); font-size:12px; margin-top:28px; }",
    "    @media print { body { background:#fff; padding:0; } .hero,.toc,.step-card { box-shadow:none; } }",
};

// CR LF as LF, then every LF as "<br />" (a lone CR stays).
std::string html_note(std::string_view escaped) {
    // Expects text that is already escaped; escaping afterwards would turn the inserted "<br />"
    // into visible text.
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n') continue;
        if (escaped[i] == '\n') out += "<br />";
        else out += escaped[i];
    }
    return out;
}

// Title and note are escaped once at the top. The same escaped title then serves both the heading
// and the alt attribute.
void html_step(std::string& out, const GuideStepEntry& e, std::uint32_t n) {
    const std::string title = escape_html(entry_title(e, n));
    const std::string note = escape_html(trim_white_space(e.note));
    // The size is written only when both sides are known; as img attributes they let a browser
    // reserve the space before the lazily loaded picture arrives.
    const bool sized = e.width != 0 && e.height != 0;
    out += "    <section class=\"step-card\" id=\"step-" + std::to_string(n) + "\">\n";
    out += "      <div class=\"step-head\">\n";
    out += "        <span class=\"step-badge\">步骤 " + two_digits(n) + "</span>\n";
    out += "        <h2 class=\"step-title\">" + title + "</h2>\n";
    if (sized) out += "        <span class=\"step-dim\">" + std::to_string(e.width) + " × " + std::to_string(e.height) + "</span>\n";
    out += "      </div>\n";
    if (!note.empty()) out += "      <p class=\"step-note\">" + html_note(note) + "</p>\n";
    out += "      <figure class=\"step-figure\">\n";
    // A refused address leaves a visible notice in the figure, so the step keeps its place in the
    // page.
    if (auto src = safe_image_src(e.source)) {
        out += "        <img src=\"" + escape_html(*src) + "\" alt=\"步骤 " + std::to_string(n) + "：" + title + "\"";
        if (sized) out += " width=\"" + std::to_string(e.width) + "\" height=\"" + std::to_string(e.height) + "\"";
        out += " loading=\"lazy\" />\n";
    } else {
        out += "        <div class=\"step-img-missing\">图片地址无效，已安全拦截</div>\n";
    }
    out += "      </figure>\n";
    out += "    </section>\n";
}

// "&", "<" and ">" as entities: a title or note read from another program stays text.
std::string markdown_text(std::string_view text) {
    std::string out;
    // One pass over the input, so the "&" of an added entity is not escaped again. Bytes of
    // multi-byte UTF-8 characters never equal these ASCII signs and pass through.
    for (char ch : text) {
        if (ch == '&') out += "&amp;";
        else if (ch == '<') out += "&lt;";
        else if (ch == '>') out += "&gt;";
        else out += ch;
    }
    return out;
}

// Blanks, parentheses and angle brackets percent-encoded, so the link target ends where it should.
std::string markdown_link_target(std::string_view url) {
    std::string out;
    for (char ch : url) {
        // "%" is left alone, so an address that already contains "%20" is not encoded twice.
        switch (ch) {
            case ' ': out += "%20"; break;
            case '(': out += "%28"; break;
            case ')': out += "%29"; break;
            case '<': out += "%3C"; break;
            case '>': out += "%3E"; break;
            default: out += ch;
        }
    }
    return out;
}

// Square brackets would end or nest the image's alt part, so they become parentheses, and line
// breaks are dropped to keep the image on one line.
std::string markdown_alt(std::string_view title) {
    std::string out;
    for (char ch : title) {
        if (ch == '[') out += '(';
        else if (ch == ']') out += ')';
        else if (ch != '\r' && ch != '\n') out += ch;
    }
    return out;
}

}  // namespace

std::string build_html_guide(std::string_view title, std::string_view subtitle, std::string_view date_stamp,
                             const std::vector<GuideStepEntry>& entries) {
    std::string out;
    // Only an estimate to save reallocations; the string still grows when long titles or embedded
    // image data need more.
    out.reserve(4096 + 512 * entries.size());
    const std::string page_title = escape_html(guide_title(title));
    const std::string sub = escape_html(trim_white_space(subtitle));
    const std::string date = escape_html(trim_white_space(date_stamp));
    out += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n  <meta charset=\"UTF-8\" />\n";
    out += "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n";
    out += "  <title>" + page_title + "</title>\n  <style>\n";
    for (std::string_view rule : kHtmlStyle) out.append(rule).append("\n");
    out += "  </style>\n</head>\n<body>\n  <main class=\"page\">\n    <header class=\"hero\">\n";
    out += "      <h1>" + page_title + "</h1>\n";
    if (!sub.empty()) out += "      <p class=\"subtitle\">" + sub + "</p>\n";
    out += "      <div class=\"meta\">\n";
    out += "        <span class=\"pill\">共 " + std::to_string(entries.size()) + " 步</span>\n";
    if (!date.empty()) out += "        <span>生成日期：" + date + "</span>\n";
    out += "      </div>\n    </header>\n";
    // Without entries the contents list is left out, while the header still states a count of 0.
    if (!entries.empty()) {
        out += "    <nav class=\"toc\" aria-label=\"步骤目录\">\n      <div class=\"toc-title\">步骤目录</div>\n";
        out += "      <ol class=\"toc-list\">\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::uint32_t n = entry_number(entries[i], i);
            out += "        <li><a href=\"#step-" + std::to_string(n) + "\"><span class=\"toc-num\">" + two_digits(n) +
                   "</span><span>" + escape_html(entry_title(entries[i], n)) + "</span></a></li>\n";
        }
        out += "      </ol>\n    </nav>\n";
    }
    for (std::size_t i = 0; i < entries.size(); ++i) html_step(out, entries[i], entry_number(entries[i], i));
    out += "    <footer>由 珂梵 Corvane 生成</footer>\n  </main>\n</body>\n</html>\n";
    return out;
}

std::string build_markdown_guide(std::string_view title, std::string_view subtitle, std::string_view date_stamp,
                                 const std::vector<GuideStepEntry>& entries) {
    std::string out;
    out.reserve(1024 + 256 * entries.size());
    out += "# " + markdown_text(guide_title(title)) + "\n\n";
    // The subtitle ends with a single line break, so the count line after it continues the same
    // quote block; the empty line further down closes it.
    if (const std::string_view sub = trim_white_space(subtitle); !sub.empty()) out += "> " + markdown_text(sub) + "\n";
    const std::string count = std::to_string(entries.size());
    if (const std::string_view date = trim_white_space(date_stamp); !date.empty())
        out += "> 生成日期：" + markdown_text(date) + " · 共 " + count + " 步\n";
    else
        out += "> 共 " + count + " 步\n";
    out += "\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint32_t n = entry_number(entries[i], i);
        const std::string step_title = entry_title(entries[i], n);
        out += "## 步骤 " + std::to_string(n) + "：" + markdown_text(step_title) + "\n\n";
        if (const std::string_view note = trim_white_space(entries[i].note); !note.empty())
            out += markdown_text(note) + "\n\n";
        // Unlike the HTML guide, a refused address leaves no trace here: the step simply has no
        // picture.
        if (auto src = safe_image_src(entries[i].source))
            out += "![步骤 " + std::to_string(n) + "：" + markdown_text(markdown_alt(step_title)) + "](" +
                   markdown_link_target(*src) + ")\n\n";
    }
    return out;
}

// Replaces each dot and white space character in the cleaned name with one underscore, so "v1.2 b"
// ends as "v1_2_b_assets" if sanitize_file_name leaves it unchanged. Without dots, the folder name
// can't bring ".." into a "./" address, which safe_image_src would refuse. An empty name gives
// "guide_assets".
std::string guide_assets_folder_name(std::string_view file_stem) {
    std::string name;
    const std::string clean = sanitize_file_name(file_stem);
    for (std::size_t pos = 0; pos < clean.size();) {
        const std::size_t start = pos;
        const char32_t ch = next_utf8_char(clean, pos);
        // Other characters are copied as their original bytes, from start to the position
        // next_utf8_char reached, so multi-byte characters stay whole.
        if (ch == U'.' || is_unicode_white_space(ch)) name += '_';
        else name.append(clean, start, pos - start);
    }
    if (name.empty()) name = "guide";
    return name + "_assets";
}

}  // namespace corvane
