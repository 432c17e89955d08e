/*
 * Checks both directions of colour conversion on small buffers built by hand. Decoder buffers in
 * several pixel layouts go through convert_video_buffer_to_rgba and are compared with exact pixels
 * or exact error texts. The opposite way, RGBA and BGRX pictures are turned into 4:2:0 planes and
 * held to a floating-point BT.709 reference, then decoded again with the inverse formula. The two
 * halves meet in the same numbers: the reference turns pure red into the Y, U and V values that
 * the layout tests use for kRed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "corvane/media/video_decoder.h"
#include "corvane/media/yuv_convert.h"

namespace corvane::media {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Px = std::array<int, 4>;

// In limited-range BT.709, red is 1.164 * (63 - 16) + 1.793 * (240 - 128) = 255.5, held at 255.
// Green comes to about 0.6 and rounds to 1, which is why this is not a pure red.
constexpr Px kRed{255, 1, 0, 255};      // Y 63, U 102, V 240
constexpr Px kGrey{128, 128, 128, 255}; // Y 126, neutral chroma
// Alpha 0 tells a pixel that was never written from a decoded black, whose alpha is 255. A row
// that is only partly in the buffer counts as missing: 12 bytes at a stride of 8 fill one RGB32
// row, and the half row after it stays clear.
constexpr Px kClear{0, 0, 0, 0};

// Builds a format whose crop starts at the top left corner. A crop size of 0 stands for the full
// size, so a format with a crop that is really empty, or one with an offset, has to be written out
// as a struct.
VideoOutputFormat layout(VideoPixelKind kind, std::uint32_t w, std::uint32_t h, std::uint64_t stride,
                         std::uint32_t crop_w = 0, std::uint32_t crop_h = 0, bool bottom_up = false) {
    return {stride, w, h, 0, 0, crop_w ? crop_w : w, crop_h ? crop_h : h, kind, bottom_up};
}

// Groups the bytes into pixels of ints, which compare as whole values and print as numbers in a
// failure.
std::vector<Px> pixels(const RgbaFrame& f) {
    std::vector<Px> out;
    for (std::size_t i = 0; i + 3 < f.pixels.size(); i += 4) out.push_back({f.pixels[i], f.pixels[i + 1], f.pixels[i + 2], f.pixels[i + 3]});
    return out;
}

// An NV12 buffer of pitch p whose luma is `y` for `rows` rows, then chroma (U, V) from `chroma_at`.
Bytes nv12(std::size_t p, std::size_t total_rows, std::size_t luma_rows, std::size_t chroma_at, std::size_t chroma_rows) {
    // Bytes not overwritten below stay at 0x80, neutral as chroma. A converter that looks for
    // chroma in the padding rows therefore gets grey instead of red, and the test notices.
    Bytes b(p * total_rows, 0x80);
    std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(p * luma_rows), 63);
    for (std::size_t i = 0; i < p * chroma_rows; i += 2) {
        b[chroma_at + i] = 102;
        b[chroma_at + i + 1] = 240;
    }
    return b;
}

// Two of the NV12 cases pass the same format, 32x24 at stride 32, but buffers of 1,536 and 1,152
// bytes. Chroma starts after row 32 in the first and after row 24 in the second, so its place has
// to be worked out from the buffer length and not from the height alone.
TEST(VideoConvert, Layouts) {
    struct Case {
        const char* name;
        Bytes buffer;
        VideoOutputFormat format;
        std::uint32_t w, h;
        std::vector<Px> expected;  // empty: every pixel is `all`
        Px all{};
    } cases[] = {
        {"YUY2 odd width takes its last column from the first half of the pair",
         {235, 128, 16, 128, 63, 102, 200, 240}, layout(VideoPixelKind::Yuy2, 3, 1, 6), 3, 1,
         {{255, 255, 255, 255}, {0, 0, 0, 255}, kRed}},
        // 24 visible rows decoded into 32 (padding to a multiple of 16): chroma after row 32.
        {"NV12 padded below the visible bottom", nv12(32, 48, 24, 32 * 32, 16), layout(VideoPixelKind::Nv12, 32, 24, 32), 32, 24, {}, kRed},
        {"NV12 whose coded height is the padded one", nv12(32, 48, 24, 32 * 32, 16), layout(VideoPixelKind::Nv12, 32, 32, 32, 32, 24), 32, 24, {}, kRed},
        {"NV12 with the chroma right after the visible bottom", nv12(32, 36, 24, 32 * 24, 12), layout(VideoPixelKind::Nv12, 32, 24, 32), 32, 24, {}, kRed},
        {"NV12 without chroma bytes reads neutral", Bytes(16 * 2, 126), layout(VideoPixelKind::Nv12, 16, 2, 16), 16, 2, {}, kGrey},
        {"IYUV with a padded stride",
         [] {
             // Two luma rows of 8 bytes, then one U row and one V row of 4 bytes each, half the
             // luma stride. The 250 in the luma padding would show as a much brighter pixel if the
             // stride were taken for the width.
             Bytes b(8 * 2 + 2 * 4, 0);
             for (int r = 0; r < 2; ++r)
                 for (int x = 0; x < 8; ++x) b[r * 8 + x] = x < 4 ? 63 : 250;
             std::fill(b.begin() + 16, b.begin() + 20, 102);
             std::fill(b.begin() + 20, b.begin() + 24, 240);
             return b;
         }(),
         layout(VideoPixelKind::Iyuv, 4, 2, 8), 4, 2, {}, kRed},
        {"RGB32 bottom-up is turned the right way up", {1, 2, 3, 0, 4, 5, 6, 0}, layout(VideoPixelKind::Rgb32, 1, 2, 4, 0, 0, true), 1, 2,
         {{6, 5, 4, 255}, {3, 2, 1, 255}}},
        {"RGB32 short buffer leaves missing rows clear", {1, 2, 3, 0, 4, 5, 6, 0, 9, 9, 9, 9}, layout(VideoPixelKind::Rgb32, 2, 2, 8), 2, 2,
         {{3, 2, 1, 255}, {6, 5, 4, 255}, kClear, kClear}},
        {"YUY2 short buffer leaves missing rows clear", {126, 128, 126, 128}, layout(VideoPixelKind::Yuy2, 2, 3, 4), 2, 3,
         {kGrey, kGrey, kClear, kClear, kClear, kClear}},
        {"RGB32 cropped out of a whole frame", {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, 4, 4, 4, 0},
         VideoOutputFormat{8, 2, 2, 1, 1, 1, 1, VideoPixelKind::Rgb32, false}, 1, 1, {{4, 4, 4, 255}}},
    };
    for (const Case& c : cases) {
        auto frame = convert_video_buffer_to_rgba(c.buffer, c.format);
        ASSERT_TRUE(frame) << c.name << ": " << frame.error().message;
        EXPECT_EQ(frame->width, c.w) << c.name;
        EXPECT_EQ(frame->height, c.h) << c.name;
        const auto got = pixels(*frame);
        if (c.expected.empty()) {
            // The count is checked first, because the loop below would pass on an empty frame.
            ASSERT_EQ(got.size(), std::size_t(c.w) * c.h) << c.name;
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], c.all) << c.name << " pixel " << i;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
}

// The short buffers miss the least accepted size by one byte, such as 7 of 8 or 31 of 32, which
// pins the limit exactly. The case with a crop width of 0 also has too few bytes for its Y plane,
// yet must report the dimensions, so that check comes first.
TEST(VideoConvert, RefusedBuffers) {
    struct Case {
        Bytes buffer;
        VideoOutputFormat format;
        const char* message;
    } cases[] = {
        {{}, layout(VideoPixelKind::Rgb32, 2, 2, 8), "empty locked video sample buffer"},
        {Bytes(7, 0), layout(VideoPixelKind::Rgb32, 2, 2, 8), "RGB32 sample buffer shorter than one row"},
        {Bytes(3, 0), layout(VideoPixelKind::Yuy2, 2, 2, 4), "YUY2 sample buffer shorter than one row"},
        {Bytes(16 * 2 - 1, 0), layout(VideoPixelKind::Nv12, 16, 2, 16), "NV12 sample buffer smaller than Y plane"},
        {Bytes(16 * 2 - 1, 0), layout(VideoPixelKind::Iyuv, 16, 2, 16), "IYUV sample buffer smaller than Y plane"},
        {Bytes(16, 0), VideoOutputFormat{16, 16, 2, 0, 0, 0, 2, VideoPixelKind::Nv12, false}, "invalid NV12 video frame dimensions"},
        {Bytes(16, 0), VideoOutputFormat{16, 16, 2, 0, 0, 16, 0, VideoPixelKind::Iyuv, false}, "invalid IYUV video frame dimensions"},
    };
    for (const Case& c : cases) {
        auto frame = convert_video_buffer_to_rgba(c.buffer, c.format);
        ASSERT_FALSE(frame) << c.message;
        EXPECT_EQ(frame.error().kind, MediaErrorKind::Probe);
        EXPECT_EQ(frame.error().message, c.message);
    }
}


// The textbook conversion in floating point, the reference the fast converters are held to.
std::array<double, 3> reference_yuv709(double r, double g, double b) {
    // Green takes what red and blue leave, so the weights add up to 1 and greys get zero chroma.
    // Pure red gives y = 54.2, cb = -29.2 and cr = 127.5, which the last line scales to about
    // 62.6, 102.3 and 240.
    const double kr = 0.2126, kb = 0.0722;
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    const double cb = (b - y) / (2 * (1 - kb)), cr = (r - y) / (2 * (1 - kr));
    return {16 + y * 219 / 255, 128 + cb * 224 / 255, 128 + cr * 224 / 255};
}

// Greys from black to white, the primaries and secondaries, a skin tone, in 4x4 blocks, and a
// smooth two-way gradient below them; odd sizes have a last column and row of their own.
RgbaFrame colour_chart(int w, int h) {
    static constexpr std::array<std::array<int, 3>, 14> kColours{{{0, 0, 0}, {16, 16, 16}, {128, 128, 128}, {235, 235, 235},
                                                                  {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                                                  {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {224, 172, 140},
                                                                  {40, 80, 200}, {250, 3, 7}}};
    RgbaFrame f{std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = f.at(x, y);
            // The first 8 rows hold the flat colours, each 4 pixels wide, so the 14 colours fill
            // 56 columns and then repeat. A 2x2 chroma block starting at an even column never
            // mixes two of them.
            if (y < 8) {
                const auto& c = kColours[std::size_t(x / 4) % kColours.size()];
                p[0] = std::uint8_t(c[0]), p[1] = std::uint8_t(c[1]), p[2] = std::uint8_t(c[2]);
            } else {
                // Runs from 0 at the first column to exactly 255 at the last; std::max keeps a
                // width of 1 from dividing by zero.
                p[0] = std::uint8_t(x * 255 / std::max(1, w - 1));
                p[1] = std::uint8_t(y * 255 / std::max(1, h - 1));
                p[2] = std::uint8_t(255 - x * 255 / std::max(1, w - 1));
            }
            p[3] = 255;
        }
    return f;
}

struct Planes420 {
    int w, h, cw, ch;
    std::vector<std::uint8_t> y, u, v;
    // Chroma sizes round up, so 57x17 gets planes of 29x9. The initialisers read w, h, cw and ch,
    // which works because those are declared before the vectors; members are set in order of
    // declaration.
    explicit Planes420(int width, int height)
        : w(width), h(height), cw((width + 1) / 2), ch((height + 1) / 2), y(std::size_t(w) * h), u(std::size_t(cw) * ch), v(u.size()) {}
    // Hands out pointers into the vectors, so the object must outlive their use and the vectors
    // must not be resized meanwhile.
    YuvPlanes planes() { return {y.data(), u.data(), v.data(), w, cw, cw}; }
};

// Encoding: every luma sample within one level of the reference, every chroma sample within one
// level of the reference taken on its 2x2 mean (greys exactly neutral); decoding it again gives
// the source within a few levels wherever the colour is even over each 2x2 block.
TEST(YuvConvert, Bt709MatchesTheReferenceAndDecodesBack) {
    // The sizes cover one full set of colours, a wide row, odd width and height together, and a
    // single row of three pixels, where the last chroma sample has just one pixel to draw on.
    for (auto [w, h] : {std::pair{56, 16}, std::pair{1920, 24}, std::pair{57, 17}, std::pair{3, 1}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const RgbaFrame src = colour_chart(w, h);
        Planes420 yuv(w, h);
        rgba_to_i420_bt709(src.pixels.data(), w * 4, w, h, yuv.planes());
        // A screen grab's blue, green, red, unused bytes give the same planes.
        std::vector<std::uint8_t> bgrx(src.pixels.size());
        for (std::size_t i = 0; i + 3 < bgrx.size(); i += 4) {
            bgrx[i] = src.pixels[i + 2];
            bgrx[i + 1] = src.pixels[i + 1];
            bgrx[i + 2] = src.pixels[i];
            // The unused byte gets changing values, so a converter that let it into the result
            // would give different planes.
            bgrx[i + 3] = std::uint8_t(i * 7);
        }
        Planes420 grabbed(w, h);
        bgrx_to_i420_bt709(bgrx.data(), w * 4, w, h, grabbed.planes());
        // Equality is exact here, unlike the comparison with the reference: the two byte orders
        // may not differ even in rounding.
        ASSERT_EQ(grabbed.y, yuv.y);
        ASSERT_EQ(grabbed.u, yuv.u);
        ASSERT_EQ(grabbed.v, yuv.v);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = src.at(x, y);
                const double want = reference_yuv709(p[0], p[1], p[2])[0];
                ASSERT_NEAR(yuv.y[std::size_t(y) * w + x], want, 1.0) << x << "," << y;
            }
        for (int cy = 0; cy < yuv.ch; ++cy)
            for (int cx = 0; cx < yuv.cw; ++cx) {
                double r = 0, g = 0, b = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        // Past the edge the last column or row is used again. With w = 57 and cx =
                        // 28 the second column would be 57 and becomes 56, so an odd edge is
                        // averaged with itself.
                        const std::uint8_t* p = src.at(std::min(2 * cx + dx, w - 1), std::min(2 * cy + dy, h - 1));
                        r += p[0] / 4.0, g += p[1] / 4.0, b += p[2] / 4.0;
                    }
                const auto want = reference_yuv709(r, g, b);
                const std::size_t at = std::size_t(cy) * yuv.cw + cx;
                ASSERT_NEAR(yuv.u[at], want[1], 1.0) << cx << "," << cy;
                ASSERT_NEAR(yuv.v[at], want[2], 1.0) << cx << "," << cy;
                // Comparing doubles with == is sound here, since quarters of whole numbers up to
                // 255 are exact in binary.
                if (r == g && g == b) {
                    ASSERT_EQ(yuv.u[at], 128);
                    ASSERT_EQ(yuv.v[at], 128);
                }
            }

        // Decoded the textbook way, the flat blocks come back as they were.
        for (int y = 0; y < std::min(h, 8); ++y)
            for (int x = 0; x < w; ++x) {
                if (x % 4 == 0 || x % 4 == 3 || x + 1 >= w) continue;  // a split pair's chroma blurs a block's edge
                const double l = (yuv.y[std::size_t(y) * w + x] - 16) * 255.0 / 219;
                const std::size_t at = std::size_t(y / 2) * yuv.cw + std::size_t(x / 2);
                const double cb = (yuv.u[at] - 128) * 255.0 / 224, cr = (yuv.v[at] - 128) * 255.0 / 224;
                const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
                // Red and blue invert the cr and cb formulas. Green follows from y = kr * r + kg *
                // g + kb * b once those two are put in and the equation is solved for g.
                const double back[3] = {l + 2 * (1 - kr) * cr, l - (2 * kb * (1 - kb) * cb + 2 * kr * (1 - kr) * cr) / kg, l + 2 * (1 - kb) * cb};
                // One chroma level moves blue by 1.8556 * 255 / 224, about 2.1, so the rounding of
                // the planes alone needs a tolerance of this order. The clamp takes off overshoot
                // such as 255.5 for red.
                for (int c = 0; c < 3; ++c) ASSERT_NEAR(std::clamp(back[c], 0.0, 255.0), src.at(x, y)[c], 2.5) << x << "," << y << " channel " << c;
            }
    }
}

}  // namespace
}  // namespace corvane::media
