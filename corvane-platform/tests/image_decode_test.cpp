// Decoding real files made by independent tools (ImageMagick, heif-enc, exiftool), the size caps,
// orientation and the error texts.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <tiffio.h>

#include "corvane/platform/image_codec.h"
#include "dng_fixture.h"
#include "image_codec_fixtures.h"

namespace cp = corvane::platform;
using corvane::RgbaFrame;
using namespace corvane::testing;

namespace {

// The start of error().text() when a built-in decoder refuses. The detail field lacks the part up
// to the first colon, so tests that compare detail begin at "built-in image decoder failed: ".
constexpr std::string_view kBuiltinPrefix = "image codec error: built-in image decoder failed: ";

// Borrows the bytes. A temporary handed in, such as view(encode_png_fast(f).value()), lives to the
// end of the whole expression, which covers a decode call; a view stored for later would dangle.
cp::ByteView view(const std::vector<std::uint8_t>& v) { return {v.data(), v.size()}; }
cp::ByteView view(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

void require_tools(std::initializer_list<const char*> tools) {
    for (const char* t : tools)
        if (!have_tool(t)) GTEST_SKIP() << t << " is not installed";
}

// Returns the largest gap between two bytes at the same position, so 200 against 188 gives 12. It
// stops at the end of the shorter buffer, and 0 therefore says nothing about the sizes, which need
// a check of their own.
int max_channel_difference(const RgbaFrame& a, const RgbaFrame& b, bool include_alpha = true) {
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
        // Every fourth byte is alpha.
        if (!include_alpha && i % 4 == 3) continue;
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    }
    return worst;
}

// Writes the frame as PPM (or PAM with alpha) and lets ImageMagick convert it.
std::filesystem::path convert_pattern(const TempDir& dir, const RgbaFrame& frame, bool alpha, const std::string& out_name,
                                      std::vector<std::string> extra = {}) {
    // PPM has no alpha channel, so a frame whose alpha matters has to travel as PAM.
    auto source = dir / (alpha ? "source.pam" : "source.ppm");
    write_bytes(source, alpha ? to_pam(frame) : to_ppm(frame));
    std::vector<std::string> args = {"convert", source.string()};
    // The extra arguments stand between input and output, where ImageMagick applies them to the
    // picture already read and to the way it is written.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((dir / out_name).string());
    // An ASSERT cannot be used in a function that returns a value. A failed conversion is recorded
    // and the path still returned, so the caller goes on with a file that may not exist.
    EXPECT_TRUE(run_tool(args)) << "convert failed for " << out_name;
    return dir / out_name;
}

}  // namespace

// ---- lossless formats decode to exactly the source pixels ----

struct FormatCase {
    // The extension tells ImageMagick which format to write.
    const char* file;
    std::vector<std::string> convert_args;
    // Expected as format_label and also used as the suffix of the test's name, so each label has
    // to be unique and made of letters, digits or underscores.
    const char* label;
    bool alpha;
};

// Holds no state; it only ties the parameter type to the test.
class LosslessFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LosslessFormat, DecodesToTheSourcePixels) {
    require_tools({"convert"});
    const FormatCase& c = GetParam();
    TempDir dir("decode");
    // Fifteen pixels fit into any 256-colour palette, so even GIF keeps them exactly. Five pixels
    // of three bytes make a 15-byte row, which BMP pads to 16; a reader that overlooks the padding
    // shifts every later row.
    RgbaFrame source = pattern_frame(5, 3, c.alpha);
    auto file = convert_pattern(dir, source, c.alpha, c.file, c.convert_args);
    auto decoded = cp::read_own_image_file(file);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->format_label, c.label);
    ASSERT_EQ(decoded->frame.width, 5u);
    ASSERT_EQ(decoded->frame.height, 3u);
    EXPECT_EQ(decoded->full_width, 5u);
    // 1 is what a file without an orientation reports: the picture is stored upright.
    EXPECT_EQ(decoded->exif_orientation, 1);
    EXPECT_EQ(decoded->frame.pixels, source.pixels) << c.file;
}

// The last argument names each test after its label, so a failure reads as
// DecodesToTheSourcePixels/PNG and not as a bare index.
INSTANTIATE_TEST_SUITE_P(
    Formats, LosslessFormat,
    ::testing::Values(FormatCase{"a.png", {}, "PNG", true}, FormatCase{"a.gif", {}, "GIF", false},
                      FormatCase{"a.bmp", {}, "BMP", false}, FormatCase{"a.tiff", {"-compress", "lzw"}, "TIFF", false},
                      FormatCase{"a.webp", {"-define", "webp:lossless=true"}, "WebP", true},
                      FormatCase{"a.ppm", {}, "PPM", false},
                      FormatCase{"a.psd", {}, "PSD", false}, FormatCase{"a.ico", {}, "ICO", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ImageDecode, TargaHonoursItsRowOrder) {
    // TGA has no signature; 32-bit BGRA, rows stored top first (descriptor bit 5) or bottom first.
    RgbaFrame source = pattern_frame(3, 2, true);
    // The same picture is stored both ways and must come back identical.
    for (bool top_first : {true, false}) {
        // An 18-byte header: type 2 (uncompressed true colour), width 3 at byte 12, height 2 at
        // byte 14 and 32 bits at byte 16. The descriptor's 8 counts the alpha bits, and 0x20 is
        // bit 5, so 0x28 means top first and 0x08 bottom first.
        std::vector<std::uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 32,
                                         std::uint8_t(top_first ? 0x28 : 0x08)};
        for (int row = 0; row < 2; ++row) {
            // Stored bottom first, file row 0 is picture row 1 and file row 1 is picture row 0.
            std::uint32_t y = top_first ? std::uint32_t(row) : std::uint32_t(1 - row);
            for (std::uint32_t x = 0; x < 3; ++x) {
                const std::uint8_t* p = source.at(x, y);
                tga.insert(tga.end(), {p[2], p[1], p[0], p[3]});
            }
        }
        auto decoded = cp::decode_own_image(view(tga), "tga");
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(decoded->format_label, "TGA");
        EXPECT_EQ(decoded->frame.pixels, source.pixels) << (top_first ? "top first" : "bottom first");
    }
}

TEST(ImageDecode, TiffWithTransparencyComesBackAsStraightAlpha) {
    require_tools({"convert"});
    TempDir dir("tiff-alpha");
    RgbaFrame source = pattern_frame(6, 4, true);
    auto decoded = cp::load_own_image_file(convert_pattern(dir, source, true, "a.tif"));
    ASSERT_TRUE(decoded) << decoded.error().text();
    ASSERT_EQ(decoded->pixels.size(), source.pixels.size());
    for (std::size_t i = 0; i < source.pixels.size(); i += 4) {
        int alpha = source.pixels[i + 3];
        // Premultiplying changes the colours and leaves alpha as it was, so alpha has to match
        // exactly.
        ASSERT_EQ(decoded->pixels[i + 3], alpha);
        if (alpha < 16) continue;  // colour under near-transparent pixels is lost to premultiplication
        // Premultiplied colour is kept in steps of 1, which become steps of 255 / alpha once it is
        // divided out again. The tolerance follows that: 2 for an opaque pixel, 6 at alpha 51 and
        // about 17 at alpha 16.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(decoded->pixels[i + c], source.pixels[i + c], 255.0 / alpha + 1) << "pixel " << i / 4;
    }
}

// ---- orientation ----

TEST(ImageDecode, ExifOrientationSixTurnsALargeJpegUpright) {
    require_tools({"convert", "exiftool"});
    TempDir dir("exif6");
    auto file = dir / "photo.jpg";
    // The stored picture is blue with its first 300 rows red. Orientation 6 sends stored row y to
    // column 2999 - y, so the red rows 0 to 299 end up in columns 2700 to 2999. Column 2990 must
    // then be red and column 10 blue.
    ASSERT_TRUE(run_tool({"convert", "-size", "4000x3000", "xc:blue", "-fill", "red", "-draw",
                          "rectangle 0,0 3999,299", "-quality", "90", file.string()}));
    // The # makes exiftool take 6 as the stored number and not as a description. With
    // -overwrite_original no backup copy is left beside the file.
    ASSERT_TRUE(run_tool({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", file.string()}));
    auto decoded = cp::read_own_image_file(file);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->format_label, "JPEG");
    EXPECT_EQ(decoded->frame.width, 3000u);
    EXPECT_EQ(decoded->frame.height, 4000u);
    // The full size is reported as the viewer sees it, with the sides exchanged, and not as the
    // file stores it.
    EXPECT_EQ(decoded->full_width, 3000u);
    EXPECT_EQ(decoded->full_height, 4000u);
    EXPECT_EQ(decoded->exif_orientation, 6);
    // The stored top rows are red; turned clockwise they form the right-hand columns.
    const std::uint8_t* right = decoded->frame.at(2990, 2000);
    const std::uint8_t* left = decoded->frame.at(10, 2000);
    // Loose bounds, because JPEG at quality 90 does not keep red and blue exact.
    EXPECT_GT(right[0], 200);
    EXPECT_LT(right[2], 60);
    EXPECT_LT(left[0], 60);
    EXPECT_GT(left[2], 200);
}

struct OrientationCase {
    const char* file;
    std::vector<std::string> convert_args;
    // The largest difference allowed in a channel: 0 where the file is lossless, 12 for JPEG,
    // which loses a little even at quality 100 without chroma subsampling.
    int tolerance;
};

class OrientedFile : public ::testing::TestWithParam<std::tuple<OrientationCase, int>> {};

TEST_P(OrientedFile, IsTurnedLikeTheOrientationSays) {
    require_tools({"convert", "exiftool"});
    const auto& [c, orientation] = GetParam();
    TempDir dir("orient");
    // Unequal sides make a turn that forgets to exchange width and height visible.
    RgbaFrame source = pattern_frame(7, 4, false);
    auto file = convert_pattern(dir, source, false, c.file, c.convert_args);
    ASSERT_TRUE(run_tool({"exiftool", "-q", "-overwrite_original", "-Orientation#=" + std::to_string(orientation),
                          file.string()}));
    auto decoded = cp::read_own_image_file(file);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->exif_orientation, orientation);
    // The expected picture comes from the library's own turning function. This test therefore
    // covers reading the tag from each container and applying it once; where each orientation puts
    // the pixels is checked against written-out tables in EachOrientationMovesPixelsWhereExifSays.
    RgbaFrame expected = cp::apply_exif_orientation(source, std::uint8_t(orientation));
    ASSERT_EQ(decoded->frame.width, expected.width);
    ASSERT_EQ(decoded->frame.height, expected.height);
    EXPECT_LE(max_channel_difference(decoded->frame, expected), c.tolerance);
}

// Three files times five orientations give 15 tests.
INSTANTIATE_TEST_SUITE_P(
    Containers, OrientedFile,
    ::testing::Combine(::testing::Values(OrientationCase{"a.jpg", {"-quality", "100", "-sampling-factor", "1x1"}, 12},
                                         OrientationCase{"a.tif", {}, 0},
                                         OrientationCase{"a.webp", {"-define", "webp:lossless=true"}, 0}),
                       ::testing::Values(2, 3, 5, 6, 8)),
    [](const auto& info) {
        // Dropping "a." leaves the extension, so a.jpg with orientation 6 is named jpg_6. A dot is
        // not allowed in a GoogleTest name.
        std::string name = std::get<0>(info.param).file;
        return name.substr(2) + "_" + std::to_string(std::get<1>(info.param));
    });

TEST(ImageOrientation, EachOrientationMovesPixelsWhereExifSays) {
    // 3 x 2 source, pixel value = its index: (x, y) -> 3y + x.
    RgbaFrame src{3, 2, {}};
    // The index travels in the red channel, so a target pixel's red value tells which source pixel
    // it came from.
    for (int i = 0; i < 6; ++i) src.pixels.insert(src.pixels.end(), {std::uint8_t(i), 0, 0, 255});
    struct Case {
        int orientation;
        std::uint32_t w, h;
        std::vector<int> order;  // source index of each target pixel, row-major
    };
    // The source rows are 0 1 2 and 3 4 5. For orientation 6 the picture turns clockwise into two
    // columns and three rows, and the lower left pixel 3 comes to the top left: 3 0, then 4 1,
    // then 5 2.
    const Case cases[] = {
        {1, 3, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, 2, {2, 1, 0, 5, 4, 3}}, {3, 3, 2, {5, 4, 3, 2, 1, 0}},
        {4, 3, 2, {3, 4, 5, 0, 1, 2}}, {5, 2, 3, {0, 3, 1, 4, 2, 5}}, {6, 2, 3, {3, 0, 4, 1, 5, 2}},
        {7, 2, 3, {5, 2, 4, 1, 3, 0}}, {8, 2, 3, {2, 5, 1, 4, 0, 3}},
    };
    for (const Case& c : cases) {
        RgbaFrame out = cp::apply_exif_orientation(src, std::uint8_t(c.orientation));
        ASSERT_EQ(out.width, c.w) << c.orientation;
        ASSERT_EQ(out.height, c.h) << c.orientation;
        std::vector<int> order;
        // Reads the red byte of each pixel back into a list of source indices.
        for (std::size_t i = 0; i < out.pixels.size(); i += 4) order.push_back(out.pixels[i]);
        EXPECT_EQ(order, c.order) << "orientation " << c.orientation;
    }
}

TEST(ImageOrientation, TiffEntryOutsideOneToEightDecidesNothing) {
    auto tiff = [](std::vector<std::uint16_t> values) {
        // The smallest little-endian TIFF that serves: the byte order mark, 42, a directory at
        // offset 8 and the number of entries in two bytes.
        std::vector<std::uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0, std::uint8_t(values.size()), 0};
        // Twelve bytes an entry: tag 0x0112 (orientation), type 3 for a 16-bit number, a count of
        // 1, then the value padded to four bytes.
        for (auto v : values) t.insert(t.end(), {0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(v), std::uint8_t(v >> 8), 0, 0});
        return t;
    };
    EXPECT_EQ(cp::read_exif_orientation(view(tiff({6}))), 6);
    // 9 is out of range, and the valid 6 behind it is not taken in its place; the answer is
    // upright.
    EXPECT_EQ(cp::read_exif_orientation(view(tiff({9, 6}))), 1);
    EXPECT_EQ(cp::read_exif_orientation(view(tiff({0}))), 1);
    // A JPEG whose segment length runs past the end holds no orientation and is not an error.
    std::vector<std::uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0};
    EXPECT_EQ(cp::read_exif_orientation(view(broken)), 1);
}

