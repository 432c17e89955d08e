/*
 * Suggests rectangles, such as windows and panels, to which a selection on a screenshot can snap.
 * The picture is reduced to a grid of brightness cells, and brightness jumps are marked in both
 * directions. Rows and columns with many marks become candidate lines. Each pair of row lines is
 * combined with each pair of column lines, and rectangles whose four sides are well covered by
 * marks are scored. Finally the strongest that do not nearly coincide are kept. Positions are in
 * cells until rectangle_candidates turns them into pixels.
 */
#include "corvane/smart_snap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace corvane {

const RecordFields<SmartSnapRect>& json_fields(SmartSnapRect*) {
    static constexpr JsonField<SmartSnapRect> fields[] = {
        field<&SmartSnapRect::rect>("rect", FieldRule::Required),
        field<&SmartSnapRect::confidence>("confidence", FieldRule::Required),
    };
    static constexpr RecordFields<SmartSnapRect> record{"SmartSnapRect", fields};
    return record;
}

namespace {

// These two limits apply twice: to the picture as a whole and to each rectangle found in it.
constexpr std::uint32_t kMinImageWidth = 64;
constexpr std::uint32_t kMinImageHeight = 44;
// Below this count, four bytes per pixel still fit in 64 bits.
constexpr std::uint64_t kMaxPixelCount = std::uint64_t{1} << 62;
constexpr std::size_t kMinGridCells = 16;
constexpr std::size_t kMaxCellsAlongSide = 960;
constexpr int kFlatCellRange = 9;           // a cell whose luminance spread is at most this is flat
constexpr std::size_t kPeakMergeDistance = 4;  // peaks closer than this are one line
// Each side must reach 0.45 and the mean of the four 0.62. Sides of 1, 1, 0.45 and 0.45 have a
// mean of 0.725 and pass; 1 and three times 0.45 give 0.5875 and fail.
constexpr float kMinSideCoverage = 0.45f;
constexpr float kMinScore = 0.62f;
// A larger share of the grid is practically the whole picture and is no useful suggestion.
constexpr double kMaxAreaShare = 0.94;
// Single-precision 0.8 widened, so that the threshold matches the float the score was built from.
constexpr double kMaxOverlap = static_cast<double>(0.8f);

// The luminance grid: one byte per cell of t x t pixels, row-major.
struct CellGrid {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<std::uint8_t> values;

