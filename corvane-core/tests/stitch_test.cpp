#include "corvane/stitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace corvane {
namespace {

// A tall page seen through a window of `height` rows: content row c has its own brightness (a
// hash of c) plus a horizontal ramp, so rows differ in luma and no two stretches look alike.
// Optional fixed bars stay in place at the top and bottom of every window.
struct Page {
    std::uint32_t width = 200;
    std::uint32_t height = 600;
    std::uint32_t header = 0;
    std::uint32_t footer = 0;

    static std::uint8_t content_value(std::uint32_t row, std::uint32_t x) {
        std::uint32_t h = row * 2654435761u;
        h ^= h >> 15;
        return std::uint8_t((h & 0xff) / 2 + x % 97);
    }
    static std::uint8_t bar_value(std::uint32_t row, std::uint32_t x) { return std::uint8_t(200 + (row * 7 + x) % 50); }

    void put(std::vector<std::uint8_t>& px, std::uint32_t x, std::uint32_t y, std::uint8_t v) const {
        auto* p = px.data() + (std::size_t{y} * width + x) * 4;
        p[0] = v;
        p[1] = std::uint8_t(255 - v);
        p[2] = std::uint8_t(v / 2);
        p[3] = 255;
    }
    // The window scrolled down by `offset` content rows.
    std::vector<std::uint8_t> frame(std::uint32_t offset) const {
        std::vector<std::uint8_t> px(std::size_t{width} * height * 4);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const bool bar = y < header || y >= height - footer;
                put(px, x, y, bar ? bar_value(y, x) : content_value(offset + y - header, x));
            }
        }
        return px;
    }
    // What a perfect long image of content rows 0 .. rows - 1 looks like with the bars once.
    std::vector<std::uint8_t> long_image(std::uint32_t content_rows) const {
        Page tall = *this;
        tall.height = header + content_rows + footer;
        std::vector<std::uint8_t> px(std::size_t{width} * tall.height * 4);
        for (std::uint32_t y = 0; y < tall.height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const bool top = y < header, bottom = y >= tall.height - footer;
                const std::uint8_t v = top      ? bar_value(y, x)
                                       : bottom ? bar_value(height - (tall.height - y), x)
                                                : content_value(y - header, x);
                tall.put(px, x, y, v);
            }
        }
        return px;
    }
};

// The same picture flipped left to right: nothing in it lines up with the original at any shift.
std::vector<std::uint8_t> mirrored(std::vector<std::uint8_t> px, std::uint32_t width) {
    const std::size_t stride = std::size_t{width} * 4;
    for (std::size_t row = 0; row < px.size(); row += stride)
        for (std::uint32_t x = 0; x < width / 2; ++x)
            std::swap_ranges(px.begin() + row + x * 4, px.begin() + row + x * 4 + 4, px.begin() + row + (width - 1 - x) * 4);
    return px;
}

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, v);
    return px;
}

TEST(RowSignatures, SampleColumnsAndLumaOfEachRow) {
    struct Case {
        std::uint32_t width;
        std::size_t sample;
        std::uint32_t column;
    };
    const Case cases[] = {{64, 5, 5}, {128, 5, 10}, {10, 63, 9}, {10, 7, 1}, {1, 63, 0}, {1000, 1, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + " sample " + std::to_string(c.sample));
        std::vector<std::uint8_t> px(std::size_t{c.width} * 2 * 4, 0);
        // Row 1 carries (R, G, B) = (10, 20, 30) only at the expected column.
        auto* p = px.data() + (std::size_t{c.width} + c.column) * 4;
        p[0] = 10, p[1] = 20, p[2] = 30;
        const auto rows = build_row_signatures(px, c.width, 2);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0][c.sample], 0.0f);
        EXPECT_EQ(rows[1][c.sample], (10.0f * 0.299f + 20.0f * 0.587f) + 30.0f * 0.114f);
    }
    EXPECT_TRUE(build_row_signatures(std::vector<std::uint8_t>(7), 1, 2).empty()) << "buffer shorter than the rows";
    EXPECT_TRUE(build_row_signatures(std::vector<std::uint8_t>(8), 0, 2).empty());
}

