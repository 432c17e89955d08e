/*
 * Prepares RGBA frames for text recognition and tidies the recognised blocks afterwards. The frame
 * functions take a picture by const reference and return a new one, so they can be chained; input
 * they cannot work on comes back unchanged. The border colour estimate yields the colour that
 * padding takes as its fill. Large pictures are planned as overlapping tiles, and the merge step
 * then removes text that was read twice where tiles overlap. No state is kept between calls.
 */
#include "corvane/platform/ocr_preprocess.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "corvane/text_utils.h"

namespace corvane::platform {

// The weights add up to 256, so white stays at 255 and the result always fits a byte.
std::uint32_t luma_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return (77u * r + 150u * g + 29u * b) / 256u; }

// Takes the median of each channel over points on the four edges, so a few odd pixels at the edge
// do not shift the result as a mean would. The channels are sorted separately, so the colour
// returned may be one that no single pixel has.
BorderColour estimate_border_colour(const RgbaFrame& image) {
    if (image.empty() || image.pixels.size() < 4) return {};
    const std::uint32_t w = image.width, h = image.height;
    // The step grows with the side to keep the sample count low: a width of 1920 is read at every
    // 40th pixel, while anything under 96 is read at every pixel.
    const std::uint32_t sx = w / 48 >= 2 ? w / 48 : 1;
    const std::uint32_t sy = h / 48 >= 2 ? h / 48 : 1;
    std::vector<std::uint8_t> ch[3];
    auto sample = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t at = (std::size_t(y) * w + x) * 4;
        // A buffer shorter than the frame's size loses these points instead of being read past its
        // end.
        if (at + 4 > image.pixels.size()) return;
        for (int k = 0; k < 3; ++k) ch[k].push_back(image.pixels[at + k]);
    };
    for (std::uint32_t x = 0; x < w; x += sx) {
        sample(x, 0);
        if (h > 1) sample(x, h - 1);
    }
    // The corners are met by both loops and so can count twice, which matters little to a median.
    for (std::uint32_t y = 0; y < h; y += sy) {
        sample(0, y);
        if (w > 1) sample(w - 1, y);
    }
    if (ch[0].empty()) return {};
    BorderColour c;
    std::uint8_t* out[3] = {&c.r, &c.g, &c.b};
    for (int k = 0; k < 3; ++k) {
        std::sort(ch[k].begin(), ch[k].end());
        *out[k] = ch[k][ch[k].size() / 2];
    }
    c.luma = luma_of(c.r, c.g, c.b);
    return c;
}

// Fills the whole enlarged canvas first, then copies the picture over it row by row at (padding,
// padding). A 100 by 50 frame with a padding of 10 becomes 120 by 70.
RgbaFrame pad_frame(const RgbaFrame& image, std::uint32_t padding, const BorderColour& colour) {
    if (image.empty()) return image;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    RgbaFrame out;
    // The sum is made in 64 bits and capped, since in 32 bits a huge padding would wrap round to a
    // small size.
    out.width = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(image.width) + 2ull * padding, kMax));
    out.height = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(image.height) + 2ull * padding, kMax));
    out.pixels.resize(std::size_t(out.width) * out.height * 4);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        out.pixels[i] = colour.r;
        out.pixels[i + 1] = colour.g;
        out.pixels[i + 2] = colour.b;
        out.pixels[i + 3] = colour.a;
    }
    const std::size_t row = std::size_t(image.width) * 4;
    for (std::uint32_t y = 0; y < image.height && y + padding < out.height; ++y)
        std::copy_n(image.pixels.data() + y * row, std::min<std::size_t>(row, image.pixels.size() - y * row),
                    out.at(padding, y + padding));
    return out;
}

namespace {

// Cubic kernel that is 1 at 0 and 0 at every other whole distance. It dips below zero between 1
// and 2 (-0.0625 at 1.5), which keeps edges crisp but lets sums leave the byte range.
double catmull_rom(double x) {
    x = std::fabs(x);
    if (x < 1.0) return 1.5 * x * x * x - 2.5 * x * x + 1.0;
    if (x < 2.0) return -0.5 * x * x * x + 2.5 * x * x - 4.0 * x + 2.0;
    return 0.0;
}

struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::vector<double>> weights;
};