// ---- the 8192 cap ----

TEST(ImageDecode, LargePngIsReducedToTheMaximumSide) {
    require_tools({"convert"});
    TempDir dir("big");
    auto file = dir / "wide.png";
    // The scale is 8192 / 10000, which turns 5000 into exactly 4096. The full size still reports
    // what the file declares.
    ASSERT_TRUE(run_tool({"convert", "-size", "10000x5000", "xc:#336699", file.string()}));
    auto decoded = cp::read_own_image_file(file);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->frame.width, 8192u);
    EXPECT_EQ(decoded->frame.height, 4096u);
    EXPECT_EQ(decoded->full_width, 10000u);
    EXPECT_EQ(decoded->full_height, 5000u);
    // The picture has a single colour, so averaging pixels cannot change it and the blue of
    // #336699 comes back exactly.
    EXPECT_EQ(decoded->frame.at(4000, 2000)[2], 0x99);
}

TEST(ImageDecode, CapKeepsExactLimitAndRoundsThinSides) {
    using corvane::platform::kMaxDecodedSide;
    auto png_of = [](std::uint32_t w, std::uint32_t h) {
        RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 200)};
        return cp::encode_png_fast(f).value();
    };
    auto square = cp::decode_own_image_frame(view(png_of(kMaxDecodedSide, 16)));
    ASSERT_TRUE(square);
    EXPECT_EQ(square->width, kMaxDecodedSide);
    // One pixel over the limit: 10 x 8192 / 8193 is 9.9988, which has to round to 10. Cutting off
    // the fraction would give 9.
    auto thin = cp::decode_own_image_frame(view(png_of(8193, 10)));
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->width, 8192u);
    EXPECT_EQ(thin->height, 10u);
}

// A reduction done inside the decoded picture's own buffer must give the pixels of a resampling
// into a fresh one, for every ratio (the in-place pass reads only pixels it has not yet written).
TEST(ImageDecode, ReducingInPlaceGivesThePixelsOfACopyingReduction) {
    const struct {
        std::uint32_t w, h, tw, th;
    } cases[] = {
        {64, 17, 63, 17}, {64, 17, 16, 4},  {300, 7, 97, 3},  {7, 300, 1, 113}, {5, 5, 1, 1},
        {33, 9, 33, 1},   {9, 33, 2, 33},   {4096, 3, 1024, 2}, {2, 2, 2, 2},
    };
    for (const auto& c : cases) {
        const RgbaFrame source = pattern_frame(c.w, c.h, true);
        const RgbaFrame expected = cp::resize_rgba(source, c.tw, c.th);
        // The source is const, so both reductions start from the same pixels.
        const RgbaFrame shrunk = cp::shrink_rgba_in_place(source, c.tw, c.th);
        EXPECT_EQ(shrunk.width, expected.width);
        EXPECT_EQ(shrunk.height, expected.height);
        // The buffer must also be cut to the new size; leftover source pixels behind the reduced
        // picture would break the rule that a frame holds width x height x 4 bytes.
        EXPECT_EQ(shrunk.pixels.size(), std::size_t(c.tw) * c.th * 4);
        EXPECT_EQ(shrunk.pixels, expected.pixels) << c.w << "x" << c.h << " to " << c.tw << "x" << c.th;
    }
    // The decoder's own reduction past the 8192 side: the content of a copying reduction.
    const RgbaFrame wide = pattern_frame(12000, 40, true);
    auto decoded = cp::decode_own_image_frame(view(cp::encode_png_fast(wide).value()));
    ASSERT_TRUE(decoded) << decoded.error().text();
    // 40 x 8192 / 12000 is 27.3, hence 27 rows.
    const RgbaFrame expected = cp::resize_rgba(wide, 8192, 27);
    EXPECT_EQ(decoded->width, 8192u);
    EXPECT_EQ(decoded->height, 27u);
    EXPECT_TRUE(decoded->pixels == expected.pixels);
}

// ---- other containers ----

TEST(ImageDecode, HeicAndAvifDecodeThroughTheSystemPath) {
    require_tools({"convert", "heif-enc"});
    TempDir dir("heif");
    auto png = dir / "in.png";
    // The PNG24: prefix forces plain 8-bit RGB. Left to itself, ImageMagick may write a picture of
    // one colour with a palette.
    ASSERT_TRUE(run_tool({"convert", "-size", "64x48", "xc:#c81e1e", "PNG24:" + png.string()}));
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        const char* label;
    };
    // The -A flag makes heif-enc code with AV1, which gives AVIF.
    for (const Case& c : {Case{"x.heic", {}, "HEIC"}, Case{"x.avif", {"-A", "-p", "chroma=420"}, "AVIF"}}) {
        std::vector<std::string> args = {"heif-enc", "-q", "90"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.insert(args.end(), {png.string(), "-o", (dir / c.name).string()});
        if (!run_tool(args)) {
            ADD_FAILURE() << "heif-enc could not write " << c.name;
            // Going on to the next format keeps an encoder missing for one of them from hiding the
            // result of the other.
            continue;
        }
        auto decoded = cp::read_own_image_file(dir / c.name);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().text();
        EXPECT_EQ(decoded->format_label, c.label);
        EXPECT_EQ(decoded->frame.width, 64u);
        EXPECT_EQ(decoded->frame.height, 48u);
        const std::uint8_t* p = decoded->frame.at(32, 24);
        // Both codecs are lossy, so the colour may drift by 12. The source has no alpha, so alpha
        // has to be exactly opaque.
        EXPECT_NEAR(p[0], 0xc8, 12);
        EXPECT_NEAR(p[1], 0x1e, 12);
        EXPECT_EQ(p[3], 255);
    }
}

TEST(ImageDecode, ACameraRawDngIsDevelopedAtItsFullSizeAndUpright) {
    TempDir dir("dng");
    // The last argument is the orientation: one file is stored upright, the other with 6. Its
    // upper-case extension has to be recognised as well.
    ASSERT_TRUE(write_linear_dng(dir / "shot.dng", 64, 48, 1));
    ASSERT_TRUE(write_linear_dng(dir / "turned.DNG", 64, 48, 6));
    struct Case {
        const char* name;
        std::uint32_t width, height;
        // Where the red half lies once upright.
        std::uint32_t red_x, red_y, blue_x, blue_y;
    };
    // Stored, the red half is on the left and the blue half on the right. Turned clockwise, 64 x
    // 48 becomes 48 x 64 and left becomes top, so red is looked for at (24, 8) and blue at (24,
    // 56).
    for (const Case& c : {Case{"shot.dng", 64, 48, 8, 24, 56, 24}, Case{"turned.DNG", 48, 64, 24, 8, 24, 56}}) {
        auto decoded = cp::read_own_image_file(dir / c.name);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().text();
        EXPECT_EQ(decoded->format_label, "DNG") << c.name;
        ASSERT_EQ(decoded->frame.width, c.width) << c.name;
        ASSERT_EQ(decoded->frame.height, c.height) << c.name;
        // Not the TIFF reader's grey reading of 16-bit samples: the colours came through the matrix.
        const std::uint8_t* red = decoded->frame.at(c.red_x, c.red_y);
        const std::uint8_t* blue = decoded->frame.at(c.blue_x, c.blue_y);
        // A grey reading has equal red and blue and fails both comparisons, whatever its
        // brightness.
        EXPECT_GT(int(red[0]), 2 * int(red[2])) << c.name;
        EXPECT_GT(int(blue[2]), 2 * int(blue[0])) << c.name;
        EXPECT_EQ(red[3], 255);
    }
    // A file named as RAW that LibRaw cannot read says which kind it could not decode.
    const std::string junk = "not a raw file at all";
    write_bytes(dir / "broken.nef", std::vector<std::uint8_t>(junk.begin(), junk.end()));
    auto broken = cp::read_own_image_file(dir / "broken.nef");
    EXPECT_FALSE(broken);
}