TEST(RowSignatures, VarianceAndRowDifference) {
    EXPECT_EQ(signature_variance({}), 0.0f);
    RowSignature zeros{}, tens{};
    tens.fill(10.0f);
    const RowSignature halves[] = {zeros, tens};
    EXPECT_FLOAT_EQ(signature_variance(halves), 25.0f);
    const RowSignature same[] = {tens, tens, tens};
    EXPECT_EQ(signature_variance(same), 0.0f);
    EXPECT_FLOAT_EQ(row_mean_abs_diff(zeros, tens), 10.0f);
    RowSignature one_off = zeros;
    one_off[63] = 64.0f;
    EXPECT_FLOAT_EQ(row_mean_abs_diff(zeros, one_off), 1.0f);
}

TEST(ScrollOffset, FindsTheShiftInEitherDirection) {
    const Page page;
    const auto base = build_row_signatures(page.frame(300), page.width, page.height);
    struct Case {
        const char* name;
        std::uint32_t offset;  // the new window, in content rows
        ScrollDirection direction;
        std::uint32_t expected_shift;
    };
    const Case cases[] = {
        {"moved up by the smallest shift", 308, ScrollDirection::Forward, 8},
        {"moved up by 100", 400, ScrollDirection::Forward, 100},
        {"moved up by 480", 780, ScrollDirection::Forward, 480},
        {"moved down by 100", 200, ScrollDirection::Reverse, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto next = build_row_signatures(page.frame(c.offset), page.width, page.height);
        const auto found = find_scroll_offset(base, next, 8, 492, c.direction);
        EXPECT_EQ(found.shift, c.expected_shift);
        EXPECT_GT(found.score, 0.95f);
    }
}

TEST(ScrollOffset, NoShiftToTryGivesNothing) {
    const Page page{.width = 64, .height = 40};
    const auto rows = build_row_signatures(page.frame(0), page.width, page.height);
    EXPECT_EQ(find_scroll_offset(rows, rows, 25, 30, ScrollDirection::Forward), ScrollOffset{}) << "25 > 40 - 16";
    EXPECT_EQ(find_scroll_offset(std::span(rows).first(10), rows, 0, 5, ScrollDirection::Forward).shift, 0u)
        << "fewer than 16 reference rows";
    // A shift of 0 is allowed and a perfect match there wins over every later one.
    EXPECT_EQ(find_scroll_offset(rows, rows, 0, 24, ScrollDirection::Forward).shift, 0u);
}

TEST(ScrollJudge, OutcomesOfAFramePair) {
    const Page plain;
    const Page bars{.header = 60, .footer = 40};
    const Page thin{.header = 7, .footer = 0};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> reference;
        std::vector<std::uint8_t> next;
        std::uint32_t width, height;
        ScrollJudgement expected;
    };
    const Case cases[] = {
        {"identical frames", plain.frame(0), plain.frame(0), 200, 600, {ScrollOutcome::Unchanged}},
        {"one flat colour", plain.frame(0), solid(200, 600, 90), 200, 600, {ScrollOutcome::Flat}},
        {"flat reference", solid(200, 600, 90), plain.frame(0), 200, 600, {ScrollOutcome::Flat}},
        {"content up by 100", plain.frame(0), plain.frame(100), 200, 600, {ScrollOutcome::Accepted, 100}},
        {"content down by 100", plain.frame(100), plain.frame(0), 200, 600, {ScrollOutcome::Reversed}},
        {"fixed bars of 60 and 40", bars.frame(0), bars.frame(120), 200, 600, {ScrollOutcome::Accepted, 120, 60, 40}},
        {"a bar of 7 rows is no bar", thin.frame(0), thin.frame(50), 200, 600, {ScrollOutcome::Accepted, 50, 0, 0}},
        {"unrelated content", plain.frame(0), mirrored(plain.frame(5000), 200), 200, 600, {ScrollOutcome::Unmatched}},
        {"new frame too short", plain.frame(0), std::vector<std::uint8_t>(200 * 599 * 4), 200, 600,
         {ScrollOutcome::Unmatched}},
        {"narrower than 16", Page{.width = 15}.frame(0), Page{.width = 15}.frame(50), 15, 600,
         {ScrollOutcome::Unmatched}},
        {"lower than 32", Page{.height = 31}.frame(0), Page{.height = 31}.frame(5), 200, 31,
         {ScrollOutcome::Unmatched}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = judge_scroll_frame(c.reference, c.next, c.width, c.height);
        EXPECT_EQ(int(got.outcome), int(c.expected.outcome));
        EXPECT_EQ(got.shift, c.expected.shift);
        EXPECT_EQ(got.header, c.expected.header);
        EXPECT_EQ(got.footer, c.expected.footer);
    }
}

// Numbered lines of 20 rows, as a terminal shows them: ten blank rows alike in every line, then
// the number's bits as bright cells, then two blank rows.
std::vector<std::uint8_t> numbered_lines(std::uint32_t width, std::uint32_t first_row, std::uint32_t rows) {
    std::vector<std::uint8_t> px(std::size_t{width} * rows * 4);
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint32_t line = (first_row + y) / 20, r = (first_row + y) % 20;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t bit = x / 20;
            const bool lit = r >= 10 && r < 18 && bit < 10 && ((line >> bit) & 1);
            auto* p = px.data() + (std::size_t{y} * width + x) * 4;
            p[0] = p[1] = p[2] = lit ? 220 : 24;
            p[3] = 255;
        }
    }
    return px;
}

