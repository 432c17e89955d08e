/*
 * Draws an RGBA picture as a window with rounded corners, a soft shadow and an optional title bar
 * on a gradient backdrop. The geometry is worked out first, with caps on padding and canvas size;
 * the renderer then holds that layout, the colours and the precomputed angle terms as read-only
 * state. Each canvas row is painted back to front as gradient, shadow and window, and the first
 * two leave out pixels that the window will cover whole. Large canvases are cut into bands of rows
 * for several threads, which share the renderer and write to separate parts of one buffer.
 */
#include "corvane/beautifier.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <thread>

#include "corvane/image_sampling.h"

namespace corvane {
namespace {

constexpr RgbColor kGradientStartFallback{56, 189, 248};  // #38BDF8
constexpr RgbColor kGradientEndFallback{37, 99, 235};     // #2563EB
constexpr RgbColor kShadowColor{15, 23, 42};              // #0F172A
constexpr RgbColor kTitleBarColor{30, 41, 59};            // #1E293B
constexpr RgbColor kButtonColors[3] = {{239, 68, 68}, {245, 158, 11}, {16, 185, 129}};
constexpr double kButtonCentresX[3] = {18, 36, 54};

constexpr std::uint32_t kMaxPadding = 240;
constexpr std::uint32_t kMaxShadowBlur = 64;
constexpr double kMaxCanvasSide = 8192;
constexpr std::uint64_t kMaxCanvasArea = 16'777'216;
constexpr double kShadowStrength = 0.34;
constexpr double kEdgeSoftness = 0.75;

// Rounds half away from zero into 0 … 2^32 − 1.
std::uint32_t round_u32(double v) {
    v = std::round(v);
    // The negated test also sends NaN to 0. Converting NaN or an out-of-range double to an integer
    // is undefined, so both ends are settled before the cast.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// Clamps like round_u32 but rounds up, so a side grown to reach an aspect ratio does not fall
// short of it: 1422.2 becomes 1423.
std::uint32_t ceil_u32(double v) {
    v = std::ceil(v);
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// b has 64 bits, so the sum is formed in 64 bits and clamped before it is narrowed: 4294967290 +
// 10 gives 4294967295 where a 32-bit sum would wrap to 4.
std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(a + b, std::numeric_limits<std::uint32_t>::max()));
}

// Rounds half away from zero into 0 … 255. Inside the range the value is not negative, so adding a
// half and truncating is that rounding, without a library call per channel.
std::uint8_t channel(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v + 0.5);
}

// Width divided by height. Auto yields 0, which beautify_layout reads as "keep the padded size".
double aspect_ratio_value(BeautifyAspectRatio ratio) {
    switch (ratio) {
        case BeautifyAspectRatio::Ratio16x9: return 16.0 / 9.0;
        case BeautifyAspectRatio::Ratio4x3: return 4.0 / 3.0;
        case BeautifyAspectRatio::Ratio3x4: return 0.75;
        case BeautifyAspectRatio::Ratio1x1: return 1.0;
        case BeautifyAspectRatio::Auto: break;
    }
    return 0;
}

// Signed distance to a rounded rectangle: negative inside, 0 on the outline, pixels outside.
// Pixels are measured at their centres.
struct RoundedRect {
    // hx and hy are the half sides of the inner rectangle that remains once the radius is taken
    // off every side; the outline is the line at distance radius around it.
    double cx, cy, hx, hy, radius;

    RoundedRect(double left, double top, double right, double bottom, double r)
        : cx((left + right) / 2), cy((top + bottom) / 2), hx(std::max((right - left) / 2 - r, 0.0)),
          hy(std::max((bottom - top) / 2 - r, 0.0)), radius(r) {}