// A mosaic whose full development (sensor data, four 16-bit channels and the 8-bit picture per
// pixel) would pass the decoding limit is developed at half size instead of refused; the size
// reported is still the stored one.
TEST(ImageDecode, ALargeCameraMosaicIsDevelopedAtHalfSize) {
    TempDir dir("mosaic");
    const auto path = dir / "big.dng";
    // 42 million pixels. At two bytes of sensor data, eight for the four channels and at least
    // three for the picture, full development needs 546,000,000 bytes or more, past the limit of
    // 536,870,912. Both sides are even, so half size is exact.
    constexpr std::uint32_t w = 7000, h = 6000;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Marks the single sample per pixel as behind a colour filter, which is what makes this a
    // mosaic to be developed and not a grey picture.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(tif, TIFFTAG_MAKE, "Corvane");
    TIFFSetField(tif, TIFFTAG_MODEL, "Mosaic Test");
    const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, version);
    const std::uint16_t repeat[2] = {2, 2};
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    // A 2 x 2 cell of red, green, green and blue, numbered 0, 1 and 2. The tag has a variable
    // length, so libtiff wants the count before the array; the repeat size above has a fixed
    // length and is passed without one.
    const std::uint8_t rggb[4] = {0, 1, 1, 2};
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, rggb);
    const std::uint32_t white = 4095;
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);
    // Every sample is 1200 of a possible 4095. The test looks at sizes alone, so the picture needs
    // no content.
    std::vector<std::uint16_t> row(w, 1200);
    for (std::uint32_t y = 0; y < h; ++y) ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
    // Closing writes the directory that describes the rows, so the file must not be read before
    // this.
    TIFFClose(tif);

    auto decoded = cp::read_own_image_file(path);
    ASSERT_TRUE(decoded) << decoded.error().text();
    // One pixel for each 2 x 2 cell of the mosaic, while full_width and full_height keep the
    // stored 7000 x 6000.
    EXPECT_EQ(decoded->frame.width, w / 2);
    EXPECT_EQ(decoded->frame.height, h / 2);
    EXPECT_EQ(decoded->full_width, w);
    EXPECT_EQ(decoded->full_height, h);
}

// ---- labels, extensions, frame constructor ----

TEST(ImageFormatLabel, ContentWinsOverTheName) {
    struct Case {
        std::string bytes;
        // A TIFF signature is shared by several kinds of file, so there the name refines the
        // label: TIF with scan.tif, TIFF without a name. Bytes nobody recognises take the
        // upper-cased extension, and IMAGE when there is no name either.
        std::optional<std::filesystem::path> hint;
        const char* label;
    };
    // The lengths are given because the bytes contain zeros, at which a string built from a bare
    // literal would end.
    const std::string png("\x89PNG\r\n\x1a\n\0\0", 10), tiff("II\x2A\0\x08\0\0\0", 8);
    // The box literals are split after \x18 because a hex escape takes in every hex digit that
    // follows, and the f of ftyp is one.
    const Case cases[] = {
        {png, "shot.jpg", "PNG"},
        {tiff, "scan.tif", "TIF"},
        {tiff, std::nullopt, "TIFF"},
        {"\xFF\xD8\xFF\xE0", "x.png", "JPEG"},
        {std::string("\0\0\0\x18" "ftypheic\0\0", 14), "a.jpg", "HEIC"},
        {std::string("\0\0\0\x18" "ftypavif\0\0", 14), std::nullopt, "AVIF"},
        {std::string("\0\0\0\x18" "ftypisom\0\0", 14), "clip.mp4", "MP4"},
        {std::string("RIFF\0\0\0\0WEBPVP8L", 16), std::nullopt, "WebP"},
        {"GIF89a..", std::nullopt, "GIF"},
        {"BMxxxx", std::nullopt, "BMP"},
        {"8BPS", std::nullopt, "PSD"},
        {"qoif", std::nullopt, "QOI"},
        {std::string("\0\0\1\0", 4), std::nullopt, "ICO"},
        {"random bytes", "photo.heif", "HEIF"},
        {"random bytes", std::nullopt, "IMAGE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp::image_format_label(view(c.bytes), c.hint), c.label) << c.label;
}

TEST(ImageExtensions, AsciiCaseFoldOnly) {
    // Letters are folded to one case before the comparison, and a folder in front does not matter.
    for (const char* yes : {"a.png", "B.JPEG", "c.Jfif", "/x/y.heic", "z.ICNS", "q.svgz"})
        EXPECT_TRUE(cp::is_supported_image_extension(yes)) << yes;
    // The extension is compared as it stands: a trailing space is not trimmed, and a lone dot
    // counts as no extension.
    for (const char* no : {"a.png ", "noext", "a.txt", "a.", "a.mp4"})
        EXPECT_FALSE(cp::is_supported_image_extension(no)) << no;
}

TEST(MakeRgbaFrame, RefusesBuffersThatDoNotMatchTheSize) {
    EXPECT_EQ(cp::make_rgba_frame(2, 2, std::vector<std::uint8_t>(15)).error().detail,
              "invalid RGBA frame 2x2 (got 15 bytes, expected 16)");
    // Nothing is expected and nothing given, yet a side of 0 is still refused; matching lengths
    // alone do not make a frame.
    EXPECT_EQ(cp::make_rgba_frame(0, 5, {}).error().detail, "invalid RGBA frame 0x5 (got 0 bytes, expected 0)");
    // The byte count is near 2 to the power of 66 and does not fit 64 bits. It has to be caught
    // before the comparison, since a wrapped product could match a small buffer.
    EXPECT_EQ(cp::make_rgba_frame(0xFFFFFFFFu, 0xFFFFFFFFu, {}).error().detail, "image dimensions overflow");
    auto ok = cp::make_rgba_frame(1, 2, std::vector<std::uint8_t>(8, 1));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->height, 2u);
}

// ---- failures ----

TEST(ImageDecodeErrors, EmptyMissingAndUndecodable) {
    EXPECT_EQ(cp::decode_own_image_frame({}).error().text(), "image codec error: 图片文件为空，无法解码");
    TempDir dir("errors");
    // An empty file gives the same wording as an empty buffer, not a complaint about an unknown
    // format.
    write_bytes(dir / "empty.png", {});
    EXPECT_EQ(cp::load_own_image_file(dir / "empty.png").error().detail, "图片文件为空，无法解码");
    auto missing = dir / "missing.png";
    // Missing files and folders get messages of their own that name the path, so neither is
    // reported as a broken picture.
    EXPECT_EQ(cp::load_own_image_file(missing).error().detail,
              "读取图片文件 '" + missing.string() + "' 失败: 文件不存在");
    EXPECT_EQ(cp::load_outside_image_file(dir.path).error().detail,
              "读取图片文件 '" + dir.path.string() + "' 失败: 这是一个文件夹，不是图片文件");
    // A .heic name sends the bytes to the system decoder first; both fail → the HEIF hint.
    write_bytes(dir / "broken.heic", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    EXPECT_EQ(cp::load_own_image_file(dir / "broken.heic").error().detail,
              "暂无法解码 HEIC 照片（若为 Windows 系统，请先在 Microsoft Store 免费安装「HEIF 图像扩展 / AV1 "
              "视频扩展」后重试）");
    // No name is given here, so the content decides, and the built-in decoder has the last word.
    auto unknown = cp::decode_own_image_frame(view(std::string_view("plain text, not a picture")));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().text().starts_with(kBuiltinPrefix)) << unknown.error().text();
}

namespace {

// A PNG with a header of 8-bit RGBA in the given size and a few bytes of picture data. Past the
// limit it must fail on its header; within the limit it gets as far as the missing data, which the
// memory tests use.
std::vector<std::uint8_t> png_declaring(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(std::uint8_t(v >> s));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    append_png_chunk(out, "IHDR", ihdr);
    append_png_chunk(out, "IDAT", {0x78, 0x9c, 0x63, 0, 0, 0, 1, 0, 1});
    append_png_chunk(out, "IEND", {});
    return out;
}

std::vector<std::uint8_t> gif_declaring(std::uint16_t w, std::uint16_t h) {
    // The size stands twice in a GIF, for the screen and again in the image descriptor after the
    // comma, and both are set alike. There is no colour table, and two bytes of picture data
    // follow.
    std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a', std::uint8_t(w), std::uint8_t(w >> 8),
                                     std::uint8_t(h), std::uint8_t(h >> 8), 0, 0, 0};
    out.insert(out.end(), {',', 0, 0, 0, 0, std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8), 0,
                           2, 2, 0x4c, 1, 0, ';'});
    return out;
}

std::vector<std::uint8_t> bmp_declaring(std::int32_t w, std::int32_t h) {
    std::vector<std::uint8_t> out(54, 0);
    // Writes a little-endian number over bytes already there, since the header starts as 54 zeros.
    auto le32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
    };
    out[0] = 'B', out[1] = 'M';
    // File length 60, pixel data from byte 54, info header of 40 bytes, then the size. Six bytes
    // of data follow the header, two 24-bit pixels at most.
    le32(2, 60), le32(10, 54), le32(14, 40), le32(18, std::uint32_t(w)), le32(22, std::uint32_t(h));
    out[26] = 1, out[28] = 24;
    out.resize(60, 0);
    return out;
}

std::vector<std::uint8_t> webp_declaring(std::uint32_t w, std::uint32_t h) {
    // The lossless header packs width - 1 and height - 1 into 14 bits each, with the alpha flag at
    // bit 28. 16384 is therefore the largest side it can state, and a side of 0 must not be passed
    // in.
    std::uint32_t bits = (w - 1) | ((h - 1) << 14) | (1u << 28);
    std::vector<std::uint8_t> chunk = {0x2f, std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16),
                                       std::uint8_t(bits >> 24), 0, 0, 0};
    // The RIFF length covers the form name, the chunk header and the chunk: 4 + 8 + 8 = 20. Both
    // lengths are written as a single byte, so the chunk has to stay small.
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F', std::uint8_t(12 + chunk.size()), 0, 0, 0,
                                     'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', std::uint8_t(chunk.size()), 0, 0, 0};
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

std::vector<std::uint8_t> tiff_declaring(std::uint32_t w, std::uint32_t h, std::uint32_t compression = 1) {
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    // TIFF wants its entries in rising order of tag. All rows lie in one strip, which starts at
    // byte 200 and is 16 bytes long whatever size is declared.
    const Entry entries[] = {{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, compression}, {262, 3, 1},
                             {273, 4, 200}, {277, 3, 1}, {278, 4, h}, {279, 4, 16}};
    out.push_back(std::uint8_t(std::size(entries)));
    out.push_back(0);
    for (const Entry& e : entries) {
        // Twelve bytes an entry: tag, type, a count of 1 and the value. A type 3 value takes the
        // first two of its four bytes, which little-endian order gives without a special case.
        out.insert(out.end(), {std::uint8_t(e.tag), std::uint8_t(e.tag >> 8), std::uint8_t(e.type), 0, 1, 0, 0, 0});
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(e.value >> (8 * i)));
    }
    out.insert(out.end(), {0, 0, 0, 0});
    // Header and directory end at byte 122. The padding carries the file to 216, so the strip at
    // 200 lies wholly inside it.
    out.resize(216, 0);
    return out;
}

}  // namespace

TEST(ImageDecodeErrors, DeclaredSizesBeyondTheLimitAreRefusedFromTheHeader) {
    struct Case {
        const char* format;
        std::vector<std::uint8_t> bytes;
        const char* declared;
    };
    // Each size needs more than 536,870,912 bytes at four bytes a pixel. WebP cannot state more
    // than 16384 a side, and that already makes 1 GiB.
    const Case cases[] = {
        {"PNG", png_declaring(100000, 100000), "100000x100000"},
        {"GIF", gif_declaring(65535, 65535), "65535x65535"},
        {"BMP", bmp_declaring(100000, 100000), "100000x100000"},
        {"WebP", webp_declaring(16384, 16384), "16384x16384"},
        {"TIFF", tiff_declaring(100000, 100000), "100000x100000"},
    };
    for (const Case& c : cases) {
        auto decoded = cp::decode_own_image_frame(view(c.bytes));
        ASSERT_FALSE(decoded) << c.format;
        // These files are also far too short for their pictures. The exact text shows that the
        // declared size was what refused them, before any pixel data was looked at.
        EXPECT_EQ(decoded.error().text(), std::string(kBuiltinPrefix) + c.format + " image declares " + c.declared +
                                              " pixels, more than the decoding limit of 536870912 bytes");
    }
    // The system path stops at the header too.
    auto system = cp::decode_with_system_imaging(view(png_declaring(100000, 100000)));
    ASSERT_FALSE(system);
    EXPECT_EQ(system.error().detail, "image declares 100000x100000 pixels, more than the decoding limit of 536870912 bytes");
}