// The signatures alone take look-alike lines for an overlap; the pixels decide. Lines alike at
// their top are content moving with the rest, not a fixed header.
TEST(ScrollJudge, LookAlikeLinesNeedAnOverlapThatAgreesPixelByPixel) {
    const std::uint32_t w = 240, h = 600;
    struct Case {
        const char* name;
        std::uint32_t next_offset;
        ScrollJudgement expected;
    };
    const Case cases[] = {
        {"moved by 240 rows", 240, {ScrollOutcome::Accepted, 240, 10, 0, 0, 0}},
        {"moved by 60 rows", 60, {ScrollOutcome::Accepted, 60, 10, 0, 0, 0}},
        {"moved by more than a screenful", 1220, {ScrollOutcome::Unmatched, 0, 10, 0}},
        {"moved by exactly a screenful", 600, {ScrollOutcome::Unmatched, 0, 10, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = judge_scroll_frame(numbered_lines(w, 0, h), numbered_lines(w, c.next_offset, h), w, h);
        EXPECT_EQ(int(got.outcome), int(c.expected.outcome));
        EXPECT_EQ(got.shift, c.expected.shift);
        EXPECT_EQ(got.header, c.expected.header);
        EXPECT_EQ(got.fixed_header, c.expected.fixed_header);
        EXPECT_EQ(got.fixed_footer, c.expected.fixed_footer);
    }
    const Page bars{.header = 60, .footer = 40};
    const auto with_bars = judge_scroll_frame(bars.frame(0), bars.frame(120), 200, 600);
    EXPECT_EQ(with_bars.fixed_header, 60u) << "a bar that stands still while the content moves";
    EXPECT_EQ(with_bars.fixed_footer, 40u);
}

TEST(ScrollOverlap, RowsAgreeDespiteAScrollBarOrACaret) {
    const std::uint32_t w = 200, h = 100;
    const Page page{.width = w, .height = h};
    const auto ref = page.frame(0);
    auto next = page.frame(30);
    const auto confident = [&](const std::vector<std::uint8_t>& n) { return check_scroll_overlap(ref, n, w, 0, h, 30); };
    EXPECT_EQ(confident(next).rows, 70u);
    EXPECT_EQ(confident(next).mismatched, 0u);
    // A scroll bar's thumb at the right edge differs in every row: left out.
    auto thumb = next;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = w - 20; x < w; ++x) thumb[(std::size_t{y} * w + x) * 4] += 128;
    EXPECT_EQ(confident(thumb).mismatched, 0u);
    // A caret three rows high and 8 wide: those rows differ, the overlap still holds.
    auto caret = next;
    for (std::uint32_t y = 10; y < 13; ++y)
        for (std::uint32_t x = 50; x < 58; ++x) caret[(std::size_t{y} * w + x) * 4] += 128;
    EXPECT_EQ(confident(caret).mismatched, 3u);
    EXPECT_TRUE(confident(caret).confident());
    // Two stray pixels a row are noise; a third makes the row differ.
    auto noise = next;
    for (std::uint32_t x : {5u, 90u}) noise[(std::size_t{20} * w + x) * 4] += 128;
    EXPECT_EQ(confident(noise).mismatched, 0u);
    noise[(std::size_t{20} * w + 140) * 4] += 128;
    EXPECT_EQ(confident(noise).mismatched, 1u);
    // One row in ten differing is no overlap.
    auto changed = next;
    for (std::uint32_t y = 0; y < 7; ++y)
        for (std::uint32_t x = 0; x < 60; ++x) changed[(std::size_t{y * 10} * w + x) * 4] += 128;
    EXPECT_FALSE(confident(changed).confident());
}

TEST(ScrollJudge, BarsFillingTheBodyLeaveNothingToMatch) {
    // 48 rows with the largest bars the rules look for (14 and 12): 22 moving rows are too few to
    // match, so the pair counts as unchanged rather than as a wrong shift.
    const Page page{.width = 200, .height = 48, .header = 14, .footer = 12};
    const auto verdict = judge_scroll_frame(page.frame(0), page.frame(30), page.width, page.height);
    EXPECT_EQ(int(verdict.outcome), int(ScrollOutcome::Unchanged));
}

TEST(ComposeScroll, RefusesWhatCannotBeJoined) {
    const auto frame = solid(20, 40, 1);
    const ScrollComposeFrame one[] = {{frame, 0}};
    const ScrollComposeFrame short_second[] = {{frame, 0}, {std::span(frame).first(20 * 39 * 4), 5}};
    struct Case {
        const char* name;
        std::span<const ScrollComposeFrame> frames;
        std::uint32_t width, height, header, footer;
        std::string_view error;
    };
    const Case cases[] = {
        {"no frames", {}, 20, 40, 0, 0, kScrollNoFramesText},
        {"zero width", one, 0, 40, 0, 0, kScrollNoFramesText},
        {"zero height", one, 20, 0, 0, 0, kScrollNoFramesText},
        {"a frame shorter than the region", short_second, 20, 40, 0, 0, kScrollFrameBytesText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = compose_scroll_frames(c.frames, c.width, c.height, c.header, c.footer, 0);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.error);
    }
}

// Each frame's index in its first byte, so the rows of the result tell where they came from.
std::vector<std::uint8_t> row_tagged(std::uint32_t w, std::uint32_t h, std::uint8_t frame) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        px[std::size_t{y} * w * 4] = frame;
        px[std::size_t{y} * w * 4 + 1] = std::uint8_t(y);
        px[std::size_t{y} * w * 4 + 2] = std::uint8_t(y >> 8);
    }
    return px;
}