    // Example: a 100 × 100 square at the origin with radius 10 has hx = hy = 40. Pixel (99, 50)
    // gives qx = 9.5 and qy = -39.5, so the distance is 9.5 - 10 = -0.5, just inside. Corner pixel
    // (99, 99) gives 9.5 on both axes, so √180.5 - 10 ≈ 3.4, outside the arc.
    double distance(std::uint32_t x, std::uint32_t y) const {
        const double qx = std::abs(x + 0.5 - cx) - hx;
        const double qy = std::abs(y + 0.5 - cy) - hy;
        const double ox = std::max(qx, 0.0);
        const double oy = std::max(qy, 0.0);
        const double outside = (ox == 0 && oy == 0) ? 0.0 : std::sqrt(ox * ox + oy * oy);
        return std::min(std::max(qx, qy), 0.0) + outside - radius;
    }
};

struct Gradient {
    RgbColor start;
    RgbColor end;
};

// The source's border: a lighter top-left colour and a darker bottom-right one whose blue rises.
Gradient edge_gradient(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height) {
    // Takes about 48 samples along each side and steps by at least one pixel: a width of 1920
    // gives a step of 40 and 48 samples.
    const std::uint32_t sx = std::max<std::uint32_t>(1, width / 48);
    const std::uint32_t sy = std::max<std::uint32_t>(1, height / 48);
    std::uint64_t a[3] = {}, b[3] = {}, n = 0;
    const auto add = [&](std::uint64_t* sum, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = src.data() + (std::size_t(y) * width + x) * 4;
        for (int c = 0; c < 3; ++c) sum[c] += p[c];
    };
    // The counter has 64 bits so that adding the step cannot wrap near the top of the 32-bit
    // range. Each step adds one sample to a and one to b, so a single n divides both sums; it is
    // at least 2 because beautify_layout has already refused empty pictures.
    for (std::uint64_t x = 0; x < width; x += sx, ++n) {
        add(a, std::uint32_t(x), 0);
        add(b, std::uint32_t(x), height - 1);
    }
    for (std::uint64_t y = 0; y < height; y += sy, ++n) {
        add(a, 0, std::uint32_t(y));
        add(b, width - 1, std::uint32_t(y));
    }
    const auto avg = [n](std::uint64_t sum) { return static_cast<int>(sum / n); };
    // Darkens without going below 0 or the given floor: low(200, 24, 16) is 176 and low(30, 24,
    // 16) is 16.
    const auto low = [](int v, int minus, int floor) { return std::max(std::max(v - minus, 0), floor); };
    // The upper limits also keep the sums within a byte: an average of 250 plus 16 would be 266
    // and is cut to 242.
    const RgbColor start{std::uint8_t(std::min(avg(a[0]) + 16, 242)), std::uint8_t(std::min(avg(a[1]) + 14, 242)),
                         std::uint8_t(std::min(avg(a[2]) + 22, 248))};
    const RgbColor end{std::uint8_t(low(avg(b[0]), 24, 16)), std::uint8_t(low(avg(b[1]), 18, 20)),
                       std::uint8_t(std::min(avg(b[2]) + 10, 235))};
    return {start, end};
}

// Mixes colour into the pixel with weight w from 0 to 1: 100 and 200 at 0.25 give 125. The alpha
// byte is left alone, so whoever draws the pixel must set it elsewhere.
void blend(std::uint8_t* px, RgbColor colour, double w) {
    px[0] = channel(px[0] * (1 - w) + colour.r * w);
    px[1] = channel(px[1] * (1 - w) + colour.g * w);
    px[2] = channel(px[2] * (1 - w) + colour.b * w);
}

// State shared by all drawing threads, so nothing in it may change once rows has started. It is
// built as an aggregate, which ties the order of the fields to the initialiser in
// render_beautified_image. src is a view, and the source buffer must outlive the drawing.
struct Renderer {
    std::span<const std::uint8_t> src;
    std::uint32_t width, height;
    BeautifyLayout layout;
    Gradient gradient;
    double sin_angle;
    std::vector<double> column_terms;  // (x / CW − 0.5) · cos θ per column
    std::uint32_t blur;
    // How many pixels the shadow sits below the window.
    std::uint32_t drop;
    RoundedRect window;
    RoundedRect shadow;
    double button_radius;