    int at(std::size_t r, std::size_t c) const { return values[r * cols + c]; }
};

inline int luminance(const std::uint8_t* p) { return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8; }

// One pass over the covered pixels of grid rows [first, last). A cell with a real spread takes the
// extreme farther from its centre pixel, so thin borders and text strokes survive the reduction; a
// flat one takes the centre. kCell is the cell size when it is known at compile time (the common
// screens), else 0.
template <std::size_t kCell>
void build_cell_rows(const std::uint8_t* rgba, std::uint32_t width, std::size_t cell, std::size_t first,
                     std::size_t last, std::size_t cols, std::uint8_t* values) {
    const std::size_t t = kCell ? kCell : cell;
    const std::size_t stride = std::size_t{width} * 4;
    const std::size_t mid = t / 2;
    std::vector<std::uint8_t> lo(cols), hi(cols);
    for (std::size_t r = first; r < last; ++r) {
        // Both start at the opposite extreme, so the first pixel of a cell replaces them.
        std::fill(lo.begin(), lo.end(), std::uint8_t{255});
        std::fill(hi.begin(), hi.end(), std::uint8_t{0});
        for (std::size_t dy = 0; dy < t; ++dy) {
            const std::uint8_t* p = rgba + (r * t + dy) * stride;
            for (std::size_t c = 0; c < cols; ++c) {
                int l = lo[c], h = hi[c];
                // p is not reset between cells: it walks along one pixel row, and the pixels right
                // of the last full cell are not read.
                for (std::size_t dx = 0; dx < t; ++dx, p += 4) {
                    const int y = luminance(p);
                    l = std::min(l, y);
                    h = std::max(h, y);
                }
                lo[c] = static_cast<std::uint8_t>(l);
                hi[c] = static_cast<std::uint8_t>(h);
            }
        }
        const std::uint8_t* centre_row = rgba + (r * t + mid) * stride;
        for (std::size_t c = 0; c < cols; ++c) {
            // With an even cell size the centre is the pixel right of and below the middle; for t
            // = 2 it is the last one of the cell.
            const int l = lo[c], h = hi[c], m = luminance(centre_row + (c * t + mid) * 4);
            int value = m;
            // With l = 20, h = 200 and centre 190 the distances are 10 and 170, so the cell
            // becomes 20: a dark stroke on a light ground survives. A tie takes the brighter
            // value.
            if (h - l > kFlatCellRange) value = (h - m >= m - l) ? h : l;
            values[r * cols + c] = static_cast<std::uint8_t>(value);
        }
    }
}

void build_cell_rows(const std::uint8_t* rgba, std::uint32_t width, std::size_t t, std::size_t first,
                     std::size_t last, std::size_t cols, std::uint8_t* values) {
    // The common sizes get loops of fixed length; 0 makes the template use the size given at run
    // time. The result is the same.
    switch (t) {
        case 1: return build_cell_rows<1>(rgba, width, t, first, last, cols, values);
        case 2: return build_cell_rows<2>(rgba, width, t, first, last, cols, values);
        case 3: return build_cell_rows<3>(rgba, width, t, first, last, cols, values);
        case 4: return build_cell_rows<4>(rgba, width, t, first, last, cols, values);
        default: return build_cell_rows<0>(rgba, width, t, first, last, cols, values);
    }
}

// The reduction reads every pixel once and is most of a detection's time, so bands of rows go to
// a few threads; each cell depends on its own pixels only, so the grid is the same either way.
CellGrid build_cell_grid(const std::uint8_t* rgba, std::uint32_t width, std::size_t t, std::size_t rows,
                         std::size_t cols) {
    // The values have their full size before a thread starts, so the pointer stays valid, and each
    // band writes rows of its own without a lock.
    CellGrid grid{rows, cols, std::vector<std::uint8_t>(rows * cols)};
    constexpr std::size_t kMinRowsPerBand = 48;
    constexpr std::size_t kMaxBands = 8;
    // hardware_concurrency may return 0 when the number is unknown.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // With 540 rows and 8 cores this gives 8 bands of 68 rows: seven helpers, and the last 64 rows
    // for the calling thread. Fewer than 96 rows stay in one band.
    const std::size_t bands = std::clamp<std::size_t>(std::min(cores, rows / kMinRowsPerBand), 1, kMaxBands);
    const std::size_t per_band = (rows + bands - 1) / bands;
    std::vector<std::thread> helpers;
    std::size_t first = 0;
    try {
        // first advances after a thread has started. If starting one throws, first still points at
        // the rows not yet handed out, and the call after the loop covers them.
        for (; first + per_band < rows; first += per_band)
            helpers.emplace_back([=, values = grid.values.data()] {
                build_cell_rows(rgba, width, t, first, first + per_band, cols, values);
            });
    } catch (const std::system_error&) {
        // No more threads: this one does the rest.
    }
    build_cell_rows(rgba, width, t, first, rows, cols, grid.values.data());
    // The helpers write into grid, so they must finish before it is returned. Destroying a thread
    // that was not joined would also end the program.
    for (auto& helper : helpers) helper.join();
    return grid;
}

struct EdgeMarks {
    std::vector<std::uint8_t> horizontal;  // luminance jumps from the row above to the row below
    std::vector<std::uint8_t> vertical;    // jumps from the column left to the column right
    std::vector<std::uint64_t> row_counts;
    std::vector<std::uint64_t> col_counts;
};

EdgeMarks mark_edges(const CellGrid& g) {
    const std::size_t R = g.rows, C = g.cols;
    EdgeMarks m{std::vector<std::uint8_t>(R * C), std::vector<std::uint8_t>(R * C), std::vector<std::uint64_t>(R),
                std::vector<std::uint64_t>(C)};
    std::uint64_t sum = 0;
    for (auto v : g.values) sum += v;
    const double mean = static_cast<double>(sum) / static_cast<double>(R * C);
    // Dark themes have less contrast between panels, so they get the lower threshold.
    const int threshold = mean < 64.0 ? 7 : 14;
    // The outermost rows and columns stay unmarked because each comparison needs a neighbour on
    // both sides.
    for (std::size_t r = 1; r + 1 < R; ++r) {
        for (std::size_t c = 1; c + 1 < C; ++c) {
            // Comparing the two neighbours marks both rows beside a step. A line one cell thick
            // marks the rows above and below it but not its own.
            if (std::abs(g.at(r + 1, c) - g.at(r - 1, c)) >= threshold) {
                m.horizontal[r * C + c] = 1;
                m.row_counts[r]++;
            }
            if (std::abs(g.at(r, c + 1) - g.at(r, c - 1)) >= threshold) {
                m.vertical[r * C + c] = 1;
                m.col_counts[c]++;
            }
        }
    }
    return m;
}

std::uint64_t line_minimum(std::size_t cells_along_line) {
    // Eight percent of the line's length, rounded down, but at least 8: 960 cells need 76 marks,
    // and 60 cells need 8.
    return static_cast<std::uint64_t>(std::max(8.0, 0.08 * static_cast<double>(cells_along_line)));
}

// For one candidate line, prefix sums of "some mark within one cell of the line" along it, so
// that the coverage of any side on that line is one subtraction.
using CoveragePrefix = std::vector<std::uint32_t>;

CoveragePrefix row_line_prefix(const EdgeMarks& m, std::size_t R, std::size_t C, std::size_t line) {
    // prefix[c] counts the covered cells before column c, hence the extra entry at the end.
    // Looking one row to each side accepts edges that waver by a cell, and the marks that lie
    // beside a thin line.
    CoveragePrefix prefix(C + 1, 0);
    const std::size_t first = line == 0 ? 0 : line - 1;
    const std::size_t last = std::min(line + 1, R - 1);
    for (std::size_t c = 0; c < C; ++c) {
        bool hit = false;
        for (std::size_t r = first; r <= last && !hit; ++r) hit = m.horizontal[r * C + c] != 0;
        prefix[c + 1] = prefix[c] + (hit ? 1 : 0);
    }
    return prefix;
}

CoveragePrefix col_line_prefix(const EdgeMarks& m, std::size_t R, std::size_t C, std::size_t line) {
    // The same with the axes exchanged: this one runs down the rows, and its sides are measured
    // from top to bottom.
    CoveragePrefix prefix(R + 1, 0);
    const std::size_t first = line == 0 ? 0 : line - 1;
    const std::size_t last = std::min(line + 1, C - 1);
    for (std::size_t r = 0; r < R; ++r) {
        bool hit = false;
        for (std::size_t c = first; c <= last && !hit; ++c) hit = m.vertical[r * C + c] != 0;
        prefix[r + 1] = prefix[r] + (hit ? 1 : 0);
    }
    return prefix;
}

// The range must not be empty, which the minimum sizes in rectangle_candidates ensure. With prefix
// values 4 at 10 and 20 at 30 the coverage is 16 / 20 = 0.8.
float coverage(const CoveragePrefix& prefix, std::size_t from, std::size_t to) {
    return static_cast<float>(prefix[to] - prefix[from]) / static_cast<float>(to - from);
}

// t is the side of a cell in pixels. rows and cols count whole cells, so up to t - 1 pixels at the
// right and bottom lie outside the grid.
struct Geometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t t = 1;
    std::size_t rows = 0;
    std::size_t cols = 0;
};