struct RowOrigin {
    std::uint8_t frame;
    std::uint32_t row;
    bool operator==(const RowOrigin&) const = default;
};

std::vector<RowOrigin> origins(const ComposedScroll& image) {
    std::vector<RowOrigin> out;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const auto* p = image.rgba.data() + std::size_t{y} * image.width * 4;
        out.push_back({p[0], std::uint32_t(p[1]) | std::uint32_t(p[2]) << 8});
    }
    return out;
}

std::vector<RowOrigin> run(std::uint8_t frame, std::uint32_t first, std::uint32_t count) {
    std::vector<RowOrigin> out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back({frame, first + i});
    return out;
}

std::vector<RowOrigin> join(std::initializer_list<std::vector<RowOrigin>> parts) {
    std::vector<RowOrigin> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ComposeScroll, RowsComeFromTheRightFrames) {
    const std::uint32_t w = 4, h = 600;
    const auto f0 = row_tagged(w, h, 0), f1 = row_tagged(w, h, 1), f2 = row_tagged(w, h, 2);
    struct Case {
        const char* name;
        std::vector<ScrollComposeFrame> frames;
        std::uint32_t header, footer, cap;
        std::vector<RowOrigin> expected;
    };
    const Case cases[] = {
        {"one frame is itself", {{f0, 0}}, 0, 40, 0, run(0, 0, 600)},
        {"two frames, no bars", {{f0, 0}, {f1, 100}}, 0, 0, 0, join({run(0, 0, 600), run(1, 500, 100)})},
        {"bars kept once: header of the first, footer of the last",
         {{f0, 0}, {f1, 100}, {f2, 50}},
         60,
         40,
         0,
         join({run(0, 0, 560), run(1, 460, 100), run(2, 510, 50), run(2, 560, 40)})},
        {"header 300 and footer 300 become 200 and 150",
         {{f0, 0}, {f1, 500}},
         300,
         300,
         0,
         join({run(0, 0, 450), run(1, 200, 250), run(1, 450, 150)})},
        {"a frame with nothing to append is skipped", {{f0, 0}, {f1, 0}, {f2, 10}}, 0, 0, 0,
         join({run(0, 0, 600), run(2, 590, 10)})},
        {"cap of 1000 cuts the body", {{f0, 0}, {f1, 450}}, 0, 0, 1000, join({run(0, 0, 600), run(1, 150, 400)})},
        {"cap leaves room for the footer", {{f0, 0}, {f1, 450}}, 0, 40, 1000,
         join({run(0, 0, 560), run(1, 110, 400), run(1, 560, 40)})},
        {"cap below the first frame", {{f0, 0}, {f1, 100}}, 0, 40, 300, run(0, 0, 300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = compose_scroll_frames(c.frames, w, h, c.header, c.footer, c.cap);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->width, w);
        EXPECT_EQ(got->height, c.expected.size());
        EXPECT_EQ(origins(*got), c.expected);
    }
}

TEST(ComposeScroll, CapOfZeroMeansSixteenThousandRows) {
    const std::uint32_t w = 1, h = 600;
    const auto frame = row_tagged(w, h, 0);
    std::vector<ScrollComposeFrame> frames(40, ScrollComposeFrame{frame, 500});
    const auto got = compose_scroll_frames(frames, w, h, 0, 0, 0);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->height, kDefaultScrollHeightCap);
}

