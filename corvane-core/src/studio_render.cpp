/*
 * Lays out a canvas once per project and then composes frames on it for given times. The layout
 * fixes the sizes and paints whatever stays the same from frame to frame: background, shadow and
 * window chrome, plus the window's coverage mask. Each frame copies that background and adds
 * video, annotations, pointer and stamps in this order, for the whole canvas or for a band of
 * rows. The zoom state for the time drives both the video sampling and the mapping of the
 * overlays, so they move together. Frames showing nothing but the unzoomed video can instead be
 * put together directly in 4:2:0.
 */
#include "corvane/studio_render.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <numbers>
#include <optional>
#include <utility>

#include "corvane/text_utils.h"

namespace corvane {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A pair of characters as a base-16 byte; "+" and one digit read as that digit.
int hex_pair(char a, char b) {
    if (a == '+') return hex_digit(b);
    const int hi = hex_digit(a), lo = hex_digit(b);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// A float pixel bound as an index in [0, limit]: NaN and huge values never reach an integer
// conversion unclamped.
std::int64_t bound(float v, std::int64_t limit) {
    if (!(v > 0)) return 0;
    if (v >= static_cast<float>(limit)) return limit;
    return static_cast<std::int64_t>(v);
}

// Coverage and alpha multiply into one weight from 0 to 255. Half coverage at alpha 245 gives
// 122.5, rounded to 123, so a channel of 15 over 255 becomes (123 * 15 + 132 * 255) / 255 = 139.
void blend(std::uint8_t* px, StudioRgb c, float coverage, std::uint8_t alpha) {
    const float k = std::clamp(coverage, 0.0f, 1.0f);
    const int a = std::clamp(static_cast<int>(std::round(k * alpha)), 0, 255);
    // A pixel with no weight keeps its alpha byte too; any pixel that is touched ends up opaque.
    if (a == 0) return;
    if (a == 255) {
        px[0] = c.r;
        px[1] = c.g;
        px[2] = c.b;
    } else {
        px[0] = static_cast<std::uint8_t>((a * c.r + (255 - a) * px[0]) / 255);
        px[1] = static_cast<std::uint8_t>((a * c.g + (255 - a) * px[1]) / 255);
        px[2] = static_cast<std::uint8_t>((a * c.b + (255 - a) * px[2]) / 255);
    }
    px[3] = 255;
}

// Canvas rows [row0, row1) of a canvas `width` pixels wide; `data` holds row `row0` first. The
// whole canvas is one band; the export may compose a frame band by band on several threads.
struct Rows {
    std::uint8_t* data;
    std::uint32_t width, row0, row1;
    // The row is counted on the canvas, not in the band: with row0 = 100, row 100 is the first one
    // in data. Callers must clip to [row0, row1) beforehand, since a smaller row would wrap around
    // in the unsigned subtraction.
    std::uint8_t* at(std::size_t r, std::size_t c) const { return data + ((r - row0) * width + c) * 4; }
};

std::optional<Rows> whole_canvas(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height) {
    // The product is taken in 64 bits so that large sizes cannot wrap and pass the check. A buffer
    // that is too small gives no canvas, and the public drawing functions then do nothing.
    if (buffer.size() / 4 < std::uint64_t(width) * height) return std::nullopt;
    return Rows{buffer.data(), width, 0, height};
}

// Visits the pixel centres of a box clipped to the band.
template <class Coverage>
void cover_box(const Rows& rows, float x0, float y0, float x1, float y1, StudioRgb color, std::uint8_t alpha,
               Coverage coverage) {
    // Rounding outwards takes in pixels that the shape touches in part; how much of each is
    // covered is left to the coverage function.
    const std::int64_t c0 = bound(std::floor(x0), rows.width), c1 = bound(std::ceil(x1), rows.width);
    // A box wholly above or below the band ends up with r0 >= r1, so nothing is visited.
    const std::int64_t r0 = std::max<std::int64_t>(bound(std::floor(y0), rows.row1), rows.row0);
    const std::int64_t r1 = bound(std::ceil(y1), rows.row1);
    for (std::int64_t r = r0; r < r1; ++r)
        for (std::int64_t c = c0; c < c1; ++c)
            blend(rows.at(std::size_t(r), std::size_t(c)), color,
                  coverage(static_cast<float>(c) + 0.5f, static_cast<float>(r) + 0.5f), alpha);
}

// Coverage falls from 1 to 0 across the one pixel around the edge: with a radius of 5, a pixel
// centre 5.25 away gets 5 - 5.25 + 0.5 = 0.25. The box is one pixel larger than the radius so that
// this soft edge is not cut off.
void disc(const Rows& rows, float cx, float cy, float radius, StudioRgb color, std::uint8_t alpha) {
    cover_box(rows, cx - radius - 1, cy - radius - 1, cx + radius + 1, cy + radius + 1, color, alpha,
              [&](float px, float py) { return radius - std::hypot(px - cx, py - cy) + 0.5f; });
}

void ring(const Rows& rows, float cx, float cy, float radius, float thickness, StudioRgb color, std::uint8_t alpha) {
    // The radius runs along the middle of the stroke and h is half its thickness. The minimum of 1
    // keeps a thin ring about two pixels wide instead of letting it fade out.
    const float h = std::max(thickness / 2, 1.0f);
    const float reach = radius + h + 1;
    cover_box(rows, cx - reach, cy - reach, cx + reach, cy + reach, color, alpha,
              [&](float px, float py) { return h - std::fabs(std::hypot(px - cx, py - cy) - radius) + 0.5f; });
}

void line(const Rows& rows, float x0, float y0, float x1, float y1, float line_width, StudioRgb color,
          std::uint8_t alpha) {
    const float h = std::max(line_width / 2, 1.0f);
    const float dx = x1 - x0, dy = y1 - y0;
    const float len2 = dx * dx + dy * dy;
    cover_box(rows, std::min(x0, x1) - h - 1, std::min(y0, y1) - h - 1, std::max(x0, x1) + h + 1,
              std::max(y0, y1) + h + 1, color, alpha, [&](float px, float py) {
                  // s is the place on the segment nearest to the pixel, from 0 at the start to 1
                  // at the end. Clamping it gives the line round ends. A segment of almost no
                  // length uses its start point, which avoids dividing by zero and draws a dot.
                  const float s = len2 > 0.0001f ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0f, 1.0f) : 0.0f;
                  return h - std::hypot(px - (x0 + s * dx), py - (y0 + s * dy)) + 0.5f;
              });
}

// The window's cover and, derived from it, each row's run of full cover, so that a frame laid out
// in 4:2:0 copies it whole; a row whose full pixels are not one run keeps none and is mixed pixel
// by pixel. The two are only ever set together, here.
void set_window_mask(StudioRenderContext& ctx, std::vector<std::uint8_t> mask) {
    // The window size must already be set in the context, and the mask must hold one byte for each
    // window pixel, because the rows are read without a further check.
    const std::uint32_t ww = ctx.window_width, wh = ctx.window_height;
    ctx.window_mask = std::move(mask);
    // Each row has a pair: the first fully covered column and the column after the last. A row of
    // 0, 64, 255, 255, 90 gives 2 and 4. The pair 0, 0 means that the row has no usable run.
    ctx.window_runs.assign(std::size_t(wh) * 2, 0);
    for (std::uint32_t w = 0; w < wh; ++w) {
        const std::uint8_t* row = ctx.window_mask.data() + std::size_t(w) * ww;
        std::uint32_t first = 0, end = ww;
        while (first < ww && row[first] != 255) ++first;
        while (end > first && row[end - 1] != 255) --end;
        // The two ends alone do not prove a run, as there may be partly covered pixels between
        // them. Such a row, and one without any full pixel, keeps its zeros.
        if (std::all_of(row + first, row + end, [](std::uint8_t m) { return m == 255; }) && first < end)
            ctx.window_runs[2 * w] = first, ctx.window_runs[2 * w + 1] = end;
    }
}

}  // namespace

// Exactly six characters must remain after trimming and dropping leading # signs, and all three
// pairs must be readable; otherwise the whole fallback is used, not a mix of both. For example,
// #1E3A8A gives 30, 58, 138.
StudioRgb parse_studio_color(std::string_view text, StudioRgb fallback) {
    std::string_view s = trim_white_space(text);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    if (s.size() != 6) return fallback;
    const int r = hex_pair(s[0], s[1]), g = hex_pair(s[2], s[3]), b = hex_pair(s[4], s[5]);
    if (r < 0 || g < 0 || b < 0) return fallback;
    return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}

void draw_disc(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, float cx, float cy,
               float radius, StudioRgb color, std::uint8_t alpha) {
    if (const auto rows = whole_canvas(buffer, width, height)) disc(*rows, cx, cy, radius, color, alpha);
}

void draw_ring(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, float cx, float cy,
               float radius, float thickness, StudioRgb color, std::uint8_t alpha) {
    if (const auto rows = whole_canvas(buffer, width, height)) ring(*rows, cx, cy, radius, thickness, color, alpha);
}

