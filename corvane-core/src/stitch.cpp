#include "corvane/stitch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace corvane {
namespace {

// width * height * 4, saturating at the 64-bit limit (only a region near 2^32 x 2^32 reaches it).
std::uint64_t region_bytes(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels > std::numeric_limits<std::uint64_t>::max() / 4) return std::numeric_limits<std::uint64_t>::max();
    return pixels * 4;
}

struct PairSums {
    float diff = 0.0f;
    double sp = 0.0, sn = 0.0, spp = 0.0, snn = 0.0, spn = 0.0;
    std::uint64_t pairs = 0;

    void add(const RowSignature& p, const RowSignature& n) {
        diff += row_mean_abs_diff(p, n);
        for (std::size_t i = 0; i < kScrollSignatureSamples; i += 2) {
            const double a = p[i], b = n[i];
            sp += a;
            sn += b;
            spp += a * a;
            snn += b * b;
            spn += a * b;
        }
        ++pairs;
    }

    float score() const {
        const double k = pairs == 0 ? 1.0 : double(pairs);
        const float mean_diff = diff / float(k);
        const double m = 32.0 * double(pairs);
        const double denominator = std::sqrt(std::max(0.0, (spp * m - sp * sp) * (snn * m - sn * sn)));
        float correlation = 0.0f;
        if (denominator > 0.000001) {
            correlation = float(std::clamp((spn * m - sp * sn) / denominator, 0.0, 1.0)) * 0.55f;
        }
        return std::clamp(1.0f - mean_diff / 64.0f, 0.0f, 1.0f) * 0.45f + correlation;
    }
};

// Rows from one end while the per-row difference stays under 1.5, at most `limit`; under 8 is none.
template <class RowIndex>
std::uint32_t fixed_rows(const std::vector<float>& diffs, std::uint32_t limit, RowIndex row_at) {
    std::uint32_t count = 0;
    while (count < limit && count < diffs.size() && diffs[row_at(count)] < 1.5f) ++count;
    return count < 8 ? 0 : count;
}

// How many of the best-scoring shifts are checked against the pixels.
constexpr std::size_t kCheckedShifts = 8;

// Rows from the top (or the bottom) that show the same pixels in both frames, at most `limit`. A
// frame line or a status bar a few rows high counts as well as a tall bar: the signatures' count
// ignores anything under 8 rows, and such a line pasted into every join hides a row of content.
std::uint32_t still_rows(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> next,
                         std::uint32_t width, std::uint32_t height, std::uint32_t limit, bool top) {
    const std::size_t stride = std::size_t{width} * 4;
    std::uint32_t count = 0;
    while (count < limit && count < height) {
        const std::size_t row = top ? count : height - 1 - count;
        if (!scroll_rows_match(reference.data() + row * stride, next.data() + row * stride, width)) break;
        ++count;
    }
    return count;
}

// Still rows first .. end - 1 of a pair accepted with `shift` are a fixed band when at least one of
// them is not what the shift explains: a top row that differs from the reference row `shift`
// below it, a bottom row of the reference that differs from the new row `shift` above it, the
// other row lying in the matched band. Moving content is always explained so, so one such row is
// proof that something there stands still. The whole still run is then kept out of the joins:
// taking a few look-alike content rows into the band costs nothing, as the last frame brings
// them once at the end, whereas a band taken too short pastes its rows into every join. With no
// such row, the still rows are content that merely looks alike (a terminal's leading), and the
// answer is 0.
std::uint32_t standing_band(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> next,
                            std::uint32_t width, std::uint32_t first, std::uint32_t end, std::uint32_t band_first,
                            std::uint32_t band_end, std::uint32_t shift) {
    const std::size_t stride = std::size_t{width} * 4;
    const bool top = first == 0;
    for (std::uint32_t r = first; r < end; ++r) {
        if (top) {
            const std::uint64_t other = std::uint64_t{r} + shift;
            if (other < band_first || other >= band_end) continue;
            if (!scroll_rows_match(reference.data() + other * stride, next.data() + r * stride, width)) return end - first;
        } else {
            if (r < shift || r - shift < band_first || r - shift >= band_end) continue;
            if (!scroll_rows_match(reference.data() + r * stride, next.data() + (r - shift) * stride, width))
                return end - first;
        }
    }
    return 0;
}

