#include "corvane/studio_render.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

void blend(std::uint8_t* px, StudioRgb c, float coverage, std::uint8_t alpha) {
    const float k = std::clamp(coverage, 0.0f, 1.0f);
    const int a = std::clamp(static_cast<int>(std::round(k * alpha)), 0, 255);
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

// Visits the pixel centres of a box already clipped to the canvas.
template <class Coverage>
void cover_box(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, float x0, float y0,
               float x1, float y1, StudioRgb color, std::uint8_t alpha, Coverage coverage) {
    if (buffer.size() / 4 < std::uint64_t(width) * height) return;
    const std::int64_t c0 = bound(std::floor(x0), width), c1 = bound(std::ceil(x1), width);
    const std::int64_t r0 = bound(std::floor(y0), height), r1 = bound(std::ceil(y1), height);
    for (std::int64_t r = r0; r < r1; ++r)
        for (std::int64_t c = c0; c < c1; ++c)
            blend(buffer.data() + (std::size_t(r) * width + std::size_t(c)) * 4, color,
                  coverage(static_cast<float>(c) + 0.5f, static_cast<float>(r) + 0.5f), alpha);
}

}  // namespace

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
    cover_box(buffer, width, height, cx - radius - 1, cy - radius - 1, cx + radius + 1, cy + radius + 1, color, alpha,
              [&](float px, float py) { return radius - std::hypot(px - cx, py - cy) + 0.5f; });
}

void draw_ring(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, float cx, float cy,
               float radius, float thickness, StudioRgb color, std::uint8_t alpha) {
    const float h = std::max(thickness / 2, 1.0f);
    const float reach = radius + h + 1;
    cover_box(buffer, width, height, cx - reach, cy - reach, cx + reach, cy + reach, color, alpha,
              [&](float px, float py) { return h - std::fabs(std::hypot(px - cx, py - cy) - radius) + 0.5f; });
}

void draw_line(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, float x0, float y0,
               float x1, float y1, float line_width, StudioRgb color, std::uint8_t alpha) {
    const float h = std::max(line_width / 2, 1.0f);
    const float dx = x1 - x0, dy = y1 - y0;
    const float len2 = dx * dx + dy * dy;
    cover_box(buffer, width, height, std::min(x0, x1) - h - 1, std::min(y0, y1) - h - 1, std::max(x0, x1) + h + 1,
              std::max(y0, y1) + h + 1, color, alpha, [&](float px, float py) {
                  const float s = len2 > 0.0001f ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0f, 1.0f) : 0.0f;
                  return h - std::hypot(px - (x0 + s * dx), py - (y0 + s * dy)) + 0.5f;
              });
}