// Judging a run of grabs and joining the accepted ones rebuilds the page: bars once, every content
// row once and in order.
TEST(ScrollStitch, JudgedFramesRebuildThePage) {
    const Page page{.width = 240, .height = 400, .header = 60, .footer = 40};
    const std::uint32_t offsets[] = {0, 0, 90, 90, 190, 150, 260, 400, 400};
    std::vector<std::vector<std::uint8_t>> kept{page.frame(0)};
    std::vector<std::uint32_t> appended{0};
    std::uint32_t header = 0, footer = 0;
    for (std::size_t i = 1; i < std::size(offsets); ++i) {
        auto next = page.frame(offsets[i]);
        const auto verdict = judge_scroll_frame(kept.back(), next, page.width, page.height);
        if (verdict.outcome != ScrollOutcome::Accepted) continue;
        header = std::max(header, verdict.header);
        footer = std::max(footer, verdict.footer);
        appended.push_back(verdict.shift);
        kept.push_back(std::move(next));
    }
    ASSERT_EQ(kept.size(), 5u);  // 90, 190, 260, 400 beside the first; the rest still or back
    std::vector<ScrollComposeFrame> frames;
    for (std::size_t i = 0; i < kept.size(); ++i) frames.push_back({kept[i], appended[i]});
    const auto got = compose_scroll_frames(frames, page.width, page.height, header, footer, 0);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(header, 60u);
    EXPECT_EQ(footer, 40u);
    const auto expected = page.long_image(400 + 300);
    ASSERT_EQ(got->height, 60u + 700u + 40u);
    EXPECT_TRUE(got->rgba == expected);
}