    // The columns [first, last) of row y that the window paints over whole: fully inside its
    // outline (coverage 1) and opaque (title bar, or an opaque source pixel at the same size).
    // The background and shadow beneath them would be overwritten exactly, so they are skipped.
    struct Span {
        std::uint32_t first = 0, last = 0;
    };
    Span covered_span(std::uint32_t y) const {
        const std::uint32_t wh = layout.title_bar_height + layout.content_height;
        if (y < layout.window_y || y - layout.window_y >= wh) return {};
        // Both ends move inward until the distance is at most -0.25, where the weight in
        // window_row reaches 1. A rounded rectangle is convex, so every pixel between the two ends
        // is covered as well. If no pixel qualifies, first meets last and the span is empty.
        std::uint32_t first = layout.window_x, last = layout.window_x + layout.content_width;
        while (first < last && window.distance(first, y) > kEdgeSoftness - 1) ++first;
        while (last > first && window.distance(last - 1, y) > kEdgeSoftness - 1) --last;
        return {first, last};
    }
    // Call this only for pixels inside the covered span: the subtractions are unsigned and would
    // wrap for a pixel left of or above the window.
    bool opaque_at(std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t j = y - layout.window_y;
        if (j < layout.title_bar_height) return true;
        // The alpha of a resized picture is known only after sampling in window_row, so such
        // pixels count as see-through and get their backdrop.
        if (layout.content_width != width || layout.content_height != height) return false;
        const std::uint32_t k = x - layout.window_x, cj = j - layout.title_bar_height;
        return src[(std::size_t(cj) * width + k) * 4 + 3] == 255;
    }
    bool skipped(const Span& span, std::uint32_t x, std::uint32_t y) const {
        return x >= span.first && x < span.last && opaque_at(x, y);
    }

    void background_row(std::uint8_t* row, std::uint32_t y, const Span& span) const {
        // Position along the gradient is the pixel's offset from the canvas centre projected on
        // the angle, plus 0.5. At 0 degrees t is x / canvas_width. At 45 degrees the top-left
        // corner gives -0.707 + 0.5 = -0.207, which the clamp turns into 0.
        const double row_term = (double(y) / layout.canvas_height - 0.5) * sin_angle;
        const double dr = double(gradient.end.r) - gradient.start.r;
        const double dg = double(gradient.end.g) - gradient.start.g;
        const double db = double(gradient.end.b) - gradient.start.b;
        for (std::uint32_t x = 0; x < layout.canvas_width; ++x) {
            // The jump happens once per row. After the first pixel that is not opaque, the rest of
            // the span receives a background too, which window_row then paints over.
            if (x == span.first && span.first < span.last) {
                // Jump over the opaque run; a transparent pixel inside it still gets its background.
                while (x < span.last && opaque_at(x, y)) ++x;
                // Without padding the opaque run can reach the right edge, where column_terms has
                // no further entry.
                if (x >= layout.canvas_width) break;
            }
            const double t = std::clamp(column_terms[x] + row_term + 0.5, 0.0, 1.0);
            std::uint8_t* px = row + std::size_t(x) * 4;
            px[0] = channel(dr * t + gradient.start.r);
            px[1] = channel(dg * t + gradient.start.g);
            px[2] = channel(db * t + gradient.start.b);
            px[3] = 255;
        }
    }

