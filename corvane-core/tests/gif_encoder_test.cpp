#include "corvane/gif_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    EXPECT_EQ(gif[13], 100);
    EXPECT_EQ(gif[14], 3);
    EXPECT_EQ(gif[15], 250);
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

using Rgb = std::array<std::uint8_t, 3>;

Rgb decoded_at(const testing::DecodedGif& gif, std::size_t frame, std::size_t p) { return gif.palette[gif.indices[frame][p]]; }
Rgb source_at(const Bytes& px, std::size_t p) { return {px[p * 4], px[p * 4 + 1], px[p * 4 + 2]}; }

double psnr(const std::vector<Bytes>& frames, const testing::DecodedGif& gif) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t p = 0; p < frames[f].size() / 4; ++p, n += 3) {
            const Rgb a = source_at(frames[f], p), b = decoded_at(gif, f, p);
            for (int c = 0; c < 3; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
        }
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

TEST(GifEncoder, AtMost256ColoursDecodeExactly) {
    // Near colours that a coarse histogram would merge, a full 256-step grey ramp, and 256
    // colours spread over two frames.
    Bytes near = solid(4, 1, 0, 0, 0);
    const std::uint8_t colours[4][3] = {{0, 0, 0}, {7, 7, 7}, {255, 0, 0}, {0, 0, 255}};
    for (int i = 0; i < 4; ++i) std::copy(colours[i], colours[i] + 3, near.begin() + i * 4);
    Bytes ramp(256 * 2 * 4, 255);
    for (std::size_t p = 0; p < 512; ++p) std::fill_n(ramp.begin() + std::ptrdiff_t(p * 4), 3, std::uint8_t(p & 255));
    Bytes half_a(16 * 8 * 4, 255), half_b(16 * 8 * 4, 255);
    for (std::size_t p = 0; p < 128; ++p) {
        half_a[p * 4] = std::uint8_t(p * 2), half_a[p * 4 + 1] = 17;
        half_b[p * 4] = 3, half_b[p * 4 + 2] = std::uint8_t(p * 2);
    }
    // A square that moves over still text: from the second frame on, pixels the frame before
    // already shows are left to it, and a standard reader must still see every frame whole.
    std::vector<Bytes> moving;
    for (int f = 0; f < 3; ++f) {
        Bytes px = solid(32, 16, 255, 255, 255);
        for (int x = 1; x < 31; x += 2) std::fill_n(px.begin() + (2 * 32 + x) * 4, 3, std::uint8_t(0));
        for (int y = 6; y < 12; ++y)
            for (int x = 4 + f * 6; x < 12 + f * 6; ++x) px[std::size_t(y * 32 + x) * 4 + 1] = std::uint8_t(40 * f);
        moving.push_back(std::move(px));
    }
    const struct Case {
        const char* name;
        std::vector<Bytes> frames;
        int w, h;
        std::size_t colours;
    } cases[] = {
        {"near colours", {near}, 4, 1, 4},
        {"moving square", moving, 32, 16, 5},
        {"256 greys", {ramp}, 256, 2, 256},
        {"256 over two frames", {half_a, half_b}, 16, 8, 256},
    };
    for (const Case& c : cases) {
        for (GifDither dither : {GifDither::none, GifDither::diffusion}) {
            auto gif = encode_gif(c.frames, std::uint16_t(c.w), std::uint16_t(c.h), 10, GifOptions{dither});
            ASSERT_TRUE(gif.has_value()) << c.name;
            const auto decoded = decode_gif(*gif);
            ASSERT_TRUE(decoded) << c.name;
            ASSERT_EQ(decoded->indices.size(), c.frames.size()) << c.name;
            for (std::size_t f = 0; f < c.frames.size(); ++f) {
                for (std::size_t p = 0; p < std::size_t(c.w * c.h); ++p) {
                    ASSERT_EQ(decoded_at(*decoded, f, p), source_at(c.frames[f], p)) << c.name << " frame " << f << " pixel " << p;
                }
            }
            const std::set<Rgb> used(decoded->palette.begin(), decoded->palette.begin() + std::ptrdiff_t(c.colours));
            EXPECT_EQ(used.size(), c.colours) << c.name;
            for (std::size_t i = c.colours; i < 256; ++i) EXPECT_EQ(decoded->palette[i], (Rgb{0, 0, 0})) << c.name << " entry " << i;
        }
    }
}

// A UI frame of far more than 256 colours: a page, a white card with pure black text and a title
// bar with pure white text, grey body text, a 256-step grey ramp and a warm-to-cool ramp.
struct UiFrame {
    static constexpr int w = 256, h = 96;
    Bytes px = solid(w, h, 245, 246, 248);
    std::vector<std::size_t> black, white;
    void put(int x, int y, Rgb c) { std::copy(c.begin(), c.end(), px.begin() + (y * w + x) * 4); }
    UiFrame() {
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < w; ++x) {
                put(x, y, {std::uint8_t(x), std::uint8_t(x), std::uint8_t(x)});
                put(x, y + 32, {std::uint8_t(255 - x * 2 / 3), std::uint8_t(90 + y), std::uint8_t(60 + x * 3 / 4)});
            }
        }
        for (int y = 64; y < 80; ++y) {
            for (int x = 0; x < 128; ++x) put(x, y, {255, 255, 255});
            for (int x = 128; x < w; ++x) put(x, y, {30, 60, 90});
        }
        std::mt19937 rng(5);
        for (int y = 66; y < 78; ++y) {  // glyph stems with soft sides, as rendered text has
            for (int x = 4; x < 120; x += 3) {
                if (rng() % 3 == 0) continue;
                put(x, y, {0, 0, 0});
                black.push_back(std::size_t(y * w + x));
                put(x + 1, y, {120, 120, 120});
                put(x + 128, y, {255, 255, 255});
                white.push_back(std::size_t(y * w + x + 128));
                put(x + 129, y, {140, 155, 170});
            }
        }
        for (int y = 82; y < 94; ++y)
            for (int x = 4; x < w - 4; x += 2) put(x, y, {33, 33, 33});
    }
};