// Scenes for the whole road, grab after grab: content of one kind scrolling in a window between
// bands that stand still (bars, a status line, a window's frame line, the desktop under it).
enum class Content {
    Hashed,    // every row its own
    Repeated,  // rows in runs of nine alike, and a blank stretch of 60 rows every 240
    Lines,     // a terminal: 20-row lines, blank but for the line number's bits in rows 10..17
};

struct Stripe {
    enum Look { Textured, Flat, StatusLine } look;
    std::uint32_t rows;
    std::uint8_t value = 0;  // the grey of a flat stripe
};

using Rgb = std::array<std::uint8_t, 3>;

Rgb grey(std::uint8_t v) { return {v, v, v}; }

Rgb lines_pixel(std::uint32_t line, std::uint32_t r, std::uint32_t x) {
    const std::uint32_t bit = x / 20;
    return grey(r >= 10 && r < 18 && bit < 10 && ((line >> bit) & 1) ? 0xE0 : 0x18);
}

struct Scene {
    Content content = Content::Hashed;
    std::vector<Stripe> top, bottom;
    std::uint32_t width = 240, height = 400;

    static std::uint32_t rows_of(const std::vector<Stripe>& band) {
        std::uint32_t n = 0;
        for (const auto& s : band) n += s.rows;
        return n;
    }
    std::uint32_t view_rows() const { return height - rows_of(top) - rows_of(bottom); }

    Rgb content_pixel(std::uint32_t row, std::uint32_t x) const {
        switch (content) {
            case Content::Hashed: {
                const std::uint8_t v = Page::content_value(row, x);
                return {v, std::uint8_t(255 - v), std::uint8_t(v / 2)};
            }
            case Content::Repeated: {
                if (row % 240 >= 180) return grey(40);
                const std::uint8_t v = Page::content_value(row / 9, x);
                return {v, std::uint8_t(255 - v), std::uint8_t(v / 2)};
            }
            case Content::Lines: return lines_pixel(row / 20, row % 20, x);
        }
        return {};
    }
    // Row `row` of a band, counted from the band's top.
    static Rgb band_pixel(const std::vector<Stripe>& band, std::uint32_t row, std::uint32_t x) {
        for (const auto& s : band) {
            if (row >= s.rows) {
                row -= s.rows;
                continue;
            }
            switch (s.look) {
                case Stripe::Textured: return grey(Page::bar_value(row, x));
                case Stripe::Flat: return grey(s.value);
                case Stripe::StatusLine: return lines_pixel(0x2AB, row, x);
            }
        }
        return {};
    }
    // Row y of a picture `rows` high: the top band, content from `first`, the bottom band.
    std::vector<std::uint8_t> picture(std::uint32_t first, std::uint32_t rows) const {
        const std::uint32_t head = rows_of(top), foot = rows_of(bottom);
        std::vector<std::uint8_t> px(std::size_t{width} * rows * 4);
        for (std::uint32_t y = 0; y < rows; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const Rgb c = y < head            ? band_pixel(top, y, x)
                              : y >= rows - foot ? band_pixel(bottom, y - (rows - foot), x)
                                                 : content_pixel(first + y - head, x);
                auto* p = px.data() + (std::size_t{y} * width + x) * 4;
                p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
            }
        return px;
    }
    std::vector<std::uint8_t> frame(std::uint32_t offset) const { return picture(offset, height); }
    // The long picture a perfect join gives: each band once, content rows 0 .. rows - 1 between.
    std::vector<std::uint8_t> long_image(std::uint32_t content_rows) const {
        return picture(0, rows_of(top) + content_rows + rows_of(bottom));
    }
};