std::vector<SmartSnapRect> rectangle_candidates(const Geometry& g, const EdgeMarks& m,
                                                const std::vector<std::size_t>& row_lines,
                                                const std::vector<std::size_t>& col_lines) {
    const std::size_t t = g.t;
    // A coarse filter in cells, rounded down. For t = 3 the width limit is 21 cells, or 63 pixels,
    // so the exact pixel test further down is still needed.
    const std::size_t min_w = std::max<std::size_t>(8, 64 / t);
    const std::size_t min_h = std::max<std::size_t>(6, 44 / t);
    const double max_area = kMaxAreaShare * static_cast<double>(g.rows) * static_cast<double>(g.cols);

    std::vector<CoveragePrefix> row_prefix, col_prefix;
    // Computed once per line, because the nested loops below use each line in many pairs.
    for (auto line : row_lines) row_prefix.push_back(row_line_prefix(m, g.rows, g.cols, line));
    for (auto line : col_lines) col_prefix.push_back(col_line_prefix(m, g.rows, g.cols, line));

    std::vector<SmartSnapRect> out;
    for (std::size_t ti = 0; ti < row_lines.size(); ++ti) {
        for (std::size_t bi = ti + 1; bi < row_lines.size(); ++bi) {
            const std::size_t top = row_lines[ti], bottom = row_lines[bi];
            // The subtraction cannot wrap, since collect_snap_lines returns the positions in
            // ascending order.
            if (bottom - top < min_h) continue;
            const std::size_t height_px = std::min((bottom - top) * t, g.height - top * t);
            for (std::size_t li = 0; li < col_lines.size(); ++li) {
                for (std::size_t ri = li + 1; ri < col_lines.size(); ++ri) {
                    const std::size_t left = col_lines[li], right = col_lines[ri];
                    if (right - left < min_w) continue;
                    if (static_cast<double>((right - left) * (bottom - top)) > max_area) continue;
                    const float cover_top = coverage(row_prefix[ti], left, right);
                    const float cover_bottom = coverage(row_prefix[bi], left, right);
                    const float cover_left = coverage(col_prefix[li], top, bottom);
                    const float cover_right = coverage(col_prefix[ri], top, bottom);
                    if (std::min({cover_top, cover_bottom, cover_left, cover_right}) < kMinSideCoverage) continue;
                    const float score = (cover_top + cover_bottom + cover_left + cover_right) * 0.25f;
                    if (score < kMinScore) continue;
                    const std::size_t width_px = std::min((right - left) * t, g.width - left * t);
                    if (height_px < kMinImageHeight || width_px < kMinImageWidth) continue;
                    // A cell index times t is the first pixel of that cell, so the rectangle ends
                    // just before the cell of its right and bottom lines.
                    RectArea rect{static_cast<std::int32_t>(left * t), static_cast<std::int32_t>(top * t),
                                  static_cast<std::uint32_t>(width_px), static_cast<std::uint32_t>(height_px)};
                    out.push_back({rect, std::min(1.0f, score)});
                }
            }
        }
    }
    return out;
}

