// The system OCR run and its enhancement pass, above whichever backend recognises one image.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>

#include "corvane/ocr_text.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/ocr_preprocess.h"
#include "corvane/platform/system_ocr.h"
#include "corvane/text_utils.h"

namespace corvane::platform {

std::string tesseract_languages_for_tag(std::string_view tag) {
    const std::string lower = ascii_lower(trim_white_space(tag));
    if (lower == "zh-hans" || lower == "zh-cn" || lower == "zh-sg" || lower == "zh") return "chi_sim+eng";
    if (lower == "zh-hant" || lower == "zh-tw" || lower == "zh-hk" || lower == "zh-mo") return "chi_tra";
    if (lower == "en" || lower.starts_with("en-")) return "eng";
    if (lower == "ja" || lower.starts_with("ja-")) return "jpn";
    if (lower == "ko" || lower.starts_with("ko-")) return "kor";
    return {};
}

namespace {

std::uint64_t non_white_chars(const std::vector<OcrTextBlock>& blocks) {
    std::uint64_t n = 0;
    for (const auto& b : blocks) n += count_non_white_space(b.text);
    return n;
}

// The scale of an enhanced image: small images are enlarged so that thin strokes survive.
double enhancement_scale(std::uint32_t padded_long, std::uint32_t short_side, std::uint32_t limit) {
    const double M = std::max(padded_long, 1u);
    if (M > limit) return limit / M;
    auto last_rule = [&] { return (M <= 1499 && std::floor(1.5 * M) <= limit) ? 1.5 : 1.0; };
    if (short_side < 140) {
        if (3 * M <= limit) return 3;
        if (2 * M <= limit) return 2;
        return last_rule();
    }
    if (short_side < 460 || M < 1050) {
        if (2 * M <= limit) return 2;
        return last_rule();
    }
    return last_rule();
}

}  // namespace

namespace {

using Plane = std::vector<std::uint8_t>;

// The largest (or smallest) value over a (2r + 1)-square window, in two passes.
Plane window_extreme(const Plane& in, std::uint32_t w, std::uint32_t h, int r, bool largest) {
    Plane across(in.size()), out(in.size());
    const auto pick = [largest](std::uint8_t a, std::uint8_t b) { return largest ? std::max(a, b) : std::min(a, b); };
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = &in[std::size_t(y) * w];
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t v = row[x];
            const std::uint32_t x0 = x >= std::uint32_t(r) ? x - r : 0, x1 = std::min(w - 1, x + r);
            for (std::uint32_t i = x0; i <= x1; ++i) v = pick(v, row[i]);
            across[std::size_t(y) * w + x] = v;
        }
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t y0 = y >= std::uint32_t(r) ? y - r : 0, y1 = std::min(h - 1, y + r);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t v = across[std::size_t(y) * w + x];
            for (std::uint32_t j = y0; j <= y1; ++j) v = pick(v, across[std::size_t(j) * w + x]);
            out[std::size_t(y) * w + x] = v;
        }
    }
    return out;
}

// A coarse map of per-block statistics, read back smoothly between block centres.
struct BlockMap {
    std::uint32_t cols = 0, rows = 0, block = 1;
    std::vector<float> values;

    float at(std::uint32_t x, std::uint32_t y) const {
        const float fx = std::clamp((x + 0.5f) / block - 0.5f, 0.0f, float(cols - 1));
        const float fy = std::clamp((y + 0.5f) / block - 0.5f, 0.0f, float(rows - 1));
        const std::uint32_t c0 = std::uint32_t(fx), r0 = std::uint32_t(fy);
        const std::uint32_t c1 = std::min(c0 + 1, cols - 1), r1 = std::min(r0 + 1, rows - 1);
        const float ax = fx - c0, ay = fy - r0;
        const auto v = [&](std::uint32_t c, std::uint32_t r) { return values[std::size_t(r) * cols + c]; };
        return (v(c0, r0) * (1 - ax) + v(c1, r0) * ax) * (1 - ay) + (v(c0, r1) * (1 - ax) + v(c1, r1) * ax) * ay;
    }
};

// `median` true: each block's median; false: each block's largest value.
BlockMap block_map(const Plane& in, std::uint32_t w, std::uint32_t h, std::uint32_t block, bool median) {
    BlockMap m;
    m.block = block;
    m.cols = (w + block - 1) / block, m.rows = (h + block - 1) / block;
    m.values.resize(std::size_t(m.cols) * m.rows);
    for (std::uint32_t r = 0; r < m.rows; ++r)
        for (std::uint32_t c = 0; c < m.cols; ++c) {
            std::array<std::uint32_t, 256> histogram{};
            std::uint32_t n = 0;
            for (std::uint32_t y = r * block; y < std::min(h, (r + 1) * block); ++y)
                for (std::uint32_t x = c * block; x < std::min(w, (c + 1) * block); ++x, ++n)
                    ++histogram[in[std::size_t(y) * w + x]];
            int level = median ? 0 : 255;
            if (median) {
                for (std::uint32_t seen = 0; level < 255 && (seen += histogram[level]) * 2 < n;) ++level;
            } else {
                while (level > 0 && histogram[level] == 0) --level;
            }
            m.values[std::size_t(r) * m.cols + c] = float(level);
        }
    return m;
}

struct Component {
    std::uint32_t x0, y0, x1, y1;  // inclusive
    std::uint32_t pixels = 0;
    std::uint32_t inner = 0;  // own pixels inside the box inset by a quarter of its side
};

bool any_ink(const std::vector<std::uint8_t>& ink, std::uint32_t w, std::int64_t x0, std::int64_t x1, std::uint32_t y0,
             std::uint32_t y1) {
    x0 = std::max<std::int64_t>(x0, 0), x1 = std::min<std::int64_t>(x1, w - 1);
    for (std::uint32_t y = y0; y <= y1; ++y)
        for (std::int64_t x = x0; x <= x1; ++x)
            if (ink[std::size_t(y) * w + x]) return true;
    return false;
}

