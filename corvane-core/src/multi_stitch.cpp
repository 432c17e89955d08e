/*
 * Joins pictures into one column or row on an opaque background, scaled to a common width or
 * height, with gaps, padding and rounded corners. layout_multi_stitch works on sizes alone: it
 * gives each picture of nonzero size a rectangle, then shrinks the whole layout towards the size
 * caps. render_multi_stitch runs that layout first, fills a canvas of the resulting size and
 * blends the pictures into their rectangles, finding each source by the index kept in its
 * placement.
 */
#include "corvane/multi_stitch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "corvane/image_sampling.h"

namespace corvane {
namespace {

constexpr std::uint32_t kMaxGapPx = 120;
constexpr std::uint32_t kMaxCommonWidth = 2560;
constexpr std::uint32_t kMaxCommonHeight = 2160;
constexpr double kMaxSide = 8192;
constexpr double kMaxPixels = 16'777'216;
constexpr RgbColor kDefaultBackground{0xF8, 0xFA, 0xFC};
constexpr double kU32Max = std::numeric_limits<std::uint32_t>::max();

// Half away from zero, held to the unsigned 32-bit range.
std::uint32_t round_u32(double v) {
    // The clamp has to come before the cast, because converting a double outside the target range
    // is undefined.
    return static_cast<std::uint32_t>(std::clamp(std::round(v), 0.0, kU32Max));
}

// Sticks at the largest value instead of wrapping; comparing with max - a keeps the test itself
// from overflowing.
std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) {
    return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// At least 1, so a picture shrunk very far still has a pixel on each side.
std::uint32_t scale_length(std::uint32_t v, double s) { return std::max<std::uint32_t>(1, round_u32(v * s)); }

// Applies the smallest of the three factors to canvas and placements alike. For 2560 x 16384 the
// side cap gives 0.5 and the pixel cap about 0.63, so 0.5 wins and the result is 1280 x 8192.
void apply_size_cap(StitchLayout& layout) {
    const double w = layout.width, h = layout.height;
    double s = 1;
    if (w > kMaxSide) s = std::min(s, kMaxSide / w);
    if (h > kMaxSide) s = std::min(s, kMaxSide / h);
    if (w * h > kMaxPixels) s = std::min(s, std::sqrt(kMaxPixels / (w * h)));
    if (s >= 0.9999) return;
    layout.width = scale_length(layout.width, s);
    layout.height = scale_length(layout.height, s);
    for (auto& p : layout.placements) {
        // Position and length are rounded separately, so a rectangle may end a pixel past the
        // canvas; draw_placement clips it.
        p.x = round_u32(p.x * s);
        p.y = round_u32(p.y * s);
        p.width = scale_length(p.width, s);
        p.height = scale_length(p.height, s);
    }
}

// Blends one placed picture onto the canvas, its corners rounded by a signed distance field so
// that the edge fades over one pixel.
void draw_placement(RgbaFrame& canvas, const RgbaFrame& source, const StitchPlacement& p, std::uint32_t radius_px) {
    const double w = p.width, h = p.height;
    const double r = std::min<std::uint32_t>({radius_px, p.width / 2, p.height / 2});
    const double cx = p.x + w / 2, cy = p.y + h / 2;
    // Half extents of the inner box left once the radius is taken off. The distance d below is
    // measured from that box less the radius, and is negative inside the picture.
    const double ax = std::max(w / 2 - r, 0.0), ay = std::max(h / 2 - r, 0.0);
    // The sums are widened to 64 bits so they cannot wrap before the canvas edge stops the loop.
    for (std::uint32_t k = 0; k < p.height && std::uint64_t(p.y) + k < canvas.height; ++k) {
        for (std::uint32_t l = 0; l < p.width && std::uint64_t(p.x) + l < canvas.width; ++l) {
            const double dx = std::abs(p.x + l + 0.5 - cx) - ax;
            const double dy = std::abs(p.y + k + 0.5 - cy) - ay;
            const double ox = std::max(dx, 0.0), oy = std::max(dy, 0.0);
            const double d = std::min(std::max(dx, dy), 0.0) + std::sqrt(ox * ox + oy * oy) - r;
            if (d > 0.75) continue;
            const auto c = sample_bilinear_rgba(source.pixels, source.width, source.height, l, k, p.width, p.height);
            // Coverage is full up to d = -0.25 and reaches 0 at 0.75. The outermost pixels of a
            // straight edge have d = -0.5 and stay solid, so the fade shows at the corners. The
            // source's own alpha scales the result.
            const double alpha = std::clamp(std::clamp(0.75 - d, 0.0, 1.0) * c[3] / 255.0, 0.0, 1.0);
            std::uint8_t* px = canvas.at(p.x + l, p.y + k);
            for (int ch = 0; ch < 3; ++ch)
                px[ch] = static_cast<std::uint8_t>(std::clamp(std::round(c[ch] * alpha + px[ch] * (1 - alpha)), 0.0, 255.0));
        }
    }
}

}  // namespace

const RecordFields<MultiStitchOptions>& json_fields(MultiStitchOptions*) {
    using R = MultiStitchOptions;
    static constexpr JsonField<R> fields[] = {
        field<&R::direction>("direction"),
        field<&R::gapPx>("gapPx"),
        field<&R::paddingPx>("paddingPx"),
        field<&R::cornerRadiusPx>("cornerRadiusPx"),
        field<&R::backgroundColor>("backgroundColor"),
    };
    static constexpr RecordFields<R> record{"MultiStitchOptions", fields, ArrayForm::Accepted};
    return record;
}

MultiStitchOptions default_stitch_options() { return MultiStitchOptions{}; }

// Scales each picture so its across side equals the common one, then stacks them. Vertical, with
// 800 x 600 and 400 x 500, gap 10 and padding 20: the common width is 800, the heights become 600
// and 1000, the tops are 20 and 630, and the canvas is 840 x 1650.
Result<StitchLayout> layout_multi_stitch(std::span<const StitchSize> sizes, const MultiStitchOptions& options) {
    const std::uint32_t gap = std::min(options.gapPx, kMaxGapPx);
    const std::uint32_t margin = std::min(options.paddingPx, kMaxGapPx);
    const bool vertical = options.direction == StitchDirection::Vertical;
    // Along: the axis the pictures follow one another on; across: the common side.
    auto across = [&](const StitchSize& s) { return vertical ? s.width : s.height; };
    auto along = [&](const StitchSize& s) { return vertical ? s.height : s.width; };

    std::uint32_t largest = 0;
    bool any = false;
    for (const auto& s : sizes)
        if (s.width > 0 && s.height > 0) {
            any = true;
            largest = std::max(largest, across(s));
        }
    if (!any) return fail("无效图片尺寸，无法拼图");
    const std::uint32_t common = std::min(largest, vertical ? kMaxCommonWidth : kMaxCommonHeight);

    StitchLayout layout;
    std::uint32_t position = margin;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto& s = sizes[i];
        // A skipped picture takes no gap, but i still counts it, so the stored index matches the
        // caller's list.
        if (s.width == 0 || s.height == 0) continue;
        if (!layout.placements.empty()) position = add_sat(position, gap);
        const std::uint32_t placed = std::max<std::uint32_t>(1, round_u32(double(along(s)) * common / across(s)));
        StitchPlacement p{i, margin, margin, common, placed};
        if (vertical) p.y = position;
        else p = {i, position, margin, placed, common};
        layout.placements.push_back(p);
        position = add_sat(position, placed);
    }
    const std::uint32_t end = add_sat(position, margin);
    const std::uint32_t side = add_sat(add_sat(common, margin), margin);
    layout.width = vertical ? side : end;
    layout.height = vertical ? end : side;
    apply_size_cap(layout);
    return layout;
}

