// Encoders round-trip through the decoders, the PNG and JPEG forms are the promised ones, and the
// pixel operations and export paths behave at their edges.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "corvane/platform/image_codec.h"
#include "image_codec_fixtures.h"

namespace cp = corvane::platform;
using corvane::RgbaFrame;
using namespace corvane::testing;

namespace {

cp::ByteView view(const std::vector<std::uint8_t>& v) { return {v.data(), v.size()}; }

// A screenshot-like frame: flat panels, text-like strokes, a noisy photo area and soft alpha.
RgbaFrame mixed_frame(std::uint32_t w, std::uint32_t h) {
    // Widening w before the multiplication keeps the byte count from wrapping in 32 bits.
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = f.at(x, y);
            // The fixed seed and unsigned wrap-around give the same noise on every run. The seed
            // steps for flat pixels too, so the noise depends on position alone. The colours below
            // come from bits 8 and up, because the lowest bits of such a generator repeat quickly.
            seed = seed * 1664525u + 1013904223u;
            bool photo = x > w / 2 && y > h / 2;
            // Blocks 3 wide and 5 high are dark where their indices sum to a multiple of 7:
            // columns 0 to 2 in rows 0 to 4, then columns 18 to 20 in rows 5 to 9 (6 + 1 = 7).
            bool stroke = (x / 3 + y / 5) % 7 == 0;
            p[0] = photo ? std::uint8_t(seed >> 24) : stroke ? 20 : 240;
            p[1] = photo ? std::uint8_t(seed >> 16) : stroke ? 20 : 242;
            p[2] = photo ? std::uint8_t(seed >> 8) : stroke ? 30 : 245;
            // The cast wraps, so the top three rows hold a sawtooth of alphas: x = 6 gives 240, x
            // = 7 gives 280 - 256 = 24.
            p[3] = y < 3 ? std::uint8_t(x * 40) : 255;
        }
    return f;
}

// Row filter bytes of a PNG, read back with Python's zlib as an independent inflater.
std::vector<int> png_row_filters(const TempDir& dir, const std::vector<std::uint8_t>& png) {
    write_bytes(dir / "f.png", png);
    // The walk starts after the 8-byte signature and steps 12 + n per chunk: length, type, n data
    // bytes and CRC. Width and height sit at offset 16, the start of the IHDR data. A row is one
    // filter byte plus four bytes per pixel, so raw[i*s] is the filter of row i. The chunk names
    // go on the first output line, the filters on the second.
    std::string script =
        "import sys,zlib,struct\n"
        "d=open(sys.argv[1],'rb').read();p=8;idat=b'';kinds=[]\n"
        "while p<len(d):\n"
        " n,=struct.unpack('>I',d[p:p+4]);t=d[p+4:p+8];kinds.append(t.decode())\n"
        " if t==b'IDAT': idat+=d[p+8:p+8+n]\n"
        " p+=12+n\n"
        "w,h=struct.unpack('>II',d[16:24]);raw=zlib.decompress(idat);s=w*4+1\n"
        "open(sys.argv[2],'w').write(' '.join(kinds)+'\\n'+' '.join(str(raw[i*s]) for i in range(h)))\n";
    // An empty list cannot equal the nine entries the caller expects, so a failed script also
    // fails the test.
    if (!run_tool({"python3", "-c", script, (dir / "f.png").string(), (dir / "f.txt").string()})) return {};
    auto text = read_bytes(dir / "f.txt");
    std::string s(text.begin(), text.end());
    auto nl = s.find('\n');
    // The exact match also demands a single IDAT chunk.
    EXPECT_EQ(s.substr(0, nl), "IHDR IDAT IEND") << "only critical chunks";
    std::vector<int> filters;
    for (std::size_t at = nl + 1; at < s.size();) {
        std::size_t end = s.find(' ', at);
        filters.push_back(std::atoi(s.substr(at, end - at).c_str()));
        // The last number has no space after it, so end is npos here. Without the break, end + 1
        // would wrap to 0 and the loop would start over from the chunk names.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return filters;
}

// The first luminance quantisation value and the SOF marker of a JPEG.
struct JpegFacts {
    // Stays -1 when no frame header is found, which matches no expected marker.
    int sof = -1;
    int first_luma_q = -1;
    std::vector<int> sampling;  // per component, 0x11 = no subsampling
};

JpegFacts jpeg_facts(const std::vector<std::uint8_t>& j) {
    JpegFacts facts;
    // Starts after the two-byte SOI marker and stops at the first position that does not hold a
    // marker.
    for (std::size_t p = 2; p + 4 < j.size() && j[p] == 0xFF;) {
        int code = j[p + 1];
        std::size_t len = std::size_t(j[p + 2] << 8 | j[p + 3]);
        // Marker, length and the precision/table byte take five bytes, so the first 8-bit table
        // entry is at p + 5. Later tables are ignored.
        if (code == 0xDB && facts.first_luma_q < 0) facts.first_luma_q = j[p + 5];
        if (code >= 0xC0 && code <= 0xC2) {
            facts.sof = code;
            // The component count follows marker, length, precision, height and width, at p + 9.
            // Components are three bytes long from p + 10, with the sampling factors in the
            // second, hence p + 11 + c * 3.
            for (int c = 0; c < j[p + 9]; ++c) facts.sampling.push_back(j[p + 11 + c * 3]);
        }
        // Entropy-coded data follows the scan header and has no length fields to step over.
        if (code == 0xDA) break;
        // The stored length counts its own two bytes but not the marker's two.
        p += 2 + len;
    }
    return facts;
}

}  // namespace