// The 8-connected components of the pixels `inside` takes, in the order of their first pixel along
// the rows: `visit` gets each one's box and pixel count, and its pixels in the order of the walk.
template <class Inside, class Visit>
void for_each_component(std::uint32_t w, std::uint32_t h, const Inside& inside, const Visit& visit) {
    const std::size_t n = std::size_t(w) * h;
    std::vector<std::uint8_t> seen(n);
    std::vector<std::size_t> stack, members;
    for (std::size_t start = 0; start < n; ++start) {
        if (!inside(start) || seen[start]) continue;
        Component c{std::uint32_t(start % w), std::uint32_t(start / w), std::uint32_t(start % w), std::uint32_t(start / w)};
        members.clear();
        stack.assign(1, start);
        seen[start] = 1;
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            stack.pop_back();
            members.push_back(at);
            const std::uint32_t x = std::uint32_t(at % w), y = std::uint32_t(at / w);
            c.x0 = std::min(c.x0, x), c.x1 = std::max(c.x1, x), c.y0 = std::min(c.y0, y), c.y1 = std::max(c.y1, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const std::size_t next = std::size_t(ny) * w + std::size_t(nx);
                    if (inside(next) && !seen[next]) seen[next] = 1, stack.push_back(next);
                }
        }
        c.pixels = std::uint32_t(members.size());
        visit(c, std::as_const(members));
    }
}

// The nearest component right of x on rows that overlap [y0, y1] by half of the shorter of the
// two, or none.
const Component* next_on_rows(const std::vector<Component>& all, std::uint32_t x, std::uint32_t y0, std::uint32_t y1) {
    const Component* best = nullptr;
    for (const auto& n : all) {
        if (n.x0 <= x) continue;
        const std::int64_t overlap = std::int64_t(std::min(y1, n.y1)) - std::max(y0, n.y0) + 1;
        if (overlap * 2 < std::int64_t(std::min(y1 - y0, n.y1 - n.y0) + 1)) continue;
        if (!best || n.x0 < best->x0) best = &n;
    }
    return best;
}

// A long thin stroke or a hollow shape that stands in a line of text is a glyph of it (l, I, 1, |,
// 一, 口): beside it on its rows, no farther than a glyph's height, stands a glyph at least half
// as tall as it is long. A rule, a card's stripe or a field's outline is long for the text beside
// it, or stands apart from it; a button's or a field's box holds its text inside, where no letter
// holds another component.
bool among_glyphs(const Component& c, const std::vector<Component>& all, const std::vector<std::uint8_t>& candidate) {
    const std::uint32_t longer = std::max(c.x1 - c.x0, c.y1 - c.y0) + 1;
    for (const Component& n : all)
        if (&n != &c && n.x0 > c.x0 && n.x1 < c.x1 && n.y0 > c.y0 && n.y1 < c.y1) return false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Component& n = all[i];
        if (candidate[i]) continue;
        // A glyph: at least half as tall as the stroke is long, no wider than twice its height
        // (not a button's fill or a panel beside the outline of another).
        const std::uint32_t nh = n.y1 - n.y0 + 1, nw = n.x1 - n.x0 + 1;
        if (2 * nh < longer || nw > 2 * nh || nh > 2 * longer) continue;
        const std::int64_t overlap = std::int64_t(std::min(c.y1, n.y1)) - std::max(c.y0, n.y0) + 1;
        if (overlap * 2 < std::int64_t(std::min(c.y1 - c.y0, n.y1 - n.y0) + 1)) continue;
        const std::int64_t gap = n.x0 > c.x1 ? std::int64_t(n.x0) - c.x1 - 1 : n.x1 < c.x0 ? std::int64_t(c.x0) - n.x1 - 1 : -1;
        if (gap >= 0 && gap <= nh) return true;
    }
    return false;
}

// Check boxes and radio buttons: a square outline (or a filled square) standing alone before a
// label. Read as text they become 口, ©, O or a stray letter at the start of every option.
// Also adds to `frames` the pixels of field and button outlines: hollow thin shapes wider than
// any glyph, whose sides Tesseract reads as | beside the text they hold; and of solid bars.
std::vector<Component> control_marks(const std::vector<std::uint8_t>& ink, std::uint32_t w, std::uint32_t h,
                                     std::vector<std::size_t>& frames) {
    std::vector<Component> found, marks;
    std::vector<std::uint8_t> framed;  // per component: an outline or a bar
    std::vector<std::vector<std::size_t>> framed_members;
    const auto inked = [&](std::size_t i) { return ink[i] != 0; };
    for_each_component(w, h, inked, [&](Component c, const std::vector<std::size_t>& members) {
        const std::uint32_t bw = c.x1 - c.x0 + 1, bh = c.y1 - c.y0 + 1;
        const std::uint32_t inset = std::max(2u, std::min(bw, bh) / 4);
        for (std::size_t at : members) {
            const std::uint32_t x = std::uint32_t(at % w), y = std::uint32_t(at / w);
            if (x >= c.x0 + inset && x + inset <= c.x1 && y >= c.y0 + inset && y + inset <= c.y1) ++c.inner;
        }
        const std::uint32_t longer = std::max(bw, bh), shorter = std::min(bw, bh);
        const bool outline = c.inner == 0 && longer >= 40 && shorter >= 12 &&
                             (longer * 5 >= shorter * 8 || shorter >= 48) && c.pixels <= 6 * (bw + bh);
        // A solid bar longer than any glyph's stroke: a card's coloured stripe, a progress bar, a
        // selection marker. Tesseract reads it as | and makes a line of the card beside it.
        const bool bar = longer >= 48 && shorter <= 12 && longer >= 4 * shorter &&
                         std::uint64_t(c.pixels) * 10 >= std::uint64_t(bw) * bh * 8;
        framed.push_back(outline || bar);
        if (outline || bar) framed_members.push_back(members);
        found.push_back(c);
    });
    for (std::size_t i = 0, k = 0; i < found.size(); ++i) {
        if (!framed[i]) continue;
        auto& members = framed_members[k++];
        if (!among_glyphs(found[i], found, framed)) frames.insert(frames.end(), members.begin(), members.end());
    }
    for (const auto& c : found) {
        const std::uint32_t bw = c.x1 - c.x0 + 1, bh = c.y1 - c.y0 + 1, side = std::max(bw, bh);
        if (side < 8 || side > 64 || std::min(bw, bh) * 5 < side * 4) continue;
        const double fill = double(c.pixels) / (double(bw) * bh);
        const bool outline = c.inner == 0 && fill < 0.5;
        // Filled boxes and discs cover three quarters of their box and more; a heavy letter (the a
        // of "archive" at 16 pt covers 0.64) less.
        const bool solid = fill > 0.72;
        if (!outline && !solid) continue;
        // Alone: nothing just before it, and a gap before its label wider than one between glyphs,
        // and wider by half than the gap after the label's first glyph: a letter at the start of a
        // word ("a" of "all", 口 of 口径) is as far from the next glyph as that one from its next.
        const std::int64_t x0 = c.x0, x1 = c.x1;
        if (any_ink(ink, w, x0 - std::int64_t(side) / 2, x0 - 1, c.y0, c.y1)) continue;
        if (any_ink(ink, w, x1 + 1, x1 + std::max<std::int64_t>(2, side * 3 / 10), c.y0, c.y1)) continue;
        if (const Component* first = next_on_rows(found, c.x1, c.y0, c.y1)) {
            const std::int64_t gap = std::int64_t(first->x0) - c.x1 - 1;
            if (const Component* second = next_on_rows(found, first->x1, c.y0, c.y1);
                second && 2 * gap <= 3 * (std::int64_t(second->x0) - first->x1 - 1))
                continue;
        }
        marks.push_back(c);
    }
    return marks;
}