TEST(ImageDecodeErrors, ATinyJpegDeclaringAHugePictureFailsInsteadOfDecoding) {
    // JPEG is decoded scaled down by the DCT, so 65000 x 65000 fits the limit as 8125 x 8125; the
    // few hundred bytes behind the header must still end in an error, not in a picture.
    require_tools({"convert"});
    TempDir dir("jpeg-bomb");
    auto bytes = read_bytes(convert_pattern(dir, pattern_frame(16, 16, false), false, "small.jpg"));
    bool patched = false;
    // The bound is i + 8 because that is the last byte patched below. C0 marks a baseline frame
    // header and C2 a progressive one.
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            // SOF: length (2), precision (1), height (2), width (2).
            for (std::size_t at : {i + 5, i + 7}) {
                // 65000 is 0xFDE8, stored high byte first as FD E8. Height and width are both
                // replaced; the rest of the file still describes 16 x 16 pixels.
                bytes[at] = 65000 >> 8;
                bytes[at + 1] = 65000 & 0xFF;
            }
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched) << "no frame header in the fixture";
    // Keeps the fixture honest: the data must be far too little for the declared picture.
    ASSERT_LT(bytes.size(), 2048u);
    auto decoded = cp::decode_own_image_frame(view(bytes));
    ASSERT_FALSE(decoded) << "decoded as " << decoded->width << "x" << decoded->height;
    EXPECT_TRUE(decoded.error().text().starts_with(kBuiltinPrefix)) << decoded.error().text();
}

TEST(ImageDecodeErrors, TruncatedFilesFailInsteadOfDecodingPartly) {
    require_tools({"convert"});
    TempDir dir("truncated");
    RgbaFrame source = pattern_frame(64, 64, false);
    for (const char* name : {"t.png", "t.jpg", "t.gif", "t.webp", "t.tif"}) {
        auto file = convert_pattern(dir, source, false, name);
        auto bytes = read_bytes(file);
        // Half of it is then at least 100 bytes, so the refusal has to come from missing picture
        // data and not from an almost empty file.
        ASSERT_GT(bytes.size(), 200u) << name;
        bytes.resize(bytes.size() / 2);
        auto decoded = cp::decode_own_image_frame(view(bytes));
        ASSERT_FALSE(decoded) << name << " decoded although half of it is missing";
        EXPECT_TRUE(decoded.error().text().starts_with(kBuiltinPrefix)) << decoded.error().text();
    }
}

namespace {

// Two digits make a byte, without separators; an odd digit at the end is dropped.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Lets a fixture be written as header + body. The left side is taken by value and grown, so both
// arguments stay as they were.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A grey baseline JPEG whose entropy data (two bits a block) stops at an unknown marker: the
// decoder warns that the data segment ended early, then fails on the marker, and only that last
// message used to be looked at.
std::vector<std::uint8_t> jpeg_cut_by_a_marker(std::uint16_t side, std::size_t data_bytes) {
    // Four hex digits and the closing zero. 8192 becomes 2000, and the same text serves as height
    // and as width.
    char size[5];
    std::snprintf(size, sizeof size, "%04x", side);
    // The start marker, then a quantisation table whose length 0x43 covers itself, the table
    // number and the 64 entries added below.
    std::string hex = "ffd8ffdb004300";
    for (int i = 0; i < 64; ++i) hex += "01";
    hex += std::string("ffc0000b08") + size + size + "01011100";                // SOF0, one component
    hex += "ffc40014000100000000000000000000000000000000";                // DC table: one 1-bit code, category 0
    hex += "ffc40014100100000000000000000000000000000000";                // AC table: one 1-bit code, end of block
    hex += "ffda000801010000003f00";                                        // SOS
    // Each table holds a single code, the bit 0, so a block takes two zero bits and a zero byte
    // covers four blocks. 2500 bytes thus cover 10,000 blocks. The unknown marker ff99 comes next,
    // before the picture is complete.
    return from_hex(hex) + std::vector<std::uint8_t>(data_bytes, 0) + from_hex("ff99ffd9");
}

}  // namespace

TEST(ImageDecodeErrors, FilesTooShortForTheirDeclaredPicturesAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // Null in every row here: the content alone has to identify the format.
        const char* hint;
        const char* refusal;  // the decoder's text after the built-in prefix, when it is fixed
    };
    // The declared sizes stay within the decoding limit, so that check cannot refuse them. The
    // Targa takes it to the edge: 8192 x 16384 x 4 is exactly 536,870,912. What has to stop these
    // files is the comparison of the picture with the bytes there are, or the decoder running out
    // of data. Rows without a text must fail, with any message.
    const Case cases[] = {
        {"run-length TGA, header only", from_hex("00000a000000000000000000002000402008"), nullptr,
         "TGA image declares 8192x16384 pixels, more than its 18 bytes can hold"},
        {"raw BMP", bmp_declaring(4096, 4096), nullptr, "BMP image declares 4096x4096 pixels, more than its 60 bytes can hold"},
        {"raw PSD", from_hex("38425053000100000000000000030000200000002000000800030000000000000000000000000000") +
                        std::vector<std::uint8_t>(12, 0),
         nullptr, nullptr},
        {"raw PPM", from_hex("50360a38313932203831393220323535") + std::vector<std::uint8_t>(40, 7), nullptr,
         "PNM image declares 8192x8192 pixels, more than its 56 bytes can hold"},
        {"run-length HDR", std::vector<std::uint8_t>({'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E', '\n'}) +
                               from_hex("464f524d41543d33322d6269745f726c655f726762650a0a2d592034303936202b582034303936"
                                        "0a02020100"),
         nullptr, "HDR image declares 4096x4096 pixels, more than its 55 bytes can hold"},
        {"raw TIFF", tiff_declaring(8192, 8192), nullptr,
         "TIFF image declares 8192x8192 pixels, more than its 216 bytes can hold"},
        {"PackBits TIFF with one strip of 16 bytes", tiff_declaring(4096, 4096, 32773), nullptr, nullptr},
        {"JPEG of 8192 x 8192 in 147 bytes", jpeg_cut_by_a_marker(8192, 4), nullptr,
         "JPEG image declares 8192x8192 pixels, more than its 147 bytes can hold"},
        // Enough bytes for the size check, but they cover 10,000 of the 16,384 blocks.
        {"JPEG cut by an unknown marker", jpeg_cut_by_a_marker(1024, 2500), nullptr,
         "Corrupt JPEG data: premature end of data segment"},
    };
    for (const Case& c : cases) {
        // A null pointer must not be turned into a path, so a missing hint is passed as nullopt.
        auto decoded = c.hint ? cp::decode_own_image(view(c.bytes), c.hint)
                              : cp::decode_own_image(view(c.bytes), std::nullopt);
        if (decoded) {
            ADD_FAILURE() << c.what << ": decoded " << decoded->frame.width << "x" << decoded->frame.height << " from "
                          << c.bytes.size() << " bytes";
            continue;
        }
        if (c.refusal) {
            EXPECT_EQ(decoded.error().text(), std::string(kBuiltinPrefix) + c.refusal) << c.what;
        }
    }
}

TEST(ImageDecodeErrors, RunLengthTargaThatEndsEarlyIsRefusedAndAWholeOneDecodes) {
    // 64 x 64, 32-bit, run-length coded. Two raw packets of 128 pixels pass the size check but
    // cover 256 of the 4096 pixels.
    std::vector<std::uint8_t> header = from_hex("00000a000000000000000000400040002028");
    std::vector<std::uint8_t> cut = header;
    for (int packet = 0; packet < 2; ++packet) {
        // A packet byte below 0x80 announces raw pixels, one more than its value: 0x7F means 128
        // pixels follow, four bytes each.
        cut.push_back(0x7F);
        for (int i = 0; i < 128; ++i) cut.insert(cut.end(), {1, 2, 3, 255});
    }
    auto refused = cp::decode_own_image(view(cut), "tga");
    ASSERT_FALSE(refused) << "decoded a picture three quarters blank";
    EXPECT_EQ(refused.error().text(), std::string(kBuiltinPrefix) + "TGA image data ends early");

    std::vector<std::uint8_t> whole = header;
    // With the high bit set, the packet repeats one pixel: 0xFF means 128 times. 32 packets make
    // 4096 pixels, exactly 64 x 64. The pixel is stored as blue, green, red and alpha, so it comes
    // back as 10, 20, 30, 255.
    for (int packet = 0; packet < 32; ++packet) whole.insert(whole.end(), {0xFF, 30, 20, 10, 255});
    auto decoded = cp::decode_own_image(view(whole), "tga");
    ASSERT_TRUE(decoded) << decoded.error().text();
    ASSERT_EQ(decoded->frame.width, 64u);
    // The last pixel is checked because it is right only if every packet was read.
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->frame.at(63, 63), decoded->frame.at(63, 63) + 4),
              (std::vector<std::uint8_t>{10, 20, 30, 255}));
}

TEST(ImageOrientation, TurningInPlaceMovesPixelsLikeTheCopyingTurn) {
    // Unequal sides, a single column, a square and a larger picture. Exchanging sides inside one
    // buffer is the hard case, as a pixel's target still holds another pixel to be moved.
    for (auto [w, h] : {std::pair{5u, 3u}, std::pair{1u, 7u}, std::pair{2u, 2u}, std::pair{64u, 17u}}) {
        RgbaFrame source = pattern_frame(w, h, true);
        // 0 and 9 lie outside the valid range on purpose; the two functions have to agree on those
        // as well.
        for (int orientation = 0; orientation <= 9; ++orientation) {
            RgbaFrame turned = source;
            cp::turn_upright_in_place(turned, std::uint8_t(orientation));
            RgbaFrame expected = cp::apply_exif_orientation(source, std::uint8_t(orientation));
            EXPECT_EQ(turned.width, expected.width);
            EXPECT_EQ(turned.height, expected.height);
            EXPECT_EQ(turned.pixels, expected.pixels) << w << "x" << h << " orientation " << orientation;
        }
    }
}

// ---- hostile files (tests/fixtures/hostile, written by its make_fixtures.py) ----