TEST(ImageEncode, LosslessFormatsRoundTripExactly) {
    RgbaFrame frame = mixed_frame(97, 61);
    // Fully transparent pixels keep their colour too (WebP would otherwise zero it).
    frame.at(0, 0)[3] = 0;
    // Over a MiB of rows the PNG forms deflate in bands joined into one stream: three of them here,
    // of uneven heights.
    const RgbaFrame banded = mixed_frame(1283, 641);
    // The source is held by reference, so both frames must outlive the array. The encoders run
    // while the array is being built, before the first check.
    struct Case {
        const char* name;
        const RgbaFrame& source;
        cp::CodecResult<std::vector<std::uint8_t>> bytes;
        const char* label;
    };
    // WebP gets quality 10 on purpose to show that a low setting must not make it lossy.
    Case cases[] = {{"png", frame, cp::encode_rgba_image(frame, cp::ExportFormat::Png, 90), "PNG"},
                    {"fast png", frame, cp::encode_png_fast(frame), "PNG"},
                    {"webp", frame, cp::encode_rgba_image(frame, cp::ExportFormat::Webp, 10), "WebP"},
                    {"png in bands", banded, cp::encode_rgba_image(banded, cp::ExportFormat::Png, 90), "PNG"},
                    {"fast png in bands", banded, cp::encode_png_fast(banded), "PNG"}};
    for (auto& c : cases) {
        ASSERT_TRUE(c.bytes) << c.name << ": " << c.bytes.error().text();
        auto decoded = cp::decode_own_image(view(*c.bytes), std::nullopt);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().text();
        EXPECT_EQ(decoded->format_label, c.label);
        EXPECT_EQ(decoded->frame.width, c.source.width);
        EXPECT_EQ(decoded->frame.pixels, c.source.pixels) << c.name;
    }
}

TEST(ImageEncode, PngFormsUseTheirFixedRowFilter) {
    if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir dir("png-filters");
    RgbaFrame frame = mixed_frame(40, 9);
    // The lower rows mix flat colour with noise, where a per-row filter choice could vary; all
    // nine must still say 1 (Sub), and 0 (None) for the fast form.
    EXPECT_EQ(png_row_filters(dir, cp::encode_rgba_image(frame, cp::ExportFormat::Png, 0).value()),
              std::vector<int>(9, 1));
    EXPECT_EQ(png_row_filters(dir, cp::encode_png_fast(frame).value()), std::vector<int>(9, 0));
}