    void shadow_row(std::uint8_t* row, std::uint32_t y, const Span& span) const {
        // Zero blur means no shadow, and the fade below divides by blur.
        if (blur == 0) return;
        const std::uint64_t top = std::uint64_t(layout.window_y) + drop;
        const std::uint64_t wh = layout.title_bar_height + layout.content_height;
        // Skips rows further than blur from the shifted window. The bound above is written as an
        // addition because top - blur could go below zero in unsigned arithmetic.
        if (y + std::uint64_t(blur) < top || y >= top + wh + blur) return;
        const std::uint32_t x0 = layout.window_x > blur ? layout.window_x - blur : 0;
        const std::uint32_t x1 = std::uint32_t(
            std::min<std::uint64_t>(std::uint64_t(layout.window_x) + layout.content_width + blur, layout.canvas_width));
        for (std::uint32_t x = x0; x < x1; ++x) {
            if (skipped(span, x, y)) continue;
            const double d = shadow.distance(x, y);
            if (d >= blur) continue;
            // Under the window d is negative and the fade stays 1, the full strength of 0.34. With
            // blur 40 and d = 20 the fade is 0.5 and the weight 0.34 × 0.25 = 0.085.
            const double fade = 1 - std::max(d, 0.0) / blur;
            blend(row + std::size_t(x) * 4, kShadowColor, kShadowStrength * fade * fade);
        }
    }

    // k and j count from the window's top-left corner. The button centres are fixed pixel offsets
    // that do not shrink with the picture, so a window 40 pixels wide shows no third button. They
    // lie 18 pixels apart and the radius is at most 6, so the discs cannot overlap.
    RgbColor title_bar_colour(std::uint32_t k, std::uint32_t j) const {
        const double cy = layout.title_bar_height / 2.0;
        for (int i = 0; i < 3; ++i) {
            const double dx = double(k) - kButtonCentresX[i];
            const double dy = double(j) - cy;
            if (std::sqrt(dx * dx + dy * dy) <= button_radius) return kButtonColors[i];
        }
        return kTitleBarColor;
    }

    void window_row(std::uint8_t* row, std::uint32_t y) const {
        const std::uint32_t wh = layout.title_bar_height + layout.content_height;
        if (y < layout.window_y || y - layout.window_y >= wh) return;
        const std::uint32_t j = y - layout.window_y;
        const bool title = j < layout.title_bar_height;
        const std::uint32_t cj = j - (title ? 0 : layout.title_bar_height);
        // At equal size pixels are copied straight from the source; otherwise each one is sampled.
        const bool same_size = layout.content_width == width && layout.content_height == height;
        for (std::uint32_t k = 0; k < layout.content_width; ++k) {
            const std::uint32_t x = layout.window_x + k;
            const double d = window.distance(x, y);
            if (d > kEdgeSoftness) continue;
            // Coverage falls from 1 at a distance of -0.25 to 0 at 0.75, which smooths the outline
            // over one pixel: d = 0.25 gives 0.5. covered_span relies on the same limits, so the
            // two must change together.
            const double v = std::min(std::max(kEdgeSoftness - d, 0.0), 1.0);
            std::uint8_t* px = row + std::size_t(x) * 4;
            if (title) {
                blend(px, title_bar_colour(k, j), v);
                px[3] = 255;  // the background may have been skipped beneath an opaque pixel
                continue;
            }
            std::array<std::uint8_t, 4> s;
            if (same_size) {
                const std::uint8_t* p = src.data() + (std::size_t(cj) * width + k) * 4;
                if (v == 1 && p[3] == 255) {  // weight 1: the blend is the source colour itself
                    px[0] = p[0], px[1] = p[1], px[2] = p[2], px[3] = 255;
                    continue;
                }
                std::copy_n(p, 4, s.begin());
            }
            else s = sample_bilinear_rgba(src, width, height, k, cj, layout.content_width, layout.content_height);
            // The source's own alpha scales the coverage: half coverage with alpha 128 gives a
            // weight of about 0.25, and the backdrop shows through the rest.
            const double w = std::clamp(v * s[3] / 255.0, 0.0, 1.0);
            blend(px, RgbColor{s[0], s[1], s[2]}, w);
        }
    }

