#include "corvane/gif_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace corvane {
namespace {

using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

constexpr std::uint32_t rgb_of(const std::uint8_t* px) {
    return std::uint32_t(px[0]) << 16 | std::uint32_t(px[1]) << 8 | px[2];
}

// Up to 256 exact colours, in order of first appearance; gives up once there are more.
class ExactColours {
public:
    ExactColours() { m_slots.fill(kEmpty); }
    bool overflowed() const { return m_overflow; }
    const std::vector<std::uint32_t>& colours() const { return m_colours; }
    void add(std::uint32_t rgb) {
        if (m_overflow) return;
        for (std::uint32_t slot = (rgb * 0x9E3779B1u) >> 23;; slot = (slot + 1) & 511) {
            if (m_slots[slot] == rgb) return;
            if (m_slots[slot] != kEmpty) continue;
            if (m_colours.size() == 256) {
                m_overflow = true;
                return;
            }
            m_slots[slot] = rgb;
            m_colours.push_back(rgb);
            return;
        }
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::array<std::uint32_t, 512> m_slots{};
    std::vector<std::uint32_t> m_colours;
    bool m_overflow = false;
};

// Colour statistics on a grid of 128 luma × 64 × 64 chroma cells (1-based, with a zero plane in
// front for the cumulative moments of Wu's quantiser). Luma gets the finer steps because that is
// where banding shows: a grey ramp keeps 128 levels. The moments are of the exact RGB values, so
// the grid only decides where boxes may be cut. Each cell also remembers whether every pixel in it
// had one exact colour, so frequent flat colours can be given exact palette entries.
constexpr int kLuma = 129;
constexpr int kSide = 65;
constexpr std::size_t kCells = std::size_t(kLuma) * kSide * kSide;

constexpr std::size_t cell_at(int r, int g, int b) { return (std::size_t(r) * kSide + std::size_t(g)) * kSide + std::size_t(b); }
constexpr std::size_t cell_of(std::uint32_t rgb) {
    const int r = int(rgb >> 16), g = int(rgb >> 8 & 255), b = int(rgb & 255);
    const int y = (77 * r + 150 * g + 29 * b) >> 9;
    const int cb = (-43 * r - 85 * g + 128 * b + 32768) >> 10;
    const int cr = (128 * r - 107 * g - 21 * b + 32768) >> 10;
    return cell_at(y + 1, cb + 1, cr + 1);
}

struct Moment {
    std::int64_t w = 0, r = 0, g = 0, b = 0;
    double m2 = 0;
    Moment& operator+=(const Moment& o) {
        w += o.w, r += o.r, g += o.g, b += o.b, m2 += o.m2;
        return *this;
    }
    Moment& operator-=(const Moment& o) {
        w -= o.w, r -= o.r, g -= o.g, b -= o.b, m2 -= o.m2;
        return *this;
    }
};

struct Stats {
    std::vector<Moment> m = std::vector<Moment>(kCells);
    std::vector<std::uint32_t> first = std::vector<std::uint32_t>(kCells, kNone);
    std::vector<std::uint8_t> mixed = std::vector<std::uint8_t>(kCells, 0);
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    void add(std::uint32_t rgb, std::int64_t n) {
        const std::size_t c = cell_of(rgb);
        const std::int64_t r = rgb >> 16, g = rgb >> 8 & 255, b = rgb & 255;
        Moment& mo = m[c];
        mo.w += n, mo.r += n * r, mo.g += n * g, mo.b += n * b;
        mo.m2 += double(n) * double(r * r + g * g + b * b);
        if (first[c] == kNone) first[c] = rgb;
        else if (first[c] != rgb) mixed[c] = 1;
    }
};

struct Cube {
    int r0, r1, g0, g1, b0, b1;  // luma, blue and red difference: exclusive lower, inclusive upper bounds
};

Moment volume(const Cube& c, const std::vector<Moment>& m) {
    Moment v = m[cell_at(c.r1, c.g1, c.b1)];
    v -= m[cell_at(c.r1, c.g1, c.b0)];
    v -= m[cell_at(c.r1, c.g0, c.b1)];
    v += m[cell_at(c.r1, c.g0, c.b0)];
    v -= m[cell_at(c.r0, c.g1, c.b1)];
    v += m[cell_at(c.r0, c.g1, c.b0)];
    v += m[cell_at(c.r0, c.g0, c.b1)];
    v -= m[cell_at(c.r0, c.g0, c.b0)];
    return v;
}

double variance(const Cube& c, const std::vector<Moment>& m) {
    const Moment v = volume(c, m);
    if (v.w <= 0) return 0;
    const double s = double(v.r) * double(v.r) + double(v.g) * double(v.g) + double(v.b) * double(v.b);
    return v.m2 - s / double(v.w);
}

// The part of the cube below the plane at `at` on one axis.
Moment below(Cube c, int axis, int at, const std::vector<Moment>& m) {
    (axis == 0 ? c.r1 : axis == 1 ? c.g1 : c.b1) = at;
    return volume(c, m);
}

double spread(const Moment& v) {
    return (double(v.r) * double(v.r) + double(v.g) * double(v.g) + double(v.b) * double(v.b)) / double(v.w);
}

// Splits `a` where the two halves' summed spread is largest; `b` gets the upper half.
bool cut(Cube& a, Cube& b, const std::vector<Moment>& m) {
    const Moment whole = volume(a, m);
    double best = 0;
    int best_axis = -1, best_at = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const int lo = axis == 0 ? a.r0 : axis == 1 ? a.g0 : a.b0;
        const int hi = axis == 0 ? a.r1 : axis == 1 ? a.g1 : a.b1;
        for (int at = lo + 1; at < hi; ++at) {
            const Moment low = below(a, axis, at, m);
            if (low.w == 0) continue;
            Moment high = whole;
            high -= low;
            if (high.w == 0) break;
            const double score = spread(low) + spread(high);
            if (score > best) best = score, best_axis = axis, best_at = at;
        }
    }
    if (best_axis < 0) return false;
    b = a;
    if (best_axis == 0) a.r1 = b.r0 = best_at;
    else if (best_axis == 1) a.g1 = b.g0 = best_at;
    else a.b1 = b.b0 = best_at;
    return true;
}

// Wu's variance-minimising quantiser over the cells' moments (turned cumulative here); appends
// at most `wanted` colours, each the exact mean of the pixels its box holds.
void wu_palette(std::vector<Moment>& m, std::size_t wanted, std::vector<std::uint32_t>& out) {
    if (wanted == 0) return;
    std::array<Moment, kSide> area{};
    for (int r = 1; r < kLuma; ++r) {
        area.fill(Moment{});
        for (int g = 1; g < kSide; ++g) {
            Moment line{};
            for (int b = 1; b < kSide; ++b) {
                const std::size_t i = cell_at(r, g, b);
                line += m[i];
                area[std::size_t(b)] += line;
                m[i] = m[cell_at(r - 1, g, b)];
                m[i] += area[std::size_t(b)];
            }
        }
    }
    std::vector<Cube> cubes{{0, kLuma - 1, 0, kSide - 1, 0, kSide - 1}};
    std::vector<double> score{variance(cubes[0], m)};
    if (volume(cubes[0], m).w == 0) return;
    while (cubes.size() < wanted) {
        const std::size_t next = std::size_t(std::max_element(score.begin(), score.end()) - score.begin());
        if (score[next] <= 0) break;
        Cube upper{};
        if (!cut(cubes[next], upper, m)) {
            score[next] = 0;
            continue;
        }
        cubes.push_back(upper);
        score.push_back(0);
        for (std::size_t i : {next, cubes.size() - 1}) {
            const Cube& c = cubes[i];
            const bool one_cell = c.r1 - c.r0 == 1 && c.g1 - c.g0 == 1 && c.b1 - c.b0 == 1;
            score[i] = one_cell ? 0 : variance(c, m);
        }
    }
    for (const Cube& c : cubes) {
        const Moment v = volume(c, m);
        if (v.w <= 0) continue;
        const auto mean = [&](std::int64_t s) { return std::uint32_t((s + v.w / 2) / v.w); };
        out.push_back(mean(v.r) << 16 | mean(v.g) << 8 | mean(v.b));
    }
}

// A flat colour that covers at least this share of all pixels gets an exact entry of its own, up
// to kExactEntries of them: page backgrounds, pure white and black text, a UI's accent colours.
constexpr std::int64_t kExactShare = 2000;
constexpr std::size_t kExactEntries = 32;

struct BuiltPalette {
    Palette colours{};
    std::size_t size = 0;
    bool exact = false;  // every colour of the input has its own entry
    // An entry no pixel maps to, for pixels that stay as the frame before showed them; -1 when
    // all 256 entries hold colours.
    int unchanged = -1;
};

BuiltPalette build_palette(std::span<const std::span<const std::uint8_t>> frames, std::size_t pixels) {
    ExactColours exact;
    Stats stats;
    std::int64_t total = 0;
    for (const auto& frame : frames) {
        const std::uint8_t* px = frame.data();
        std::uint32_t run_colour = rgb_of(px);
        std::int64_t run = 0;
        for (std::size_t p = 0; p < pixels; ++p, px += 4) {
            const std::uint32_t rgb = rgb_of(px);
            if (rgb == run_colour) {
                ++run;
                continue;
            }
            stats.add(run_colour, run);
            exact.add(run_colour);
            run_colour = rgb;
            run = 1;
        }
        stats.add(run_colour, run);
        exact.add(run_colour);
        total += std::int64_t(pixels);
    }

    std::vector<std::uint32_t> colours;
    BuiltPalette built;
    if (!exact.overflowed()) {
        colours = exact.colours();
        built.exact = true;
    } else {
        std::vector<std::size_t> flat;
        for (std::size_t c = 0; c < kCells; ++c) {
            if (stats.first[c] != Stats::kNone && !stats.mixed[c] && stats.m[c].w * kExactShare >= total) flat.push_back(c);
        }
        std::sort(flat.begin(), flat.end(), [&](std::size_t a, std::size_t b) {
            return stats.m[a].w != stats.m[b].w ? stats.m[a].w > stats.m[b].w : a < b;
        });
        if (flat.size() > kExactEntries) flat.resize(kExactEntries);
        for (std::size_t c : flat) {
            colours.push_back(stats.first[c]);
            stats.m[c] = Moment{};
        }
        wu_palette(stats.m, 255 - colours.size(), colours);
    }
    if (colours.empty()) colours.push_back(0);
    built.size = std::min<std::size_t>(colours.size(), 256);
    if (built.size < 256) built.unchanged = int(built.size);
    for (std::size_t i = 0; i < built.size; ++i) {
        built.colours[i] = {std::uint8_t(colours[i] >> 16), std::uint8_t(colours[i] >> 8), std::uint8_t(colours[i])};
    }
    return built;
}

// Nearest palette entry by squared distance in RGB, the lowest index on a tie, remembered in a
// direct-mapped cache of exact colours that lives for the whole call.
class Mapper {
public:
    explicit Mapper(const BuiltPalette& palette) : m_n(palette.size) {
        for (std::size_t i = 0; i < m_n; ++i) {
            m_r[i] = palette.colours[i][0];
            m_g[i] = palette.colours[i][1];
            m_b[i] = palette.colours[i][2];
            m_order[i] = std::uint8_t(i);
        }
        std::sort(m_order.begin(), m_order.begin() + std::ptrdiff_t(m_n), [this](std::uint8_t a, std::uint8_t b) {
            return sum(a) != sum(b) ? sum(a) < sum(b) : a < b;
        });
        for (std::size_t k = 0; k < m_n; ++k) m_sums[k] = sum(m_order[k]);
        m_keys.assign(kSlots, kEmpty);
        m_values.assign(kSlots, 0);
    }