void draw_line(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, float x0, float y0,
               float x1, float y1, float line_width, StudioRgb color, std::uint8_t alpha) {
    if (const auto rows = whole_canvas(buffer, width, height)) line(*rows, x0, y0, x1, y1, line_width, color, alpha);
}

// The steps build on each other: the canvas size decides margin and chrome, these decide the video
// size, and the window made of chrome and video decides the shadow and the mask. The project is
// copied and the usable stamps are moved into the context, so rendering a frame needs just the
// context, the source picture and a time.
StudioRenderContext layout_studio_canvas(const VideoStudioProject& project, std::string_view resolution,
                                         std::vector<DecodedOverlayStamp> stamps) {
    StudioRenderContext ctx;
    ctx.project = project;
    const StudioBackgroundConfig& bg = project.background;
    const bool none = bg.kind == StudioBackgroundKind::None;
    // The lower limit of 16 keeps the divisions by the source size below away from zero when the
    // project carries no size.
    const double sw = std::max<std::uint32_t>(project.sourceWidth, 16);
    const double sh = std::max<std::uint32_t>(project.sourceHeight, 16);
    const double padding = std::min<std::uint32_t>(bg.paddingPx, 180);

    // 1. The canvas: the source plus its frame, shrunk to the long side; or a fixed shape.
    double width = 0, height = 0;
    const auto at_least_64 = [](double v) { return v < 65 ? 64.0 : v; };
    if (bg.aspectRatio == StudioAspectRatio::Auto) {
        // With the automatic shape the target limits the long side, and the factor of at most 1
        // means the result is not enlarged. A 1920×1080 source with a padding of 60 is 2040×1200;
        // at 1080p it shrinks by 1920 / 2040 to 1920×1129.
        double target = std::min(std::max(sw, sh), 3840.0);
        if (resolution == "720p") target = 1280;
        else if (resolution == "1080p") target = 1920;
        else if (resolution == "4k") target = 3840;
        const double frame = none ? 0 : 2 * padding;
        const double iw = sw + frame, ih = sh + frame;
        const double s = std::min(target / std::max(iw, ih), 1.0);
        width = at_least_64(std::round(iw * s));
        height = at_least_64(std::round(ih * s));
    } else {
        // With a fixed shape v is the short side, and the long side follows from the ratio: 9:16
        // at 1080 gives 1080×1920, and 4:5 gives 1080×1350.
        double v = std::clamp<double>(project.sourceHeight, 720, 2160);
        if (resolution == "720p") v = 720;
        else if (resolution == "1080p") v = 1080;
        else if (resolution == "4k") v = 2160;
        double a = 16, b = 9;
        switch (bg.aspectRatio) {
            case StudioAspectRatio::R9x16: a = 9, b = 16; break;
            case StudioAspectRatio::R4x3: a = 4, b = 3; break;
            case StudioAspectRatio::R1x1: a = 1, b = 1; break;
            case StudioAspectRatio::R4x5: a = 4, b = 5; break;
            default: break;
        }
        width = a >= b ? std::round(v * a / b) : std::round(v);
        height = a >= b ? std::round(v) : std::round(v * b / a);
        width = std::min(at_least_64(width), 3840.0);
        height = std::min(at_least_64(height), 3840.0);
    }
    // Both sides are cut down to even numbers, 1129 to 1128 for instance, so that halved chroma
    // planes cover the canvas exactly.
    const auto cw = static_cast<std::uint32_t>(width) & ~1u;
    const auto ch = static_cast<std::uint32_t>(height) & ~1u;
    ctx.canvas_width = cw;
    ctx.canvas_height = ch;

    // 2. Frame, chrome and the space left for the video.
    const double m = std::min(cw, ch);
    std::uint32_t margin = 0;
    if (!none) {
        // A padding of 60 on a canvas with a short side of 720 becomes 40 pixels.
        const auto pad = static_cast<std::uint32_t>(std::round(padding * m / 1080));
        if (bg.showWindowChrome)
            ctx.chrome_height = static_cast<std::uint32_t>(std::min(std::max(std::round(ch * 0.032), 20.0), 44.0));
        // The margin counts both sides together. Limiting each side to a quarter of the canvas
        // leaves at least about half of it for the window, however large the padding is.
        margin = 2 * std::min({pad, static_cast<std::uint32_t>(width / 4), static_cast<std::uint32_t>(height / 4)});
    }
    // Unsigned subtraction that stops at zero; a plain one would wrap to a huge size when the
    // frame takes more than there is.
    const auto minus = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0u; };
    const std::uint32_t aw = std::max(minus(cw, margin), 16u);
    const std::uint32_t ah = std::max(minus(minus(ch, margin), ctx.chrome_height), 16u);
    // The smaller of the two factors lets the whole picture fit without distortion. It can be
    // above 1, so a small source is enlarged to fill a fixed shape.
    const double k = std::min(aw / sw, ah / sh);
    // The limit passed in is at least 16 because of the two lines that compute it, so the lower
    // bound of 16 cannot exceed the space.
    const auto fit = [](double v, std::uint32_t limit) {
        const auto n = static_cast<std::uint32_t>(std::round(v));
        return n < 16 ? 16u : std::min(n, limit);
    };
    ctx.video_width = fit(sw * k, aw);
    ctx.video_height = fit(sh * k, ah);
    if (!none) {
        auto r = static_cast<std::uint32_t>(std::round(std::min<std::uint32_t>(bg.cornerRadiusPx, 48) * m / 1080));
        // With the radius held to a quarter of the window's width and height, two corners cannot
        // overlap; the mask below relies on this.
        r = std::min(r, ctx.video_width / 4);
        ctx.corner_radius = std::min(r, (ctx.chrome_height + ctx.video_height) / 4);
    }
    ctx.window_width = ctx.video_width;
    ctx.window_height = ctx.chrome_height + ctx.video_height;
    // The window is centred, and starts at zero if the minimum sizes have made it larger than the
    // canvas.
    ctx.window_x = ctx.window_width > cw ? 0 : (cw - ctx.window_width) / 2;
    ctx.window_y = ctx.window_height > ch ? 0 : (ch - ctx.window_height) / 2;
    ctx.video_x = ctx.window_x;
    // The video shares the window's left edge and width and begins right below the chrome.
    ctx.video_y = ctx.window_y + ctx.chrome_height;

    // 3. Background fill.
    ctx.background.assign(std::size_t(cw) * ch * 4, 255);
    std::uint8_t* px = ctx.background.data();
    if (bg.kind == StudioBackgroundKind::Gradient) {
        const StudioRgb start = parse_studio_color(bg.colorStart, {0x1E, 0x3A, 0x8A});
        const StudioRgb end = parse_studio_color(bg.colorEnd, {0x0E, 0xA5, 0xE9});
        const double alpha = static_cast<double>(bg.angleDeg) * std::numbers::pi / 180;
        // A huge or non-finite angle has no meaningful direction; cos and sin of it are NaN or noise.
        const float ca = std::isfinite(alpha) ? static_cast<float>(std::cos(alpha)) : 1.0f;
        const float sa = std::isfinite(alpha) ? static_cast<float>(std::sin(alpha)) : 0.0f;
        const float fw = static_cast<float>(std::max(cw, 1u)), fh = static_cast<float>(std::max(ch, 1u));
        const auto mix = [](float t, std::uint8_t e, std::uint8_t s) {
            return static_cast<std::uint8_t>(std::clamp(t * e + (1 - t) * s, 0.0f, 255.0f));
        };
        for (std::uint32_t r = 0; r < ch; ++r)
            for (std::uint32_t c = 0; c < cw; ++c, px += 4) {
                // t is the pixel's position along the gradient's direction, measured from the
                // middle of the canvas. An angle of 0 runs from the start colour at the left to
                // the end colour at the right, and 90 from top to bottom. At slanted angles the
                // outer corners go beyond 0 or 1 and are held there.
                const float t = std::clamp(
                    (static_cast<float>(c) / fw - 0.5f) * ca + (static_cast<float>(r) / fh - 0.5f) * sa + 0.5f, 0.0f,
                    1.0f);
                px[0] = mix(t, end.r, start.r);
                px[1] = mix(t, end.g, start.g);
                px[2] = mix(t, end.b, start.b);
            }
    } else {
        // Without a background the fill is a fixed dark colour; any other kind that is not a
        // gradient uses its start colour, with the same fallback as the gradient.
        const StudioRgb fill = none ? StudioRgb{15, 23, 42} : parse_studio_color(bg.colorStart, {0x1E, 0x3A, 0x8A});
        for (std::size_t i = 0; i < std::size_t(cw) * ch; ++i, px += 4) {
            px[0] = fill.r;
            px[1] = fill.g;
            px[2] = fill.b;
        }
    }

    // 4. The soft shadow under the window, dropped a little.
    const float q = std::isnan(bg.shadowStrength) ? 0.0f : std::clamp(bg.shadowStrength, 0.0f, 1.0f);
    if (!none && q > 0.01f) {
        // The shadow reaches 4 percent of the short side, between 12 and 48 pixels. A short side
        // of 1080 gives 43, and a drop of 43 * 86 / 256 = 14 pixels.
        const std::int64_t spread = std::clamp<std::int64_t>(static_cast<std::int64_t>(m * 0.04), 12, 48);
        const std::int64_t drop = spread * 86 / 256;
        const std::int64_t left = ctx.window_x, right = std::int64_t(ctx.window_x) + ctx.window_width - 1;
        const std::int64_t top = ctx.window_y + drop, bottom = ctx.window_y + drop + ctx.window_height - 1;
        const std::int64_t c0 = std::max<std::int64_t>(left - spread, 0), c1 = std::min<std::int64_t>(right + 1 + spread, cw);
        const std::int64_t r0 = std::max<std::int64_t>(top - spread, 0), r1 = std::min<std::int64_t>(bottom + 1 + spread, ch);
        for (std::int64_t r = r0; r < r1; ++r)
            for (std::int64_t c = c0; c < c1; ++c) {
                // The distance is taken to the window's rectangle moved down by the drop, and is
                // zero inside it. The area under the window is darkened as well; chrome and video
                // are painted over it later.
                const float dx = static_cast<float>(c < left ? left - c : c > right ? c - right : 0);
                const float dy = static_cast<float>(r < top ? top - r : r > bottom ? r - bottom : 0);
                const float d = std::sqrt(dx * dx + dy * dy);
                if (d >= static_cast<float>(spread)) continue;
                const float f = 1 - d / static_cast<float>(spread);
                // The strength falls off with the square of the distance: at full strength and
                // halfway out, f is 0.5 and the pixel loses 0.25 * 0.62 = 15.5 percent of its
                // brightness.
                const float g = std::min(0.85f, f * f * q * 0.62f);
                std::uint8_t* p = ctx.background.data() + (std::size_t(r) * cw + std::size_t(c)) * 4;
                for (int i = 0; i < 3; ++i)
                    p[i] = static_cast<std::uint8_t>(std::clamp(p[i] * (1 - g), 0.0f, 255.0f));
            }
    }

    // 5. The window's rounded-corner coverage.
    const std::uint32_t ww = ctx.window_width, wh = ctx.window_height;
    // The mask starts out as full cover, so the loop below needs to visit just the corner areas.
    std::vector<std::uint8_t> mask(std::size_t(ww) * wh, 255);
    if (const std::uint32_t r = ctx.corner_radius; r > 0 && wh > 0) {
        const float rf = static_cast<float>(r);
        for (std::uint32_t w = 0; w < wh; ++w) {
            const bool top_row = w < r;
            // Rows between the upper and lower corners stay fully covered; the same test on the
            // columns skips the middle of the corner rows.
            if (!top_row && std::int64_t(w) < std::int64_t(wh) - 1 - r) continue;
            const float cy = top_row ? rf : static_cast<float>(wh - r);
            for (std::uint32_t c = 0; c < ww; ++c) {
                const bool left_col = c < r;
                if (!left_col && std::int64_t(c) < std::int64_t(ww) - 1 - r) continue;
                const float cx = left_col ? rf : static_cast<float>(ww - r);
                // Distance from the pixel's centre to the centre of the corner's circle, turned
                // into coverage with the same soft one-pixel edge as a disc. With a radius of 12
                // the outermost pixel is 16.3 away, so its cover is 0.
                const float d = std::hypot(static_cast<float>(c) + 0.5f - cx, static_cast<float>(w) + 0.5f - cy);
                mask[std::size_t(w) * ww + c] =
                    static_cast<std::uint8_t>(std::round(std::clamp(rf - d + 0.5f, 0.0f, 1.0f) * 255));
            }
        }
    }

    // This must follow the window size, which it reads, and come before the chrome, which is
    // painted through the stored mask.
    set_window_mask(ctx, std::move(mask));

    // 6. The window chrome: a dark bar in the mask's shape with three coloured dots.
    if (ctx.chrome_height > 0) {
        const StudioRgb bar{30, 41, 59};
        // The bar goes into the background itself, so each frame gets it with the background copy
        // instead of drawing it again. Its upper corners follow the mask; pixels with no cover
        // keep the shadowed background.
        for (std::uint32_t w = 0; w < ctx.chrome_height && ctx.window_y + w < ch; ++w)
            for (std::uint32_t c = 0; c < ww && ctx.window_x + c < cw; ++c) {
                const int v = ctx.window_mask[std::size_t(w) * ww + c];
                if (v == 0) continue;
                std::uint8_t* p = ctx.background.data() + (std::size_t(ctx.window_y + w) * cw + ctx.window_x + c) * 4;
                if (v == 255) {
                    p[0] = bar.r, p[1] = bar.g, p[2] = bar.b;
                } else {
                    p[0] = static_cast<std::uint8_t>((v * bar.r + (255 - v) * p[0]) / 255);
                    p[1] = static_cast<std::uint8_t>((v * bar.g + (255 - v) * p[1]) / 255);
                    p[2] = static_cast<std::uint8_t>((v * bar.b + (255 - v) * p[2]) / 255);
                }
                p[3] = 255;
            }
        const float hgt = static_cast<float>(ctx.chrome_height);
        // The dots scale with the bar: a height of 35 gives a radius of 7 after the limit, and
        // centres 19.6, 41.3 and 63 pixels from the window's left edge.
        const float rd = std::min(std::max(0.21f * hgt, 4.0f), 7.0f);
        const float cy = static_cast<float>(ctx.window_y) + hgt * 0.5f;
        const StudioRgb dots[] = {{239, 68, 68}, {245, 158, 11}, {34, 197, 94}};
        for (int i = 0; i < 3; ++i)
            draw_disc(ctx.background, cw, ch, static_cast<float>(ctx.window_x) + 2.8f * rd + static_cast<float>(i) * 3.1f * rd,
                      cy, rd, dots[i], 255);
    }

    // 7. Stamps that can be drawn: a time range and pixels that match their size.
    for (auto& s : stamps)
        if (s.start_ms < s.end_ms && s.width > 0 && s.height > 0 &&
            s.pixels.size() / 4 >= std::uint64_t(s.width) * s.height)
            ctx.stamps.push_back(std::move(s));
    return ctx;
}

}  // namespace corvane