// A frame drawn around the whole image (a card's or a window's border): rows and columns at the
// edge, up to 3 deep, of one level from end to end. Where a header or a separator meets it, it is
// cut into pieces shorter than the rules erased below, which Tesseract reads as | beside the text
// and which make the header's band of rows as tall as the header: they take the level inside.
void drop_edge_frame(Plane& grey, std::uint32_t w, std::uint32_t h) {
    constexpr std::uint32_t kDeep = 3;
    if (w < 8 * kDeep || h < 8 * kDeep) return;
    for (int side = 0; side < 4; ++side) {
        const bool column = side >= 2, far = side % 2 == 1;
        const std::uint32_t length = column ? h : w, lines = column ? w : h;
        const auto at = [&](std::uint32_t depth, std::uint32_t i) -> std::uint8_t& {
            const std::uint32_t l = far ? lines - 1 - depth : depth;
            return column ? grey[std::size_t(i) * w + l] : grey[std::size_t(l) * w + i];
        };
        // The line's level when nearly all of it is at one level, else -1.
        const auto level = [&](std::uint32_t depth) {
            std::array<std::uint32_t, 256> histogram{};
            for (std::uint32_t i = 0; i < length; ++i) ++histogram[at(depth, i)];
            std::uint32_t seen = 0;
            int median = 0;
            while (median < 255 && (seen += histogram[median]) * 2 < length) ++median;
            std::uint32_t near = 0;
            for (int v = std::max(0, median - 12); v <= std::min(255, median + 12); ++v) near += histogram[v];
            return near * 20 >= length * 19 ? median : -1;
        };
        const int frame = level(0);
        if (frame < 0) continue;
        std::uint32_t depth = 1;
        for (int l; depth <= kDeep && (l = level(depth)) >= 0 && std::abs(l - frame) <= 12;) ++depth;
        if (depth > kDeep) continue;  // a plain margin, not a frame
        for (std::uint32_t d = 0; d < depth; ++d)
            for (std::uint32_t i = 0; i < length; ++i) at(d, i) = at(depth, i);
    }
}

// Grid lines, field outlines and separators: runs of ink longer than any interface glyph and at
// most 3 pixels thick across. Tesseract reads what is left of them as | _ 7 beside the cells.
void erase_rules(std::vector<std::uint8_t>& mask, Plane& out, std::uint32_t w, std::uint32_t h) {
    constexpr std::uint32_t kLong = 48, kThin = 3;
    std::vector<std::size_t> erase;
    const auto extent = [&](std::uint32_t x, std::uint32_t y, int dx, int dy) {
        std::uint32_t n = 1;
        for (std::int64_t k = 1;; ++k) {
            const std::int64_t nx = x + dx * k, ny = y + dy * k;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !mask[std::size_t(ny) * w + nx]) break;
            if (++n > kThin) break;
        }
        for (std::int64_t k = 1;; ++k) {
            const std::int64_t nx = x - dx * k, ny = y - dy * k;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !mask[std::size_t(ny) * w + nx]) break;
            if (++n > kThin) break;
        }
        return n;
    };
    for (int across = 0; across < 2; ++across) {
        const std::uint32_t lines = across ? w : h, length = across ? h : w;
        for (std::uint32_t l = 0; l < lines; ++l)
            for (std::uint32_t k = 0; k < length;) {
                const auto at = [&](std::uint32_t i) { return across ? std::size_t(i) * w + l : std::size_t(l) * w + i; };
                if (!mask[at(k)]) {
                    ++k;
                    continue;
                }
                std::uint32_t end = k;
                while (end < length && mask[at(end)]) ++end;
                if (end - k >= kLong)
                    for (std::uint32_t i = k; i < end; ++i) {
                        const std::uint32_t x = across ? l : i, y = across ? i : l;
                        if (extent(x, y, across ? 1 : 0, across ? 0 : 1) <= kThin) erase.push_back(at(i));
                    }
                k = end;
            }
    }
    for (std::size_t i : erase) mask[i] = 0, out[i] = 255;
}

// Faint solid bands longer than any glyph and no thicker than a line of small text: the gap
// between two cards, narrower than the window that tells background from text, which the
// contrast stretch then makes as dark as ink. Only the faint pixels count, so that a card's stripe
// touching the band does not hide it; the faint rims of glyphs are rings, never that solid.
void erase_faint_bands(std::vector<std::uint8_t>& faint, const Plane& ink, Plane& out, std::uint32_t w, std::uint32_t h) {
    constexpr std::uint32_t kLong = 64, kThick = 11;
    constexpr std::uint8_t kFaintest = 40;
    const auto weak = [&](std::size_t i) { return ink[i] > 2 && ink[i] < kFaintest; };
    for_each_component(w, h, weak, [&](const Component& c, const std::vector<std::size_t>& members) {
        const std::uint32_t bw = c.x1 - c.x0 + 1, bh = c.y1 - c.y0 + 1;
        if (std::max(bw, bh) >= kLong && std::min(bw, bh) <= kThick && members.size() * 10 >= std::size_t(bw) * bh * 6)
            for (std::size_t i : members) faint[i] = 0, out[i] = 255;
    });
}