    std::uint8_t operator()(std::uint32_t rgb) {
        const std::uint32_t slot = (rgb * 0x9E3779B1u) >> (32 - kBits);
        if (m_keys[slot] == rgb) return m_values[slot];
        const std::uint8_t index = search(int(rgb >> 16), int(rgb >> 8 & 255), int(rgb & 255));
        m_keys[slot] = rgb;
        m_values[slot] = index;
        return index;
    }

    std::array<int, 3> colour(std::uint8_t index) const { return {m_r[index], m_g[index], m_b[index]}; }

private:
    int sum(std::size_t i) const { return m_r[i] + m_g[i] + m_b[i]; }

    // Entries sorted by r + g + b, searched outward from the pixel's own sum: an entry whose sum
    // differs by s is at least s² / 3 away, so the walk stops once that passes the best distance.
    std::uint8_t search(int r, int g, int b) const {
        const int s = r + g + b;
        const std::size_t start = std::size_t(std::lower_bound(m_sums.begin(), m_sums.begin() + std::ptrdiff_t(m_n), s) - m_sums.begin());
        int best = 0;
        int best_distance = 1 << 28;  // above any distance, and 3 × it still fits
        const auto consider = [&](std::size_t k) {
            const int i = m_order[k];
            const int dr = r - m_r[std::size_t(i)], dg = g - m_g[std::size_t(i)], db = b - m_b[std::size_t(i)];
            const int d = dr * dr + dg * dg + db * db;
            if (d < best_distance || (d == best_distance && i < best)) best_distance = d, best = i;
        };
        std::size_t up = start, down = start;
        while (up < m_n || down > 0) {
            bool walked = false;
            if (up < m_n) {
                const int gap = m_sums[up] - s;
                if (gap * gap <= 3 * best_distance) consider(up++), walked = true;
                else up = m_n;
            }
            if (down > 0) {
                const int gap = s - m_sums[down - 1];
                if (gap * gap <= 3 * best_distance) consider(--down), walked = true;
                else down = 0;
            }
            if (!walked) break;
        }
        return std::uint8_t(best);
    }