// Of the best-scoring shifts (at least `floor`), the one whose overlap the pixels confirm with the
// fewest differing rows; none when no overlap is confident.
template <class Check>
std::optional<std::uint32_t> confirmed_shift(std::vector<ScrollOffset> scores, float floor, Check check) {
    std::erase_if(scores, [floor](const ScrollOffset& o) { return o.score < floor; });
    std::stable_sort(scores.begin(), scores.end(), [](const ScrollOffset& a, const ScrollOffset& b) { return a.score > b.score; });
    if (scores.size() > kCheckedShifts) scores.resize(kCheckedShifts);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> best;  // shift, differing rows
    for (const auto& o : scores) {
        const ScrollOverlapCheck c = check(o.shift);
        if (!c.confident()) continue;
        if (!best || c.mismatched < best->second) best = {o.shift, c.mismatched};
        if (c.mismatched == 0) break;
    }
    if (!best) return std::nullopt;
    return best->first;
}

}  // namespace

std::vector<RowSignature> build_row_signatures(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t rows) {
    std::vector<RowSignature> out;
    if (width == 0 || rgba.size() < region_bytes(width, rows)) return out;
    std::array<std::size_t, kScrollSignatureSamples> columns{};
    for (std::size_t i = 0; i < kScrollSignatureSamples; ++i) {
        columns[i] = std::size_t(std::uint64_t{i} * width / kScrollSignatureSamples);
    }
    out.resize(rows);
    const std::size_t stride = std::size_t{width} * 4;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = rgba.data() + r * stride;
        for (std::size_t i = 0; i < kScrollSignatureSamples; ++i) {
            const std::uint8_t* px = row + columns[i] * 4;
            out[r][i] = (float(px[0]) * 0.299f + float(px[1]) * 0.587f) + float(px[2]) * 0.114f;
        }
    }
    return out;
}

float signature_variance(std::span<const RowSignature> signatures) {
    if (signatures.empty()) return 0.0f;
    double sum = 0.0, squares = 0.0;
    for (const auto& s : signatures) {
        for (const float v : s) {
            sum += v;
            squares += double(v) * v;
        }
    }
    const double n = double(signatures.size()) * kScrollSignatureSamples;
    const double mean = sum / n;
    return float(std::max(0.0, squares / n - mean * mean));
}

float row_mean_abs_diff(const RowSignature& a, const RowSignature& b) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < kScrollSignatureSamples; ++i) sum += std::fabs(a[i] - b[i]);
    return sum * (1.0f / 64.0f);
}

std::vector<ScrollOffset> scroll_offset_scores(std::span<const RowSignature> reference,
                                               std::span<const RowSignature> next, std::uint32_t min_shift,
                                               std::uint32_t max_shift, ScrollDirection direction) {
    const std::size_t p = reference.size();
    const std::size_t last = p < 16 ? 0 : std::min<std::size_t>(max_shift, p - 16);
    std::vector<ScrollOffset> scores;
    if (min_shift > last) return scores;
    scores.reserve(last - min_shift + 1);
    for (std::size_t s = min_shift; s <= last; ++s) {
        const std::size_t overlap = p - s;
        const std::size_t step = std::max<std::size_t>(1, overlap / 48);
        PairSums sums;
        for (std::size_t j = 0; j < overlap; j += step) {
            const std::size_t pi = direction == ScrollDirection::Forward ? j + s : j;
            const std::size_t ni = direction == ScrollDirection::Forward ? j : j + s;
            if (ni >= next.size()) break;  // a shorter new band has no such row
            sums.add(reference[pi], next[ni]);
        }
        scores.push_back({std::uint32_t(s), sums.score()});
    }
    return scores;
}

ScrollOffset find_scroll_offset(std::span<const RowSignature> reference, std::span<const RowSignature> next,
                                std::uint32_t min_shift, std::uint32_t max_shift, ScrollDirection direction) {
    ScrollOffset best;
    for (const auto& o : scroll_offset_scores(reference, next, min_shift, max_shift, direction))
        if (o.score > best.score) best = o;
    return best;
}