namespace corvane {

namespace {

// Runs from 0 to 1 with no speed at either end, so a movement starts and stops softly. A quarter
// of the way gives about 0.104, and half the way gives 0.5. The argument must already lie in 0 to
// 1.
float ease(float p) { return p * p * p * (p * (6 * p - 15) + 10); }

// Fraction of the source to canvas pixels under the zoom.
struct CanvasMap {
    // The context is held by reference, so the map must not outlive it.
    const StudioRenderContext& ctx;
    StudioZoomState zoom;
    float x(float px) const {
        // With a video 1280 wide placed at 320, a zoom of 2 and an origin of 0.25, the fraction
        // 0.5 lands on (0.5 - 0.25) * 2 * 1280 + 320 = 960, the middle of the video. Results may
        // lie outside the video or the canvas; clipping is left to the drawing code.
        return (px - zoom.origin_x) * zoom.zoom * static_cast<float>(ctx.video_width) + static_cast<float>(ctx.video_x);
    }
    float y(float py) const {
        return (py - zoom.origin_y) * zoom.zoom * static_cast<float>(ctx.video_height) + static_cast<float>(ctx.video_y);
    }
};

std::uint32_t cut_index(float v, std::uint32_t limit) { return static_cast<std::uint32_t>(bound(v, limit)); }

}  // namespace

// The samples must be sorted by time, because they are searched by halving. The result is a pair
// of fractions of the source picture, held to 0 to 1, or nothing if there are no samples or the
// pointer was outside at that time.
std::optional<StudioPoint> sample_cursor_position(const std::vector<CursorSample>& samples, std::uint64_t t,
                                                  float smoothing) {
    if (samples.empty()) return std::nullopt;
    const auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    const std::size_t count = samples.size();
    // n counts the samples at or before t, so n - 1 is the latest one reached and n the next one.
    const std::size_t n = static_cast<std::size_t>(
        std::upper_bound(samples.begin(), samples.end(), t, [](std::uint64_t v, const CursorSample& s) { return v < s.tMs; }) -
        samples.begin());
    // Before the first sample, that first one decides whether the pointer is outside.
    if (samples[n == 0 ? 0 : n - 1].outside) return std::nullopt;
    // Smoothing becomes a time window of up to 180 ms. Below 12 ms an average would make little
    // difference, and the position is interpolated between two samples instead.
    const auto w = static_cast<std::uint64_t>(std::round(clamp01(smoothing) * 180));
    if (w >= 12) {
        // The window looks back by w and ahead by a third of it: at full smoothing, from t - 180
        // to t + 60. Near the start the lower end stops at zero, since the unsigned subtraction
        // would wrap.
        const std::uint64_t from = t > w ? t - w : 0;
        const std::uint64_t to = t + w / 3;
        const double spread = std::max(0.45 * static_cast<double>(w), 12.0);
        double sum = 0, sx = 0, sy = 0;
        auto it = std::lower_bound(samples.begin(), samples.end(), from,
                                   [](const CursorSample& s, std::uint64_t v) { return s.tMs < v; });
        for (; it != samples.end() && it->tMs <= to; ++it) {
            // Both times are converted before subtracting, because a sample may lie after t and
            // the unsigned difference would wrap. The weight falls off as a bell curve with a
            // small floor, so distant samples in the window still count a little.
            const double u = (static_cast<double>(it->tMs) - static_cast<double>(t)) / spread;
            const double weight = std::max(std::exp(-u * u / 2), 0.01);
            sum += weight;
            sx += weight * clamp01(it->x);
            sy += weight * clamp01(it->y);
        }
        if (sum > 0) return StudioPoint{clamp01(static_cast<float>(sx / sum)), clamp01(static_cast<float>(sy / sum))};
        // No sample fell into the window: take the next one after t, or the last one if none
        // follows.
        const auto& s = samples[std::min(n, count - 1)];
        return StudioPoint{clamp01(s.x), clamp01(s.y)};
    }
    // Outside the recorded time the first or last position is held rather than extended.
    if (n == 0) return StudioPoint{clamp01(samples.front().x), clamp01(samples.front().y)};
    if (n == count) return StudioPoint{clamp01(samples.back().x), clamp01(samples.back().y)};
    const auto& a = samples[n - 1];
    const auto& b = samples[n];
    const double span = b.tMs > a.tMs ? static_cast<double>(b.tMs - a.tMs) : 1.0;
    // With samples at 100 and 200 ms, a time of 125 gives f = 0.25, a quarter of the way from one
    // to the other.
    const auto f = static_cast<float>(std::min(static_cast<double>(t - a.tMs) / span, 1.0));
    return StudioPoint{clamp01(a.x + (b.x - a.x) * f), clamp01(a.y + (b.y - a.y) * f)};
}

// The first matching segment in list order wins where segments overlap, and both of its ends
// belong to it. Without a match the default state is returned. The same state must serve all bands
// of a frame, which holds because it depends on just the project and the time.
StudioZoomState studio_zoom_state(const VideoStudioProject& project, std::uint64_t t) {
    StudioZoomState st;
    const StudioZoomSegment* seg = nullptr;
    for (const auto& z : project.zoomSegments)
        if (z.startMs <= t && t <= z.endMs && z.startMs < z.endMs) {
            seg = &z;
            break;
        }
    if (!seg) return st;
    // The ramp is at least 80 ms, unless half of the segment is shorter, and at most 900 ms. A
    // segment of 1000 ms with an easing of 600 gets 500, so zooming in ends before zooming out
    // begins. The lower limit of 1 avoids dividing by zero.
    const std::uint64_t ramp =
        std::min({std::max<std::uint64_t>(seg->easingMs, 80), std::max<std::uint64_t>((seg->endMs - seg->startMs) / 2, 1),
                  std::uint64_t{900}});
    float e = 1;
    // In a segment from 1000 to 3000 with a ramp of 400, the time 1100 is a quarter into the ramp
    // and e is about 0.104, so a scale of 2 gives a zoom of 1.104.
    if (t < seg->startMs + ramp) e = ease(std::min(static_cast<float>(t - seg->startMs) / static_cast<float>(ramp), 1.0f));
    else if (t > seg->endMs - ramp) e = ease(std::min(static_cast<float>(seg->endMs - t) / static_cast<float>(ramp), 1.0f));
    const float s = std::isnan(seg->scale) ? 1.0f : std::min(std::max(seg->scale, 1.0f), 3.5f);
    float fx = seg->focusX, fy = seg->focusY;
    if (seg->autoFollow && !project.telemetry.cursorSamples.empty()) {
        const auto p = sample_cursor_position(project.telemetry.cursorSamples, t, 0.85f);
        // A followed pointer that has no position at this time leaves the picture unzoomed.
        if (!p) return st;
        fx = p->x, fy = p->y;
    }
    if (std::isnan(fx)) fx = 0.5f;
    if (std::isnan(fy)) fy = 0.5f;
    st.zoom = (s - 1) * e + 1;
    // Half of the visible share of the source. Holding the centre between h and 1 - h keeps the
    // view inside the picture: a zoom of 2 and a focus of 0.9 give a centre of 0.75 and a view
    // from 0.5 to 1.
    const float h = 0.5f / st.zoom;
    st.center_x = std::clamp((fx - 0.5f) * e + 0.5f, h, 1 - h);
    st.center_y = std::clamp((fy - 0.5f) * e + 0.5f, h, 1 - h);
    st.view = 1 / st.zoom;
    // Rounding in the lines above could push the origin slightly out of range, so it is held once
    // more.
    st.origin_x = std::min(std::max(st.center_x - st.view / 2, 0.0f), 1 - st.view);
    st.origin_y = std::min(std::max(st.center_y - st.view / 2, 0.0f), 1 - st.view);
    return st;
}

namespace {

// The shape's first point is the tip, so the arrow points exactly at the given position. The white
// outline is stroked first and the dark fill then covers its inner half, which leaves a light rim.
void cursor_arrow(const Rows& rows, float tip_x, float tip_y, float scale) {
    constexpr float shape[7][2] = {{0, 0}, {0, 18.5f}, {4.6f, 14.3f}, {7.8f, 21}, {10.6f, 19.7f}, {7.4f, 13}, {13.2f, 13}};
    float xs[7], ys[7];
    for (int i = 0; i < 7; ++i) {
        xs[i] = shape[i][0] * scale + tip_x;
        ys[i] = shape[i][1] * scale + tip_y;
    }
    const float outline = std::max(2.4f * scale, 2.0f);
    for (int i = 0; i < 7; ++i) {
        const int j = (i + 1) % 7;
        line(rows, xs[i], ys[i], xs[j], ys[j], outline, {255, 255, 255}, 245);
    }
    // The box takes in the shape, 13.2 wide and 21 high before scaling, with some room around it,
    // and is clipped to the band.
    const std::int64_t c0 = bound(std::floor(tip_x - 3 * scale), rows.width);
    const std::int64_t c1 = bound(std::ceil(tip_x + 17 * scale), rows.width);
    const std::int64_t r0 = std::max<std::int64_t>(bound(std::floor(tip_y - 3 * scale), rows.row1), rows.row0);
    const std::int64_t r1 = bound(std::ceil(tip_y + 24 * scale), rows.row1);
    for (std::int64_t r = r0; r < r1; ++r)
        for (std::int64_t c = c0; c < c1; ++c) {
            const float px = static_cast<float>(c) + 0.5f, py = static_cast<float>(r) + 0.5f;
            // Even-odd test at the pixel's centre: each edge that crosses the pixel's row to its
            // right flips the answer. An edge counts if exactly one of its ends is below the
            // centre, which leaves out level edges; the tiny summand guards the division.
            bool inside = false;
            for (int k = 0, j = 6; k < 7; j = k++)
                if ((py < ys[k]) != (py < ys[j]) &&
                    px < (py - ys[k]) * (xs[j] - xs[k]) / (ys[j] - ys[k] + 0.000001f) + xs[k])
                    inside = !inside;
            if (!inside) continue;
            std::uint8_t* p = rows.at(std::size_t(r), std::size_t(c));
            p[0] = 15, p[1] = 23, p[2] = 42, p[3] = 255;
        }
}

// The video pass's inner loops, each on whole rows so that the compiler vectorises them; the AVX2
// build is picked at load time where the processor has it.

// One source row blended along: per output column, w0 × the left pixel + w1 × the right one for
// each channel, into 16-bit sums. w0 + w1 = 256, so each sum fits 16 bits and the red-blue and
// green-alpha pairs of a pixel blend side by side in one 32-bit word.
struct VideoColumns {
    // Three arrays of the same length, one entry per output column: the two source pixels' indices
    // and the right one's weight, from 0 to 256.
    std::vector<std::uint32_t> x0, x1, w;
};

inline void blend_along_pixel(const std::uint8_t* line, std::uint32_t x0, std::uint32_t x1, std::uint32_t w1, std::uint16_t* out) {
    std::uint32_t p0, p1;
    // The four bytes are copied out because the row is a byte array; on this little-endian
    // processor red is the lowest byte of the word.
    std::memcpy(&p0, line + std::size_t(x0) * 4, 4);
    std::memcpy(&p1, line + std::size_t(x1) * 4, 4);
    const std::uint32_t w0 = 256 - w1;
    // The largest sum in a half is 255 * 256 = 65280, so nothing carries over into the other
    // channel. Values of 100 and 200 with a right weight of 64 give 100 * 192 + 200 * 64 = 32000,
    // which is 125 * 256.
    const std::uint32_t rb = (p0 & 0x00FF00FFu) * w0 + (p1 & 0x00FF00FFu) * w1;
    const std::uint32_t ga = ((p0 >> 8) & 0x00FF00FFu) * w0 + ((p1 >> 8) & 0x00FF00FFu) * w1;
    out[0] = std::uint16_t(rb);
    out[1] = std::uint16_t(ga);
    out[2] = std::uint16_t(rb >> 16);
    out[3] = std::uint16_t(ga >> 16);
}

// Eight columns at a time: the pixels gathered, both pairs of channels weighed in 16-bit lanes.
__attribute__((target("avx2"))) void blend_along_row_avx2(const std::uint8_t* line, const VideoColumns& c, std::uint32_t n, std::uint16_t* out) {
    const auto* base = reinterpret_cast<const int*>(line);
    const __m256i low = _mm256_set1_epi32(0x00FF00FF), full = _mm256_set1_epi32(256 | (256 << 16));
    std::uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The indices count pixels, so the gather's scale of 4 turns them into byte offsets.
        const __m256i p0 = _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.x0.data() + i)), 4);
        const __m256i p1 = _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.x1.data() + i)), 4);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.w.data() + i));
        // The weight is needed in both 16-bit halves of each word, one for each channel of a pair.
        const __m256i w1 = _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
        const __m256i w0 = _mm256_sub_epi16(full, w1);
        // The low 16 bits of each product are the whole product, since it is at most 65280; the
        // eight-wide path therefore gives the same sums as the single-pixel one.
        const __m256i rb = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(p0, low), w0), _mm256_mullo_epi16(_mm256_and_si256(p1, low), w1));
        const __m256i ga = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(p0, 8), low), w0),
                                            _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(p1, 8), low), w1));
        // R, G, B, A per pixel: pixels 0, 1 | 4, 5 and 2, 3 | 6, 7, then put in order.
        const __m256i lo = _mm256_unpacklo_epi16(rb, ga), hi = _mm256_unpackhi_epi16(rb, ga);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    // The columns left over from the groups of eight go through the scalar form.
    for (; i < n; ++i) blend_along_pixel(line, c.x0[i], c.x1[i], c.w[i], out + 4 * i);
}