std::uint64_t area(const RectArea& r) { return std::uint64_t{r.width} * r.height; }

// Compares the shared area with the united area. Two 100 x 100 squares shifted by 10 share 9000 of
// 11000, about 0.82, and count as the same; shifted by 12 they share 8800 of 11200, about 0.79,
// and both may stay.
bool overlaps_too_much(const RectArea& k, const RectArea& n) {
    // 64-bit values, because x + width can exceed the 32-bit range.
    const std::int64_t x0 = std::max<std::int64_t>(k.x, n.x);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{k.x} + k.width, std::int64_t{n.x} + n.width);
    const std::int64_t y0 = std::max<std::int64_t>(k.y, n.y);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{k.y} + k.height, std::int64_t{n.y} + n.height);
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return false;
    const double intersection = static_cast<double>(x1 - x0) * static_cast<double>(y1 - y0);
    const double united = static_cast<double>(area(k)) + static_cast<double>(area(n)) - intersection;
    return united > 0.0 && intersection / united >= kMaxOverlap;
}

}  // namespace

// Finds local peaks that reach the minimum, merges close ones, and keeps at most kMaxSnapLines of
// the highest. The first and last entries can't be peaks.
std::vector<std::size_t> collect_snap_lines(std::span<const std::uint64_t> counts, std::uint64_t minimum) {
    struct Peak {
        std::size_t position;
        std::uint64_t count;
    };
    if (counts.size() < 3) return {};
    std::vector<Peak> peaks;
    for (std::size_t j = 1; j + 1 < counts.size(); ++j) {
        const std::uint64_t n = counts[j];
        // Equal neighbours do not rule a peak out, so the two equal rows beside a step still
        // count, and the merge below reduces them to the first.
        if (n < minimum || n < counts[j - 1] || n < counts[j + 1]) continue;
        // The distance is taken from the last peak kept. With 50 at 10 and 70 at 12, one peak at
        // 12 remains; a further one at 16 is 4 away and stands alone.
        if (peaks.empty() || j - peaks.back().position >= kPeakMergeDistance)
            peaks.push_back({j, n});
        else if (n > peaks.back().count)
            peaks.back() = {j, n};
    }
    if (peaks.size() >= 2) {
        // The stable sort lets the earlier line win when equal counts meet the limit.
        std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.count > b.count; });
        if (peaks.size() > kMaxSnapLines) peaks.resize(kMaxSnapLines);
    }
    std::vector<std::size_t> positions;
    for (const auto& p : peaks) positions.push_back(p.position);
    // Back to ascending positions, on which rectangle_candidates depends.
    std::sort(positions.begin(), positions.end());
    return positions;
}