// For every output sample the first input index and the normalised weights of its taps.
Taps plan_taps(std::uint32_t in, std::uint32_t out) {
    Taps t;
    const double scale = double(in) / double(out);
    // When shrinking, the kernel is stretched by the scale so that every input sample still
    // counts; when enlarging, it keeps its natural reach of 2.
    const double filter_scale = std::max(scale, 1.0);
    const double support = 2.0 * filter_scale;
    for (std::uint32_t i = 0; i < out; ++i) {
        // Positions are measured between sample centres, hence the halves. Going from 100 samples
        // to 50, output 0 is centred at 1.0 with a support of 4, and its taps run from 0 (clipped
        // from -3) to 5.
        const double centre = (i + 0.5) * scale;
        const long lo = std::max(0L, long(std::floor(centre - support)));
        const long hi = std::min(long(in) - 1, long(std::ceil(centre + support)));
        std::vector<double> w;
        double sum = 0.0;
        for (long j = lo; j <= hi; ++j) {
            const double v = catmull_rom((j + 0.5 - centre) / filter_scale);
            w.push_back(v);
            sum += v;
        }
        // Taps clipped at the picture's edge leave a sum other than 1; dividing by it keeps flat
        // areas at their own brightness.
        if (sum != 0.0)
            for (auto& v : w) v /= sum;
        t.first.push_back(std::uint32_t(lo));
        t.weights.push_back(std::move(w));
    }
    return t;
}

// Clamping comes before the narrowing, as the kernel's negative weights can give values such as -3
// or 260, which would otherwise wrap.
std::uint8_t to_byte(double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// Resamples each axis separately, which costs far fewer multiplications than a two-dimensional
// kernel. Alpha is filtered just like the colours, with no premultiplying.
RgbaFrame resize_frame(const RgbaFrame& image, std::uint32_t width, std::uint32_t height) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    // A buffer shorter than its size says cannot be resampled; it passes through like an empty one.
    if (image.empty() || (width == image.width && height == image.height) ||
        image.pixels.size() < std::size_t(image.width) * image.height * 4)
        return image;
    // Horizontal pass into doubles, then vertical pass to bytes.
    const Taps hx = plan_taps(image.width, width);
    const Taps vy = plan_taps(image.height, height);
    // Has the new width but still the old height. Values stay unrounded and unclamped here, so
    // that rounding happens once, in the vertical pass.
    std::vector<double> mid(std::size_t(width) * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.at(0, y);
        for (std::uint32_t x = 0; x < width; ++x) {
            double acc[4] = {0, 0, 0, 0};
            const auto& w = hx.weights[x];
            for (std::size_t k = 0; k < w.size(); ++k) {
                const std::uint8_t* p = src + std::size_t(hx.first[x] + k) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
            }
            double* d = &mid[(std::size_t(y) * width + x) * 4];
            for (int c = 0; c < 4; ++c) d[c] = acc[c];
        }
    }
    RgbaFrame out;
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto& w = vy.weights[y];
        for (std::uint32_t x = 0; x < width; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < w.size(); ++k) {
                const double* p = &mid[(std::size_t(vy.first[y] + k) * width + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
            }
            std::uint8_t* d = out.at(x, y);
            for (int c = 0; c < 4; ++c) d[c] = to_byte(acc[c]);
        }
    }
    return out;
}

// Pushes each colour value away from the mean of its four direct neighbours: with an amount of
// 0.5, a value of 100 among neighbours averaging 80 becomes 110. Inner pixels also become opaque.
RgbaFrame sharpen_frame(const RgbaFrame& image, double amount) {
    if (image.width < 3 || image.height < 3 || image.pixels.size() < std::size_t(image.width) * image.height * 4)
        return image;
    // Neighbours are read from the input, never from this copy, or pixels already sharpened would
    // feed into the next. The copy also supplies the outermost ring, which the loops skip for want
    // of neighbours.
    RgbaFrame out = image;
    for (std::uint32_t y = 1; y + 1 < image.height; ++y) {
        for (std::uint32_t x = 1; x + 1 < image.width; ++x) {
            std::uint8_t* d = out.at(x, y);
            for (int c = 0; c < 3; ++c) {
                const double v = image.at(x, y)[c];
                const double around =
                    (image.at(x, y - 1)[c] + image.at(x, y + 1)[c] + image.at(x - 1, y)[c] + image.at(x + 1, y)[c]) / 4.0;
                d[c] = to_byte(v + amount * (v - around));
            }
            d[3] = 255;
        }
    }
    return out;
}