void blend_along_row(const std::uint8_t* line, const VideoColumns& c, std::uint32_t n, std::uint16_t* out) {
    // The processor is asked once, at the first call; the answer is kept for later rows.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return blend_along_row_avx2(line, c, n, out);
    for (std::uint32_t i = 0; i < n; ++i) blend_along_pixel(line, c.x0[i], c.x1[i], c.w[i], out + 4 * i);
}

// Two blended-along rows across: the same value the four-tap sum gives.
__attribute__((target_clones("avx2", "default"))) void blend_across_rows(const std::uint16_t* __restrict a0, const std::uint16_t* __restrict a1,
                                                                         std::uint32_t wy, std::uint8_t* __restrict b, std::size_t n) {
    const std::uint32_t wy0 = 256 - wy;
    // Blocks of a fixed length, so that even the cheapest vectoriser keeps them in registers.
    std::size_t k = 0;
    // Both passes weigh by 256, so the sum is scaled by 65536, and adding half of that before the
    // shift rounds to nearest. The largest case, 256 * 65280 + 32768, fits 32 bits and shifts down
    // to 255.
    for (; k + 16 <= n; k += 16)
        for (std::size_t e = 0; e < 16; ++e) b[k + e] = static_cast<std::uint8_t>((wy0 * a0[k + e] + wy * a1[k + e] + 32768) >> 16);
    for (; k < n; ++k) b[k] = static_cast<std::uint8_t>((wy0 * a0[k] + wy * a1[k] + 32768) >> 16);
}

