#include "corvane/gif_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "gif_reader.h"

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::decode_gif;

Bytes solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Bytes px(static_cast<std::size_t>(w * h) * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    return px;
}

Bytes encode_ok(const std::vector<Bytes>& frames, int w, int h, std::uint32_t fps) {
    auto gif = encode_gif(frames, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), fps);
    EXPECT_TRUE(gif.has_value()) << gif.error();
    return gif.value_or(Bytes{});
}

TEST(GifEncoder, RefusesBadInputNamingTheFirstShortFrame) {
    const Bytes good = solid(4, 3, 1, 2, 3);
    const Bytes short_frame(4 * 3 * 4 - 1, 0);
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        int w, h;
        const char* message;
    } cases[] = {
        {"no frames", {}, 4, 3, "GIF 编码需要至少 1 帧有效图像"},
        {"width 0", {good}, 0, 3, "GIF 编码需要至少 1 帧有效图像"},
        {"height 0", {good}, 4, 0, "GIF 编码需要至少 1 帧有效图像"},
        {"frame 3 short", {good, good, short_frame, short_frame}, 4, 3, "第 3 帧 RGBA 字节数不足"},
        {"frame 1 short", {short_frame, good}, 4, 3, "第 1 帧 RGBA 字节数不足"},
    };
    for (const Case& c : cases) {
        auto gif = encode_gif(c.frames, static_cast<std::uint16_t>(c.w), static_cast<std::uint16_t>(c.h), 10);
        ASSERT_FALSE(gif.has_value()) << c.name;
        EXPECT_EQ(gif.error(), c.message) << c.name;
    }
    Bytes longer = good;
    longer.resize(longer.size() + 7, 0xEE);
    EXPECT_TRUE(encode_gif(std::vector<Bytes>{longer}, 4, 3, 10).has_value()) << "extra bytes are ignored";
}

TEST(GifEncoder, DelayFollowsTheRate) {
    const std::pair<std::uint32_t, int> cases[] = {{0, 100}, {1, 100}, {4, 25}, {6, 17}, {8, 13}, {10, 10},
                                                   {12, 8},  {15, 7},  {20, 5}, {24, 4}, {30, 3},  {60, 3}};
    for (auto [fps, delay] : cases) {
        EXPECT_EQ(gif_frame_delay(fps), delay) << "fps " << fps;
        const auto decoded = decode_gif(encode_ok({solid(2, 2, 9, 9, 9), solid(2, 2, 200, 9, 9)}, 2, 2, fps));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->delays, (std::vector<int>{delay, delay})) << "fps " << fps;
    }
}

TEST(GifEncoder, OneColourGivesOneLoopingFrameOnPaletteEntryZero) {
    const Bytes gif = encode_ok({solid(5, 4, 100, 3, 250)}, 5, 4, 10);
    ASSERT_GE(gif.size(), 800u);
    EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
    EXPECT_EQ(gif[10], 0xF7);
    // 100 >> 3 = 12 → 98, 3 >> 3 = 0 → 0, 250 >> 3 = 31 → 255.
    EXPECT_EQ(gif[13], 98);
    EXPECT_EQ(gif[14], 0);
    EXPECT_EQ(gif[15], 255);
    for (std::size_t i = 16; i < 13 + 768; ++i) ASSERT_EQ(gif[i], 0) << "unused palette byte " << i;
    EXPECT_EQ(gif.back(), 0x3B);

    const auto decoded = decode_gif(gif);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 5);
    EXPECT_EQ(decoded->height, 4);
    EXPECT_EQ(decoded->loop_count, 0);
    ASSERT_EQ(decoded->indices.size(), 1u);
    EXPECT_EQ(decoded->indices[0], Bytes(20, 0));
}

TEST(GifEncoder, PaletteSizeFollowsTheBins) {
    // (0,0,0) and (7,7,7) share bin 0; two further bins make three boxes.
    Bytes px = solid(4, 1, 0, 0, 0);
    const std::uint8_t colours[4][3] = {{0, 0, 0}, {7, 7, 7}, {255, 0, 0}, {0, 0, 255}};
    for (int i = 0; i < 4; ++i) std::copy(colours[i], colours[i] + 3, px.begin() + i * 4);
    const auto few = decode_gif(encode_ok({px}, 4, 1, 10));
    ASSERT_TRUE(few);
    EXPECT_EQ(few->indices[0][0], few->indices[0][1]) << "one bin, one palette colour";
    std::set<std::array<std::uint8_t, 3>> used(few->palette.begin(), few->palette.begin() + 3);
    EXPECT_EQ(used, (std::set<std::array<std::uint8_t, 3>>{{0, 0, 0}, {255, 0, 0}, {0, 0, 255}}));
    for (std::size_t i = 3; i < 256; ++i) EXPECT_EQ(few->palette[i], (std::array<std::uint8_t, 3>{0, 0, 0})) << i;

    // 4,096 bins, none black: every one of the 256 boxes gives a colour of its own.
    Bytes many(64 * 64 * 4, 255);
    for (int i = 0; i < 4096; ++i) {
        many[static_cast<std::size_t>(i) * 4] = static_cast<std::uint8_t>(8 + (i & 15) * 15);
        many[static_cast<std::size_t>(i) * 4 + 1] = static_cast<std::uint8_t>(8 + (i >> 4 & 15) * 15);
        many[static_cast<std::size_t>(i) * 4 + 2] = static_cast<std::uint8_t>(8 + (i >> 8) * 15);
    }
    const auto full = decode_gif(encode_ok({many}, 64, 64, 10));
    ASSERT_TRUE(full);
    const std::set<std::array<std::uint8_t, 3>> distinct(full->palette.begin(), full->palette.end());
    EXPECT_EQ(distinct.size(), 256u);
}