    static constexpr int kBits = 16;
    static constexpr std::size_t kSlots = std::size_t(1) << kBits;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::size_t m_n;
    std::array<int, 256> m_r{}, m_g{}, m_b{}, m_sums{};
    std::array<std::uint8_t, 256> m_order{};
    std::vector<std::uint32_t> m_keys;
    std::vector<std::uint8_t> m_values;
};

constexpr std::uint8_t clamp8(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// 8×8 Bayer thresholds, centred on zero.
constexpr std::array<std::array<std::int8_t, 8>, 8> kBayer = [] {
    std::array<std::array<std::int8_t, 8>, 8> t{};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            int v = 0;
            for (int bit = 0; bit < 3; ++bit) {
                const int xb = x >> bit & 1, yb = y >> bit & 1;
                v |= ((xb ^ yb) << (5 - 2 * bit)) | (yb << (4 - 2 * bit));
            }
            t[std::size_t(y)][std::size_t(x)] = std::int8_t(v - 32);
        }
    }
    return t;
}();

void map_frame(const std::uint8_t* px, std::uint16_t width, std::uint16_t height, GifDither dither, Mapper& mapper,
               std::vector<std::uint8_t>& indices, std::vector<int>& error) {
    const std::size_t pixels = std::size_t(width) * height;
    if (dither == GifDither::none) {
        std::uint32_t last = rgb_of(px) ^ 1u;
        std::uint8_t last_index = 0;
        for (std::size_t p = 0; p < pixels; ++p, px += 4) {
            const std::uint32_t rgb = rgb_of(px);
            if (rgb != last) last = rgb, last_index = mapper(rgb);
            indices[p] = last_index;
        }
        return;
    }
    // A colour with an entry of its own is never dithered.
    const auto exact_entry = [&mapper](const std::uint8_t* q, std::uint8_t& index) {
        index = mapper(rgb_of(q));
        const auto c = mapper.colour(index);
        return c[0] == q[0] && c[1] == q[1] && c[2] == q[2];
    };
    if (dither == GifDither::ordered) {
        // ±4 of amplitude: enough to break bands between neighbouring entries without
        // speckling flat areas whose colour has an exact entry.
        for (std::size_t y = 0, p = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x, ++p, px += 4) {
                if (exact_entry(px, indices[p])) continue;
                const int t = kBayer[y & 7][x & 7] / 8;
                indices[p] = mapper(std::uint32_t(clamp8(px[0] + t)) << 16 | std::uint32_t(clamp8(px[1] + t)) << 8 | clamp8(px[2] + t));
            }
        }
        return;
    }
    // Floyd–Steinberg, errors in sixteenths kept for this row and the next.
    const std::size_t row = (std::size_t(width) + 2) * 3;
    error.assign(row * 2, 0);
    for (std::size_t y = 0, p = 0; y < height; ++y) {
        int* cur = error.data() + (y & 1) * row;
        int* nxt = error.data() + ((y + 1) & 1) * row;
        std::fill(nxt, nxt + row, 0);
        for (std::size_t x = 0; x < width; ++x, ++p, px += 4) {
            int* e = cur + (x + 1) * 3;
            if (exact_entry(px, indices[p])) continue;  // text and flat UI stay crisp; their error is dropped
            const int want[3] = {px[0] + e[0] / 16, px[1] + e[1] / 16, px[2] + e[2] / 16};
            const std::uint8_t index = mapper(std::uint32_t(clamp8(want[0])) << 16 | std::uint32_t(clamp8(want[1])) << 8 | clamp8(want[2]));
            indices[p] = index;
            const auto got = mapper.colour(index);
            for (int c = 0; c < 3; ++c) {
                const int err = std::clamp(want[c], 0, 255) - got[std::size_t(c)];
                e[3 + c] += err * 7;
                nxt[x * 3 + std::size_t(c)] += err * 3;
                nxt[(x + 1) * 3 + std::size_t(c)] += err * 5;
                nxt[(x + 2) * 3 + std::size_t(c)] += err;
            }
        }
    }
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Variable-width LZW codes, least significant bit first, cut into sub-blocks of 255 bytes.
class CodeWriter {
public:
    explicit CodeWriter(std::vector<std::uint8_t>& out) : m_out(out) {}