// Alpha 255 over a run of pixels.
__attribute__((target_clones("avx2", "default"))) void make_opaque(std::uint8_t* dst, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t p;
        std::memcpy(&p, dst + std::size_t(i) * 4, 4);
        p |= 0xFF000000u;  // the fourth byte in memory
        std::memcpy(dst + std::size_t(i) * 4, &p, 4);
    }
}

// Two blended-along rows across and through the window mask: runs of full cover are blended
// straight into the canvas, the rounded corners' edge pixels mixed with what is under them.
void put_video_row(const std::uint16_t* a0, const std::uint16_t* a1, std::uint32_t wy, const std::uint8_t* mask, std::uint8_t* dst,
                   std::uint32_t n) {
    const std::uint32_t wy0 = 256 - wy;
    for (std::uint32_t i = 0; i < n;) {
        const std::uint32_t m = mask[i];
        const std::size_t at = std::size_t(i) * 4;
        if (m == 255) {
            std::uint32_t j = i + 1;
            while (j < n && mask[j] == 255) ++j;
            // This writes all four channels, including the source's own alpha, so the run has to
            // be made opaque afterwards.
            blend_across_rows(a0 + at, a1 + at, wy, dst + at, std::size_t(j - i) * 4);
            make_opaque(dst + at, j - i);
            i = j;
            continue;
        }
        // A pixel without cover is skipped and keeps the background, shadow included.
        if (m != 0) {
            std::uint8_t* d = dst + at;
            for (std::size_t c = 0; c < 3; ++c) {
                const auto v = static_cast<std::uint8_t>((wy0 * a0[at + c] + wy * a1[at + c] + 32768) >> 16);
                d[c] = static_cast<std::uint8_t>((m * v + (255 - m) * d[c]) / 255);
            }
            d[3] = 255;
        }
        ++i;
    }
}

// Whether the window's cover spans the whole window and the window holds the chrome and the whole
// video: the video pass reads a cover row for each of its rows, below the chrome.
bool window_mask_fits(const StudioRenderContext& ctx) {
    return ctx.window_mask.size() >= std::size_t(ctx.window_width) * ctx.window_height && ctx.window_width >= ctx.video_width &&
           ctx.window_height >= ctx.chrome_height + ctx.video_height;
}

// The video pass: bilinear with 8-bit weights from a per-frame column table; the mask rounds the
// corners.
void compose_video(const StudioRenderContext& ctx, const StudioZoomState& zs, std::span<const std::uint8_t> source,
                   std::uint32_t source_width, std::uint32_t source_height, const Rows& out) {
    const std::uint32_t cw = ctx.canvas_width, ch = ctx.canvas_height;
    // The part of the video beyond the canvas is cut off here, which lets the row loops run
    // without checks of their own.
    const std::uint32_t vw = std::min(ctx.video_width, cw > ctx.video_x ? cw - ctx.video_x : 0);
    const std::uint32_t vh = std::min(ctx.video_height, ch > ctx.video_y ? ch - ctx.video_y : 0);
    const std::uint64_t first = std::max(out.row0, ctx.video_y);
    const std::uint64_t end = std::min<std::uint64_t>(out.row1, std::uint64_t(ctx.video_y) + vh);
    if (!window_mask_fits(ctx) || vw == 0 || first >= end) return;
    // Rows are counted from the top of the video, not of the band, so each band samples the same
    // source positions as a whole frame would.
    const auto j0 = static_cast<std::uint32_t>(first - ctx.video_y), j1 = static_cast<std::uint32_t>(end - ctx.video_y);
    struct Column {
        std::uint32_t x0, x1, w;
    };
    const auto axis = [](std::uint32_t i, std::uint32_t n, float view, float origin, std::uint32_t size) {
        const float last = static_cast<float>(size - 1);
        // The first output pixel falls on the first visible source pixel and the last on the last.
        // Reducing 1920 to 1280, column 100 is at 100 / 1279 * 1919 = 150.04: pixels 150 and 151,
        // with a weight of 10 of 256 for the right one. The minimum of 2 avoids dividing by zero
        // for a single pixel.
        float s = std::clamp((static_cast<float>(i) / static_cast<float>(std::max(n, 2u) - 1) * view + origin) * last,
                             0.0f, last);
        if (!(s >= 0)) s = 0;  // an infinite focus in memory can make the origin NaN
        const std::uint32_t a = std::min(static_cast<std::uint32_t>(s), size - 1);
        const std::uint32_t b = std::min(a + 1, size - 1);
        // The weight can reach 256 when the fraction rounds up; the second pixel then counts
        // alone.
        const auto w = static_cast<std::uint32_t>(std::clamp(std::round((s - static_cast<float>(a)) * 256), 0.0f, 256.0f));
        return Column{a, b, w};
    };
    VideoColumns columns{std::vector<std::uint32_t>(vw), std::vector<std::uint32_t>(vw), std::vector<std::uint32_t>(vw)};
    for (std::uint32_t i = 0; i < vw; ++i) {
        // The full video width is passed, not the cut vw, so that clipping at the canvas edge does
        // not change the scale.
        const Column c = axis(i, ctx.video_width, zs.view, zs.origin_x, source_width);
        columns.x0[i] = c.x0, columns.x1[i] = c.x1, columns.w[i] = c.w;
    }
    const std::uint8_t* src = source.data();
    const std::size_t stride = std::size_t(source_width) * 4;
    // The weights part into a pass along the row and one across rows: a source row is blended
    // along once, into 16-bit sums (256 × a pixel at most), and serves every output row that
    // reads it; across rows the two sums blend to the same value the four-tap sum gives.
    const std::size_t span = std::size_t(vw) * 4;
    std::vector<std::uint16_t> along(span * 2);
    std::uint16_t* held[2] = {along.data(), along.data() + span};  // source rows top and top + 1
    // No source row is held yet. The swap test below checks for this value, because adding 1 to it
    // wraps to 0 and would look like a step to the first row.
    std::uint32_t top = UINT32_MAX;
    const auto blend_along = [&](std::uint32_t r, std::uint16_t* h) { blend_along_row(src + r * stride, columns, vw, h); };
    for (std::uint32_t j = j0; j < j1; ++j) {
        const Column row = axis(j, ctx.video_height, zs.view, zs.origin_y, source_height);
        // When enlarging, several output rows share the same upper source row, and both held rows
        // are used again without any blending along.
        if (row.x0 != top) {
            // Output rows read source rows in order: the lower row held often becomes the upper.
            if (top != UINT32_MAX && row.x0 == top + 1 && top + 1 < source_height) std::swap(held[0], held[1]);
            else blend_along(row.x0, held[0]);
            top = row.x0;
            if (top + 1 < source_height) blend_along(top + 1, held[1]);
        }
        const std::uint16_t* h0 = held[0];
        // On the last source row there is no lower one and the second buffer may be out of date,
        // so the first serves for both.
        const std::uint16_t* h1 = row.x1 == row.x0 ? held[0] : held[1];
        // The mask covers the whole window, so the chrome's rows are skipped to reach the video's.
        const std::uint8_t* mask = ctx.window_mask.data() + std::size_t(ctx.chrome_height + j) * ctx.window_width;
        put_video_row(h0, h1, row.w, mask, out.at(ctx.video_y + j, ctx.video_x), vw);
    }
}