TEST(GifEncoder, UiFrameKeepsItsGradientsAndItsTextExact) {
    const UiFrame ui;
    // The bound: what 64 evenly spaced levels per channel would give these pixels, a level set
    // that spends 64³ colours where the palette has 256.
    double sum = 0;
    for (std::size_t i = 0; i < ui.px.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            const int v = ui.px[i + std::size_t(c)];
            const int q = std::min(255, (v / 4) * 4 + 2);
            sum += (v - q) * (v - q);
        }
    }
    const double bound = 10 * std::log10(255.0 * 255.0 / (sum / (double(ui.px.size()) / 4 * 3)));
    const struct Case {
        GifDither dither;
        double margin;  // dithering trades a little error for smoothness
    } cases[] = {{GifDither::none, 0}, {GifDither::ordered, 3}, {GifDither::diffusion, 3}};
    for (const Case& c : cases) {
        const std::string name = "dither " + std::to_string(int(c.dither));
        auto gif = encode_gif(std::vector<Bytes>{ui.px, ui.px}, UiFrame::w, UiFrame::h, 10, GifOptions{c.dither});
        ASSERT_TRUE(gif.has_value()) << name;
        const auto decoded = decode_gif(*gif);
        ASSERT_TRUE(decoded) << name;
        ASSERT_EQ(decoded->indices.size(), 2u) << name;
        EXPECT_GT(psnr({ui.px, ui.px}, *decoded), bound - c.margin) << name;

        std::set<Rgb> ramp;
        for (std::size_t p = 0; p < 32 * UiFrame::w; ++p) ramp.insert(decoded_at(*decoded, 0, p));
        EXPECT_GT(ramp.size(), 64u) << name << ": the grey ramp must not fall into bands";

        for (std::size_t p : ui.black) ASSERT_EQ(decoded_at(*decoded, 1, p), (Rgb{0, 0, 0})) << name << " pixel " << p;
        for (std::size_t p : ui.white) ASSERT_EQ(decoded_at(*decoded, 1, p), (Rgb{255, 255, 255})) << name << " pixel " << p;
        for (Rgb flat : {Rgb{245, 246, 248}, Rgb{33, 33, 33}, Rgb{30, 60, 90}}) {
            EXPECT_NE(std::find(decoded->palette.begin(), decoded->palette.end(), flat), decoded->palette.end())
                << name << ": flat colour " << int(flat[0]) << "," << int(flat[1]) << "," << int(flat[2]);
        }
    }
}

TEST(GifEncoder, ManyColoursFillAllEntries) {
    // 4,096 colours, none black: every one of the 256 entries gets a colour of its own.
    Bytes many(64 * 64 * 4, 255);
    for (int i = 0; i < 4096; ++i) {
        many[static_cast<std::size_t>(i) * 4] = static_cast<std::uint8_t>(8 + (i & 15) * 15);
        many[static_cast<std::size_t>(i) * 4 + 1] = static_cast<std::uint8_t>(8 + (i >> 4 & 15) * 15);
        many[static_cast<std::size_t>(i) * 4 + 2] = static_cast<std::uint8_t>(8 + (i >> 8) * 15);
    }
    const auto full = decode_gif(encode_ok({many}, 64, 64, 10));
    ASSERT_TRUE(full);
    const std::set<Rgb> distinct(full->palette.begin(), full->palette.end());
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

// 256 colours spread over the cube: each gets its own entry, so the decoded index must point at
// exactly the pixel's colour.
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