namespace {

struct Span {
    std::uint32_t start;
    std::uint32_t length;
};

// Spans along one axis; they reach the end of the axis however long it is.
std::vector<Span> plan_spans(std::uint32_t length, std::uint32_t size, std::uint32_t stride) {
    if (length <= size) return {{0, length}};
    std::vector<Span> spans;
    // The position is 64 bits wide so that adding the stride near the top of the 32-bit range
    // cannot wrap. The last span is cut to what remains: length 1000, size 400 and stride 336 give
    // starts 0, 336 and 672, the last 328 long.
    for (std::uint64_t p = 0;; p += stride) {
        const std::uint32_t len = std::uint32_t(std::min<std::uint64_t>(length - p, size));
        spans.push_back({std::uint32_t(p), len});
        if (p + len >= length || p + stride >= length) break;
    }
    return spans;
}

}  // namespace

// Covers the picture with tiles, row by row from the top left. Neighbours overlap so that a line
// of text cut by one tile's edge has a chance to be whole in the next.
std::vector<OcrTile> plan_ocr_tiles(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size) {
    if (width <= tile_size && height <= tile_size) return {{0, 0, width, height}};
    std::uint32_t overlap = std::max(tile_size / 10, 64u);
    // The overlap is a tenth of the tile, at least 64 and at most 240, but never over half the
    // tile: 400 gives 64, 3000 gives 240, 100 gives 50.
    overlap = std::min({overlap, tile_size / 2, 240u});
    // At least 1, since a stride of 0 would keep the span loop from advancing.
    const std::uint32_t stride = std::max(tile_size - overlap, 1u);
    const auto rows = plan_spans(height, tile_size, stride);
    const auto cols = plan_spans(width, tile_size, stride);
    std::vector<OcrTile> tiles;
    tiles.reserve(rows.size() * cols.size());
    for (const auto& r : rows)
        for (const auto& c : cols)
            tiles.push_back({std::int32_t(c.start), std::int32_t(r.start), c.length, r.length});
    return tiles;
}

// Sorts blocks from top to bottom, then left to right, and drops blank ones and repeats. Bounds
// are compared as they are, so they must already share one coordinate system across tiles.
std::vector<OcrTextBlock> merge_tile_blocks(std::vector<OcrTextBlock> blocks) {
    std::stable_sort(blocks.begin(), blocks.end(), [](const OcrTextBlock& a, const OcrTextBlock& b) {
        if (a.bounds.y != b.bounds.y) return a.bounds.y < b.bounds.y;
        return a.bounds.x < b.bounds.x;
    });
    auto centre = [](const OcrTextBlock& b) { return std::int64_t(b.bounds.y) + b.bounds.height / 2; };
    std::vector<OcrTextBlock> kept;
    for (auto& block : blocks) {
        const std::string_view text = trim_white_space(block.text);
        if (text.empty()) continue;
        bool duplicate = false;
        // Only the last 12 kept blocks are compared; after the sort, a repeat lies close behind
        // its first reading.
        const std::size_t look = std::min<std::size_t>(kept.size(), 12);
        for (std::size_t i = 0; i < look && !duplicate; ++i) {
            const auto& k = kept[kept.size() - 1 - i];
            if (trim_white_space(k.text) != text) continue;
            if (std::llabs(std::int64_t(k.bounds.x) - block.bounds.x) > 48) continue;
            // The allowed vertical distance follows the taller block, held between 16 and 64. Two
            // blocks 20 high at y 100 and 108 have centres 8 apart, within the limit of 20, so
            // equal text there is a repeat.
            const std::int64_t limit =
                std::min<std::int64_t>(std::max<std::int64_t>({k.bounds.height, block.bounds.height, 16}), 64);
            duplicate = std::llabs(centre(block) - centre(k)) <= limit;
        }
        if (!duplicate) kept.push_back(std::move(block));
    }
    // Numbered only after the merge, so the ids run without gaps in reading order and replace any
    // the blocks came with.
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i].id = "win_ocr_" + std::to_string(i);
    return kept;
}

}  // namespace corvane::platform