// The pixels a highlight or blur covers: its rectangle on the canvas, cut to the video area.
struct PixelRect {
    // The end column and end row are exclusive.
    std::uint32_t c0, c1, r0, r1;
};
std::optional<PixelRect> video_rect(const StudioRenderContext& ctx, const CanvasMap& map, const StudioAnnotation& a) {
    const std::uint32_t cw = ctx.canvas_width, ch = ctx.canvas_height;
    // The two corners may come in any order; the minimum and maximum below sort them.
    const float ax = map.x(a.x), ay = map.y(a.y), bx = map.x(a.x2), by = map.y(a.y2);
    PixelRect r;
    r.c0 = std::max(cut_index(std::min(ax, bx), cw), ctx.video_x);
    r.c1 = std::min({cut_index(std::max(ax, bx), cw), ctx.video_x + ctx.video_width, cw});
    r.r0 = std::max(cut_index(std::min(ay, by), ch), ctx.video_y);
    r.r1 = std::min({cut_index(std::max(ay, by), ch), ctx.video_y + ctx.video_height, ch});
    // An area that the zoom has moved out of sight, or one without any extent, gives nothing.
    if (r.c0 >= r.c1 || r.r0 >= r.r1) return std::nullopt;
    return r;
}

// A video 1280 wide gets blocks of 14 pixels; the lower limit of 8 keeps small videos from being
// blurred too finely.
std::uint32_t blur_block(const StudioRenderContext& ctx) { return std::max(ctx.video_width / 90, 8u); }

// Pixelates the blocks of `rect` that lie in the band. A block cut by the band averages only its
// rows inside; the band's caller widens the band first so that this never shows.
void pixelate(const Rows& out, const PixelRect& rect, std::uint32_t b) {
    // The blocks are counted from the rectangle's top edge, not the band's, so that neighbouring
    // bands agree on where each block lies.
    for (std::uint32_t by0 = rect.r0; by0 < rect.r1; by0 += b) {
        const std::uint32_t ra = std::max(by0, out.row0), rb = std::min({by0 + b, rect.r1, out.row1});
        if (ra >= rb) continue;
        for (std::uint32_t bx0 = rect.c0; bx0 < rect.c1; bx0 += b) {
            const std::uint32_t bx1 = std::min(bx0 + b, rect.c1);
            std::uint64_t sum[3] = {0, 0, 0};
            // The whole block is summed before any of it is written, since the averages replace
            // the pixels they are made from.
            for (std::uint32_t r = ra; r < rb; ++r)
                for (std::uint32_t c = bx0; c < bx1; ++c)
                    for (int k = 0; k < 3; ++k) sum[k] += out.at(r, c)[k];
            const std::uint64_t count = std::uint64_t(bx1 - bx0) * (rb - ra);
            for (std::uint32_t r = ra; r < rb; ++r)
                for (std::uint32_t c = bx0; c < bx1; ++c)
                    for (int k = 0; k < 3; ++k) out.at(r, c)[k] = static_cast<std::uint8_t>(sum[k] / count);
        }
    }
}

void compose_annotations(const StudioRenderContext& ctx, const CanvasMap& map, std::uint64_t t, const Rows& out) {
    // Strokes and badges scale with the video's width, measured against 1280, and do not shrink
    // below three quarters of their normal size.
    const float unit = std::max(static_cast<float>(ctx.video_width) / 1280.0f, 0.75f);
    for (const auto& a : ctx.project.annotations) {
        // Both ends of the time range are included. Annotations are drawn in list order, so a blur
        // pixelates those before it, while later ones stay sharp on top.
        if (a.startMs > t || t > a.endMs) continue;
        const float ax = map.x(a.x), ay = map.y(a.y), bx = map.x(a.x2), by = map.y(a.y2);
        const StudioRgb color = parse_studio_color(a.color, {0xEF, 0x44, 0x44});
        const float stroke = std::isnan(a.strokeWidth) ? 2.0f : std::min(std::max(a.strokeWidth * unit, 2.0f), 24.0f);
        const float left = std::min(ax, bx), right = std::max(ax, bx), top = std::min(ay, by), bottom = std::max(ay, by);
        switch (a.kind) {
            case StudioAnnotationKind::Arrow: {
                line(out, ax, ay, bx, by, stroke, color, 245);
                const float angle = std::atan2(by - ay, bx - ax);
                const float len = std::min(std::max(stroke * 4.2f, 12.0f), 36.0f);
                // The head is two strokes running back from the end point, 0.52 radians, about 30
                // degrees, to either side of the shaft.
                for (float turn : {-0.52f, 0.52f})
                    line(out, bx, by, bx - len * std::cos(angle + turn), by - len * std::sin(angle + turn), stroke, color,
                         245);
                break;
            }
            case StudioAnnotationKind::Rect:
                line(out, left, top, right, top, stroke, color, 240);
                line(out, right, top, right, bottom, stroke, color, 240);
                line(out, right, bottom, left, bottom, stroke, color, 240);
                line(out, left, bottom, left, top, stroke, color, 240);
                break;
            case StudioAnnotationKind::Ellipse: {
                const float cx = (ax + bx) / 2, cy = (ay + by) / 2;
                const float rx = std::max(std::fabs(bx - ax) / 2, 6.0f), ry = std::max(std::fabs(by - ay) / 2, 6.0f);
                // The ellipse is drawn as short straight lines, more of them the larger it is:
                // radii of 40 and 20 give 180. The NaN case is settled here because the number is
                // converted to an integer next.
                const float steps = std::isnan(rx + ry) ? 48.0f : std::clamp(std::trunc((rx + ry) * 3), 48.0f, 360.0f);
                const int n = static_cast<int>(steps);
                float px = cx + rx, py = cy;
                for (int k = 1; k <= n; ++k) {
                    const float ang = 2 * std::numbers::pi_v<float> * static_cast<float>(k) / static_cast<float>(n);
                    const float qx = cx + rx * std::cos(ang), qy = cy + ry * std::sin(ang);
                    line(out, px, py, qx, qy, stroke, color, 240);
                    px = qx, py = qy;
                }
                break;
            }
            case StudioAnnotationKind::Highlight: {
                const auto rect = video_rect(ctx, map, a);
                if (!rect) break;
                for (std::uint32_t r = std::max(rect->r0, out.row0); r < std::min(rect->r1, out.row1); ++r)
                    for (std::uint32_t c = rect->c0; c < rect->c1; ++c) {
                        std::uint8_t* p = out.at(r, c);
                        // The weights 88 and 167 add up to 255, so the colour covers about 35
                        // percent and the picture shows through.
                        p[0] = static_cast<std::uint8_t>((color.r * 88 + p[0] * 167) / 255);
                        p[1] = static_cast<std::uint8_t>((color.g * 88 + p[1] * 167) / 255);
                        p[2] = static_cast<std::uint8_t>((color.b * 88 + p[2] * 167) / 255);
                        p[3] = 255;
                    }
                break;
            }
            case StudioAnnotationKind::Blur:
                if (const auto rect = video_rect(ctx, map, a)) pixelate(out, *rect, blur_block(ctx));
                break;
            case StudioAnnotationKind::StepBadge: {
                const float r = std::min(std::max(18 * unit, 12.0f), 32.0f);
                // The white disc is 2.5 pixels larger than the coloured one drawn over it, which
                // leaves a rim.
                disc(out, ax, ay, r + 2.5f, {255, 255, 255}, 245);
                disc(out, ax, ay, r, color, 255);
                break;
            }
            case StudioAnnotationKind::Text: break;
        }
    }
}