namespace {

const std::filesystem::path kHostile = std::filesystem::path(CORVANE_SOURCE_DIR) / "corvane-platform/tests/fixtures/hostile";

// Flattens a list of RGBA pixels into the byte layout of a frame.
std::vector<std::uint8_t> pixels_of(std::initializer_list<std::array<std::uint8_t, 4>> list) {
    std::vector<std::uint8_t> out;
    for (const auto& p : list) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// Inputs that read past a buffer, overflowed a number, hung the system loader or took memory past
// the decoding limit. Each ends in a refusal (or, for 16-bit PNM, in the right picture) without
// falling back to a decoder that would do worse.
TEST(HostileFiles, AreRefusedOrDecodedRight) {
    struct Case {
        const char* file;
        const char* refusal;  // the start of the detail text; null when the file decodes
        std::uint32_t width = 0, height = 0;
        // Left empty for a picture that decodes, it means every pixel has to be opaque black.
        std::vector<std::uint8_t> pixels = {};
    };
    const std::string builtin = "built-in image decoder failed: ";
    // The side 11585 recurs because it is the largest square under the limit: 11585 x 11585 x 4 is
    // 536,848,900 bytes, 22,012 short of it. The frame alone is allowed, so the file must fail on
    // its data or on what the reader needs besides. The TIFF shows the second kind: its frame of
    // 484,000,000 bytes fits, but not together with a piece of 363,000,000.
    const Case cases[] = {
        {"pnm16-1x1.ppm", nullptr, 1, 1, pixels_of({{18, 128, 255, 255}})},
        {"pnm16-maxval300.pgm", nullptr, 2, 1, pixels_of({{0, 0, 0, 255}, {255, 255, 255, 255}})},
        {"pnm16-black-64.ppm", nullptr, 64, 64, {}},
        {"pnm-long-number.ppm", "built-in image decoder failed: PNM image header holds a number of more than 9 digits"},
        {"jpeg-arith-progressive-24000.jpg", "built-in image decoder failed: progressive JPEG image declares 24000x24000 pixels, more than the decoding limit"},
        {"jpeg-spins-system-loader.jpg", "built-in image decoder failed: Corrupt JPEG data: 31 extraneous bytes before marker 0xca"},
        {"bmp-offset-1gib.bmp", "built-in image decoder failed: BMP image data would start at byte 1073741878, past its end"},
        {"tiff-deflate-11000.tif", "built-in image decoder failed: TIFF image declares 11000x11000 pixels in pieces of 363000000 bytes, more than the decoding limit"},
        {"hdr-zero-run.hdr", "built-in image decoder failed: HDR image holds a run of no pixels"},
        {"hdr-zero-run-nul-line.hdr", "built-in image decoder failed: HDR image holds a run of no pixels"},
        {"dng-lossless-no-data.dng", "暂无法解码 DNG 照片: RAW image declares 9000x7400 pixels, more than its 241 bytes can hold"},
        {"gif-11585-no-data.gif", "built-in image decoder failed: Image is defective, decoding aborted"},
        {"png-11585-short-idat.png", "built-in image decoder failed: IDAT stream too short"},
        {"webp-anim-11585.webp", "built-in image decoder failed: animated WebP image declares 11585x11585 pixels, more than the decoding limit"},
        {"bmp-info-header-2gib.bmp", "built-in image decoder failed: BMP image declares an info header of 2231369728 bytes"},
    };
    for (const Case& c : cases) {
        auto decoded = cp::read_own_image_file(kHostile / c.file);
        if (c.refusal) {
            if (decoded) {
                ADD_FAILURE() << c.file << ": decoded " << decoded->frame.width << "x" << decoded->frame.height;
                // Moves on so that one wrong file does not hide the results of the others.
                continue;
            }
            EXPECT_TRUE(decoded.error().detail.starts_with(c.refusal)) << c.file << ": " << decoded.error().detail;
            continue;
        }
        if (!decoded) {
            ADD_FAILURE() << c.file << ": " << decoded.error().detail;
            continue;
        }
        EXPECT_EQ(decoded->frame.width, c.width) << c.file;
        EXPECT_EQ(decoded->frame.height, c.height) << c.file;
        if (!c.pixels.empty()) {
            EXPECT_EQ(decoded->frame.pixels, c.pixels) << c.file;
        } else {
            // Black throughout: nothing from memory past the file's samples.
            for (std::size_t i = 0; i < decoded->frame.pixels.size(); ++i)
                if (decoded->frame.pixels[i] != (i % 4 == 3 ? 255 : 0)) {
                    ADD_FAILURE() << c.file << ": byte " << i << " is " << int(decoded->frame.pixels[i]);
                    break;
                }
        }
    }
}

// ---- the system loaders' child process ----

namespace {

// The processes this test program has started that are still there (reaped ones are gone).
// Our decoder children at work; the one kept started and waiting is not one of them.
std::vector<pid_t> our_children() {
    std::vector<pid_t> pids;
    // The kernel lists children under the thread that started them, so every thread has to be
    // asked; one test here decodes on a thread of its own.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t pid; in >> pid;) {
            // A child may end between the two reads. Its name then cannot be read, stays empty and
            // is not counted.
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            // The kernel cuts this name to 15 characters; these 14 fit. A child that runs under
            // another name is left out, such as the one kept waiting.
            if (name == "corvane-decode") pids.push_back(pid);
        }
    }
    return pids;
}

// 1.5 seconds, the figure that the refusal text repeats. The other limits keep their defaults.
const cp::SystemDecodeLimits kShortDeadline{std::chrono::milliseconds(1500)};

// Streams its arguments one after another, so text_of("a", 3, "b") gives a3b.
template <class... Pieces>
std::string text_of(const Pieces&... pieces) {
    std::ostringstream out;
    (out << ... << pieces);
    return out.str();
}

}  // namespace

// The system's JPEG loader spins on this file. Each child is killed at its deadline and leaves
// nothing behind; after any number of them a valid file decodes as if nothing had happened.
TEST(SystemDecoderChild, IsKilledAtItsDeadlineAndTheNextFileDecodes) {
    require_tools({"convert"});
    const auto spinning = read_bytes(kHostile / "jpeg-spins-system-loader.jpg");
    // Several rounds, so that something left over from one kill would disturb the next.
    for (int round = 0; round < 3; ++round) {
        auto system = cp::decode_with_system_imaging(view(spinning), kShortDeadline);
        ASSERT_FALSE(system) << "decoded " << system->frame.width << "x" << system->frame.height;
        EXPECT_EQ(system.error().detail, "图片解码超过 1.5 秒仍未完成，已停止");
        // The call must not return before the killed child is gone, because the list is read
        // straight after it.
        EXPECT_TRUE(our_children().empty()) << "a child is left after round " << round;
    }
    TempDir dir("ico");
    RgbaFrame source = pattern_frame(48, 32, true);
    auto ico = read_bytes(convert_pattern(dir, source, true, "x.ico"));
    auto decoded = cp::decode_with_system_imaging(view(ico));
    ASSERT_TRUE(decoded) << decoded.error().detail;
    ASSERT_EQ(decoded->frame.width, 48u);
    ASSERT_EQ(decoded->frame.height, 32u);
    // Compares alpha too: the picture from the system loader has to be exact, not merely present.
    EXPECT_EQ(max_channel_difference(decoded->frame, source), 0);
}

// A loader that faults or aborts takes only its own process down: the program is told in Chinese,
// and the next file decodes.
TEST(SystemDecoderChild, ALoaderThatCrashesIsARefusal) {
    const auto spinning = read_bytes(kHostile / "jpeg-spins-system-loader.jpg");
    struct Case {
        int signal;
        const char* refusal;
    };
    // The first two texts carry the signal's number. A child ended by SIGKILL is reported without
    // one.
    for (const Case& c : {Case{SIGSEGV, "图片解码程序意外退出（信号 11）"}, Case{SIGABRT, "图片解码程序意外退出（信号 6）"},
                          Case{SIGKILL, "图片解码程序意外退出"}}) {
        // Written by the decoding thread and read after join, which is what makes it visible here
        // without a lock.
        std::optional<cp::CodecResult<cp::SystemDecoded>> result;
        // The call blocks until its child ends, so it needs a thread of its own for this one to
        // strike meanwhile. It runs under the default limits, not the short deadline.
        std::thread decoding([&] { result = cp::decode_with_system_imaging(view(spinning)); });
        // Struck once the loader is at work on the file.
        std::vector<pid_t> children;
        // Waits up to 500 x 10 ms, five seconds, and stops as soon as a child shows up.
        for (int wait = 0; wait < 500 && children.empty(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            children = our_children();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!children.empty()) ::kill(children.front(), c.signal);
        // Joined before any ASSERT. A failing ASSERT returns at once, and destroying a thread not
        // yet joined ends the whole program.
        decoding.join();
        ASSERT_FALSE(children.empty()) << "no child was started";
        ASSERT_FALSE(*result) << "decoded a picture";
        EXPECT_EQ(result->error().detail, c.refusal);
        EXPECT_TRUE(our_children().empty());
    }
}

// Allocations past the child's address space fail inside the loader, never in the program; the
// loader's refusal comes back, and no child is left.
TEST(SystemDecoderChild, MemoryPastItsLimitIsARefusal) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        cp::SystemDecodeLimits limits;
        const char* refusal;
    };
    // The PNG needs 8000 x 8000 x 4 = 256,000,000 bytes. That is under the decoding limit, so the
    // header passes, but over the 201,326,592 bytes given to the child. The loader itself has to
    // fail, and its own message has to come back.
    const Case cases[] = {
        {"BMP whose info header claims 2.2 GB", read_bytes(kHostile / "bmp-info-header-2gib.bmp"), {},
         "Not enough memory to load bitmap image"},
        {"PNG of 8000 x 8000 in 192 MiB", png_declaring(8000, 8000), {std::chrono::seconds(20), 192ull << 20},
         "Insufficient memory to store a 8000 by 8000 image; try exiting some applications to reduce memory usage"},
    };
    for (const Case& c : cases) {
        auto system = cp::decode_with_system_imaging(view(c.bytes), c.limits);
        ASSERT_FALSE(system) << c.what << ": decoded " << system->frame.width << "x" << system->frame.height;
        EXPECT_EQ(system.error().detail, c.refusal) << c.what;
        EXPECT_TRUE(our_children().empty()) << c.what;
    }
    // Filters over a large picture: drawn at a screen's size within the child's bounds, or refused.
    auto filtered = cp::decode_with_system_imaging(view(read_bytes(kHostile / "svg-filter-8192.svg")));
    // Either outcome is accepted here. If the picture is drawn, its longer side may not pass 4096,
    // and in both cases no child may be left.
    if (filtered) {
        EXPECT_LE(std::max(filtered->frame.width, filtered->frame.height), 4096u);
    }
    EXPECT_TRUE(our_children().empty());
    // The same PNG within the usual limit gets as far as its missing data.
    auto within = cp::decode_with_system_imaging(view(png_declaring(8000, 8000)));
    ASSERT_FALSE(within);
    // The file still fails, but for another reason: the memory refusal above came from the 192 MiB
    // and not from the picture.
    EXPECT_NE(within.error().detail, cases[1].refusal);
}

// The loaders give the same pictures from their child as they gave in the program.
TEST(SystemDecoderChild, PsdAndSvgDecodeAsBefore) {
    require_tools({"convert"});
    TempDir dir("child");
    RgbaFrame source = pattern_frame(48, 32, false);
    auto psd = convert_pattern(dir, source, false, "x.psd");
    auto decoded = cp::read_own_image_file(psd);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->format_label, "PSD");
    ASSERT_EQ(decoded->frame.width, 48u);
    // The source is opaque, so the exact comparison also demands an alpha of 255 throughout.
    EXPECT_EQ(max_channel_difference(decoded->frame, source), 0);

    // Two rectangles share the picture: red over columns 0 to 19, blue over 20 to 39. The samples
    // at columns 5 and 35 lie well inside them, away from any blending at the border.
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)"
                            R"(<rect width="20" height="30" fill="#c81e1e"/><rect x="20" width="20" height="30" fill="#1e3cc8"/></svg>)";
    write_bytes(dir / "x.svg", std::vector<std::uint8_t>(svg.begin(), svg.end()));
    decoded = cp::read_own_image_file(dir / "x.svg");
    ASSERT_TRUE(decoded) << decoded.error().text();
    ASSERT_EQ(decoded->frame.width, 40u);
    ASSERT_EQ(decoded->frame.height, 30u);
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->frame.at(5, 15), decoded->frame.at(5, 15) + 4),
              (std::vector<std::uint8_t>{0xc8, 0x1e, 0x1e, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->frame.at(35, 15), decoded->frame.at(35, 15) + 4),
              (std::vector<std::uint8_t>{0x1e, 0x3c, 0xc8, 255}));
}

