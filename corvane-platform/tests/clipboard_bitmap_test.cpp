/*
 * Checks the bytes of bitmaps built from RGBA frames, and the wrapping and drawing of text as a
 * note picture. The bitmap tests make tiny frames by hand and compare the resulting bytes or the
 * exact error text. The note tests go from wrapped lines to the rendered card and read single
 * pixels back through one helper that also demands full opacity. Sizes, limits and colours are
 * written out as numbers, so a change to the card's layout has to be made here as well.
 */
#include <gtest/gtest.h>

#include "corvane/platform/clipboard.h"
#include "corvane/platform/text_note_image.h"

namespace corvane::platform {
namespace {

// The buffer is taken as given, so a case can pass one whose length does not match w * h * 4.
RgbaFrame frame_of(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) { return RgbaFrame{w, h, std::move(px)}; }

TEST(Dib, HeaderRowsAndFlattening) {
    // Rows top to bottom: half-transparent black, opaque red, transparent white.
    auto dib = build_dib_bytes(frame_of(1, 3, {0, 0, 0, 128, 255, 0, 0, 255, 255, 255, 255, 0}));
    ASSERT_TRUE(dib);
    ASSERT_EQ(dib->size(), 40u + 12);
    const std::vector<std::uint8_t> header = {40, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0,
                                              12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(dib->begin(), dib->begin() + 40), header);
    // Bottom row first, B G R 255.
    const std::vector<std::uint8_t> pixels = {255, 255, 255, 255, 0, 0, 255, 255, 127, 127, 127, 255};
    // Flattening is over white: black at alpha 128 leaves 255 * 127 / 255 = 127 per channel, and
    // transparent white becomes plain white.
    EXPECT_EQ(std::vector<std::uint8_t>(dib->begin() + 40, dib->end()), pixels);

    auto bmp = bmp_file_from_dib(*dib);
    ASSERT_EQ(bmp.size(), 14u + dib->size());
    EXPECT_EQ(bmp[0], 'B');
    // 14 bytes of file header + 40 of bitmap header + 12 of pixels = 66; the pixels start at 14 +
    // 40 = 54.
    EXPECT_EQ(bmp[2], 66);  // file size, little-endian
    EXPECT_EQ(bmp[10], 54);
}

// The two oversized frames also have empty buffers, so their dimensions must be checked before the
// buffer length or the wrong error comes back. The 2 by 2 frame needs 16 bytes and has 15.
TEST(Dib, RefusedFrames) {
    struct Case {
        RgbaFrame frame;
        const char* error;
    } cases[] = {
        {frame_of(0, 5, {}), "image codec error: CF_DIB frame dimensions must be positive"},
        {frame_of(2, 2, std::vector<std::uint8_t>(15)), "image codec error: CF_DIB source RGBA buffer too short"},
        {frame_of(3000000000u, 1, {}), "image codec error: CF_DIB width exceeds i32::MAX"},
        {frame_of(1, 3000000000u, {}), "image codec error: CF_DIB height exceeds i32::MAX"},
    };
    for (const Case& c : cases) {
        auto dib = build_dib_bytes(c.frame);
        ASSERT_FALSE(dib);
        EXPECT_EQ(dib.error().text(), c.error);
    }
}

TEST(OptOutFormats, Recognised) {
    EXPECT_TRUE(is_clipboard_opt_out_format("x-kde-passwordManagerHint"));
    EXPECT_TRUE(is_clipboard_opt_out_format("Clipboard Viewer Ignore"));
    EXPECT_TRUE(is_clipboard_opt_out_format("ExcludeClipboardContentFromMonitorProcessing"));
    EXPECT_FALSE(is_clipboard_opt_out_format("UTF8_STRING"));
}

std::string repeated(const char* s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A line holds 40 columns and a Chinese character takes two. "ab" and 19 of them fill 2 + 38 = 40,
// so the twentieth wraps. A final line feed ends its line and does not open another.
TEST(NoteLines, WrapAndLimits) {
    struct Case {
        std::string text;
        std::vector<std::u32string> want;
    } cases[] = {
        {"", {}},
        {"\n", {U""}},
        {"a\r\nb\n", {U"a", U"b"}},
        {std::string(41, 'x'), {std::u32string(40, U'x'), U"x"}},
        {repeated("中", 21), {std::u32string(20, U'中'), U"中"}},
        {"ab" + repeated("中", 20), {U"ab" + std::u32string(19, U'中'), U"中"}},
    };
    for (const Case& c : cases) EXPECT_EQ(note_display_lines(c.text), c.want) << c.text;
    const std::string thirty = repeated("line\n", 30);
    // Lines past the eighteenth are dropped. The height agrees with the three-line card below: 142
    // + 15 * 24 = 502.
    EXPECT_EQ(note_display_lines(thirty).size(), 18u);
    EXPECT_EQ(render_text_note_image(thirty).height, 502u);
}

NoteColor pixel(const RgbaFrame& f, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = f.at(x, y);
    EXPECT_EQ(p[3], 255);
    return {p[0], p[1], p[2]};
}

bool same(NoteColor a, NoteColor b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

TEST(NoteCard, LayoutAndGlyphs) {
    RgbaFrame empty = render_text_note_image("");
    EXPECT_EQ(empty.width, 520u);
    // The minimum height: an empty card is only two pixels lower than one with three lines.
    EXPECT_EQ(empty.height, 140u);
    EXPECT_TRUE(same(pixel(empty, 0, 0), {59, 130, 246}));
    EXPECT_TRUE(same(pixel(empty, 519, 139), {59, 130, 246}));
    EXPECT_TRUE(same(pixel(empty, 300, 30), {15, 23, 42}));
    EXPECT_TRUE(same(pixel(empty, 300, 38), {203, 213, 225}));
    EXPECT_TRUE(same(pixel(empty, 300, 100), {248, 250, 252}));
    EXPECT_TRUE(same(pixel(empty, 14, 14), {56, 189, 248}));
    EXPECT_TRUE(same(pixel(empty, 23, 23), {56, 189, 248}));
    EXPECT_EQ(render_text_note_image("a\nb\nc").height, 142u);
}

// Pixels of a card's first text line that differ from the card's body colour.
std::size_t ink_of_first_line(const RgbaFrame& f) {
    // The ranges leave out the border columns, and any difference from the body colour counts, so
    // softened glyph edges are ink too.
    std::size_t ink = 0;
    for (std::uint32_t y = 46; y < 76; ++y)
        for (std::uint32_t x = 4; x < 516; ++x)
            if (!same(pixel(f, x, y), {248, 250, 252})) ++ink;
    return ink;
}

TEST(NoteCard, ChineseIsDrawnAsItsOwnGlyphs) {
    // Real glyphs carry their own shapes: one stroke against many, and characters in another order
    // give another picture. Placeholder boxes would be nearly the same for all of them.
    const std::size_t one = ink_of_first_line(render_text_note_image("一"));
    const std::size_t dense = ink_of_first_line(render_text_note_image("鬱"));
    EXPECT_GT(one, 0u) << "nothing drawn";
    EXPECT_GT(dense, 4 * one) << "一 and 鬱 look alike: " << one << " vs " << dense;
    EXPECT_NE(render_text_note_image("中文").pixels, render_text_note_image("文中").pixels);
    // Case is kept: lower and upper case are different letters.
    EXPECT_NE(render_text_note_image("hello").pixels, render_text_note_image("HELLO").pixels);
    // Text stays inside the card's body, the header and the border keep their colours.
    const RgbaFrame long_line = render_text_note_image(std::string(40, 'W'));
    for (std::uint32_t y = 0; y < long_line.height; ++y) {
        EXPECT_TRUE(same(pixel(long_line, 0, y), {59, 130, 246}));
        EXPECT_TRUE(same(pixel(long_line, 519, y), {59, 130, 246}));
    }
}

}  // namespace
}  // namespace corvane::platform