    void write(std::uint32_t code, int width) {
        m_bits |= code << m_count;
        m_count += width;
        while (m_count >= 8) {
            push(static_cast<std::uint8_t>(m_bits & 0xFF));
            m_bits >>= 8;
            m_count -= 8;
        }
    }

    void finish() {
        if (m_count > 0) push(static_cast<std::uint8_t>(m_bits & 0xFF));
        m_bits = 0;
        m_count = 0;
        if (m_block_size > 0) flush_block();
        m_out.push_back(0);
    }

private:
    void push(std::uint8_t byte) {
        m_block[m_block_size++] = byte;
        if (m_block_size == 255) flush_block();
    }
    void flush_block() {
        m_out.push_back(static_cast<std::uint8_t>(m_block_size));
        m_out.insert(m_out.end(), m_block.begin(), m_block.begin() + static_cast<std::ptrdiff_t>(m_block_size));
        m_block_size = 0;
    }

    std::vector<std::uint8_t>& m_out;
    std::uint32_t m_bits = 0;
    int m_count = 0;
    std::array<std::uint8_t, 255> m_block{};
    std::size_t m_block_size = 0;
};

// Open-addressing table of (prefix code, index) → code; never holds more than 3,838 entries.
class LzwTable {
public:
    LzwTable() { clear(); }
    void clear() { m_keys.fill(kEmpty); }