bool scroll_rows_match(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width) {
    const std::uint32_t edge = std::min<std::uint32_t>(24, width / 8);
    const std::size_t bytes = std::size_t{width - edge} * 4;
    if (std::memcmp(a, b, bytes) == 0) return true;
    std::uint32_t differing = 0;
    for (std::size_t i = 0; i < bytes; i += 4) {
        const auto far = [&](std::size_t k) { return std::abs(int(a[i + k]) - int(b[i + k])) > 24; };
        if ((far(0) || far(1) || far(2)) && ++differing > 2) return false;
    }
    return true;
}

ScrollOverlapCheck check_scroll_overlap(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> next,
                                        std::uint32_t width, std::uint32_t first_row, std::uint32_t end_row,
                                        std::uint32_t shift) {
    ScrollOverlapCheck check;
    const std::size_t stride = std::size_t{width} * 4;
    if (width == 0 || std::uint64_t{first_row} + shift > end_row || reference.size() < end_row * stride ||
        next.size() < end_row * stride)
        return check;
    for (std::uint32_t r = first_row; r + shift < end_row; ++r) {
        ++check.rows;
        if (!scroll_rows_match(reference.data() + (r + shift) * stride, next.data() + r * stride, width)) ++check.mismatched;
    }
    return check;
}

ScrollJudgement judge_scroll_frame(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> next,
                                   std::uint32_t width, std::uint32_t height) {
    ScrollJudgement verdict;
    const std::uint64_t need = region_bytes(width, height);
    if (reference.size() < need || next.size() < need || width < 16 || height < 32) return verdict;

    const auto ref_rows = build_row_signatures(reference, width, height);
    const auto new_rows = build_row_signatures(next, width, height);
    if (signature_variance(new_rows) < 12.0f || signature_variance(ref_rows) < 12.0f) {
        verdict.outcome = ScrollOutcome::Flat;
        return verdict;
    }

    std::vector<float> diffs(height);
    float total = 0.0f;
    for (std::uint32_t r = 0; r < height; ++r) {
        diffs[r] = row_mean_abs_diff(ref_rows[r], new_rows[r]);
        total += diffs[r];
    }
    if (total / float(height) < 1.2f) {
        verdict.outcome = ScrollOutcome::Unchanged;
        return verdict;
    }

    const auto header_limit = std::uint32_t(std::uint64_t{height} * 30 / 100);
    verdict.header = fixed_rows(diffs, header_limit, [](std::uint32_t i) { return i; });
    verdict.footer = fixed_rows(diffs, height / 4, [height](std::uint32_t i) { return height - 1 - i; });
    // Still rows, however few, stay out of the match: a frame line under the content would
    // otherwise count as differing rows in every overlap.
    const std::uint32_t still_top = still_rows(reference, next, width, height, header_limit, true);
    const std::uint32_t still_bottom = still_rows(reference, next, width, height, height / 4, false);
    const std::uint32_t body_first = std::max(verdict.header, still_top);
    const std::uint32_t body_end = height - std::max(verdict.footer, still_bottom);
    if (body_end <= body_first + 24) {
        verdict.outcome = ScrollOutcome::Unchanged;
        return verdict;
    }

    const std::uint32_t band = body_end - body_first;
    const std::uint32_t min_shift = std::min<std::uint32_t>(8, band / 2);
    const std::uint32_t max_shift =
        std::max<std::uint32_t>(std::uint32_t(std::uint64_t{band} * 82 / 100), min_shift + 1);
    const std::span<const RowSignature> ref_band(ref_rows.data() + body_first, band);
    const std::span<const RowSignature> new_band(new_rows.data() + body_first, band);
    auto candidates = scroll_offset_scores(ref_band, new_band, min_shift, max_shift, ScrollDirection::Forward);
    ScrollOffset forward;
    for (const auto& o : candidates)
        if (o.score > forward.score) forward = o;
    // A score never exceeds 1, so from 0.95 on no reverse score can beat it by the margin of 0.05:
    // the reverse search would not change the verdict and is skipped, which halves a scroll's cost.
    const auto reverse_scores =
        forward.score >= 0.95f ? std::vector<ScrollOffset>{}
                               : scroll_offset_scores(ref_band, new_band, min_shift, max_shift, ScrollDirection::Reverse);
    ScrollOffset reverse;
    for (const auto& o : reverse_scores)
        if (o.score > reverse.score) reverse = o;

    // The signatures sample 64 columns: look-alike rows (a terminal's lines, a list's entries) can
    // score well at a wrong shift, or where nothing overlaps at all. The best-scoring shifts are
    // checked against the pixels, and only an overlap that agrees there counts, either way.
    if (reverse.score >= 0.82f && reverse.score > forward.score + 0.05f &&
        confirmed_shift(reverse_scores, 0.82f, [&](std::uint32_t s) {
            return check_scroll_overlap(next, reference, width, body_first, body_end, s);
        })) {
        verdict.outcome = ScrollOutcome::Reversed;
        return verdict;
    }
    if (forward.shift < min_shift || forward.score < 0.78f) return verdict;
    const auto shift = confirmed_shift(candidates, 0.78f, [&](std::uint32_t s) {
        return check_scroll_overlap(reference, next, width, body_first, body_end, s);
    });
    if (!shift) return verdict;
    verdict.outcome = ScrollOutcome::Accepted;
    verdict.shift = *shift;
    verdict.fixed_header =
        standing_band(reference, next, width, 0, still_top, body_first, body_end, verdict.shift);
    verdict.fixed_footer =
        standing_band(reference, next, width, height - still_bottom, height, body_first, body_end, verdict.shift);
    return verdict;
}