// A vector picture is drawn at most as large as a screen shows it, whatever it declares: a size
// past the decoding limit is no reason to refuse it, and a large one is not drawn at 8192.
TEST(SystemDecoderChild, SvgIsDrawnNoLargerThanAScreenShowsIt) {
    TempDir dir("vector");
    struct Case {
        std::uint32_t width, height, drawn_width, drawn_height;
    };
    // 20000 x 10000 would take 800,000,000 bytes, yet it is drawn at 4096 / 20000 of its size,
    // which gives 2048 rows. The last row is smaller than the bound and must not be enlarged.
    for (const Case& c : {Case{20000, 10000, 4096, 2048}, Case{8192, 8192, 4096, 4096}, Case{3000, 1500, 3000, 1500}}) {
        const std::string svg = text_of("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"", c.width, "\" height=\"", c.height,
                                        "\" viewBox=\"0 0 2 1\"><rect width=\"1\" height=\"1\" fill=\"#c81e1e\"/></svg>");
        write_bytes(dir / "v.svg", std::vector<std::uint8_t>(svg.begin(), svg.end()));
        auto decoded = cp::read_own_image_file(dir / "v.svg");
        ASSERT_TRUE(decoded) << c.width << "x" << c.height << ": " << decoded.error().text();
        EXPECT_EQ(decoded->frame.width, c.drawn_width);
        EXPECT_EQ(decoded->frame.height, c.drawn_height);
        // The declared size survives beside the drawn one.
        EXPECT_EQ(decoded->full_width, c.width);
        EXPECT_EQ(decoded->full_height, c.height);
        // The red rectangle fills the left half of a 2 x 1 drawing. In the square case the drawing
        // keeps its proportions and sits in the middle rows, 1024 to 3071. A quarter across and
        // half way down is therefore red in every case.
        EXPECT_EQ(decoded->frame.at(c.drawn_width / 4, c.drawn_height / 2)[0], 0xc8) << c.width << "x" << c.height;
    }
}

// Content of a format the built-in decoders read goes to them whatever the file is called, and
// their refusal is final: the system loaders never see it.
TEST(HostileFiles, NamesOfOtherFormatsDoNotSendOurFormatsToTheSystem) {
    TempDir dir("renamed");
    struct Case {
        const char* fixture;
        const char* name;
        const char* refusal;
    };
    // Each name belongs to a format that is read elsewhere than its content is. The expected texts
    // are those the same files give under their own names.
    const Case cases[] = {
        {"jpeg-spins-system-loader.jpg", "x.psd", "built-in image decoder failed: Corrupt JPEG data: 31 extraneous bytes before marker 0xca"},
        {"jpeg-spins-system-loader.jpg", "x.heic", "built-in image decoder failed: Corrupt JPEG data: 31 extraneous bytes before marker 0xca"},
        {"bmp-offset-1gib.bmp", "x.psd", "built-in image decoder failed: BMP image data would start at byte 1073741878, past its end"},
        {"bmp-offset-1gib.bmp", "x.raf", "built-in image decoder failed: BMP image data would start at byte 1073741878, past its end"},
        {"bmp-offset-1gib.bmp", "x.dng", "built-in image decoder failed: BMP image data would start at byte 1073741878, past its end"},
        {"bmp-info-header-2gib.bmp", "x.psd", "built-in image decoder failed: BMP image declares an info header of 2231369728 bytes"},
        {"png-11585-short-idat.png", "x.icns", "built-in image decoder failed: IDAT stream too short"},
    };
    for (const Case& c : cases) {
        write_bytes(dir / c.name, read_bytes(kHostile / c.fixture));
        auto decoded = cp::read_own_image_file(dir / c.name);
        if (decoded) {
            ADD_FAILURE() << c.fixture << " as " << c.name << ": decoded " << decoded->frame.width << "x" << decoded->frame.height;
            continue;
        }
        EXPECT_EQ(decoded.error().detail, c.refusal) << c.fixture << " as " << c.name;
        EXPECT_TRUE(our_children().empty()) << c.fixture << " as " << c.name;
    }
    // A valid ICO, which only the system reads, still decodes after them.
    require_tools({"convert"});
    // ICO has to go on reaching the system loader; shutting the other formats out must not shut it
    // out too.
    RgbaFrame source = pattern_frame(16, 16, true);
    auto decoded = cp::read_own_image_file(convert_pattern(dir, source, true, "after.ico"));
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(max_channel_difference(decoded->frame, source), 0);
}

// What a decoder holds besides the frame counts against the limit; a camera file whose strips
// are zero bytes is refused, not developed into a black photo.
TEST(HostileFiles, WorkingBuffersAndMissingSensorDataAreRefused) {
    auto dng = read_bytes(kHostile / "dng-lossless-no-data.dng");
    // The padding makes the file long enough for the check of its whole length. The refusal then
    // has to come from the strips, and it names their 17 bytes instead of the size of the file.
    dng.resize(260156, 0);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* hint;
        const char* refusal;
    };
    // 11000 x 11000 x 4 is 484,000,000 bytes and fits the limit by itself. One further byte a
    // pixel held by the reader makes 605,000,000 and passes it, so both Targas are refused
    // although their frames alone would be allowed.
    const Case cases[] = {
        {"8-bit grey TGA of 11000 x 11000", from_hex("000003000000000000000000f82af82a0800"), "tga",
         "built-in image decoder failed: TGA image declares 11000x11000 pixels, more than the decoding limit of 536870912 bytes"},
        {"colour-mapped TGA of 11000 x 11000", from_hex("000101000002001800000000f82af82a0800") + std::vector<std::uint8_t>(6, 0), "tga",
         "built-in image decoder failed: TGA image declares 11000x11000 pixels, more than the decoding limit of 536870912 bytes"},
        {"DNG with no data padded to its floor", dng, "dng",
         "暂无法解码 DNG 照片: RAW image declares 9000x7400 pixels, more than the 17 bytes of its strips can hold"},
    };
    for (const Case& c : cases) {
        auto decoded = cp::decode_own_image(view(c.bytes), c.hint);
        if (decoded) {
            ADD_FAILURE() << c.what << ": decoded " << decoded->frame.width << "x" << decoded->frame.height;
            continue;
        }
        EXPECT_EQ(decoded.error().detail, c.refusal) << c.what;
    }
}

// A 5 x 2 RLE4 BMP with palette entry i = (30 i, 20 i, 10 i): the bottom row a run of 1, 2, 1, 2, 1,
// the top row the pixels 3 to 7 as they are, then the end of the picture.
std::vector<std::uint8_t> rle4_bmp() {
    // The pixel data starts at 0x76 = 118, which is the 54 bytes of headers plus 16 palette
    // entries of four bytes. The compression field at byte 30 is 2, for RLE4.
    std::vector<std::uint8_t> bytes = from_hex("424d0000000000000000760000002800000005000000020000000100040002000000");
    bytes.resize(54, 0);
    // Stored as blue, green, red and a zero byte. From entry 9 on the red value passes 255 and
    // wraps, but the pixels use entries 1 to 7.
    for (std::uint8_t i = 0; i < 16; ++i) bytes.insert(bytes.end(), {std::uint8_t(10 * i), std::uint8_t(20 * i), std::uint8_t(30 * i), 0});
    // 05 12 repeats the two half bytes 1 and 2 over five pixels, and 00 00 ends the row. 00 05
    // announces five pixels as they are, 34 56 70, whose last half byte is filler; one more zero
    // byte brings them to an even length. 00 01 ends the picture.
    return bytes + from_hex("0512" "0000" "0005345670" "00" "0001");
}

// Run-length BMP, 8 and 4 bits a pixel, is read by the built-in reader: whole, it gives its
// pixels; cut short, it is refused instead of painted partly blank.
TEST(HostileFiles, RunLengthBmpIsReadWholeOrRefused) {
    require_tools({"convert"});
    TempDir dir("rle");
    auto rle8 = convert_pattern(dir, pattern_frame(40, 24, false), false, "rle8.bmp", {"-colors", "200", "-compress", "RLE"});
    // Reducing the colours changes the pixels, so the source cannot be the expectation.
    // ImageMagick's own reading of its BMP, passed on as PNG, is used instead.
    auto png = dir / "back.png";
    ASSERT_TRUE(run_tool({"convert", rle8.string(), png.string()}));
    RgbaFrame rle4_pixels{5, 2, {}};
    // The file stores the bottom row first, so the frame begins with 3 to 7 and ends with the run.
    for (int i : {3, 4, 5, 6, 7, 1, 2, 1, 2, 1})
        rle4_pixels.pixels.insert(rle4_pixels.pixels.end(), {std::uint8_t(30 * i), std::uint8_t(20 * i), std::uint8_t(10 * i), 255});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        RgbaFrame expected;
    };
    const Case cases[] = {
        {"RLE8 written by ImageMagick", read_bytes(rle8), cp::load_own_image_file(png).value()},
        {"RLE4", rle4_bmp(), rle4_pixels},
    };
    for (const Case& c : cases) {
        // Byte 30 is the compression field. This guards the fixture: if ImageMagick had written
        // the BMP uncompressed, the test would prove nothing about runs.
        ASSERT_EQ(c.bytes[30], c.what == std::string("RLE4") ? 2 : 1) << c.what << " is not coded as it should be";
        auto decoded = cp::decode_own_image(view(c.bytes), "bmp");
        ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().text();
        ASSERT_EQ(decoded->frame.width, c.expected.width) << c.what;
        EXPECT_EQ(max_channel_difference(decoded->frame, c.expected), 0) << c.what;

        auto bytes = c.bytes;
        // In the RLE4 file this leaves the bottom row and the announcement of five raw pixels,
        // with none of them behind it.
        bytes.resize(bytes.size() - 6);
        auto cut = cp::decode_own_image(view(bytes), "bmp");
        ASSERT_FALSE(cut) << c.what << " decoded although its end is missing";
        EXPECT_EQ(cut.error().text(), std::string(kBuiltinPrefix) + "BMP image data ends early") << c.what;
    }
}

// What the stricter refusals above must still let through: CMYK JPEG is converted by the built-in
// decoder now that no JPEG goes on to the system loader, a progressive JPEG fits beside its
// coefficient buffer, and a run-length BMP (which stb does not read) still reaches the system.
TEST(HostileFiles, RealFilesOfTheRefusedKindsStillDecode) {
    require_tools({"convert"});
    TempDir dir("kinds");
    RgbaFrame source = pattern_frame(48, 32, false);
    struct Case {
        const char* file;
        std::vector<std::string> args;
        // 0 has a second meaning below: it selects the comparison with ImageMagick's reading
        // instead of the source. CMYK gets the widest margin because its colours are converted
        // there and back on top of the JPEG loss.
        int tolerance;
    };
    const Case cases[] = {
        {"cmyk.jpg", {"-colorspace", "CMYK", "-quality", "100", "-sampling-factor", "1x1"}, 24},
        {"progressive.jpg", {"-interlace", "JPEG", "-quality", "100", "-sampling-factor", "1x1"}, 12},
        {"rle.bmp", {"-colors", "16", "-compress", "RLE"}, 0},
    };
    for (const Case& c : cases) {
        auto file = convert_pattern(dir, source, false, c.file, c.args);
        auto decoded = cp::read_own_image_file(file);
        ASSERT_TRUE(decoded) << c.file << ": " << decoded.error().text();
        ASSERT_EQ(decoded->frame.width, 48u) << c.file;
        ASSERT_EQ(decoded->frame.height, 32u) << c.file;
        // The colours reduced to 16 are compared with ImageMagick's own reading of its file.
        RgbaFrame expected = source;
        if (c.tolerance == 0) {
            auto png = dir / "back.png";
            ASSERT_TRUE(run_tool({"convert", file.string(), png.string()}));
            expected = cp::load_own_image_file(png).value();
        }
        // Alpha is left out of this comparison.
        EXPECT_LE(max_channel_difference(decoded->frame, expected, false), c.tolerance) << c.file;
    }
}

