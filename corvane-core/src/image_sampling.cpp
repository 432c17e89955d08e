/*
 * Turns hex colour text into RGB bytes and resamples RGBA pictures held as four bytes per pixel in
 * row order. Scaling comes in two independent forms: one computes a single target pixel on demand
 * by blending up to four source neighbours, the other builds a whole smaller frame by averaging
 * square blocks. The block form splits its target rows among threads that share the source
 * read-only and write disjoint rows of the result, so no locking is needed.
 */
#include "corvane/image_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

#include "corvane/text_utils.h"

namespace corvane {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Any number of leading # signs is dropped, after which exactly six hex digits of either case must
// remain: "##1A2b3C" gives 26, 43, 60. Three-digit shorthand or a form with alpha yields the
// fallback.
RgbColor parse_hex_color(std::string_view text, RgbColor fallback) {
    std::string_view rest = trim_white_space(text);
    while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    if (rest.size() != 6) return fallback;
    std::array<std::uint8_t, 3> channels{};
    for (std::size_t i = 0; i < 3; ++i) {
        const int hi = hex_digit(rest[2 * i]);
        const int lo = hex_digit(rest[2 * i + 1]);
        if (hi < 0 || lo < 0) return fallback;
        channels[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return {channels[0], channels[1], channels[2]};
}

std::array<std::uint8_t, 4> sample_bilinear_rgba(std::span<const std::uint8_t> source, std::uint32_t sw,
                                                  std::uint32_t sh, std::uint32_t x, std::uint32_t y,
                                                  std::uint32_t tw, std::uint32_t th) {
    const auto pixel = [&](std::uint32_t px, std::uint32_t py) {
        return source.data() + (std::size_t(py) * sw + px) * 4;
    };
    std::array<std::uint8_t, 4> out{};
    if (sw == tw && sh == th) {
        std::copy_n(pixel(x, y), 4, out.begin());
        return out;
    }
    // Pixel centres are mapped onto each other, hence the half added and taken off. Going from 2
    // to 4 columns, x = 1 lands at 1.5 * 2 / 4 - 0.5 = 0.25, while x = 0 gives -0.25 and is
    // clamped to the edge.
    const double fx = std::clamp((x + 0.5) * sw / std::max<std::uint32_t>(tw, 1) - 0.5, 0.0, double(sw - 1));
    const double fy = std::clamp((y + 0.5) * sh / std::max<std::uint32_t>(th, 1) - 0.5, 0.0, double(sh - 1));
    const auto x0 = static_cast<std::uint32_t>(fx);
    const auto y0 = static_cast<std::uint32_t>(fy);
    // In the last column or row the neighbour is the pixel itself, which keeps the read inside the
    // picture.
    const std::uint32_t x1 = std::min(x0 + 1, sw - 1);
    const std::uint32_t y1 = std::min(y0 + 1, sh - 1);
    const double wx = fx - x0;
    const double wy = fy - y0;
    const std::uint8_t* p00 = pixel(x0, y0);
    const std::uint8_t* p10 = pixel(x1, y0);
    const std::uint8_t* p01 = pixel(x0, y1);
    const std::uint8_t* p11 = pixel(x1, y1);
    for (std::size_t c = 0; c < 4; ++c) {
        const double top = p10[c] * wx + p00[c] * (1 - wx);
        const double bottom = p11[c] * wx + p01[c] * (1 - wx);
        const double value = std::round(bottom * wy + top * (1 - wy));  // half away from zero
        out[c] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
    }
    return out;
}

namespace {

// Target rows [first, end) of shrink_rgba_frame.
void shrink_rows(const RgbaFrame& frame, std::uint32_t factor, RgbaFrame& out, std::uint32_t first, std::uint32_t end) {
    const std::uint32_t tw = out.width;
    // Per target pixel of one band of source rows: alpha-weighted colour sums, alpha sum, count.
    // 255 × 255 × factor² stays far inside 64 bits for any factor a 32-bit side allows.
    std::vector<std::uint64_t> sums(std::size_t(tw) * 5);
    for (std::uint32_t ty = first; ty < end; ++ty) {
        std::fill(sums.begin(), sums.end(), 0);
        // The last band may be cut short by the picture's edge.
        const auto y_end = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(ty + 1) * factor, frame.height));
        for (std::uint32_t y = ty * factor; y < y_end; ++y) {
            const std::uint8_t* p = frame.pixels.data() + std::size_t(y) * frame.width * 4;
            for (std::uint32_t tx = 0; tx < tw; ++tx) {
                std::uint64_t* s = sums.data() + std::size_t(tx) * 5;
                const std::uint32_t x0 = tx * factor;
                const auto x_end = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(x0) + factor, frame.width));
                // The pointer p is not reset per block: the blocks tile the row without gaps, so
                // it simply runs on.
                for (std::uint32_t x = x0; x < x_end; ++x, p += 4) {
                    const std::uint64_t a = p[3];
                    s[0] += p[0] * a;
                    s[1] += p[1] * a;
                    s[2] += p[2] * a;
                    s[3] += a;
                }
                s[4] += x_end - x0;
            }
        }
        std::uint8_t* d = out.pixels.data() + std::size_t(ty) * tw * 4;
        for (std::uint32_t tx = 0; tx < tw; ++tx, d += 4) {
            const std::uint64_t* s = sums.data() + std::size_t(tx) * 5;
            // Weighting by alpha keeps hidden colours out: opaque red beside a fully transparent
            // pixel stays 255 red, with alpha (255 + 1) / 2 = 128. A block with no alpha at all
            // becomes zero instead of dividing by zero.
            for (int c = 0; c < 3; ++c) d[c] = s[3] ? std::uint8_t((s[c] + s[3] / 2) / s[3]) : 0;
            d[3] = std::uint8_t((s[3] + s[4] / 2) / s[4]);
        }
    }
}

}  // namespace

RgbaFrame shrink_rgba_frame(const RgbaFrame& frame, std::uint32_t factor) {
    if (factor <= 1 || frame.width == 0 || frame.height == 0 ||
        frame.pixels.size() != std::size_t(frame.width) * frame.height * 4)
        return frame;
    // Rounded up so leftover pixels get their own block: width 10 at factor 4 gives 3 columns, the
    // last averaging 2. Every block thus covers at least one source pixel, and the count divided
    // by is never zero.
    const std::uint32_t tw = (frame.width + factor - 1) / factor, th = (frame.height + factor - 1) / factor;
    RgbaFrame out{tw, th, std::vector<std::uint8_t>(std::size_t(tw) * th * 4)};
    // A large picture (the pin of a 12-megapixel copy waits for it) is shrunk in bands of target
    // rows side by side, one per 8 MiB of source; each band is what one pass would make of it.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // Capping at th leaves no band empty. Below 16 MiB of source the count is 1 and no thread is
    // started.
    const unsigned count = std::clamp<unsigned>(unsigned(frame.pixels.size() >> 23), 1u, std::min(threads, th));
    {
        std::vector<std::jthread> workers;
        for (unsigned i = 1; i < count; ++i)
            workers.emplace_back([&, i] {
                shrink_rows(frame, factor, out, std::uint32_t(std::uint64_t(th) * i / count),
                            std::uint32_t(std::uint64_t(th) * (i + 1) / count));
            });
        // The calling thread takes the first band. With 10 rows and 3 bands the split is 0-3, 3-6,
        // 6-10, each end equal to the next start; leaving the scope joins the workers.
        shrink_rows(frame, factor, out, 0, std::uint32_t(th / count));
    }  // every band is written before the frame leaves
    return out;
}

}  // namespace corvane