// Where the pointer is drawn at t, its scale and its click ripple's progress; nothing when no
// pointer shows then.
struct CursorMark {
    // Position in canvas pixels and drawing scale; ripple is the progress from 0 to 1, and is
    // empty when no recent click shows.
    float x = 0, y = 0, k = 1;
    std::optional<float> ripple;
};

// Drawing and the test for a plain frame both ask this function, so a change to when the pointer
// shows reaches both.
std::optional<CursorMark> cursor_mark(const StudioRenderContext& ctx, const CanvasMap& map, std::uint64_t t) {
    const StudioCursorConfig& cur = ctx.project.cursor;
    const auto& samples = ctx.project.telemetry.cursorSamples;
    const auto& clicks = ctx.project.telemetry.clicks;
    if (!cur.enabled) return std::nullopt;
    const auto pos = sample_cursor_position(samples, t, cur.smoothing);
    if (!pos) return std::nullopt;
    // The time has to be beyond 2200 before that much is subtracted. The pointer is idle if it
    // moved less than 0.004 of the picture between then and now and no click fell in between. If
    // there was no position then, it stays visible.
    if (cur.hideWhenIdle && samples.size() >= 2 && t > 2200) {
        if (const auto before = sample_cursor_position(samples, t - 2200, 0.2f)) {
            const bool resting = std::hypot(pos->x - before->x, pos->y - before->y) < 0.004f;
            bool clicked = false;
            for (const auto& c : clicks) clicked |= c.tMs <= t && t - c.tMs <= 2200;
            if (resting && !clicked) return std::nullopt;
        }
    }
    CursorMark mark;
    if (cur.clickRipple)
        for (auto it = clicks.rbegin(); it != clicks.rend(); ++it)
            if (it->tMs <= t && t - it->tMs <= 420) {
                mark.ripple = std::min(static_cast<float>(t - it->tMs) / 420.0f, 1.0f);
                break;
            }
    mark.x = map.x(pos->x), mark.y = map.y(pos->y);
    const float vx = static_cast<float>(ctx.video_x), vy = static_cast<float>(ctx.video_y);
    // Under the zoom the pointer can leave the visible part; it is dropped once its tip is more
    // than 4 pixels outside the video. The test is written as a negation so that NaN counts as
    // outside too.
    if (!(mark.x >= vx - 4 && mark.x <= vx + static_cast<float>(ctx.video_width) + 4 && mark.y >= vy - 4 &&
          mark.y <= vy + static_cast<float>(ctx.video_height) + 4))
        return std::nullopt;
    mark.k = std::max(static_cast<float>(ctx.video_width) / 1280.0f, 0.7f) *
             (std::isnan(cur.scale) ? 1.0f : std::min(std::max(cur.scale, 0.8f), 3.0f));
    return mark;
}

void compose_cursor(const StudioRenderContext& ctx, const CanvasMap& map, std::uint64_t t, const Rows& out) {
    const auto mark = cursor_mark(ctx, map, t);
    if (!mark) return;
    const StudioCursorConfig& cur = ctx.project.cursor;
    const float x = mark->x, y = mark->y, k = mark->k;
    const std::optional<float>& ripple = mark->ripple;
    const StudioRgb accent = parse_studio_color(cur.rippleColor, {0x38, 0xBD, 0xF8});
    // The ripple is drawn before the pointer and so lies under it. It grows from 8 to 38 units
    // while fading from 215 to 0; halfway the radius is 23 and the alpha 108.
    if (ripple) {
        const auto alpha = static_cast<std::uint8_t>(std::clamp(std::round((1 - *ripple) * 215), 0.0f, 255.0f));
        ring(out, x, y, (30 * ease(*ripple) + 8) * k, 3.2f * k, accent, alpha);
    }
    switch (cur.style) {
        case StudioCursorStyle::Arrow: cursor_arrow(out, x, y, k); break;
        case StudioCursorStyle::Ring:
            ring(out, x, y, 13 * k, 2.8f * k, accent, 235);
            disc(out, x, y, 3.2f * k, {255, 255, 255}, 245);
            break;
        case StudioCursorStyle::Spotlight:
            // The faint yellow disc has to come before the arrow, or it would tint it.
            disc(out, x, y, 24 * k, {250, 204, 21}, 72);
            cursor_arrow(out, x, y, k);
            break;
    }
}

// Stamps in canvas pixels. A step badge's number and a text annotation's text come as stamps
// named after their annotation; they move with its anchor under the zoom, as the disc does.
void compose_stamps(const StudioRenderContext& ctx, const CanvasMap& map, std::uint64_t t, const Rows& out) {
    const std::uint32_t cw = ctx.canvas_width;
    // The same mapping without zoom, used to find how far the zoom has moved an anchor.
    const CanvasMap flat{ctx, StudioZoomState{}};
    for (const auto& s : ctx.stamps) {
        // The size is checked here as well, because the loops below index the stamp's pixels
        // without a check of their own.
        if (s.start_ms > t || t > s.end_ms || s.width == 0 || s.height == 0 ||
            s.pixels.size() / 4 < std::uint64_t(s.width) * s.height)
            continue;
        std::int64_t sx = s.x, sy = s.y;
        for (std::string_view prefix : {"step_", "txt_"}) {
            if (!s.id.starts_with(prefix)) continue;
            const std::string_view ann_id = std::string_view(s.id).substr(prefix.size());
            for (const auto& a : ctx.project.annotations)
                if (a.id == ann_id) {
                    // Stamps are shifted, not scaled. With a video 1280 wide, a zoom of 2 and an
                    // origin of 0.25, an anchor at 0.6 moves from 768 to 896, so its stamp moves
                    // 128 pixels to the right.
                    const double dx = double(map.x(a.x)) - flat.x(a.x), dy = double(map.y(a.y)) - flat.y(a.y);
                    if (std::isfinite(dx) && std::isfinite(dy)) {
                        // The shift is limited before the conversion, as a value too large for the
                        // integer type has no defined result.
                        sx += static_cast<std::int64_t>(std::round(std::clamp(dx, -1e9, 1e9)));
                        sy += static_cast<std::int64_t>(std::round(std::clamp(dy, -1e9, 1e9)));
                    }
                    break;
                }
        }
        // These bounds are in the stamp's own pixels: the columns that fall on the canvas and the
        // rows that fall in the band. A stamp partly off the left or top edge starts further in.
        const std::int64_t k0 = std::max<std::int64_t>(0, -sx), k1 = std::min<std::int64_t>(s.width, std::int64_t(cw) - sx);
        const std::int64_t r0 = std::max<std::int64_t>(0, std::int64_t(out.row0) - sy);
        const std::int64_t r1 = std::min<std::int64_t>(s.height, std::int64_t(out.row1) - sy);
        for (std::int64_t r = r0; r < r1; ++r)
            for (std::int64_t k = k0; k < k1; ++k) {
                const std::uint8_t* sp = s.pixels.data() + (std::size_t(r) * s.width + std::size_t(k)) * 4;
                const int a = sp[3];
                if (a == 0) continue;
                std::uint8_t* p = out.at(std::size_t(sy + r), std::size_t(sx + k));
                // The stamp's colours are taken as not yet multiplied by their alpha.
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<std::uint8_t>(a == 255 ? sp[c] : (a * sp[c] + (255 - a) * p[c]) / 255);
                p[3] = 255;
            }
    }
}

// The rows a band must compose so that each blur block in it averages its whole block: every
// block the band touches, and, blur by blur back to the first, the blocks under those rows.
std::pair<std::uint32_t, std::uint32_t> band_reach(const StudioRenderContext& ctx, const CanvasMap& map,
                                                   std::uint64_t t, std::uint32_t lo, std::uint32_t hi) {
    const auto& anns = ctx.project.annotations;
    const std::uint32_t b = blur_block(ctx);
    // The walk goes backwards because a later blur reads pixels that an earlier one has changed;
    // rows added for the later one may need further rows for the earlier.
    for (auto it = anns.rbegin(); it != anns.rend(); ++it) {
        if (it->kind != StudioAnnotationKind::Blur || it->startMs > t || t > it->endMs) continue;
        const auto rect = video_rect(ctx, map, *it);
        if (!rect || hi <= rect->r0 || lo >= rect->r1) continue;
        // The edges move out to block borders. For a rectangle starting at row 100 with blocks of
        // 14, a band from 120 to 130 becomes 114 to 142, unless the rectangle ends sooner.
        if (lo > rect->r0) lo = rect->r0 + (lo - rect->r0) / b * b;
        if (hi < rect->r1)
            hi = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(rect->r0 + (std::uint64_t(hi - rect->r0) + b - 1) / b * b, rect->r1));
    }
    return {lo, hi};
}

void compose(const StudioRenderContext& ctx, const CanvasMap& map, std::span<const std::uint8_t> source,
             std::uint32_t source_width, std::uint32_t source_height, std::uint64_t t, const Rows& out) {
    const std::size_t row_bytes = std::size_t(ctx.canvas_width) * 4;
    // The background comes first because it overwrites the whole band, and the later passes blend
    // into what is already there.
    std::copy_n(ctx.background.data() + out.row0 * row_bytes, (out.row1 - out.row0) * row_bytes, out.data);
    compose_video(ctx, map.zoom, source, source_width, source_height, out);
    compose_annotations(ctx, map, t, out);
    compose_cursor(ctx, map, t, out);
    compose_stamps(ctx, map, t, out);
}

}  // namespace