Result<ComposedScroll> compose_scroll_frames(std::span<const ScrollComposeFrame> frames, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t header, std::uint32_t footer,
                                             std::uint32_t height_cap) {
    if (frames.empty() || width == 0 || height == 0) return fail(std::string(kScrollNoFramesText));
    const std::uint32_t head = std::min(header, height / 3);
    const std::uint32_t foot = std::min(footer, height / 4);
    const std::uint32_t body_end = height - foot;
    if (body_end <= head) return fail(std::string(kScrollBodyTooShortText));
    const std::uint64_t frame_bytes = region_bytes(width, height);
    for (const auto& f : frames) {
        if (f.rgba.size() < frame_bytes) return fail(std::string(kScrollFrameBytesText));
    }
    const std::uint32_t cap = height_cap == 0 ? kDefaultScrollHeightCap : height_cap;
    const std::size_t stride = std::size_t{width} * 4;

    ComposedScroll out;
    out.width = width;
    std::uint32_t v = std::min(body_end, cap);
    // Rows are counted first so that the buffer is allocated once.
    struct Piece {
        std::size_t frame;
        std::uint32_t first_row;
        std::uint32_t rows;
    };
    std::vector<Piece> pieces;
    const std::uint32_t limit = cap > foot ? cap - foot : 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const std::uint32_t r = std::min(frames[i].appended_rows, body_end - head);
        if (r == 0) continue;
        if (limit <= v) break;
        const std::uint32_t c = std::min(r, limit - v);
        pieces.push_back({i, body_end - r, c});  // the newly revealed rows just above the footer
        v += c;
    }
    const std::uint32_t tail = (foot > 0 && cap > v) ? std::min(foot, cap - v) : 0;
    out.height = v + tail;
    // Appended piece by piece into reserved room: the buffer is written once, never zeroed first.
    out.rgba.reserve(std::size_t{out.height} * stride);
    const auto append = [&](std::span<const std::uint8_t> frame, std::uint32_t first_row, std::uint32_t rows) {
        const auto begin = frame.begin() + std::ptrdiff_t(std::size_t{first_row} * stride);
        out.rgba.insert(out.rgba.end(), begin, begin + std::ptrdiff_t(std::size_t{rows} * stride));
    };
    append(frames[0].rgba, 0, std::min(body_end, cap));
    for (const auto& piece : pieces) append(frames[piece.frame].rgba, piece.first_row, piece.rows);
    if (tail > 0) append(frames.back().rgba, height - tail, tail);
    return out;
}

}  // namespace corvane