    // Every canvas pixel is finished within its own row, so bands of rows are independent and
    // the result does not depend on how many threads draw it.
    void rows(std::uint8_t* canvas, std::uint32_t first, std::uint32_t last) const {
        for (std::uint32_t y = first; y < last; ++y) {
            std::uint8_t* row = canvas + std::size_t(y) * layout.canvas_width * 4;
            // The order matters: the shadow blends into the background, and the window blends into
            // both. The span must come from the same row, as it tells the first two passes what
            // the third will overwrite.
            const Span span = covered_span(y);
            background_row(row, y, span);
            shadow_row(row, y, span);
            window_row(row, y);
        }
    }
};

}  // namespace

Result<BeautifyLayout> beautify_layout(std::uint32_t width, std::uint32_t height, const BeautifyConfig& config) {
    // Refuses empty pictures. The area limit keeps width × height × 4 within 64 bits.
    if (width == 0 || height == 0 || std::uint64_t(width) * height >= (std::uint64_t(1) << 62))
        return fail(std::string(kBeautifyInvalidSource));
    // The title bar takes half the picture's height, held between 20 and 34: a height of 30 gives
    // 20, 60 gives 30 and 100 gives 34. Pictures lower than 24 pixels get none.
    const std::uint32_t t0 =
        config.showWindowChrome && height >= 24 ? std::min<std::uint32_t>(std::max<std::uint32_t>(height / 2, 20), 34) : 0;
    const std::uint32_t padding = std::min(config.paddingPx, kMaxPadding);
    std::uint32_t w0 = saturating_add(width, 2ull * padding);
    std::uint32_t h0 = saturating_add(saturating_add(height, t0), 2ull * padding);
    // Reaches the ratio by enlarging one side, so nothing is cropped: 800 × 600 at 16:9 has q =
    // 1.33, below 1.78, and becomes 1067 × 600.
    if (const double r = aspect_ratio_value(config.aspectRatio); r > 0) {
        const double q = double(w0) / double(h0);
        if (r > q) w0 = ceil_u32(r * h0);
        else if (r < q) h0 = ceil_u32(w0 / r);
    }
    // One factor shrinks everything, the smallest that the side and area limits ask for. 10000 ×
    // 5000 needs 0.8192 for its width but √(16777216 / 50000000) ≈ 0.579 for its area, so the
    // canvas becomes 5793 × 2896.
    double s = 1.0;
    if (w0 > kMaxCanvasSide) s = std::min(s, kMaxCanvasSide / w0);
    if (h0 > kMaxCanvasSide) s = std::min(s, kMaxCanvasSide / h0);
    const std::uint64_t area = std::uint64_t(w0) * h0;
    if (area > kMaxCanvasArea) s = std::min(s, std::sqrt(double(kMaxCanvasArea) / double(area)));

    BeautifyLayout out;
    out.content_width = std::max<std::uint32_t>(1, round_u32(width * s));
    out.content_height = std::max<std::uint32_t>(1, round_u32(height * s));
    // The bar stays at least 16 pixels high, so after strong shrinking it takes a larger share
    // than the scale alone would give.
    out.title_bar_height = t0 == 0 ? 0 : std::max<std::uint32_t>(16, round_u32(t0 * s));
    const std::uint32_t wh = saturating_add(out.title_bar_height, out.content_height);
    // The lower limits above can make the window larger than the scaled canvas. Taking the maximum
    // keeps the window inside and stops the centring subtractions below from wrapping.
    out.canvas_width = std::max(round_u32(w0 * s), out.content_width);
    out.canvas_height = std::max(round_u32(h0 * s), wh);
    out.window_x = (out.canvas_width - out.content_width) / 2;
    out.window_y = (out.canvas_height - wh) / 2;
    // Half the shorter side is the largest radius at which opposite corner arcs still fit.
    out.corner_radius = std::min({config.cornerRadiusPx, out.content_width / 2, wh / 2});
    return out;
}