Result<MultiStitchResult> render_multi_stitch(std::span<const RgbaFrame> pictures, const MultiStitchOptions& options) {
    if (pictures.size() < 2) return fail("有效图片素材不足 2 张");
    std::vector<StitchSize> sizes;
    sizes.reserve(pictures.size());
    for (const auto& p : pictures) sizes.push_back({p.width, p.height});
    const StitchLayout layout = CORVANE_TRY(layout_multi_stitch(sizes, options));

    const RgbColor bg = parse_hex_color(options.backgroundColor, kDefaultBackground);
    RgbaFrame canvas{layout.width, layout.height, {}};
    canvas.pixels.resize(std::size_t(layout.width) * layout.height * 4);
    for (std::size_t i = 0; i < canvas.pixels.size(); i += 4) {
        canvas.pixels[i] = bg.r;
        canvas.pixels[i + 1] = bg.g;
        canvas.pixels[i + 2] = bg.b;
        canvas.pixels[i + 3] = 255;
    }
    for (const auto& placement : layout.placements) {
        const RgbaFrame& source = pictures[placement.index];
        // Sampling is told the width and height, so a buffer shorter than they imply must not
        // reach it. One such picture fails the whole render.
        if (source.pixels.size() < std::size_t(source.width) * source.height * 4)
            return fail("第 " + std::to_string(placement.index + 1) + " 张图片缓冲区长度不足");
        draw_placement(canvas, source, placement, options.cornerRadiusPx);
    }
    return MultiStitchResult{std::move(canvas), pictures.size()};
}

}  // namespace corvane