StudioRenderContext layout_studio_canvas(const VideoStudioProject& project, std::string_view resolution,
                                         std::vector<DecodedOverlayStamp> stamps) {
    StudioRenderContext ctx;
    ctx.project = project;
    const StudioBackgroundConfig& bg = project.background;
    const bool none = bg.kind == StudioBackgroundKind::None;
    const double sw = std::max<std::uint32_t>(project.sourceWidth, 16);
    const double sh = std::max<std::uint32_t>(project.sourceHeight, 16);
    const double padding = std::min<std::uint32_t>(bg.paddingPx, 180);

    // 1. The canvas: the source plus its frame, shrunk to the long side; or a fixed shape.
    double width = 0, height = 0;
    const auto at_least_64 = [](double v) { return v < 65 ? 64.0 : v; };
    if (bg.aspectRatio == StudioAspectRatio::Auto) {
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
    const auto cw = static_cast<std::uint32_t>(width) & ~1u;
    const auto ch = static_cast<std::uint32_t>(height) & ~1u;
    ctx.canvas_width = cw;
    ctx.canvas_height = ch;

    // 2. Frame, chrome and the space left for the video.
    const double m = std::min(cw, ch);
    std::uint32_t margin = 0;
    if (!none) {
        const auto pad = static_cast<std::uint32_t>(std::round(padding * m / 1080));
        if (bg.showWindowChrome)
            ctx.chrome_height = static_cast<std::uint32_t>(std::min(std::max(std::round(ch * 0.032), 20.0), 44.0));
        margin = 2 * std::min({pad, static_cast<std::uint32_t>(width / 4), static_cast<std::uint32_t>(height / 4)});
    }
    const auto minus = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0u; };
    const std::uint32_t aw = std::max(minus(cw, margin), 16u);
    const std::uint32_t ah = std::max(minus(minus(ch, margin), ctx.chrome_height), 16u);
    const double k = std::min(aw / sw, ah / sh);
    const auto fit = [](double v, std::uint32_t limit) {
        const auto n = static_cast<std::uint32_t>(std::round(v));
        return n < 16 ? 16u : std::min(n, limit);
    };
    ctx.video_width = fit(sw * k, aw);
    ctx.video_height = fit(sh * k, ah);
    if (!none) {
        auto r = static_cast<std::uint32_t>(std::round(std::min<std::uint32_t>(bg.cornerRadiusPx, 48) * m / 1080));
        r = std::min(r, ctx.video_width / 4);
        ctx.corner_radius = std::min(r, (ctx.chrome_height + ctx.video_height) / 4);
    }
    ctx.window_width = ctx.video_width;
    ctx.window_height = ctx.chrome_height + ctx.video_height;
    ctx.window_x = ctx.window_width > cw ? 0 : (cw - ctx.window_width) / 2;
    ctx.window_y = ctx.window_height > ch ? 0 : (ch - ctx.window_height) / 2;
    ctx.video_x = ctx.window_x;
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
                const float t = std::clamp(
                    (static_cast<float>(c) / fw - 0.5f) * ca + (static_cast<float>(r) / fh - 0.5f) * sa + 0.5f, 0.0f,
                    1.0f);
                px[0] = mix(t, end.r, start.r);
                px[1] = mix(t, end.g, start.g);
                px[2] = mix(t, end.b, start.b);
            }
    } else {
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
        const std::int64_t spread = std::clamp<std::int64_t>(static_cast<std::int64_t>(m * 0.04), 12, 48);
        const std::int64_t drop = spread * 86 / 256;
        const std::int64_t left = ctx.window_x, right = std::int64_t(ctx.window_x) + ctx.window_width - 1;
        const std::int64_t top = ctx.window_y + drop, bottom = ctx.window_y + drop + ctx.window_height - 1;
        const std::int64_t c0 = std::max<std::int64_t>(left - spread, 0), c1 = std::min<std::int64_t>(right + 1 + spread, cw);
        const std::int64_t r0 = std::max<std::int64_t>(top - spread, 0), r1 = std::min<std::int64_t>(bottom + 1 + spread, ch);
        for (std::int64_t r = r0; r < r1; ++r)
            for (std::int64_t c = c0; c < c1; ++c) {
                const float dx = static_cast<float>(c < left ? left - c : c > right ? c - right : 0);
                const float dy = static_cast<float>(r < top ? top - r : r > bottom ? r - bottom : 0);
                const float d = std::sqrt(dx * dx + dy * dy);
                if (d >= static_cast<float>(spread)) continue;
                const float f = 1 - d / static_cast<float>(spread);
                const float g = std::min(0.85f, f * f * q * 0.62f);
                std::uint8_t* p = ctx.background.data() + (std::size_t(r) * cw + std::size_t(c)) * 4;
                for (int i = 0; i < 3; ++i)
                    p[i] = static_cast<std::uint8_t>(std::clamp(p[i] * (1 - g), 0.0f, 255.0f));
            }
    }

    // 5. The window's rounded-corner coverage.
    const std::uint32_t ww = ctx.window_width, wh = ctx.window_height;
    ctx.window_mask.assign(std::size_t(ww) * wh, 255);
    if (const std::uint32_t r = ctx.corner_radius; r > 0 && wh > 0) {
        const float rf = static_cast<float>(r);
        for (std::uint32_t w = 0; w < wh; ++w) {
            const bool top_row = w < r;
            if (!top_row && std::int64_t(w) < std::int64_t(wh) - 1 - r) continue;
            const float cy = top_row ? rf : static_cast<float>(wh - r);
            for (std::uint32_t c = 0; c < ww; ++c) {
                const bool left_col = c < r;
                if (!left_col && std::int64_t(c) < std::int64_t(ww) - 1 - r) continue;
                const float cx = left_col ? rf : static_cast<float>(ww - r);
                const float d = std::hypot(static_cast<float>(c) + 0.5f - cx, static_cast<float>(w) + 0.5f - cy);
                ctx.window_mask[std::size_t(w) * ww + c] =
                    static_cast<std::uint8_t>(std::round(std::clamp(rf - d + 0.5f, 0.0f, 1.0f) * 255));
            }
        }
    }

    // 6. The window chrome: a dark bar in the mask's shape with three coloured dots.
    if (ctx.chrome_height > 0) {
        const StudioRgb bar{30, 41, 59};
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