TEST(ImageEncode, JpegIsBaselineFullChromaWithClampedQuality) {
    RgbaFrame frame = mixed_frame(64, 40);
    auto encode = [&](int q) { return cp::encode_rgba_image(frame, cp::ExportFormat::Jpeg, std::uint8_t(q)).value(); };
    // Whole files are compared, so qualities below 50 must act as 50 throughout, and 255 as 100.
    EXPECT_EQ(encode(0), encode(50));
    EXPECT_EQ(encode(30), encode(50));
    EXPECT_EQ(encode(255), encode(100));
    struct Case {
        int quality, first_q;  // Annex K's first luminance entry is 16: (16 * (200 - 2q) + 50) / 100
    };
    // Worked through with integer division: 75 gives 850 / 100 = 8, and 90 gives 370 / 100 = 3. At
    // 100 the formula yields 50 / 100 = 0, which is raised to 1 because a quantiser step cannot be
    // zero.
    for (Case c : {Case{50, 16}, Case{75, 8}, Case{90, 3}, Case{100, 1}}) {
        JpegFacts facts = jpeg_facts(encode(c.quality));
        EXPECT_EQ(facts.sof, 0xC0) << "baseline";
        EXPECT_EQ(facts.first_luma_q, c.first_q) << "quality " << c.quality;
        EXPECT_EQ(facts.sampling, (std::vector<int>{0x11, 0x11, 0x11}));
    }
    auto decoded = cp::decode_own_image_frame(view(encode(95)));
    ASSERT_TRUE(decoded);
    int worst = 0;
    // JPEG codes blocks of 8 rows, so rows 3 to 7 share a block with the translucent ones and are
    // left out as well.
    for (std::uint32_t y = 10; y < 40; ++y)  // below the translucent rows, whose alpha JPEG drops
        for (std::uint32_t x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(decoded->at(x, y)[c] - frame.at(x, y)[c]));
    EXPECT_LE(worst, 40);
}

TEST(ImageEncode, ErrorTexts) {
    // The empty buffer agrees with 0 x 4 pixels, so the zero width itself has to be refused.
    RgbaFrame empty{0, 4, {}};
    EXPECT_EQ(cp::encode_rgba_image(empty, cp::ExportFormat::Png, 80).error().detail, "invalid RGBA dimensions for encode");
    EXPECT_EQ(cp::encode_png_fast(empty).error().detail, "invalid RGBA dimensions for fast PNG");
    RgbaFrame short_buffer{4, 4, std::vector<std::uint8_t>(10)};
    EXPECT_EQ(cp::encode_rgba_image(short_buffer, cp::ExportFormat::Webp, 80).error().detail,
              "invalid RGBA dimensions for encode");
    // The buffer has the right size, so the frame passes the dimension check; the width is one
    // more than JPEG's 16-bit field can hold, and the failure comes from the encoder.
    RgbaFrame too_wide{65536, 1, std::vector<std::uint8_t>(65536 * 4, 9)};
    auto jpeg = cp::encode_rgba_image(too_wide, cp::ExportFormat::Jpeg, 80);
    ASSERT_FALSE(jpeg);
    EXPECT_TRUE(jpeg.error().detail.starts_with("JPEG encode failed: ")) << jpeg.error().detail;
}

// ---- pixel operations ----