// ---- what a reader holds, and what it paints ----

namespace {

// What a decode in a child of its own came to: the growth of its resident memory past what it
// started with, and the picture (its size and first pixel) or the refusal.
struct ForkedDecode {
    std::uint64_t peak_growth = 0;
    // Stays false when the child did not report, and under the address sanitizer; the caller then
    // leaves out the memory check.
    bool measured = false;  // a sanitizer's shadow and quarantine say nothing of the decoder
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    std::array<std::uint8_t, 4> first_pixel{};
    // Empty as well when the child died without reporting. A crash can therefore not pass for a
    // refusal, because the expected text does not match.
    std::string refusal;
};

std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    // The second number in statm is the resident size, counted in pages.
    statm >> size >> resident;
    return resident * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

ForkedDecode decode_in_fork(const std::vector<std::uint8_t>& bytes, const char* hint) {
    // Crosses between two processes as raw bytes, so it holds plain values and a fixed array; a
    // std::string would carry a pointer that means nothing on the other side.
    struct Reply {
        std::uint64_t peak_growth;
        bool ok;
        std::uint32_t width, height;
        std::array<std::uint8_t, 4> first_pixel;
        char refusal[512];
    };
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    // The child decodes, writes one reply and leaves through _exit. It therefore does not return
    // into the test runner, and the exit handlers inherited from the parent do not run.
    if (pid == 0) {
        ::close(fds[0]);
        // Zeroed, so the text stays terminated: strncpy below fills at most 511 of the 512 bytes.
        Reply reply{};
        // Taken before decoding, because a forked child starts with the parent's pages, including
        // the test files already in memory.
        const std::uint64_t before = resident_bytes();
        auto decoded = cp::decode_own_image(view(bytes), hint);
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // Linux gives the peak in KiB.
        const std::uint64_t peak = std::uint64_t(usage.ru_maxrss) * 1024;
        // The two figures come from different counters. Should the peak read lower than the start,
        // the unsigned difference would wrap to a huge number, so it becomes 0.
        reply.peak_growth = peak > before ? peak - before : 0;
        reply.ok = bool(decoded);
        if (decoded) {
            reply.width = decoded->frame.width, reply.height = decoded->frame.height;
            std::memcpy(reply.first_pixel.data(), decoded->frame.pixels.data(), 4);
        } else {
            std::strncpy(reply.refusal, decoded.error().detail.c_str(), sizeof reply.refusal - 1);
        }
        (void)!::write(fds[1], &reply, sizeof reply);
        ::_exit(0);
    }
    ::close(fds[1]);
    Reply reply{};
    // The parent has closed its own writing end by now. If the child dies without writing, the
    // read meets the end of the pipe and returns 0 instead of waiting for ever.
    const bool read_whole = pid > 0 && ::read(fds[0], &reply, sizeof reply) == ssize_t(sizeof reply);
    ::close(fds[0]);
    // Collects the child whether or not it replied, so that none stays behind as a zombie.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    if (!read_whole) return {};
    // Filled by position, so the order has to follow the fields of ForkedDecode.
    ForkedDecode out{reply.peak_growth, true, reply.ok, reply.width, reply.height, reply.first_pixel, reply.refusal};
#if defined(__SANITIZE_ADDRESS__)
    out.measured = false;
#endif
    return out;
}

std::vector<std::uint8_t> repeated(const std::vector<std::uint8_t>& piece, std::size_t times) {
    std::vector<std::uint8_t> out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

// A run-length Targa of w x h: every packet repeats one pixel 128 times.
std::vector<std::uint8_t> targa_runs(std::string_view header_hex, std::uint32_t w, std::uint32_t h, std::string_view pixel_hex) {
    std::vector<std::uint8_t> header = from_hex(header_hex);
    // Replaces the size in bytes 12 to 15, so whatever the header text states there does not
    // count: the 8700 cases reuse a header written for 11585.
    header[12] = std::uint8_t(w), header[13] = std::uint8_t(w >> 8), header[14] = std::uint8_t(h), header[15] = std::uint8_t(h >> 8);
    // The number of packets is rounded up. 8700 x 8700 is 75,690,000 pixels, which takes 591,329
    // packets of 128; the last one reaches past the end of the picture. The product is formed in
    // 64 bits.
    return header + repeated(from_hex(std::string("ff") + std::string(pixel_hex)), (std::uint64_t(w) * h + 127) / 128);
}

std::vector<std::uint8_t> lossless_webp(std::uint32_t w, std::uint32_t h) {
    auto bytes = read_bytes(kHostile / "webp-lossless-11585.webp");
    // The size field follows 12 bytes of RIFF header, 8 of chunk header and the signature byte,
    // hence offset 21.
    std::uint32_t head = bytes[21] | (bytes[22] << 8) | (bytes[23] << 16) | (std::uint32_t(bytes[24]) << 24);
    // Clears the low 28 bits, which hold both sides less one, and keeps the alpha flag and version
    // above them. The coded pixels behind the header stay those of the fixture.
    head = (head & ~((1u << 28) - 1)) | (w - 1) | ((h - 1) << 14);
    for (int i = 0; i < 4; ++i) bytes[21 + i] = std::uint8_t(head >> (8 * i));
    return bytes;
}

// The DNG without data, its strip's byte count raised to a million and the file padded with
// zeros to the floor its sensor size sets.
std::vector<std::uint8_t> dng_claiming_a_long_strip() {
    auto dng = read_bytes(kHostile / "dng-lossless-no-data.dng");
    // The directory starts at byte 8 with a two-byte count, so its first entry is at 10 and each
    // takes 12 bytes.
    for (std::size_t entry = 10; entry + 12 <= dng.size(); entry += 12)
        if (dng[entry] == 279 % 256 && dng[entry + 1] == 279 / 256) {
            // Tag 279 gives the length of the strip, with its value in the last four bytes of the
            // entry. The claim is larger than the whole file, so the reader has to count the bytes
            // that are there: the refusal speaks of 259,932 and not of a million.
            const std::uint32_t count = 1'000'000;
            for (int i = 0; i < 4; ++i) dng[entry + 8 + std::size_t(i)] = std::uint8_t(count >> (8 * i));
        }
    dng.resize(260156, 0);
    return dng;
}

}  // namespace

// Each case is decoded in a child of its own, whose resident memory may grow by the picture cap
// at most (plus a little for the code's own working): what a reader holds beside our frame counts,
// and a file refused for what it lacks is refused before its frame exists. A file that declares
// more than its bytes paint is refused, not shown as a blank or black picture.
TEST(HostileFiles, ReadersStayWithinTheCapAndPaintWhatTheFileHolds) {
    constexpr std::uint64_t kSlack = 40ull << 20;
    // 512 MiB for the picture and 40 MiB of slack. A refused file gets the slack alone, which
    // leaves no room for a frame made before the refusal.
    constexpr std::uint64_t kAtCap = cp::kDecodeAllocationLimit + kSlack;
    constexpr std::uint64_t kSmall = kSlack;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* hint;
        const char* refusal;  // the start of the detail text; null when the file decodes
        std::uint64_t most_growth;
        std::uint32_t width = 0, height = 0;
        std::array<std::uint8_t, 4> first_pixel = {};
    };
    const std::string too_large = "more than the decoding limit";
    // Frames of 11585 x 11585 fit by themselves, 22,012 bytes under the limit, so any sizeable
    // buffer beside them must lead to refusal. At 8700 x 8700, four bytes for the frame and three
    // for 24-bit samples come to 529,830,000 and still fit; the result is then reduced to 8192.
    // The Targa pixel 10 20 30 is blue first, hence the expected 30 20 10.
    const Case cases[] = {
        {"24-bit TGA of 11585 x 11585", targa_runs("00000a000000000000000000412d412d1820", 11585, 11585, "102030"), "tga",
         "built-in image decoder failed: TGA image declares 11585x11585 pixels, more than the decoding limit", kSmall},
        {"16-bit TGA of 11585 x 11585", targa_runs("00000a000000000000000000412d412d1000", 11585, 11585, "1f7c"), "tga",
         "built-in image decoder failed: TGA image declares 11585x11585 pixels, more than the decoding limit", kSmall},
        {"16-bit grey TGA of 11585 x 11585", targa_runs("00000b000000000000000000412d412d1000", 11585, 11585, "80ff"), "tga",
         "built-in image decoder failed: TGA image declares 11585x11585 pixels, more than the decoding limit", kSmall},
        {"colour-mapped TGA of 10000 x 10000", targa_runs("000109000001001800000000412d412d0800102030", 10000, 10000, "00"), "tga",
         "built-in image decoder failed: TGA image declares 10000x10000 pixels, more than the decoding limit", kSmall},
        {"24-bit TGA at the cap", targa_runs("00000a000000000000000000412d412d1820", 8700, 8700, "102030"), "tga", nullptr,
         kAtCap, 8192, 8192, {0x30, 0x20, 0x10, 255}},
        {"colour-mapped TGA at the cap", targa_runs("000109000001001800000000412d412d0800102030", 8700, 8700, "00"), "tga", nullptr,
         kAtCap, 8192, 8192, {0x30, 0x20, 0x10, 255}},
        {"lossless WebP of 11585 x 11585", read_bytes(kHostile / "webp-lossless-11585.webp"), "webp",
         "built-in image decoder failed: WebP image declares 11585x11585 pixels, more than the decoding limit", kSmall},
        {"lossless WebP at the cap", lossless_webp(8000, 8000), "webp", nullptr, kAtCap, 8000, 8000, {16, 32, 48, 255}},
        {"RLE4 BMP whose runs end at once", read_bytes(kHostile / "bmp-rle4-ends-at-once.bmp"), "bmp",
         "built-in image decoder failed: BMP image's runs paint 0 of its 134212225 pixels", kSmall},
        {"RLE4 BMP whose runs paint 8336 pixels", read_bytes(kHostile / "bmp-rle4-paints-little.bmp"), "bmp",
         "built-in image decoder failed: BMP image's runs paint 8336 of its 101601537 pixels", kSmall},
        {"PBM of 11585 x 11585 in two bytes", read_bytes(kHostile / "pbm-11585-two-bytes.pbm"), "pbm",
         "built-in image decoder failed: PNM image declares 11585x11585 pixels, more than its 17 bytes can hold", kSmall},
        {"DNG whose strip claims a million bytes", dng_claiming_a_long_strip(), "dng",
         "暂无法解码 DNG 照片: RAW image declares 9000x7400 pixels, more than the 259932 bytes of its strips can hold", kSmall},
    };
    for (const Case& c : cases) {
        // The peak of a process does not go down again. Decoding all cases in one process would
        // let a large early case hide the growth of a later one, so each gets a fresh child.
        const ForkedDecode d = decode_in_fork(c.bytes, c.hint);
        if (d.measured) {
            EXPECT_LE(d.peak_growth, c.most_growth) << c.what << ": resident memory grew by " << (d.peak_growth >> 20) << " MiB";
        }
        if (c.refusal) {
            EXPECT_FALSE(d.ok) << c.what << ": decoded " << d.width << "x" << d.height;
            // Compared from the start, so numbers that follow the given text do not matter.
            EXPECT_TRUE(d.refusal.starts_with(c.refusal)) << c.what << ": " << d.refusal;
            continue;
        }
        ASSERT_TRUE(d.ok) << c.what << ": " << d.refusal;
        EXPECT_EQ(d.width, c.width) << c.what;
        EXPECT_EQ(d.height, c.height) << c.what;
        EXPECT_EQ(d.first_pixel, c.first_pixel) << c.what;
    }
}

