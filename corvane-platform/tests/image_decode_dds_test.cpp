// DirectDraw Surface files: written by ImageMagick and compared with the source (uncompressed) or
// with ImageMagick's own reading of the same file (block-compressed), blocks written here whose
// colours follow from their end points, and files that declare more than they hold.
#include <gtest/gtest.h>

#include <cstring>

#include "corvane/platform/image_codec.h"
#include "image_codec_fixtures.h"

namespace cp = corvane::platform;
using corvane::RgbaFrame;
using namespace corvane::testing;

namespace {

// Put in front of each expected refusal, so the table of refused files holds just the part that
// differs.
constexpr std::string_view kBuiltinPrefix = "image codec error: built-in image decoder failed: ";

cp::ByteView view(const std::vector<std::uint8_t>& v) { return {v.data(), v.size()}; }

// The largest difference of any single byte, so one misplaced block is not averaged away. It stops
// at the shorter buffer, so callers must compare the sizes first.
int max_channel_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Overwrites four existing bytes, lowest first: 0x1007 becomes 07 10 00 00. The buffer is not
// grown, so `at` + 4 must lie within it.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// The 128 bytes before the data: a block-compressed surface when `four_cc` is given, else an
// uncompressed one with these bits and masks (alpha used when its mask is not zero).
struct Surface {
    // The tests fill these fields by position, so their order matters: {2, 1} alone is a 2×1
    // surface with 32 bits and the default masks.
    std::uint32_t width = 0, height = 0;
    const char* four_cc = nullptr;
    std::uint32_t bits = 32;
    // In the order red, green, blue, alpha, applied to a little-endian pixel value. Red at
    // 0x00FF0000 is thus the third byte in memory, which makes the default layout B, G, R, A.
    std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
};

// The data is appended as given, with no check against the declared size; the tests of refused
// files depend on that.
std::vector<std::uint8_t> dds_file(const Surface& s, const std::vector<std::uint8_t>& data) {
    // Header fields not set below, such as the pitch and the number of mip levels, stay zero.
    std::vector<std::uint8_t> out(128, 0);
    std::memcpy(out.data(), "DDS ", 4);
    // The header's own size, which leaves out the four magic bytes: 4 + 124 = 128.
    put32(out, 4, 124);
    put32(out, 8, 0x1007);  // caps, height, width, pixel format
    put32(out, 12, s.height);
    put32(out, 16, s.width);
    // The size of the pixel format structure, which begins here at offset 76.
    put32(out, 76, 32);
    if (s.four_cc) {
        // This flag says that the four-character code is valid; the bit count and the masks then
        // stay zero.
        put32(out, 80, 0x4);
        std::memcpy(out.data() + 84, s.four_cc, 4);
    } else {
        // 0x40 marks uncompressed RGB and 0x1 adds alpha. A surface without an alpha mask
        // therefore has flags 64, the number that the refusal of the 16-bit surface quotes.
        put32(out, 80, 0x40 | (s.masks[3] ? 0x1 : 0));
        put32(out, 88, s.bits);
        for (int i = 0; i < 4; ++i) put32(out, 92 + 4 * std::size_t(i), s.masks[i]);
    }
    put32(out, 108, 0x1000);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::uint8_t> le16s(std::initializer_list<std::uint16_t> values) {
    std::vector<std::uint8_t> out;
    for (std::uint16_t v : values) out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    return out;
}

// Joins blocks in file order, such as the alpha half of a DXT3 or DXT5 block and the colour half
// that must follow it.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A colour block: two RGB565 end points, then 2-bit indices, pixel 0 in the lowest bits.
std::vector<std::uint8_t> colour_block(std::uint16_t c0, std::uint16_t c1, std::uint32_t indices) {
    // The low half of the indices goes first, so the lowest byte holds the top row. 0b11'10'01'00
    // gives pixels 0 to 3 the indices 0, 1, 2 and 3, and the other three rows index 0.
    return le16s({c0, c1, std::uint16_t(indices), std::uint16_t(indices >> 16)});
}

}  // namespace

// ---- ImageMagick's files ----

struct MagickCase {
    // Becomes part of the test's name, so it must be unique and made of characters GoogleTest
    // accepts there.
    const char* name;
    std::uint32_t width, height;
    bool alpha;
    std::vector<std::string> defines;
    // True when the pixels must equal the source exactly; otherwise ImageMagick's reading of the
    // same file is the reference.
    bool lossless;
};

class DdsFromImageMagick : public ::testing::TestWithParam<MagickCase> {};

TEST_P(DdsFromImageMagick, DecodesTheFirstLevelLikeTheSourceOrImageMagick) {
    if (!have_tool("convert")) GTEST_SKIP() << "convert is not installed";
    const MagickCase& c = GetParam();
    TempDir dir("dds");
    RgbaFrame source = pattern_frame(c.width, c.height, c.alpha);
    // PPM has no alpha channel. pattern_frame sets alpha to 255 in that case, which is also what
    // the decoder must supply for the comparison to hold.
    const auto src = dir / (c.alpha ? "source.pam" : "source.ppm");
    write_bytes(src, c.alpha ? to_pam(source) : to_ppm(source));
    std::vector<std::string> args = {"convert", src.string()};
    for (const auto& d : c.defines) args.insert(args.end(), {"-define", d});
    const auto file = dir / "a.dds";
    args.push_back(file.string());
    ASSERT_TRUE(run_tool(args)) << "convert failed";

    auto decoded = cp::read_own_image_file(file);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->format_label, "DDS");
    // For files with mip levels this also shows that the full-size level was returned and not a
    // smaller one.
    ASSERT_EQ(decoded->frame.width, c.width);
    ASSERT_EQ(decoded->frame.height, c.height);
    if (c.lossless) {
        EXPECT_EQ(decoded->frame.pixels, source.pixels);
        return;
    }
    // Raw 8-bit RGBA without a header, so its bytes line up with the decoded frame's.
    const auto magick = dir / "magick.rgba";
    ASSERT_TRUE(run_tool({"convert", file.string(), "-depth", "8", "rgba:" + magick.string()}));
    const auto reference = read_bytes(magick);
    ASSERT_EQ(reference.size(), decoded->frame.pixels.size());
    // The end points' rounding may differ by one or two; a block out of place would not.
    EXPECT_LE(max_channel_difference(decoded->frame.pixels, reference), 2);
}