void blank(Plane& out, std::uint32_t w, std::uint32_t h, const Component& c) {
    const std::uint32_t x0 = c.x0 > 0 ? c.x0 - 1 : 0, y0 = c.y0 > 0 ? c.y0 - 1 : 0;
    const std::uint32_t x1 = std::min(w - 1, c.x1 + 1), y1 = std::min(h - 1, c.y1 + 1);
    for (std::uint32_t y = y0; y <= y1; ++y)
        for (std::uint32_t x = x0; x <= x1; ++x) out[std::size_t(y) * w + x] = 255;
}

}  // namespace

namespace {

std::int32_t saturating_offset(std::int32_t offset, std::uint32_t by) {
    return std::int32_t(std::min<std::int64_t>(std::int64_t(offset) + by, INT32_MAX));
}

// The bands of rows that hold ink in an ink-on-white image, [top, bottom), as tall as text lines.
std::vector<std::pair<std::uint32_t, std::uint32_t>> ink_rows(const RgbaFrame& ink) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
    const std::uint32_t w = ink.width, h = ink.height;
    if (ink.pixels.size() < std::size_t(w) * h * 4) return rows;
    const auto inked = [&](std::uint32_t y) {
        for (std::uint32_t x = 0; x < w; ++x)
            if (ink.pixels[(std::size_t(y) * w + x) * 4] < 128) return true;
        return false;
    };
    for (std::uint32_t y = 0; y < h;) {
        if (!inked(y)) {
            ++y;
            continue;
        }
        std::uint32_t end = y;
        while (end < h && inked(end)) ++end;
        if (end - y >= 6 && end - y <= 96) rows.emplace_back(y, end);
        y = end;
    }
    return rows;
}

}  // namespace

RgbaFrame ink_on_white_frame(const RgbaFrame& image) {
    const std::uint32_t w = image.width, h = image.height;
    const std::size_t n = std::size_t(w) * h;
    if (n == 0 || image.pixels.size() < n * 4) return image;
    Plane grey(n);
    for (std::size_t i = 0; i < n; ++i)
        grey[i] = std::uint8_t(luma_of(image.pixels[i * 4], image.pixels[i * 4 + 1], image.pixels[i * 4 + 2]));
    drop_edge_frame(grey, w, h);
    // Strokes of interface text are thinner than this window and the areas behind them wider:
    // the closing gives the background behind dark text, the opening the one behind light text.
    constexpr int kRadius = 5;
    const Plane closed = window_extreme(window_extreme(grey, w, h, kRadius, true), w, h, kRadius, false);
    const Plane opened = window_extreme(window_extreme(grey, w, h, kRadius, false), w, h, kRadius, true);
    // Which of the two it is: the one that is flat around here. Behind dark text the closing is
    // the plain background and the opening keeps the glyphs; behind light text the other way round.
    // A fill's edge is in both, so it does not sway the choice; where neither has anything the
    // choice does not matter.
    constexpr std::uint32_t kBlock = 24;
    BlockMap dark_text;
    dark_text.block = kBlock;
    dark_text.cols = (w + kBlock - 1) / kBlock, dark_text.rows = (h + kBlock - 1) / kBlock;
    dark_text.values.assign(std::size_t(dark_text.cols) * dark_text.rows, -1.0f);
    double votes = 0;
    for (std::uint32_t r = 0; r < dark_text.rows; ++r)
        for (std::uint32_t c = 0; c < dark_text.cols; ++c) {
            double sc = 0, scc = 0, so = 0, soo = 0, k = 0;
            for (std::uint32_t y = r * kBlock; y < std::min(h, (r + 1) * kBlock); ++y)
                for (std::uint32_t x = c * kBlock; x < std::min(w, (c + 1) * kBlock); ++x, ++k) {
                    const double vc = closed[std::size_t(y) * w + x], vo = opened[std::size_t(y) * w + x];
                    sc += vc, scc += vc * vc, so += vo, soo += vo * vo;
                }
            const double spread_closed = scc / k - (sc / k) * (sc / k), spread_opened = soo / k - (so / k) * (so / k);
            if (std::abs(spread_closed - spread_opened) < 4) continue;
            const bool dark = spread_closed < spread_opened;
            dark_text.values[std::size_t(r) * dark_text.cols + c] = dark ? 1.0f : 0.0f;
            votes += dark ? 1 : -1;
        }
    // An area without text of its own takes the choice of the nearest areas with text: blended
    // with the other choice, the glyphs at its edge would grow a smear.
    for (bool open = true; open;) {
        open = false;
        std::vector<float> next = dark_text.values;
        for (std::uint32_t r = 0; r < dark_text.rows; ++r)
            for (std::uint32_t c = 0; c < dark_text.cols; ++c) {
                if (dark_text.values[std::size_t(r) * dark_text.cols + c] >= 0) continue;
                float sum = 0;
                int count = 0;
                const auto take = [&](std::uint32_t rr, std::uint32_t cc) {
                    const float v = dark_text.values[std::size_t(rr) * dark_text.cols + cc];
                    if (v >= 0) sum += v, ++count;
                };
                if (r > 0) take(r - 1, c);
                if (r + 1 < dark_text.rows) take(r + 1, c);
                if (c > 0) take(r, c - 1);
                if (c + 1 < dark_text.cols) take(r, c + 1);
                if (count) next[std::size_t(r) * dark_text.cols + c] = sum / count, open = true;
            }
        dark_text.values = std::move(next);
    }
    for (auto& v : dark_text.values)
        if (v < 0) v = votes >= 0 ? 1.0f : 0.0f;
    Plane ink(n);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            // Only near where the choice turns is it blended: a tenth of the other choice is
            // already a smear, the opening's dark footprint above and below each line of dark
            // text, which the rule erasing below then takes for a line and cuts from the glyphs.
            const float p = std::clamp((dark_text.at(x, y) - 0.5f) * 3 + 0.5f, 0.0f, 1.0f);
            ink[i] = std::uint8_t(std::lround(p * (closed[i] - grey[i]) + (1 - p) * (grey[i] - opened[i])));
        }
    // Faint text on a pale gradient is as legible as black on white once its own contrast is full.
    const BlockMap contrast = block_map(ink, w, h, 32, false);
    Plane out(n);
    std::vector<std::uint8_t> mask(n);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            const float full = std::max(contrast.at(x, y) * 1.0f, 24.0f);
            const float v = std::min(1.0f, ink[i] / full);
            out[i] = std::uint8_t(std::lround(255 * (1 - v)));
            mask[i] = v > 0.5f;
        }
    const BlockMap around = block_map(grey, w, h, 32, true);
    // A ticked box is a filled square whose fill is wider than the window above: it shows as
    // solid only against the level around it, its tick a hole.
    std::vector<std::uint8_t> filled(n);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            filled[std::size_t(y) * w + x] = std::abs(grey[std::size_t(y) * w + x] - around.at(x, y)) > 40;
    std::vector<std::uint8_t> faint(n);
    for (std::size_t i = 0; i < n; ++i) faint[i] = ink[i] > 12;
    erase_rules(faint, out, w, h);
    erase_faint_bands(faint, ink, out, w, h);
    for (std::size_t i = 0; i < n; ++i) mask[i] = mask[i] && faint[i];
    std::vector<std::size_t> frames;
    for (const auto& c : control_marks(mask, w, h, frames)) blank(out, w, h, c);
    for (const auto& c : control_marks(filled, w, h, frames)) blank(out, w, h, c);
    for (std::size_t i : frames) {
        const std::uint32_t x = std::uint32_t(i % w), y = std::uint32_t(i / w);
        for (std::uint32_t yy = y > 0 ? y - 1 : 0; yy <= std::min(h - 1, y + 1); ++yy)
            for (std::uint32_t xx = x > 0 ? x - 1 : 0; xx <= std::min(w - 1, x + 1); ++xx)
                if (!mask[std::size_t(yy) * w + xx] || std::size_t(yy) * w + xx == i) out[std::size_t(yy) * w + xx] = 255;
    }
    RgbaFrame result{w, h, std::vector<std::uint8_t>(n * 4)};
    for (std::size_t i = 0; i < n; ++i) {
        result.pixels[i * 4] = result.pixels[i * 4 + 1] = result.pixels[i * 4 + 2] = out[i];
        result.pixels[i * 4 + 3] = 255;
    }
    return result;
}