// Each grab judged against the last accepted one, the bands taken as the largest any pair showed,
// and the accepted grabs joined: the long picture is the scene's, every content row once, each
// band once. A band the joins took for content would show up in every join, and the content rows
// it covers would be missing.
TEST(ScrollStitch, BandsThatStandStillAreKeptOutOfTheJoins) {
    const std::vector<std::uint32_t> moves = {0, 90, 190, 150, 260, 330, 480, 480, 555};
    const std::vector<std::uint32_t> line_moves = {0, 120, 240, 200, 360, 560, 700, 700, 777};
    const auto line = [](std::uint32_t rows) { return Stripe{Stripe::Flat, rows, 0xB0}; };
    const Stripe desktop{Stripe::Flat, 13, 0x14};
    const Stripe status{Stripe::StatusLine, 20};
    struct Case {
        const char* name;
        Scene scene;
        const std::vector<std::uint32_t>& offsets;
        std::uint32_t header, footer;  // the bands standing still
    };
    const Case cases[] = {
        {"a fixed header only", {.top = {{Stripe::Textured, 60}}}, moves, 60, 0},
        {"a fixed footer only", {.bottom = {{Stripe::Textured, 40}}}, moves, 0, 40},
        {"a header and a footer", {.top = {{Stripe::Textured, 60}}, .bottom = {{Stripe::Textured, 40}}}, moves, 60, 40},
        {"a frame line of 1 px at the bottom", {.bottom = {line(1)}}, moves, 0, 1},
        {"a frame line of 3 px at the bottom", {.bottom = {line(3)}}, moves, 0, 3},
        {"a frame line of 7 px at the bottom", {.bottom = {line(7)}}, moves, 0, 7},
        {"a frame line of 12 px at the bottom", {.bottom = {line(12)}}, moves, 0, 12},
        {"a frame line of 20 px at the bottom", {.bottom = {line(20)}}, moves, 0, 20},
        {"a frame line of 4 px at the top and the bottom", {.top = {line(4)}, .bottom = {line(4)}}, moves, 4, 4},
        {"repeated rows and blank stretches over a footer",
         {.content = Content::Repeated, .bottom = {{Stripe::Textured, 30}}}, moves, 0, 30},
        {"a terminal over its frame line and a dark desktop",
         {.content = Content::Lines, .bottom = {line(4), desktop}}, line_moves, 0, 17},
        {"a terminal with a status line, over its frame line and the desktop",
         {.content = Content::Lines, .bottom = {status, line(4), desktop}}, line_moves, 0, 37},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene& scene = c.scene;
        std::vector<std::vector<std::uint8_t>> kept{scene.frame(c.offsets[0])};
        std::vector<std::uint32_t> appended{0};
        std::uint32_t header = 0, footer = 0, last = c.offsets[0];
        for (std::size_t i = 1; i < c.offsets.size(); ++i) {
            auto next = scene.frame(c.offsets[i]);
            const auto verdict = judge_scroll_frame(kept.back(), next, scene.width, scene.height);
            if (verdict.outcome != ScrollOutcome::Accepted) continue;
            EXPECT_EQ(verdict.shift, c.offsets[i] - last) << "grab " << i;
            header = std::max(header, verdict.fixed_header);
            footer = std::max(footer, verdict.fixed_footer);
            appended.push_back(verdict.shift);
            kept.push_back(std::move(next));
            last = c.offsets[i];
        }
        EXPECT_EQ(kept.size(), 7u) << "every grab that moved on joined; the one back and the still one not";
        // Found whole, with at most a few content rows beside that look alike in every pair (a
        // terminal's blank rows under its last line of text).
        EXPECT_GE(header, c.header);
        EXPECT_LE(header, c.header + 5);
        EXPECT_GE(footer, c.footer);
        EXPECT_LE(footer, c.footer + 5);
        std::vector<ScrollComposeFrame> frames;
        for (std::size_t i = 0; i < kept.size(); ++i) frames.push_back({kept[i], appended[i]});
        const auto got = compose_scroll_frames(frames, scene.width, scene.height, header, footer, 0);
        ASSERT_TRUE(got.has_value()) << got.error();
        const auto expected = scene.long_image(last + scene.view_rows());
        ASSERT_EQ(got->height, expected.size() / (std::size_t{scene.width} * 4));
        EXPECT_TRUE(got->rgba == expected);
    }
}

}  // namespace
}  // namespace corvane
