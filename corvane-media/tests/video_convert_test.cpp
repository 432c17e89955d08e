#include <gtest/gtest.h>

#include "corvane/media/video_decoder.h"

namespace corvane::media {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Px = std::array<int, 4>;

constexpr Px kRed{255, 1, 0, 255};      // Y 63, U 102, V 240
constexpr Px kGrey{128, 128, 128, 255}; // Y 126, neutral chroma
constexpr Px kClear{0, 0, 0, 0};

VideoOutputFormat layout(VideoPixelKind kind, std::uint32_t w, std::uint32_t h, std::uint64_t stride,
                         std::uint32_t crop_w = 0, std::uint32_t crop_h = 0, bool bottom_up = false) {
    return {stride, w, h, 0, 0, crop_w ? crop_w : w, crop_h ? crop_h : h, kind, bottom_up};
}

std::vector<Px> pixels(const RgbaFrame& f) {
    std::vector<Px> out;
    for (std::size_t i = 0; i + 3 < f.pixels.size(); i += 4) out.push_back({f.pixels[i], f.pixels[i + 1], f.pixels[i + 2], f.pixels[i + 3]});
    return out;
}

// An NV12 buffer of pitch p whose luma is `y` for `rows` rows, then chroma (U, V) from `chroma_at`.
Bytes nv12(std::size_t p, std::size_t total_rows, std::size_t luma_rows, std::size_t chroma_at, std::size_t chroma_rows) {
    Bytes b(p * total_rows, 0x80);
    std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(p * luma_rows), 63);
    for (std::size_t i = 0; i < p * chroma_rows; i += 2) {
        b[chroma_at + i] = 102;
        b[chroma_at + i + 1] = 240;
    }
    return b;
}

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
            ASSERT_EQ(got.size(), std::size_t(c.w) * c.h) << c.name;
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], c.all) << c.name << " pixel " << i;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
}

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

}  // namespace
}  // namespace corvane::media