RgbaFrame stretched_grey_frame(const RgbaFrame& image, bool dark_background) {
    const std::size_t n = std::size_t(image.width) * image.height;
    if (image.pixels.size() < n * 4 || n == 0) return image;
    std::vector<std::uint8_t> grey(n);
    std::array<std::size_t, 256> histogram{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = &image.pixels[i * 4];
        std::uint32_t g = luma_of(p[0], p[1], p[2]);
        if (dark_background) g = 255 - g;
        grey[i] = std::uint8_t(g);
        ++histogram[g];
    }
    const std::size_t k = std::max<std::size_t>(1, n / 50);
    int low = 0, high = 255;
    bool low_found = false, high_found = false;
    std::size_t running = 0;
    for (int level = 0; level < 256; ++level) {
        running += histogram[level];
        if (!low_found && running >= k) low = level, low_found = true;
        if (!high_found && running >= n - k) high = level, high_found = true;
    }
    const int range = high < low ? 0 : high - low;
    RgbaFrame out{image.width, image.height, std::vector<std::uint8_t>(n * 4)};
    for (std::size_t i = 0; i < n; ++i) {
        int v = grey[i];
        if (range >= 20) v = int(std::clamp(std::lround(double(std::max(v - low, 0)) / range * 255.0), 0L, 255L));
        out.pixels[i * 4] = out.pixels[i * 4 + 1] = out.pixels[i * 4 + 2] = std::uint8_t(v);
        out.pixels[i * 4 + 3] = 255;
    }
    return sharpen_frame(out, 0.35);
}

namespace {

// The columns of a read line: the parts Tesseract parts with runs of two or more spaces.
constexpr std::size_t kColumnGap = 8;
std::vector<std::string> text_columns(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (at >= text.size()) break;
        std::size_t end = text.find("  ", at);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(trim_white_space(text.substr(at, end - at)));
        at = end;
    }
    return out;
}

// Two or more capitals and nothing else: what a short CJK run comes back as from the mixed model.
bool latin_capitals(const std::string& s) {
    return s.size() >= 2 && std::ranges::all_of(s, [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool holds_cjk(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();)
        if (is_cjk_char(next_utf8_char(s, pos))) return true;
    return false;
}

bool all_cjk(const std::string& s) {
    bool any = false;
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t c = next_utf8_char(s, pos);
        if (is_unicode_white_space(c)) continue;
        if (!is_cjk_char(c)) return false;
        any = true;
    }
    return any;
}

}  // namespace