Result<BeautifiedImage> render_beautified_image(std::span<const std::uint8_t> source, std::uint32_t width,
                                                std::uint32_t height, const BeautifyConfig& config) {
    // The layout comes first because it refuses zero sizes, which edge_gradient could not divide
    // by.
    const BeautifyLayout layout = CORVANE_TRY(beautify_layout(width, height, config));
    // Compares whole pixels, so extra bytes at the end of the source are accepted.
    if (source.size() / 4 < std::uint64_t(width) * height) return fail(std::string(kBeautifyInvalidSource));

    const Gradient gradient = config.autoEdgeGradient
                                  ? edge_gradient(source, width, height)
                                  : Gradient{parse_hex_color(config.gradientStart, kGradientStartFallback),
                                             parse_hex_color(config.gradientEnd, kGradientEndFallback)};
    const double theta = double(config.angleDeg) * 0.017453292519943295;
    const double wx = layout.window_x, wy = layout.window_y;
    const double ww = layout.content_width, wh = double(layout.title_bar_height) + layout.content_height;
    const std::uint32_t blur = std::min(config.shadowBlurPx, kMaxShadowBlur);
    // The offset is a quarter of the blur but at least 4: blur 40 gives 10.
    const std::uint32_t drop = std::max<std::uint32_t>(4, blur / 4);
    const double radius = layout.corner_radius;
    // column_terms is only sized here and must be filled below before any row is drawn. The last
    // value is the button radius: a bar of 34 pixels gives 5.78, one of 16 gives 2.72 and is
    // raised to 3.
    Renderer r{source,
               width,
               height,
               layout,
               gradient,
               std::sin(theta),
               std::vector<double>(layout.canvas_width),
               blur,
               drop,
               RoundedRect(wx, wy, wx + ww, wy + wh, radius),
               RoundedRect(wx, wy + drop, wx + ww, wy + drop + wh, radius),
               std::min(std::max(0.17 * layout.title_bar_height, 3.0), 6.0)};
    const double cos_angle = std::cos(theta);
    for (std::uint32_t x = 0; x < layout.canvas_width; ++x)
        r.column_terms[x] = (double(x) / layout.canvas_width - 0.5) * cos_angle;

    BeautifiedImage out;
    out.width = layout.canvas_width;
    out.height = layout.canvas_height;
    out.pixels.resize(std::size_t(out.width) * out.height * 4);

    const std::size_t pixels = std::size_t(out.width) * out.height;
    // One thread per 262144 pixels, up to 8 and up to the hardware's count: 1920 × 1080 asks for
    // 7. hardware_concurrency may report 0, so the upper bound is kept at 1 or more.
    const unsigned threads = std::clamp<unsigned>(std::min<std::size_t>(pixels / 262'144, 8), 1,
                                                  std::max(1u, std::thread::hardware_concurrency()));
    if (threads <= 1) {
        r.rows(out.pixels.data(), 0, out.height);
        return out;
    }
    {
        std::vector<std::jthread> workers;  // joined at the end of this block, before `out` is returned
        // Rounded up so that the bands cover every row: 1080 rows on 7 threads give bands of 155,
        // the last holding 150. The min calls below trim the end, and a band that starts past it
        // is empty.
        const std::uint32_t band = (out.height + threads - 1) / threads;
        for (unsigned i = 0; i < threads; ++i) {
            const std::uint32_t first = std::min(out.height, i * band);
            const std::uint32_t last = std::min(out.height, first + band);
            // No lock is needed, as the bands share no row and the renderer is only read.
            workers.emplace_back([&r, &out, first, last] { r.rows(out.pixels.data(), first, last); });
        }
    }
    return out;
}

// The pixel buffer is moved into the frame, not copied; a rendering error is passed on unchanged.
Result<RgbaFrame> render_beautified_frame(const RgbaFrame& source, const BeautifyConfig& config) {
    auto image = CORVANE_TRY(render_beautified_image(source.pixels, source.width, source.height, config));
    return RgbaFrame{image.width, image.height, std::move(image.pixels)};
}

}  // namespace corvane