// A size of 6×5 is no multiple of the 4×4 blocks: the file stores 8×8 pixels, and the decoder must
// drop two columns and three rows.
INSTANTIATE_TEST_SUITE_P(
    Files, DdsFromImageMagick,
    ::testing::Values(MagickCase{"Bgr24", 6, 5, false, {"dds:compression=none"}, true},
                      MagickCase{"Bgra32", 6, 5, true, {"dds:compression=none"}, true},
                      MagickCase{"Bgra32WithMipLevels", 8, 8, true, {"dds:compression=none", "dds:mipmaps=3"}, true},
                      MagickCase{"Dxt1", 6, 5, false, {"dds:compression=dxt1"}, false},
                      MagickCase{"Dxt1WithMipLevels", 16, 8, false, {"dds:compression=dxt1", "dds:mipmaps=2"}, false},
                      MagickCase{"Dxt5", 6, 5, true, {"dds:compression=dxt5"}, false},
                      MagickCase{"Dxt5WithMipLevels", 8, 8, true, {"dds:compression=dxt5", "dds:mipmaps=3"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- surfaces written here, with the pixels their data stands for ----

TEST(DdsDecode, SurfacesGiveThePixelsTheirDataNames) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t width;
        std::vector<std::uint8_t> rgba;  // the first row
    };
    // Red 0xF800 and blue 0x001F: in four-colour mode the two thirds between them.
    const auto red_blue = colour_block(0xF800, 0x001F, 0b11'10'01'00);
    // Black and red 16/31 (132), the first not above the second: three colours and transparency.
    const auto three_colour = colour_block(0x0000, 0x8000, 0b11'10'01'00);
    // The same end points the other way round: only DXT1 reads them as three colours.
    const auto blue_red = colour_block(0x001F, 0xF800, 0b11'10'01'00);
    // In four-colour mode index 2 is two thirds of the first end point and one third of the
    // second: red 170, blue 85. With three colours index 2 is the middle, 132 / 2 = 66, and index
    // 3 is transparent. A DXT3 alpha nibble is multiplied by 17, so 8 gives 136. DXT5 alpha
    // indices take three bits each, lowest first, so the third one crosses into the next byte. Its
    // six-level mode steps by 250 / 5 = 50.
    const Case cases[] = {
        {"RGBA masks, red in the lowest byte",
         dds_file({2, 1, nullptr, 32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}}, {1, 2, 3, 4, 5, 6, 7, 8}), 2,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"BGRA masks", dds_file({2, 1}, {1, 2, 3, 4, 5, 6, 7, 8}), 2, {3, 2, 1, 4, 7, 6, 5, 8}},
        {"BGRX: no alpha mask, the fourth byte ignored",
         dds_file({2, 1, nullptr, 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}}, {1, 2, 3, 4, 5, 6, 7, 8}), 2,
         {3, 2, 1, 255, 7, 6, 5, 255}},
        {"24-bit RGB", dds_file({2, 1, nullptr, 24, {0x0000FF, 0x00FF00, 0xFF0000, 0}}, {1, 2, 3, 4, 5, 6}), 2,
         {1, 2, 3, 255, 4, 5, 6, 255}},
        {"DXT1 four colours", dds_file({4, 1, "DXT1"}, red_blue), 4,
         {255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255}},
        {"DXT1 three colours and transparent black", dds_file({4, 1, "DXT1"}, three_colour), 4,
         {0, 0, 0, 255, 132, 0, 0, 255, 66, 0, 0, 255, 0, 0, 0, 0}},
        {"DXT1 narrower than its blocks: the second block gives pixel 4",
         dds_file({5, 1, "DXT1"}, red_blue + colour_block(0x07E0, 0, 0)), 5,
         {255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255, 0, 255, 0, 255}},
        // Alpha nibbles 0, F, 8, 3 for pixels 0 to 3.
        {"DXT3 explicit alpha, colours always four",
         dds_file({4, 1, "DXT3"}, std::vector<std::uint8_t>{0xF0, 0x38, 0, 0, 0, 0, 0, 0} + blue_red), 4,
         {0, 0, 255, 0, 255, 0, 0, 255, 85, 0, 170, 136, 170, 0, 85, 51}},
        // 238 and 0: eight levels, 238 - 34 k; indices 0, 1, 2, 7.
        {"DXT5 eight alpha levels",
         dds_file({4, 1, "DXT5"}, std::vector<std::uint8_t>{238, 0, 0b10'001'000, 0b1110, 0, 0, 0, 0} + blue_red), 4,
         {0, 0, 255, 238, 255, 0, 0, 0, 85, 0, 170, 204, 170, 0, 85, 34}},
        // 0 and 250: six levels with 0 and 255 beside them; indices 1, 2, 6, 7.
        {"DXT5 six alpha levels",
         dds_file({4, 1, "DXT5"}, std::vector<std::uint8_t>{0, 250, 0b10'010'001, 0b1111, 0, 0, 0, 0} + blue_red), 4,
         {0, 0, 255, 250, 255, 0, 0, 50, 85, 0, 170, 0, 170, 0, 85, 255}},
    };
    for (const Case& c : cases) {
        auto decoded = cp::decode_own_image(view(c.bytes), "dds");
        ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().text();
        EXPECT_EQ(decoded->format_label, "DDS") << c.what;
        ASSERT_EQ(decoded->frame.width, c.width) << c.what;
        ASSERT_EQ(decoded->frame.height, 1u) << c.what;
        // Each surface is one pixel high, so the expected first row is the whole frame.
        EXPECT_EQ(decoded->frame.pixels, c.rgba) << c.what;
    }
}

TEST(DdsDecode, AWideSurfaceIsReducedToTheMaximumSide) {
    // 8200 / 4 = 2050 blocks across and 8 / 4 = 2 down, at 8 bytes each. The blocks are all zero
    // because the test looks at sizes and not at colours.
    const auto bytes = dds_file({8200, 8, "DXT1"}, std::vector<std::uint8_t>(2050 * 2 * 8, 0));
    auto decoded = cp::decode_own_image(view(bytes), "dds");
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->frame.width, cp::kMaxDecodedSide);
    EXPECT_EQ(decoded->frame.height, 8u);
    // The declared width is still reported after the reduction.
    EXPECT_EQ(decoded->full_width, 8200u);
}

TEST(DdsDecode, FilesThatDeclareMoreThanTheyHoldAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* refusal;
    };
    // The byte counts in the messages are those of the whole file: 128 for the header plus the
    // data. DXT3 at 8×4 needs two blocks of 16 bytes, so 31 bytes are one short and the message
    // says 159. Three 24-bit pixels need 9 bytes where 6 are given, hence 134. The 100000×100000
    // surface lacks its data as well, but the decoding limit is what gets reported.
    const Case cases[] = {
        {"DXT1 header alone", dds_file({64, 64, "DXT1"}, {}), "DDS image declares 64x64 pixels, more than its 128 bytes can hold"},
        {"DXT5 of 8192 x 8192 in 1 KB", dds_file({8192, 8192, "DXT5"}, std::vector<std::uint8_t>(1024, 0)),
         "DDS image declares 8192x8192 pixels, more than its 1152 bytes can hold"},
        {"DXT3 one byte short", dds_file({8, 4, "DXT3"}, std::vector<std::uint8_t>(31, 0)),
         "DDS image declares 8x4 pixels, more than its 159 bytes can hold"},
        {"BGRA with half its rows", dds_file({16, 16}, std::vector<std::uint8_t>(512, 0)),
         "DDS image declares 16x16 pixels, more than its 640 bytes can hold"},
        {"24-bit one pixel short", dds_file({3, 1, nullptr, 24, {0xFF0000, 0xFF00, 0xFF, 0}}, {1, 2, 3, 4, 5, 6}),
         "DDS image declares 3x1 pixels, more than its 134 bytes can hold"},
        {"beyond the decoding limit", dds_file({100000, 100000, "DXT1"}, {}),
         "DDS image declares 100000x100000 pixels, more than the decoding limit of 536870912 bytes"},
        {"empty size", dds_file({0, 16, "DXT1"}, std::vector<std::uint8_t>(64, 0)), "DDS image declares an empty size 0x16"},
        {"header cut short", std::vector<std::uint8_t>{'D', 'D', 'S', ' ', 124, 0, 0, 0, 7, 16, 0, 0},
         "DDS header ends early or is damaged (12 bytes)"},
        {"DX10 header", dds_file({4, 4, "DX10"}, std::vector<std::uint8_t>(200, 0)), "unsupported DDS compression DX10"},
        {"16-bit surface", dds_file({2, 2, nullptr, 16, {0xF800, 0x07E0, 0x001F, 0}}, std::vector<std::uint8_t>(8, 0)),
         "unsupported DDS pixel format (flags 64, 16 bits)"},
    };
    for (const Case& c : cases) {
        auto decoded = cp::decode_own_image(view(c.bytes), "dds");
        // A file decoded by mistake has no error to read, so it is reported with its size and the
        // loop goes on; an ASSERT would end the test and leave the remaining rows unchecked.
        if (decoded) {
            ADD_FAILURE() << c.what << ": decoded " << decoded->frame.width << "x" << decoded->frame.height;
            continue;
        }
        EXPECT_EQ(decoded.error().text(), std::string(kBuiltinPrefix) + c.refusal) << c.what;
    }
}
