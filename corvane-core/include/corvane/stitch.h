// Scrolling capture: matching successive grabs of one region and joining them into a long image.
//
// Frames are searched through row signatures (64 single-precision luma samples per pixel row), so
// the search costs the same at any region width; the few shifts it finds best are then confirmed
// on the pixels of the rows they claim overlap, because sampled rows of look-alike lines can match
// where nothing overlaps. A frame is judged against the last accepted one: moved up by some rows
// (accepted), unchanged, moved back, too uniform to judge, or unmatched. Fixed bars at the top and
// bottom (rows that stand still while the content moves) are detected and kept once when the
// frames are joined.
//
// Pure functions over caller-owned pixels: no shared state, any thread, several at once. Byte sizes
// are computed in 64 bits so that a 4K region never wraps.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "corvane/result.h"

namespace corvane {

inline constexpr std::size_t kScrollSignatureSamples = 64;
using RowSignature = std::array<float, kScrollSignatureSamples>;

// The default and largest meaningful height of a long image, used when a cap of 0 is given.
inline constexpr std::uint32_t kDefaultScrollHeightCap = 16000;

// One signature per row of `rows` rows of RGBA pixels `width` wide. Sample i is the pixel at column
// floor(i * width / 64); its luma is (R * 0.299 + G * 0.587) + B * 0.114 in single precision. The
// caller passes at least width * 4 * rows bytes; a shorter buffer or a width of 0 gives no rows.
std::vector<RowSignature> build_row_signatures(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t rows);

// Variance of every value of every signature (double-precision sums, at least 0); 0 for none.
float signature_variance(std::span<const RowSignature> signatures);

// Mean of the 64 absolute differences of two signatures.
float row_mean_abs_diff(const RowSignature& a, const RowSignature& b);

enum class ScrollDirection { Forward, Reverse };

struct ScrollOffset {
    std::uint32_t shift = 0;
    float score = 0.0f;  // 0..1
    bool operator==(const ScrollOffset&) const = default;
};

// The shift in min_shift..max_shift (and at most reference.size() - 16) that best explains the new
// band as the reference band moved by it: Forward means the content moved up (reference row j + s
// is new row j), Reverse that it moved down. Among equal scores the smallest shift wins; with no
// shift to try, or none scoring above 0, the answer is shift 0, score 0.
ScrollOffset find_scroll_offset(std::span<const RowSignature> reference, std::span<const RowSignature> next,
                                std::uint32_t min_shift, std::uint32_t max_shift, ScrollDirection direction);

// Every shift in min_shift..max_shift (and at most reference.size() - 16) with its score, in order
// of shift; find_scroll_offset is the best of them.
std::vector<ScrollOffset> scroll_offset_scores(std::span<const RowSignature> reference,
                                               std::span<const RowSignature> next, std::uint32_t min_shift,
                                               std::uint32_t max_shift, ScrollDirection direction);

// Whether two pixel rows of `width` RGBA pixels show the same thing: at most 2 pixels differ by
// more than 24 in a colour channel. The rightmost columns (24, or an eighth of a narrow row), where
// a scroll bar's thumb moves on its own, are left out.
bool scroll_rows_match(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width);

// How rows first_row .. end_row - 1 - shift of `next` agree, pixel by pixel, with the rows `shift`
// lower in `reference`: the rows compared and those that differ.
struct ScrollOverlapCheck {
    std::uint32_t rows = 0;
    std::uint32_t mismatched = 0;
    // Confident: at least 16 rows, and no more than one in twenty of them differ (a blinking
    // caret, a small animation), so that frames are never joined on a look-alike.
    bool confident() const { return rows >= 16 && std::uint64_t{mismatched} * 20 <= rows; }
};
ScrollOverlapCheck check_scroll_overlap(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> next,
                                        std::uint32_t width, std::uint32_t first_row, std::uint32_t end_row,
                                        std::uint32_t shift);

enum class ScrollOutcome { Unmatched, Flat, Unchanged, Reversed, Accepted };

struct ScrollJudgement {
    ScrollOutcome outcome = ScrollOutcome::Unmatched;
    std::uint32_t shift = 0;   // rows the new frame reveals; set when accepted
    std::uint32_t header = 0;  // unchanged rows found at the top of this pair (0 when under 8)
    std::uint32_t footer = 0;  // unchanged rows found at the bottom of this pair (0 when under 8)
    // The bands that stand still while the content moves (set when accepted): the rows at each
    // end whose pixels are the same in both frames, of any height (a frame line of 1 px counts),
    // when at least one of them is not what the shift explains. When the shift explains them all,
    // as the look-alike blank rows of a terminal's lines, they are content and the band is 0. A
    // band may take in a few look-alike content rows beside it: joined above the footer, those
    // come once from the last frame, whereas a band found short would repeat at every join.
    std::uint32_t fixed_header = 0;
    std::uint32_t fixed_footer = 0;
    bool operator==(const ScrollJudgement&) const = default;
};

// Judges `next` against `reference`, two grabs of a width x height region (RGBA, rows tightly
// packed). A buffer shorter than the region, a width under 16 or a height under 32 is unmatched.
// Rows that stand still at either end are left out of the match.
// A shift is accepted only when the overlap it claims agrees pixel by pixel (check_scroll_overlap);
// among the best-scoring shifts the one with the fewest differing rows wins, and with none that
// agrees the pair is unmatched: two frames that do not overlap are never joined.
ScrollJudgement judge_scroll_frame(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> next,
                                   std::uint32_t width, std::uint32_t height);

struct ScrollComposeFrame {
    std::span<const std::uint8_t> rgba;  // width * 4 * height bytes at least
    std::uint32_t appended_rows = 0;     // rows this frame reveals below the one before (first: ignored)
};

struct ComposedScroll {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

inline constexpr std::string_view kScrollNoFramesText = "没有可拼接的帧数据";
inline constexpr std::string_view kScrollBodyTooShortText = "有效滚动内容高度不足";
inline constexpr std::string_view kScrollFrameBytesText = "帧缓冲区字节长度不匹配";

// Joins frames of one width x height region: the first frame without its footer, then the newly
// revealed rows just above each later frame's footer, then the last frame's footer once. The header
// is limited to height / 3 and the footer to height / 4; the result never exceeds `height_cap`
// rows (0 means kDefaultScrollHeightCap). Fails with the texts above.
Result<ComposedScroll> compose_scroll_frames(std::span<const ScrollComposeFrame> frames, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t header, std::uint32_t footer,
                                             std::uint32_t height_cap);

}  // namespace corvane