namespace {

// The band of inked rows a block stands on: the tallest of those it covers more than half of.
std::optional<std::pair<std::uint32_t, std::uint32_t>> row_of_block(const OcrTextBlock& b, std::int32_t offset_y,
                                                                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& rows) {
    const std::int64_t y0 = std::int64_t(b.bounds.y) - offset_y, y1 = y0 + b.bounds.height;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> best;
    for (const auto& [top, bottom] : rows)
        if (std::min<std::int64_t>(y1, bottom) - std::max<std::int64_t>(y0, top) > (bottom - top) / 2 &&
            (!best || bottom - top > best->second - best->first))
            best = std::pair{top, bottom};
    return best;
}

// Reads again, alone and as one line, each block whose band of rows stands outside 28 … 52 pixels
// at the scale t of the whole reading, at the scale that makes it 42 pixels tall; the new reading
// replaces the block's text when its confidence is higher. True when a text changed.
template <class Prepare>
bool read_lines_at_own_scale(SystemOcrPage& page, const SystemOcrEngine& engine, const RgbaFrame& ink,
                             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& rows, double t, double fit,
                             const Prepare& prepare, std::uint32_t W, std::uint32_t H, std::int32_t offset_x,
                             std::int32_t offset_y) {
    bool changed = false;
    for (auto& block : page.blocks) {
        // A line the engine was unsure of is what it made of a picture's texture: read again in
        // a band of real text, it would come back as a confident piece of that text.
        if (block.confidence < kTextLineMinConfidence) continue;
        const auto row = row_of_block(block, offset_y, rows);
        if (!row) continue;
        const std::uint32_t tall = row->second - row->first;
        if (tall * t >= 28 && tall * t <= 52) continue;
        if (block.bounds.height > 2 * tall) continue;  // not one line standing on that band
        const double scale = std::min(42.0 / tall, fit);
        const std::int64_t margin = tall / 2 + 3;
        const std::int64_t x0 = std::max<std::int64_t>(0, std::int64_t(block.bounds.x) - offset_x - margin);
        const std::int64_t x1 = std::min<std::int64_t>(W, std::int64_t(block.bounds.x) - offset_x + block.bounds.width + margin);
        const std::uint32_t y0 = row->first >= 3 ? row->first - 3 : 0, y1 = std::min(H, row->second + 3);
        if (x1 <= x0 || y1 <= y0 || scale * std::max<std::int64_t>(x1 - x0, y1 - y0) > kSystemOcrSizeLimit) continue;
        auto piece = crop_frame(ink, RectArea{std::int32_t(x0), std::int32_t(y0), std::uint32_t(x1 - x0), y1 - y0});
        if (!piece) continue;
        PreparedOcrImage line = prepare(*piece, BorderColour{}, scale);
        line.single_line = true;
        auto read = run_system_ocr_engine(engine, line, std::uint32_t(x1 - x0), y1 - y0, offset_x, offset_y);
        if (!read || read->blocks.size() != 1 || !(read->blocks[0].confidence > block.confidence)) continue;
        block.text = std::move(read->blocks[0].text);
        block.confidence = read->blocks[0].confidence;
        changed = true;
    }
    return changed;
}

}  // namespace