    // The code stored under the key, or -1.
    int find(std::uint32_t key) const {
        for (std::uint32_t slot = slot_of(key);; slot = (slot + 1) & kMask) {
            if (m_keys[slot] == kEmpty) return -1;
            if (m_keys[slot] == key) return m_codes[slot];
        }
    }
    void insert(std::uint32_t key, std::uint16_t code) {
        std::uint32_t slot = slot_of(key);
        while (m_keys[slot] != kEmpty) slot = (slot + 1) & kMask;
        m_keys[slot] = key;
        m_codes[slot] = code;
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr std::uint32_t kMask = 8191;
    static std::uint32_t slot_of(std::uint32_t key) { return (key * 0x9E3779B1u) >> 19; }

    std::array<std::uint32_t, 8192> m_keys{};
    std::array<std::uint16_t, 8192> m_codes{};
};

void compress(std::span<const std::uint8_t> indices, LzwTable& table, std::vector<std::uint8_t>& out) {
    constexpr std::uint32_t kClear = 256;
    constexpr std::uint32_t kEnd = 257;
    CodeWriter writer(out);
    table.clear();
    std::uint32_t next = 258;
    int width = 9;
    writer.write(kClear, width);
    std::uint32_t prefix = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const std::uint32_t k = indices[i];
        const std::uint32_t key = prefix << 8 | k;
        const int found = table.find(key);
        if (found >= 0) {
            prefix = static_cast<std::uint32_t>(found);
            continue;
        }
        writer.write(prefix, width);
        if (next == 4096) {
            writer.write(kClear, width);
            table.clear();
            next = 258;
            width = 9;
        } else {
            table.insert(key, static_cast<std::uint16_t>(next));
            if (next == (1u << width) && width < 12) ++width;
            ++next;
        }
        prefix = k;
    }
    writer.write(prefix, width);
    writer.write(kEnd, width);
    writer.finish();
}