void draw_cursor_arrow(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, float tip_x,
                       float tip_y, float scale) {
    if (const auto rows = whole_canvas(buffer, width, height)) cursor_arrow(*rows, tip_x, tip_y, scale);
}

// The output spans the whole canvas even for a band, and rows outside [first_row, end_row) are not
// written. Threads can therefore fill separate bands of one output from a shared context. If a
// size or the row range does not fit, the function returns without writing.
void render_studio_frame_rows(const StudioRenderContext& ctx, std::span<const std::uint8_t> source,
                              std::uint32_t source_width, std::uint32_t source_height, std::uint64_t t,
                              std::span<std::uint8_t> out, std::uint32_t first_row, std::uint32_t end_row) {
    const std::uint32_t cw = ctx.canvas_width, ch = ctx.canvas_height;
    const std::size_t canvas_bytes = std::size_t(cw) * ch * 4;
    if (source_width == 0 || source_height == 0 || out.size() < canvas_bytes || ctx.background.size() < canvas_bytes ||
        source.size() / 4 < std::uint64_t(source_width) * source_height || first_row >= end_row || end_row > ch)
        return;
    const CanvasMap map{ctx, studio_zoom_state(ctx.project, t)};
    const std::size_t row_bytes = std::size_t(cw) * 4;
    const auto [lo, hi] = band_reach(ctx, map, t, first_row, end_row);
    // No blur reaches over the band's edges, so the rows are composed in place without a second
    // buffer.
    if (lo == first_row && hi == end_row) {
        compose(ctx, map, source, source_width, source_height, t,
                Rows{out.data() + first_row * row_bytes, cw, first_row, end_row});
        return;
    }
    // A blur block crosses the band's edge: compose the wider rows aside and keep the band's own.
    std::vector<std::uint8_t> wide(std::size_t(hi - lo) * row_bytes);
    // The extra rows belong to neighbouring bands, which another thread may be writing, so they
    // must not be composed in the output itself.
    compose(ctx, map, source, source_width, source_height, t, Rows{wide.data(), cw, lo, hi});
    std::copy_n(wide.data() + (first_row - lo) * row_bytes, (end_row - first_row) * row_bytes,
                out.data() + first_row * row_bytes);
}

void render_studio_frame(const StudioRenderContext& ctx, std::span<const std::uint8_t> source,
                         std::uint32_t source_width, std::uint32_t source_height, std::uint64_t t,
                         std::span<std::uint8_t> out) {
    render_studio_frame_rows(ctx, source, source_width, source_height, t, out, 0, ctx.canvas_height);
}

}  // namespace corvane

namespace corvane {

bool studio_frame_is_plain(const StudioRenderContext& ctx, std::uint64_t t) {
    const std::uint32_t cw = ctx.canvas_width, ch = ctx.canvas_height;
    // A chroma sample covers two columns and two rows, so the video can be placed in 4:2:0 without
    // shifting colours if its position and size are even.
    const bool even = ctx.video_x % 2 == 0 && ctx.video_y % 2 == 0 && ctx.video_width % 2 == 0 && ctx.video_height % 2 == 0;
    if (!even || !window_mask_fits(ctx) || ctx.video_width == 0 || ctx.video_height == 0 ||
        std::uint64_t(ctx.video_x) + ctx.video_width > cw || std::uint64_t(ctx.video_y) + ctx.video_height > ch)
        return false;
    const CanvasMap map{ctx, studio_zoom_state(ctx.project, t)};
    // Exact comparison works here: at the first instant of a zoom segment e is 0, which gives a
    // zoom of exactly 1, a view of 1 and an origin of 0, so that frame still counts as plain.
    if (map.zoom.view != 1 || map.zoom.origin_x != 0 || map.zoom.origin_y != 0) return false;
    // Any annotation active at this time rules the frame out, even a text one, for which the
    // annotation pass draws nothing itself.
    for (const auto& a : ctx.project.annotations)
        if (a.startMs <= t && t <= a.endMs) return false;
    for (const auto& s : ctx.stamps)
        if (s.start_ms <= t && t <= s.end_ms) return false;
    return !cursor_mark(ctx, map, t);
}

// Expects the canvas already converted to 4:2:0 and the video already scaled to its size in the
// layout. It does not check the time, so whether the frame is plain has to be settled first.
void place_studio_video_i420(const StudioRenderContext& ctx, const I420Frame& canvas, const I420Frame& video, I420Frame& out) {
    const std::uint32_t cw = ctx.canvas_width, ch = ctx.canvas_height, vw = ctx.video_width, vh = ctx.video_height;
    const std::size_t mask_rows = std::size_t(ctx.chrome_height) + vh;
    // On any mismatch the output is left as it was, and the caller gets no signal of it.
    if (canvas.width != cw || canvas.height != ch || !canvas.whole() || video.width != vw || video.height != vh || !video.whole() ||
        ctx.video_x % 2 || ctx.video_y % 2 || vw % 2 || vh % 2 || std::uint64_t(ctx.video_x) + vw > cw ||
        std::uint64_t(ctx.video_y) + vh > ch || ctx.window_width < vw || ctx.window_mask.size() < ctx.window_width * mask_rows ||
        ctx.window_runs.size() < 2 * mask_rows)
        return;
    out.width = cw, out.height = ch;
    out.bytes.resize(I420Frame::byte_size(cw, ch));
    // The whole canvas is copied, so an output frame can be used again without clearing. It must
    // be a different frame from the canvas, as memcpy does not allow overlapping memory.
    std::memcpy(out.bytes.data(), canvas.bytes.data(), out.bytes.size());
    // The run of full cover is copied; the pixels beside it (the rounded corners) mix with the
    // canvas by their cover, as the picture's pixels do. A chroma sample takes the mean cover of
    // its 2×2 pixels.
    const auto put = [](const std::uint8_t* src, std::uint8_t* dst, std::uint32_t first, std::uint32_t end, std::uint32_t n,
                        const auto& cover) {
        // The run is held to the row's length and to a valid order, so the copy cannot go past the
        // row or get a negative length.
        first = std::min(first, n), end = std::clamp(end, first, n);
        const auto mix = [&](std::uint32_t i) {
            const std::uint32_t m = cover(i);
            if (m == 255) dst[i] = src[i];
            else if (m != 0) dst[i] = static_cast<std::uint8_t>((m * src[i] + (255 - m) * dst[i]) / 255);
        };
        for (std::uint32_t i = 0; i < first; ++i) mix(i);
        std::memcpy(dst + first, src + first, end - first);
        for (std::uint32_t i = end; i < n; ++i) mix(i);
    };
    const std::size_t mw = ctx.window_width;
    // Both pointers skip the chrome's rows, so that row 0 below is the video's first row.
    const std::uint8_t* mask = ctx.window_mask.data() + std::size_t(ctx.chrome_height) * mw;
    const std::uint32_t* runs = ctx.window_runs.data() + 2 * std::size_t(ctx.chrome_height);
    for (std::uint32_t j = 0; j < vh; ++j) {
        const std::uint8_t* row = mask + j * mw;
        put(video.y() + std::size_t(j) * vw, out.y() + std::size_t(ctx.video_y + j) * cw + ctx.video_x, runs[2 * j], runs[2 * j + 1],
            vw, [row](std::uint32_t i) { return std::uint32_t(row[i]); });
    }
    const std::uint32_t cvw = vw / 2, ccw = out.chroma_width();
    for (std::uint32_t j = 0; j < vh / 2; ++j) {
        const std::uint8_t* r0 = mask + std::size_t(2 * j) * mw;
        const std::uint8_t* r1 = r0 + mw;
        const auto cover = [r0, r1](std::uint32_t i) {
            // Adding 2 rounds the mean: three full pixels and one empty give (765 + 2) / 4 = 191.
            return (std::uint32_t(r0[2 * i]) + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1] + 2) / 4;
        };
        // Full where both rows' runs hold both of its columns.
        const std::uint32_t first = (std::max(runs[4 * j], runs[4 * j + 2]) + 1) / 2;
        // Runs of 3 to 98 and 2 to 99 share the columns 3 to 97. The start rounds up to 2 and the
        // end down to 49, so the chroma samples cover columns 4 to 97. If either row has no run,
        // the range is empty and every sample is mixed.
        const std::uint32_t end = std::max(first, std::min(runs[4 * j + 1], runs[4 * j + 3]) / 2);
        // Halving the position loses nothing, since odd positions were turned away above.
        const std::size_t at = std::size_t(ctx.video_y / 2 + j) * ccw + ctx.video_x / 2;
        put(video.u() + std::size_t(j) * cvw, out.u() + at, first, end, cvw, cover);
        put(video.v() + std::size_t(j) * cvw, out.v() + at, first, end, cvw, cover);
    }
}

}  // namespace corvane