// A palette BMP whose pixels use more colours than its palette holds would show whatever memory
// the reader had: it is refused, every time alike; the same file within its palette decodes.
TEST(HostileFiles, PaletteBmpUsesOnlyTheColoursItHolds) {
    const auto short_palette = read_bytes(kHostile / "bmp-palette-short.bmp");
    auto within = short_palette;
    // The pixels begin at byte 58: 54 bytes of headers and a palette of one four-byte entry.
    within[58] = within[59] = 0;  // both pixels take colour 0
    auto no_palette = short_palette;
    // Changes the low byte of the data offset. With the data at 54, no bytes are left between the
    // headers and the pixels for a palette.
    no_palette[10] = 54;  // the pixel data starts right after the info header
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* refusal;
    };
    const Case cases[] = {
        {"colours 1 and 2 of a palette of 1", short_palette, "built-in image decoder failed: BMP image uses colour 2 of a palette of 1"},
        {"no room for a palette", no_palette, "built-in image decoder failed: BMP image holds no palette"},
        {"colour 0 of a palette of 1", within, nullptr},
    };
    for (const Case& c : cases) {
        // Twice, because a reader that takes colours from stray memory may give the expected
        // answer once by chance.
        for (int run = 0; run < 2; ++run) {
            auto decoded = cp::decode_own_image(view(c.bytes), "bmp");
            if (c.refusal) {
                ASSERT_FALSE(decoded) << c.what << ": decoded";
                EXPECT_EQ(decoded.error().detail, c.refusal) << c.what;
                continue;
            }
            ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().text();
            // The one palette entry, turned from blue first to red first, for both pixels.
            EXPECT_EQ(decoded->frame.pixels, pixels_of({{0x30, 0x20, 0x10, 255}, {0x30, 0x20, 0x10, 255}})) << c.what;
        }
    }
}

// Plain and bitmap PNM are read by the built-in reader: whole, they give their pixels; with fewer
// samples than they declare, they are refused.
TEST(HostileFiles, PlainAndBitmapPnmAreReadWholeOrRefused) {
    const std::array<std::uint8_t, 4> black{0, 0, 0, 255}, white{255, 255, 255, 255};
    struct Case {
        const char* what;
        // A std::string with a stated length where the samples are binary, so that the data does
        // not depend on a terminator.
        std::string bytes;
        const char* refusal;
        std::uint32_t width = 0, height = 0;
        std::vector<std::uint8_t> pixels = {};
    };
    // In the bitmap kinds 1 is black, and P1 digits need no blanks between them. P4 pads each row
    // to a whole byte: a0 is 101 and 40 is 010 in the first three bits. P2 scales by its maximum,
    // so 15 of 15 becomes 255. The blanks behind the three samples of the short P2 lengthen the
    // file, so that reading the samples and not the size check has to find the fourth missing.
    const Case cases[] = {
        {"P1", "P1\n# a comment\n3 2\n1 0 1\n010\n", nullptr, 3, 2, pixels_of({black, white, black, white, black, white})},
        {"P4", std::string("P4\n3 2\n\xa0\x40", 9), nullptr, 3, 2, pixels_of({black, white, black, white, black, white})},
        {"P2", "P2\n2 1\n15\n0 15\n", nullptr, 2, 1, pixels_of({black, white})},
        {"P3", "P3\n1 1\n255\n18 128 255\n", nullptr, 1, 1, pixels_of({{18, 128, 255, 255}})},
        {"P1 of 11585 x 11585", "P1\n11585 11585\n0 1\n", "PNM image declares 11585x11585 pixels, more than its 19 bytes can hold"},
        {"P2 of 11585 x 11585", "P2\n11585 11585\n255\n0 1\n", "PNM image declares 11585x11585 pixels, more than its 23 bytes can hold"},
        {"P3 of 11585 x 11585", "P3\n11585 11585\n255\n0 1 2\n", "PNM image declares 11585x11585 pixels, more than its 25 bytes can hold"},
        {"P2 missing its last sample", "P2\n2 2\n255\n1 2 3     \n", "PNM image data ends early"},
        {"P1 holding a letter", "P1\n2 1\n1 x\n", "PNM image data ends early"},
        {"P4 missing its last row", std::string("P4\n3 2\n\xa0", 8), "PNM image data ends early"},
    };
    for (const Case& c : cases) {
        auto decoded = cp::decode_own_image(view(c.bytes), "pnm");
        if (c.refusal) {
            ASSERT_FALSE(decoded) << c.what << ": decoded " << decoded->frame.width << "x" << decoded->frame.height;
            EXPECT_EQ(decoded.error().detail, std::string("built-in image decoder failed: ") + c.refusal) << c.what;
            continue;
        }
        ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().text();
        EXPECT_EQ(decoded->frame.width, c.width) << c.what;
        EXPECT_EQ(decoded->frame.height, c.height) << c.what;
        EXPECT_EQ(decoded->frame.pixels, c.pixels) << c.what;
    }
}

namespace {

std::vector<std::uint8_t> gzip_of(std::string_view text) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after the setup, because it depends on it. A buffer that large lets
    // the single deflate call below finish the stream.
    std::vector<std::uint8_t> out(deflateBound(&stream, uLong(text.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // The bound is an upper estimate, so the unused end is cut off.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string base64_of(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Packs three bytes into 24 bits, with zeros for bytes past the end. The single byte 4d
        // gives 4d0000, whose first two groups of six bits are 19 and 16: TQ, completed by two
        // equals signs.
        const std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kDigits[n >> 18], out += kDigits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
    }
    return out;
}

}  // namespace

// An SVG draws the pictures it embeds only once our own readers have read them whole: the ones
// they refuse (which the system's loaders painted blank, or spun on) refuse the SVG however the
// URL is written, and an ordinary SVG with a valid embedded picture still shows it. An SVGZ opens
// as the SVG it holds; one that inflates past its bound is refused.
TEST(HostileFiles, SvgEmbedsOnlyPicturesOurReadersRead) {
    const std::string two_rects = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)"
                                  R"(<rect width="20" height="30" fill="#c81e1e"/><rect x="20" width="20" height="30" fill="#1e3cc8"/></svg>)";
    RgbaFrame green{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 0)};
    // The buffer starts as zeros, so alpha has to be set along with green or the picture would be
    // wholly transparent.
    for (std::size_t i = 0; i < green.pixels.size(); i += 4) green.pixels[i + 1] = 200, green.pixels[i + 3] = 255;
    const std::string green_png = base64_of(cp::encode_png_fast(green).value());
    const std::string embeds_green = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="8" height="8">)"
                                     R"(<image width="8" height="8" xlink:href="data:image/png;base64,)" + green_png + R"("/></svg>)";
    const std::string short_png = base64_of(read_bytes(kHostile / "png-11585-short-idat.png"));
    // The URL stands in the document type and the image element names it as &pic;, so a search of
    // the element for a data URL finds nothing. The refusal shows that the entity was resolved
    // first.
    const std::string through_entity = R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY pic "data:image/png;base64,)" + short_png +
                                       R"(">]><svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><image width="64" height="64" href="&pic;"/></svg>)";
    // Goes further: the whole image element is the entity's text. Its opening bracket is written
    // as &#60; and the d of data as &#100;, so neither the element nor the URL scheme can be read
    // in the raw file.
    const std::string through_markup_entity =
        R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY pic "&#60;image width='64' height='64' href='&#100;ata:image/png;base64,)" + short_png +
        R"('/>">]><svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">&pic;</svg>)";
    // An SVG inside an SVG, with the GIF in the inner one, so the check has to follow the nesting.
    const std::string nested = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><image width="64" height="64" href="data:image/svg+xml;base64,)" +
                               base64_of(read_bytes(kHostile / "svg-embeds-gif-11585.svg")) + R"("/></svg>)";
    std::string bomb = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><!--";
    // 65 MiB of blanks in a comment, 1 MiB past the bound. The drawing is 4 x 4 pixels, so nothing
    // but the inflated length can be the reason for refusing it.
    bomb.append(65u << 20, ' ');
    bomb += "--></svg>";
    auto cut_svgz = gzip_of(two_rects);
    // Half the compressed stream, so neither its end nor the gzip trailer is there.
    cut_svgz.resize(cut_svgz.size() / 2);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* name;
        std::string refusal;  // the start of the detail text; empty when the file decodes
        std::uint32_t width = 0, height = 0;
        std::array<std::uint8_t, 4> first_pixel = {};
    };
    auto bytes_of = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // Ends inside an opened bracket, where the built-in decoder's own message follows. The
    // comparison covers the start of the text, so the closing bracket is not expected.
    const std::string refused = "暂无法解码 SVG 图片：SVG 图片内嵌的位图无法解码，已拒绝打开（built-in image decoder failed: ";
    const Case cases[] = {
        {"a truncated 11585 x 11585 PNG", read_bytes(kHostile / "svg-embeds-png-11585.svg"), "x.svg", (refused + "IDAT stream too short")},
        {"a GIF of 11585 x 11585 with no data", read_bytes(kHostile / "svg-embeds-gif-11585.svg"), "x.svg", (refused + "Image is defective")},
        {"the JPEG the system's loader spins on", read_bytes(kHostile / "svg-embeds-spinning-jpeg.svg"), "x.svg", (refused + "Corrupt JPEG data")},
        {"the PNG through an entity", bytes_of(through_entity), "x.svg", (refused + "IDAT stream too short")},
        {"the PNG through an entity of markup", bytes_of(through_markup_entity), "x.svg", (refused + "IDAT stream too short")},
        {"an SVG embedding the GIF", bytes_of(nested), "x.svg", (refused + "Image is defective")},
        {"an SVGZ inflating past 64 MiB", gzip_of(bomb), "x.svgz", "暂无法解码 SVGZ 图片：SVGZ 图片解压后超过 64 MiB，可能是压缩炸弹，已拒绝打开"},
        {"an SVGZ cut short", cut_svgz, "x.svgz", "暂无法解码 SVGZ 图片：SVGZ 图片的压缩数据不完整或已损坏"},
        {"an SVG embedding a valid PNG", bytes_of(embeds_green), "x.svg", "", 8, 8, {0, 200, 0, 255}},
        {"an SVGZ", gzip_of(two_rects), "x.svgz", "", 40, 30, {0xc8, 0x1e, 0x1e, 255}},
    };
    TempDir dir("svg");
    for (const Case& c : cases) {
        write_bytes(dir / c.name, c.bytes);
        auto decoded = cp::read_own_image_file(dir / c.name);
        // Checked before the outcome is looked at, so it holds for refused and for drawn pictures
        // alike.
        EXPECT_TRUE(our_children().empty()) << c.what;
        if (!c.refusal.empty()) {
            if (decoded) {
                ADD_FAILURE() << c.what << ": decoded " << decoded->frame.width << "x" << decoded->frame.height;
                continue;
            }
            EXPECT_TRUE(decoded.error().detail.starts_with(c.refusal)) << c.what << ": " << decoded.error().detail;
            continue;
        }
        ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().text();
        EXPECT_EQ(decoded->frame.width, c.width) << c.what;
        EXPECT_EQ(decoded->frame.height, c.height) << c.what;
        EXPECT_EQ(std::vector<std::uint8_t>(decoded->frame.pixels.begin(), decoded->frame.pixels.begin() + 4),
                  std::vector<std::uint8_t>(c.first_pixel.begin(), c.first_pixel.end()))
            << c.what;
    }
}