TEST(PixelOps, ResizeIsCornerAlignedBilinear) {
    RgbaFrame two{2, 2, {0, 0, 0, 0, 100, 10, 1, 255, 200, 20, 2, 255, 255, 30, 4, 255}};
    // Corner alignment maps output index 1 to source position 0.5, while the outer pixels land
    // exactly on source corners.
    RgbaFrame three = cp::resize_rgba(two, 3, 3);
    ASSERT_EQ(three.pixels.size(), 36u);
    EXPECT_EQ(std::vector<std::uint8_t>(three.at(0, 0), three.at(0, 0) + 4), std::vector<std::uint8_t>({0, 0, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(three.at(2, 2), three.at(2, 2) + 4), std::vector<std::uint8_t>({255, 30, 4, 255}));
    // Centre: the rounded mean of the four (alpha too, no premultiplication): 138.75, 15, 1.75, 191.25.
    EXPECT_EQ(std::vector<std::uint8_t>(three.at(1, 1), three.at(1, 1) + 4), std::vector<std::uint8_t>({139, 15, 2, 191}));
    // A zero target size is raised to 1 x 1 and takes the top-left pixel.
    RgbaFrame one = cp::resize_rgba(two, 0, 0);
    EXPECT_EQ(one.width, 1u);
    EXPECT_EQ(one.pixels, std::vector<std::uint8_t>({0, 0, 0, 0}));
    EXPECT_EQ(cp::resize_rgba(two, 2, 2).pixels, two.pixels);
}

TEST(PixelOps, CropClampsIntoTheFrame) {
    RgbaFrame frame = pattern_frame(100, 50, false);
    struct Case {
        corvane::RectArea area;
        // The expected output size, then the source pixel that must land at the output's origin.
        std::uint32_t w, h, x0, y0;
    };
    // Starts are clamped to the last valid pixel and sizes to between 1 and what remains: x = 150
    // becomes 99 with width 1, and 90 + 20 is cut at 100, leaving 10.
    const Case cases[] = {
        {{-20, 10, 500, 0}, 100, 1, 0, 10},
        {{150, 10, 500, 0}, 1, 1, 99, 10},
        {{10, 20, 0, 5}, 1, 5, 10, 20},
        {{90, 45, 20, 20}, 10, 5, 90, 45},
    };
    for (const Case& c : cases) {
        auto out = cp::crop_frame(frame, c.area);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width, c.w);
        EXPECT_EQ(out->height, c.h);
        EXPECT_EQ(std::vector<std::uint8_t>(out->at(0, 0), out->at(0, 0) + 4),
                  std::vector<std::uint8_t>(frame.at(c.x0, c.y0), frame.at(c.x0, c.y0) + 4));
    }
    EXPECT_EQ(cp::crop_frame(RgbaFrame{}, {0, 0, 1, 1}).error().detail, "source frame is empty");
}

TEST(PixelOps, FlattenOntoWhite) {
    // Alpha 0 gives white whatever the hidden colour, 255 keeps the colour, and black at 128 gives
    // 255 - 128 = 127.
    RgbaFrame f{3, 1, {10, 20, 30, 0, 255, 0, 0, 255, 0, 0, 0, 128}};
    EXPECT_EQ(cp::rgba_to_rgb(f), std::vector<std::uint8_t>({255, 255, 255, 255, 0, 0, 127, 127, 127}));
}

// ---- export paths ----

TEST(ExportPaths, FreeNamesAreNumberedAfterTheStem) {
    TempDir dir("export");
    EXPECT_EQ(cp::default_export_path(dir.path, "   "), dir / "Corvane_Export.png");
    write_bytes(dir / "Corvane_Export.png", {1});
    EXPECT_EQ(cp::default_export_path(dir.path, " "), dir / "Corvane_Export_1.png");
    write_bytes(dir / "notes", {1});
    // With no extension the number goes at the very end, and none is added.
    EXPECT_EQ(cp::default_export_path(dir.path, "notes"), dir / "notes_1");
    // A name can never leave the folder.
    EXPECT_EQ(cp::default_export_path(dir.path, "../../escape.png"), dir / "escape.png");
    // The backslash counts as a separator, leaving "..", which falls back to the default name.
    // That file exists from the step above, hence _1; asking for a path earlier did not reserve
    // it.
    EXPECT_EQ(cp::default_export_path(dir.path, "sub\\.."), dir / "Corvane_Export_1.png");

    std::vector<std::uint8_t> bytes = {1, 2, 3};
    auto first = cp::write_export_file(dir / "new" / "deeper", view(bytes), "shot.png");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, dir / "new" / "deeper" / "shot.png");
    auto second = cp::write_export_file(dir / "new" / "deeper", view(bytes), "shot.png");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, dir / "new" / "deeper" / "shot_1.png");
    EXPECT_EQ(read_bytes(*first), bytes);
}

TEST(ExportPaths, EmptyFolderMeansTheDownloadsProductFolder) {
    TempDir home("export-home");
    std::filesystem::create_directories(home / ".config");
    write_bytes(home / ".config" / "user-dirs.dirs",
                [] {
                    std::string s = "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
                    return std::vector<std::uint8_t>(s.begin(), s.end());
                }());
    ::setenv("HOME", home.path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    std::vector<std::uint8_t> bytes = {7};
    // Neither Downloads nor the product folder exists yet, so the write has to create both.
    auto written = cp::write_export_file({}, view(bytes), "");
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(*written, home / "Downloads" / "Corvane" / "Corvane_Export.png");
    // The program's export folder and what it writes there are the user's alone.
    struct stat file {}, folder {};
    ASSERT_EQ(::stat(written->c_str(), &file), 0);
    ASSERT_EQ(::stat(written->parent_path().c_str(), &folder), 0);
    // The mask drops the file type bits. A usual umask of 022 would leave group and others read
    // access, so these modes must be set explicitly.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}