TEST(GifEncoder, OnePixelFrameIsFourBytesOfCode) {
    const Bytes gif = encode_ok({solid(1, 1, 255, 0, 0)}, 1, 1, 30);
    Bytes expected = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0xF7, 0, 0, 255, 0, 0};
    expected.resize(13 + 768, 0);
    const Bytes tail = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,
                        0x21, 0xF9, 0x04, 0x04, 3, 0, 0, 0,
                        0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,
                        8, 4, 0x00, 0x01, 0x04, 0x04, 0,
                        0x3B};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(gif, expected);
}

// 256 colours that are exact bin expansions: each becomes its own box, so the decoded index must
// point at exactly the pixel's colour.
Bytes exact_noise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::array<std::array<std::uint8_t, 3>, 256> colours{};
    for (int i = 0; i < 256; ++i) {
        const int bin = i * 127 + 5;  // distinct bins spread over the cube
        colours[i] = {static_cast<std::uint8_t>((bin >> 10 & 31) * 255 / 31),
                      static_cast<std::uint8_t>((bin >> 5 & 31) * 255 / 31),
                      static_cast<std::uint8_t>((bin & 31) * 255 / 31)};
    }
    Bytes px(static_cast<std::size_t>(w * h) * 4, 255);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        const auto& c = colours[rng() & 255];
        std::copy(c.begin(), c.end(), px.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return px;
}

TEST(GifEncoder, NoiseFrameRoundTripsThroughClearCodes) {
    const Bytes px = exact_noise(640, 480, 7);
    const Bytes gif = encode_ok({px, px}, 640, 480, 10);
    // 4,096 codes of at most 12 bits fit in 6,144 bytes; the frame's data is far longer, so its
    // stream must have restarted from 9 bits more than once.
    EXPECT_GT(gif.size(), 800u + 2 * 6144u * 10);
    const auto decoded = decode_gif(gif);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->indices.size(), 2u);
    for (const auto& frame : decoded->indices) {
        ASSERT_EQ(frame.size(), 640u * 480u);
        for (std::size_t p = 0; p < frame.size(); ++p) {
            const auto& c = decoded->palette[frame[p]];
            ASSERT_TRUE(c[0] == px[p * 4] && c[1] == px[p * 4 + 1] && c[2] == px[p * 4 + 2]) << "pixel " << p;
        }
    }
}

TEST(GifEncoder, RefusesOutputOverTheCap) {
    const Bytes px = exact_noise(2048, 2048, 3);
    const std::vector<std::span<const std::uint8_t>> frames(8, std::span<const std::uint8_t>(px));
    auto gif = encode_gif(std::span<const std::span<const std::uint8_t>>(frames), 2048, 2048, 10);
    ASSERT_FALSE(gif.has_value());
    EXPECT_EQ(gif.error(), "GIF 输出体积超过 32 MB 安全上限，请缩短时长或降低分辨率");
}

TEST(GifEncoder, SmallAnimationMatchesItsGolden) {
    // A gradient that moves one column per frame, over a box of eight colours.
    const int w = 24, h = 12;
    std::vector<Bytes> frames;
    for (int f = 0; f < 4; ++f) {
        Bytes px(static_cast<std::size_t>(w * h) * 4, 255);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = px.data() + (y * w + x) * 4;
                p[0] = static_cast<std::uint8_t>(((x + f) % w) * 10);
                p[1] = static_cast<std::uint8_t>(y * 20);
                p[2] = static_cast<std::uint8_t>((x / 3 + y / 3) % 2 ? 200 : 40);
            }
        }
        frames.push_back(std::move(px));
    }
    const Bytes gif = encode_ok(frames, w, h, 12);
    const std::filesystem::path golden = std::filesystem::path(CORVANE_SOURCE_DIR) / "corvane-core/tests/fixtures/gif/small_animation.gif";
    if (std::getenv("CORVANE_UPDATE_GOLDEN")) {
        std::filesystem::create_directories(golden.parent_path());
        std::ofstream(golden, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    const Bytes expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(gif, expected);
    const auto decoded = decode_gif(gif);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->indices.size(), 4u);
    EXPECT_EQ(decoded->delays, (std::vector<int>{8, 8, 8, 8}));
}

}  // namespace
}  // namespace corvane