// A busy picture gives a hundred thousand candidates of which the first few hundred decide, so they
// are ordered a block at a time instead of all at once; the result is the same.
std::vector<SmartSnapRect> strongest_distinct_snap_rects(const std::vector<SmartSnapRect>& candidates) {
    std::vector<std::uint32_t> order(candidates.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        const SmartSnapRect& x = candidates[a];
        const SmartSnapRect& y = candidates[b];
        if (x.confidence != y.confidence) return x.confidence > y.confidence;
        if (area(x.rect) != area(y.rect)) return area(x.rect) > area(y.rect);
        // The index as the last criterion leaves no ties, so the order is the same however the
        // blocks are sorted.
        return a < b;
    };
    constexpr std::size_t kBlock = 512;
    std::vector<SmartSnapRect> kept;
    for (std::size_t done = 0; done < order.size() && kept.size() < kMaxSmartSnapRects;) {
        const std::size_t block_end = std::min(order.size(), done + kBlock);
        // Everything before done is already in final order, so this brings the next best block to
        // the front of the rest.
        std::partial_sort(order.begin() + std::ptrdiff_t(done), order.begin() + std::ptrdiff_t(block_end), order.end(),
                          before);
        for (; done < block_end && kept.size() < kMaxSmartSnapRects; ++done) {
            const SmartSnapRect& n = candidates[order[done]];
            // Compared with the kept rectangles alone; one that was dropped does not suppress
            // others.
            const bool duplicate = std::any_of(kept.begin(), kept.end(),
                                               [&](const SmartSnapRect& k) { return overlaps_too_much(k.rect, n.rect); });
            if (!duplicate) kept.push_back(n);
        }
    }
    return kept;
}

std::vector<SmartSnapRect> detect_smart_snap_rects(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height) {
    if (height < kMinImageHeight || width < kMinImageWidth) return {};
    const std::uint64_t pixel_count = std::uint64_t{width} * height;
    // Dividing the buffer size avoids a product that could overflow. A longer buffer is accepted.
    if (pixel_count >= kMaxPixelCount || rgba.size() / 4 < pixel_count) return {};

    Geometry g{width, height};
    const double longer = static_cast<double>(std::max(width, height));
    // The longer side fits into 960 cells: 1920 pixels give t = 2, 2560 give 3 and 3840 give 4.
    g.t = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(longer / kMaxCellsAlongSide)));
    g.cols = width / g.t;
    g.rows = height / g.t;
    // Long, narrow pictures end here: 9600 x 100 gives t = 10 and just 10 rows.
    if (g.cols < kMinGridCells || g.rows < kMinGridCells) return {};

    const CellGrid grid = build_cell_grid(rgba.data(), width, g.t, g.rows, g.cols);
    const EdgeMarks marks = mark_edges(grid);
    // A row line runs across the columns, so its threshold scales with the column count.
    const auto row_lines = collect_snap_lines(marks.row_counts, line_minimum(g.cols));
    const auto col_lines = collect_snap_lines(marks.col_counts, line_minimum(g.rows));
    // A rectangle needs two lines in each direction.
    if (row_lines.size() < 2 || col_lines.size() < 2) return {};

    return strongest_distinct_snap_rects(rectangle_candidates(g, marks, row_lines, col_lines));
}

}  // namespace corvane