void write_header(std::vector<std::uint8_t>& out, std::uint16_t width, std::uint16_t height, const Palette& palette) {
    const char* magic = "GIF89a";
    out.insert(out.end(), magic, magic + 6);
    put16(out, width);
    put16(out, height);
    out.push_back(0xF7);
    out.push_back(0);
    out.push_back(0);
    for (const auto& colour : palette) out.insert(out.end(), colour.begin(), colour.end());
    const std::uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01, 0x00, 0x00, 0x00};
    out.insert(out.end(), std::begin(loop), std::end(loop));
}

// Disposal 1 (leave the frame in place), so a transparent pixel shows the frame before it.
void write_frame_head(std::vector<std::uint8_t>& out, std::uint16_t width, std::uint16_t height, std::uint16_t delay,
                      int transparent) {
    const std::uint8_t control[] = {0x21, 0xF9, 0x04, std::uint8_t(transparent >= 0 ? 0x05 : 0x04)};
    out.insert(out.end(), std::begin(control), std::end(control));
    put16(out, delay);
    out.push_back(std::uint8_t(std::max(transparent, 0)));
    out.push_back(0);
    out.push_back(0x2C);
    put16(out, 0);
    put16(out, 0);
    put16(out, width);
    put16(out, height);
    out.push_back(0);
    out.push_back(8);
}

}  // namespace

std::uint16_t gif_frame_delay(std::uint32_t fps) {
    const std::uint32_t rate = fps == 0 ? 1 : std::min<std::uint32_t>(fps, 30);
    const long delay = std::lround(100.0 / static_cast<double>(rate));
    return static_cast<std::uint16_t>(std::clamp<long>(delay, 2, 65535));
}

Result<std::vector<std::uint8_t>> encode_gif(std::span<const std::span<const std::uint8_t>> frames,
                                             std::uint16_t width, std::uint16_t height, std::uint32_t fps,
                                             GifOptions options) {
    if (frames.empty() || width == 0 || height == 0) return fail("GIF 编码需要至少 1 帧有效图像");
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].size() < pixels * 4) return fail("第 " + std::to_string(i + 1) + " 帧 RGBA 字节数不足");
    }
    const std::uint16_t delay = gif_frame_delay(fps);

    const BuiltPalette palette = build_palette(frames, pixels);
    // With an entry for every colour there is nothing to diffuse.
    const GifDither dither = palette.exact ? GifDither::none : options.dither;

    std::vector<std::uint8_t> out;
    out.reserve(std::max<std::size_t>(1024, pixels / 2));
    write_header(out, width, height, palette.colours);

    Mapper mapper(palette);
    std::vector<std::uint8_t> indices(pixels);
    std::vector<int> error;
    LzwTable table;
    // What the viewer shows after each frame: a pixel that would repeat it is written as the
    // unchanged entry, so still parts of a screen cost almost nothing from the second frame on.
    std::vector<std::uint8_t> shown;
    for (const auto& frame : frames) {
        map_frame(frame.data(), width, height, dither, mapper, indices, error);
        int transparent = -1;
        if (shown.empty()) {
            shown = indices;
        } else if (palette.unchanged >= 0) {
            transparent = palette.unchanged;
            for (std::size_t p = 0; p < pixels; ++p) {
                if (indices[p] == shown[p]) indices[p] = std::uint8_t(transparent);
                else shown[p] = indices[p];
            }
        }
        write_frame_head(out, width, height, delay, transparent);
        compress(indices, table, out);
        if (out.size() > kGifOutputLimit) return fail("GIF 输出体积超过 32 MB 安全上限，请缩短时长或降低分辨率");
    }
    out.push_back(0x3B);
    return out;
}

Result<std::vector<std::uint8_t>> encode_gif(const std::vector<std::vector<std::uint8_t>>& frames,
                                             std::uint16_t width, std::uint16_t height, std::uint32_t fps,
                                             GifOptions options) {
    std::vector<std::span<const std::uint8_t>> views(frames.begin(), frames.end());
    return encode_gif(std::span<const std::span<const std::uint8_t>>(views), width, height, fps, options);
}

}  // namespace corvane