OcrOutcome<SystemOcrPass> preprocess_for_system_ocr(const SystemOcrEngine& engine, const RgbaFrame& image,
                                                    std::uint32_t size_limit, std::int32_t offset_x,
                                                    std::int32_t offset_y, bool enhance, int min_word_confidence) {
    const std::uint32_t W = image.width, H = image.height;
    const BorderColour border = estimate_border_colour(image);
    const bool dark = border.luma < 115;
    PreparedOcrImage prepared;
    prepared.min_word_confidence = min_word_confidence;
    if (!enhance) {
        const std::uint32_t longest = std::max(W, H);
        const double f = longest > size_limit ? double(size_limit) / longest : 1.0;
        const auto side = [&](std::uint32_t v) {
            return std::clamp<std::uint32_t>(std::uint32_t(std::floor(v * f)), 1, size_limit);
        };
        prepared.scale = f;
        prepared.image = (side(W) != W || side(H) != H) ? resize_frame(image, side(W), side(H)) : image;
        if (side(W) != W) prepared.scale = double(side(W)) / W;
        auto page = run_system_ocr_engine(engine, prepared, W, H, offset_x, offset_y);
        if (!page) return std::unexpected(page.error());
        return SystemOcrPass{std::move(*page), false};
    }
    prepared.padding = std::min(W, H) < 600 ? 24 : 16;
    const std::uint32_t padded_long = std::max(W, H) + 2 * prepared.padding;
    const RgbaFrame ink = ink_on_white_frame(image);
    const auto rows = ink_rows(ink);
    const double size_scale = enhancement_scale(padded_long, std::min(W, H), size_limit);
    double t = size_scale, line = 0;
    // The scale the image size suggests, kept to what its lines need: Tesseract reads lines about
    // 32 to 52 pixels tall best; far larger ones come back as Latin look-alikes of the glyphs.
    if (!rows.empty()) {
        std::vector<std::uint32_t> heights;
        for (const auto& [top, bottom] : rows) heights.push_back(bottom - top);
        std::ranges::nth_element(heights, heights.begin() + heights.size() / 2);
        line = heights[heights.size() / 2];
        const double fit = double(size_limit) / std::max(padded_long, 1u);
        t = std::max(t, std::min(32.0 / line, fit));   // small text in a large image
        t = std::min({t, std::max(52.0 / line, 1.0), fit});  // large text in a small one
    }
    const auto prepare = [&](const RgbaFrame& source, const BorderColour& colour, double scale) {
        RgbaFrame padded = pad_frame(source, prepared.padding, colour);
        const auto side = [&](std::uint32_t v) {
            return std::clamp<std::uint32_t>(std::uint32_t(std::lround(v * scale)), 1, size_limit);
        };
        const std::uint32_t nw = side(padded.width), nh = side(padded.height);
        PreparedOcrImage p = prepared;
        p.scale = double(nw) / std::max(padded.width, 1u);
        p.image = (nw != padded.width || nh != padded.height) ? resize_frame(padded, nw, nh) : std::move(padded);
        return p;
    };

    // The first reading is of the ink alone, dark on white: Tesseract's global threshold then
    // neither loses light text on a gradient or a dark panel nor reads check boxes as glyphs.
    // Tesseract reads a CJK run now and then as Latin look-alikes (已发布 as BAG) at one scale and
    // right at another: a second reading settles each line both readings have, by the quality
    // score. Large text is read the second time as it is, smaller text at the scale the image size
    // gives (or a quarter larger). It runs beside the first, on a thread of its own.
    const double fit = double(size_limit) / std::max(padded_long, 1u);
    const double other = line >= 28 && t > 1.1              ? std::min(1.0, fit)
                         : std::abs(size_scale - t) > 0.1 ? size_scale
                                                           : std::min(1.25 * t, fit);
    auto second_reading = run_system_ocr_engine_beside(engine, prepare(ink, BorderColour{}, other), W, H, offset_x, offset_y);
    const PreparedOcrImage clean = prepare(ink, BorderColour{}, t);
    auto first = run_system_ocr_engine(engine, clean, W, H, offset_x, offset_y);
    auto second = second_reading.get();
    if (!first) return std::unexpected(first.error());
    if (non_white_chars(first->blocks) > 3) {
        if (second) {
            for (auto& mine : first->blocks) {
                for (const auto& theirs : second->blocks) {
                    const auto overlap = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
                        return std::min(a1, b1) - std::max(a0, b0);
                    };
                    const RectArea& a = mine.bounds;
                    const RectArea& b = theirs.bounds;
                    if (overlap(a.y, a.y + std::int64_t(a.height), b.y, b.y + std::int64_t(b.height)) * 2 <=
                            std::min(a.height, b.height) ||
                        overlap(a.x, a.x + std::int64_t(a.width), b.x, b.x + std::int64_t(b.width)) * 2 <=
                            std::min(a.width, b.width))
                        continue;
                    if (score_ocr_text_quality(std::span(&theirs, 1)) > 1.02 * score_ocr_text_quality(std::span(&mine, 1))) {
                        mine.text = theirs.text;
                        mine.confidence = theirs.confidence;
                    }
                    break;
                }
            }
            first->full_text = join_block_texts(first->blocks);
        }
        // A line far taller or smaller than the image's usual one is read at a scale that suits the
        // others: Tesseract then adds a glyph to a large CJK run (今天天气 as 今天天和气) or runs
        // small words together. Such a line is read again alone with its glyphs about 42 pixels
        // tall, and that reading stands when the engine is surer of it.
        if (read_lines_at_own_scale(*first, engine, ink, rows, t, fit, prepare, W, H, offset_x, offset_y))
            first->full_text = join_block_texts(first->blocks);
        // A short run of CJK glyphs (a menu item, a tile's label) comes back from the mixed model as
        // Latin capitals in both readings ("截图次数" as HARM). Glyphs that are as broad as the line
        // is tall are not Latin: such a line is read again on its own by the CJK model alone.
        if (engine.languages.starts_with("chi_sim+")) {
            // A block's own pixels read by the CJK model alone, as one line.
            const SystemOcrEngine cjk{engine.label, "chi_sim"};
            // The line's text and the engine's score for it.
            const auto read_alone = [&](const OcrTextBlock& b) -> std::optional<std::pair<std::string, float>> {
                const std::int64_t x0 = std::max<std::int64_t>(0, std::int64_t(b.bounds.x) - offset_x - 3);
                const std::int64_t y0 = std::max<std::int64_t>(0, std::int64_t(b.bounds.y) - offset_y - 3);
                const std::int64_t x1 = std::min<std::int64_t>(W, std::int64_t(b.bounds.x) - offset_x + b.bounds.width + 3);
                const std::int64_t y1 = std::min<std::int64_t>(H, std::int64_t(b.bounds.y) - offset_y + b.bounds.height + 3);
                if (x1 <= x0 || y1 <= y0) return std::nullopt;
                const auto w = std::uint32_t(x1 - x0), h = std::uint32_t(y1 - y0);
                auto piece = crop_frame(ink, RectArea{std::int32_t(x0), std::int32_t(y0), w, h});
                if (!piece) return std::nullopt;
                PreparedOcrImage line = prepare(*piece, BorderColour{}, t);
                line.single_line = true;
                auto read = run_system_ocr_engine(cjk, line, w, h, offset_x, offset_y);
                if (!read || read->blocks.empty()) return std::nullopt;
                float confidence = 0;
                for (const auto& r : read->blocks) confidence += r.confidence;
                return std::pair{std::string(trim_white_space(join_block_texts(read->blocks))),
                                 confidence / float(read->blocks.size())};
            };
            bool changed = false;
            for (auto& mine : first->blocks) {
                std::uint64_t glyphs = 0;
                bool cjk_read = false;
                for (std::size_t pos = 0; pos < mine.text.size();) {
                    const char32_t c = next_utf8_char(mine.text, pos);
                    if (is_unicode_white_space(c)) continue;
                    ++glyphs;
                    cjk_read |= is_cjk_char(c);
                }
                if (glyphs < 2) continue;
                if (cjk_read) {
                    // A line of columns ("HARM      录屏时长"): a column read as capitals alone takes
                    // the CJK model's reading of that column when the two readings part the line alike.
                    auto columns = text_columns(mine.text);
                    if (std::ranges::none_of(columns, latin_capitals)) continue;
                    const auto text = read_alone(mine);
                    const auto theirs = text ? text_columns(text->first) : std::vector<std::string>{};
                    if (theirs.size() != columns.size()) continue;
                    bool replaced = false;
                    for (std::size_t i = 0; i < columns.size(); ++i)
                        if (latin_capitals(columns[i]) && all_cjk(theirs[i])) columns[i] = theirs[i], replaced = true;
                    if (!replaced) continue;
                    // The columns keep a gap as Tesseract gave the line.
                    std::string joined;
                    for (std::size_t i = 0; i < columns.size(); ++i) joined += (i ? std::string(kColumnGap, ' ') : std::string()) + columns[i];
                    mine.text = std::move(joined);
                    changed = true;
                    continue;
                }
                // A line read as Latin alone whose glyphs are as broad as they are tall: the glyphs'
                // own height is the band of inked rows the block stands on.
                const std::int64_t y0 = std::int64_t(mine.bounds.y) - offset_y, y1 = y0 + mine.bounds.height;
                std::uint32_t tall = 0;
                for (const auto& [top, bottom] : rows)
                    if (std::min<std::int64_t>(y1, bottom) - std::max<std::int64_t>(y0, top) > (bottom - top) / 2)
                        tall = std::max(tall, bottom - top);
                if (tall == 0 || double(mine.bounds.width) < 0.85 * double(glyphs) * tall) continue;
                auto text = read_alone(mine);
                if (!text || !holds_cjk(text->first)) continue;
                OcrTextBlock theirs = mine;
                theirs.text = std::move(text->first);
                theirs.confidence = text->second;
                if (score_ocr_text_quality(std::span(&theirs, 1)) > 1.02 * score_ocr_text_quality(std::span(&mine, 1))) {
                    mine.text = std::move(theirs.text);
                    mine.confidence = theirs.confidence;
                    changed = true;
                }
            }
            if (changed) first->full_text = join_block_texts(first->blocks);
        }
        // Tesseract's layout now and then leaves out a whole line that it reads well on its own.
        bool added = false;
        for (const auto& [top, bottom] : rows) {
            const bool read = std::ranges::any_of(first->blocks, [&](const OcrTextBlock& b) {
                const std::int64_t y0 = std::int64_t(b.bounds.y) - offset_y, y1 = y0 + b.bounds.height;
                return std::min<std::int64_t>(y1, bottom) - std::max<std::int64_t>(y0, top) > (bottom - top) / 2;
            });
            if (read) continue;
            const std::uint32_t y0 = top >= 3 ? top - 3 : 0, y1 = std::min(H, bottom + 3);
            auto row = crop_frame(ink, RectArea{0, std::int32_t(y0), W, y1 - y0});
            if (!row) continue;
            // The same line that comes back empty at one scale is often read whole at another.
            std::optional<SystemOcrPage> page;
            for (double scale : {t, 1.0, 1.5 * t}) {
                if (scale * std::max(W, y1 - y0) > size_limit) continue;
                PreparedOcrImage line = prepare(*row, BorderColour{}, scale);
                line.single_line = true;
                auto read = run_system_ocr_engine(engine, line, W, y1 - y0, offset_x, saturating_offset(offset_y, y0));
                if (read && score_ocr_text_quality(read->blocks) >= 2.0) {
                    page = std::move(*read);
                    break;
                }
            }
            if (!page) continue;
            for (auto& b : page->blocks) first->blocks.push_back(std::move(b));
            added = true;
        }
        if (added) {
            std::ranges::stable_sort(first->blocks, {}, [](const OcrTextBlock& b) { return b.bounds.y; });
            for (std::size_t i = 0; i < first->blocks.size(); ++i) first->blocks[i].id = "win_ocr_" + std::to_string(i);
            first->full_text = join_block_texts(first->blocks);
        }
        return SystemOcrPass{std::move(*first), true};
    }

    // Little or nothing read (a photo, a drawing): the scaled and sharpened image itself, and
    // its contrast-stretched grey copy, inverted on a dark background.
    PreparedOcrImage plain = prepare(image, border, t);
    if (t > 1.05) plain.image = sharpen_frame(plain.image, 0.42);
    auto best = std::move(*first);
    for (bool stretched : {false, true}) {
        PreparedOcrImage again = plain;
        if (stretched) again.image = stretched_grey_frame(plain.image, dark);
        auto page = run_system_ocr_engine(engine, again, W, H, offset_x, offset_y);
        if (page && score_ocr_text_quality(page->blocks) > 1.04 * score_ocr_text_quality(best.blocks))
            best = std::move(*page);
    }
    return SystemOcrPass{std::move(best), true};
}

OcrOutcome<OcrResult> run_system_ocr(const RgbaFrame& frame, std::string_view source_frame_id,
                                     const SystemOcrOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    if (frame.empty()) return std::unexpected(PlatformError{PlatformErrorKind::Ocr, std::string(kSystemOcrEmptyFrame)});
    const ThreadOcrBudget budget(options.cpu_budget);
    const bool tiled = std::max(frame.width, frame.height) > kSystemOcrSizeLimit;
    const std::uint32_t limit =
        tiled ? std::clamp(options.tile_limit, kSystemOcrMinTileLimit, kSystemOcrSizeLimit) : kSystemOcrSizeLimit;
    auto engine = create_system_ocr_engine(options.preferred_language);
    if (!engine) return std::unexpected(engine.error());
    const auto tiles = plan_ocr_tiles(frame.width, frame.height, limit);
    std::vector<OcrTextBlock> blocks;
    std::string service_text;
    bool enhanced = false;
    if (tiles.size() == 1) {
        auto pass = preprocess_for_system_ocr(*engine, frame, limit, 0, 0, options.enhance, options.min_word_confidence);
        // A reading whose time ran out before it had a page has read nothing.
        if (!pass && !ThreadOcrBudget::spent()) return std::unexpected(pass.error());
        if (pass) {
            blocks = std::move(pass->page.blocks);
            service_text = std::move(pass->page.full_text);
            enhanced = pass->enhanced;
        }
    } else {
        std::vector<std::string> texts;
        for (const auto& tile : tiles) {
            if (ThreadOcrBudget::spent()) break;
            auto copy = crop_frame(frame, RectArea{tile.x, tile.y, tile.width, tile.height});
            if (!copy) return std::unexpected(PlatformError{PlatformErrorKind::Ocr, copy.error().detail});
            auto pass = preprocess_for_system_ocr(*engine, *copy, limit, tile.x, tile.y, options.enhance,
                                                  options.min_word_confidence);
            if (!pass) continue;
            for (auto& b : pass->page.blocks) blocks.push_back(std::move(b));
            if (!trim_white_space(pass->page.full_text).empty()) texts.push_back(std::move(pass->page.full_text));
            enhanced = enhanced || pass->enhanced;
        }
        blocks = merge_tile_blocks(std::move(blocks));
        for (std::size_t i = 0; i < texts.size(); ++i) service_text += (i ? "\n" : "") + texts[i];
    }
    OcrResult r;
    r.resultId = "ocr_" + new_uuid_hyphenated();
    r.sourceFrameId = std::string(source_frame_id);
    r.sourceWidth = frame.width;
    r.sourceHeight = frame.height;
    r.fullText = blocks.empty() ? service_text : join_block_texts(blocks);
    r.charCount = count_non_white_space(r.fullText);
    r.lineCount = blocks.size();
    r.blocks = std::move(blocks);
    r.elapsedMs = std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    r.languageUsed = engine->label;
    r.engineName = (enhanced ? "系统原生离线 OCR · 图像增强 (" : "系统原生离线 OCR (") + engine->label + ")";
    r.enhancedApplied = enhanced;
    r.createdAt = std::uint64_t(now_ms());
    return r;
}

}  // namespace corvane::platform
