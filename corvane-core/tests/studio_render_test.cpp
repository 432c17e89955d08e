#include "corvane/studio_render.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>
#include <sstream>

namespace corvane {
namespace {

Json read_data_json(const std::string& name) {
    std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) / "corvane-core/tests/data" / name);
    std::stringstream s;
    s << in.rdbuf();
    return Json::parse(s.str());
}

VideoStudioProject project_with(std::uint32_t w, std::uint32_t h, const Json& background) {
    auto p = parse_studio_project(Json{{"sourceWidth", w}, {"sourceHeight", h}, {"background", background}});
    EXPECT_TRUE(p) << p.error();
    return p ? *p : VideoStudioProject{};
}

const std::uint8_t* pixel(const StudioRenderContext& ctx, std::uint32_t c, std::uint32_t r) {
    return ctx.background.data() + (std::size_t(r) * ctx.canvas_width + c) * 4;
}

TEST(StudioCanvasLayout, CaseTable) {
    const Json data = read_data_json("studio_layout_cases.json");
    for (const auto& c : data.at("cases")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const auto ctx = layout_studio_canvas(project_with(c["source"][0], c["source"][1], c.at("background")),
                                              c.at("resolution").get<std::string>(), {});
        EXPECT_EQ(ctx.canvas_width, c["canvas"][0].get<std::uint32_t>());
        EXPECT_EQ(ctx.canvas_height, c["canvas"][1].get<std::uint32_t>());
        EXPECT_EQ(ctx.background.size(), std::size_t(ctx.canvas_width) * ctx.canvas_height * 4);
        EXPECT_EQ(ctx.window_mask.size(), std::size_t(ctx.window_width) * ctx.window_height);
        if (c.contains("video")) {
            EXPECT_EQ(ctx.video_x, c["video"][0].get<std::uint32_t>());
            EXPECT_EQ(ctx.video_y, c["video"][1].get<std::uint32_t>());
            EXPECT_EQ(ctx.video_width, c["video"][2].get<std::uint32_t>());
            EXPECT_EQ(ctx.video_height, c["video"][3].get<std::uint32_t>());
        }
        if (c.contains("window")) {
            EXPECT_EQ(ctx.window_x, c["window"][0].get<std::uint32_t>());
            EXPECT_EQ(ctx.window_y, c["window"][1].get<std::uint32_t>());
            EXPECT_EQ(ctx.window_width, c["window"][2].get<std::uint32_t>());
            EXPECT_EQ(ctx.window_height, c["window"][3].get<std::uint32_t>());
        }
        if (c.contains("radius")) {
            EXPECT_EQ(ctx.corner_radius, c["radius"].get<std::uint32_t>());
        }
        if (c.contains("chrome")) {
            EXPECT_EQ(ctx.chrome_height, c["chrome"].get<std::uint32_t>());
        }
        if (c.contains("spread")) {
            // Against the same canvas without shadow: it fades out `spread` pixels right of the
            // window and, dropped by `drop`, `spread` − `drop` rows above it (below, the canvas
            // ends first).
            const std::uint32_t spread = c["spread"];
            const std::uint32_t drop = c.value("drop", 0u);
            Json flat = c.at("background");
            flat["shadowStrength"] = 0;
            const auto plain =
                layout_studio_canvas(project_with(c["source"][0], c["source"][1], flat), c.at("resolution").get<std::string>(), {});
            if (spread == 0) {
                EXPECT_EQ(ctx.background, plain.background);
            } else {
                const auto differs = [&](std::uint32_t col, std::uint32_t row) {
                    return std::memcmp(pixel(ctx, col, row), pixel(plain, col, row), 3) != 0;
                };
                const std::uint32_t row = ctx.window_y + ctx.window_height / 2;
                const std::uint32_t right = ctx.window_x + ctx.window_width;
                EXPECT_TRUE(differs(right + spread - 2, row));
                EXPECT_FALSE(differs(right + spread - 1, row));
                if (c.contains("drop")) {
                    const std::uint32_t col = ctx.window_x + ctx.window_width / 2;
                    EXPECT_TRUE(differs(col, ctx.window_y + drop - spread + 1));
                    EXPECT_FALSE(differs(col, ctx.window_y + drop - spread));
                }
            }
        }
        if (c.contains("dots")) {
            // Each dot's centre pixel is its colour; the bar between them is the chrome colour.
            const std::uint32_t cy = ctx.window_y + ctx.chrome_height / 2;
            const StudioRgb colours[] = {{239, 68, 68}, {245, 158, 11}, {34, 197, 94}};
            for (int i = 0; i < 3; ++i) {
                const auto* p = pixel(ctx, static_cast<std::uint32_t>(c["dots"][i].get<float>()), cy);
                EXPECT_EQ((StudioRgb{p[0], p[1], p[2]}), colours[i]) << "dot " << i;
            }
            const auto* bar = pixel(ctx, ctx.window_x + ctx.window_width / 2, cy);
            EXPECT_EQ((StudioRgb{bar[0], bar[1], bar[2]}), (StudioRgb{30, 41, 59}));
        }
    }
}

TEST(StudioCanvasLayout, DefaultGradientPixels) {
    const Json data = read_data_json("studio_layout_cases.json");
    // Without the shadow, which darkens the middle under the window.
    VideoStudioProject flat;
    flat.background.shadowStrength = 0;
    const auto ctx = layout_studio_canvas(flat, "source", {});
    ASSERT_EQ(ctx.canvas_width, 1920u);
    ASSERT_EQ(ctx.canvas_height, 1126u);
    for (const auto& px : data.at("gradient").at("pixels")) {
        const auto* p = pixel(ctx, px[0], px[1]);
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}),
                  (std::array<int, 4>{px[2], px[3], px[4], 255}))
            << px.dump();
    }
}

TEST(StudioCanvasLayout, BackgroundKindsAndMask) {
    auto none = layout_studio_canvas(project_with(1920, 1080, {{"kind", "none"}}), "source", {});
    for (std::size_t i = 0; i < none.background.size(); i += 4 * 7919)
        ASSERT_EQ((std::array<int, 4>{none.background[i], none.background[i + 1], none.background[i + 2],
                                      none.background[i + 3]}),
                  (std::array<int, 4>{15, 23, 42, 255}));
    EXPECT_EQ(none.window_mask, std::vector<std::uint8_t>(std::size_t(1920) * 1080, 255));

    auto solid = layout_studio_canvas(project_with(1920, 1080, {{"kind", "solid"}, {"colorStart", "#102030"}, {"shadowStrength", 0}}),
                                      "source", {});
    EXPECT_EQ((std::array<int, 3>{pixel(solid, 5, 5)[0], pixel(solid, 5, 5)[1], pixel(solid, 5, 5)[2]}),
              (std::array<int, 3>{16, 32, 48}));

    // Mask: the outermost corner pixel is outside, the window's middle and edge midpoints inside,
    // a corner's edge is partly covered; all four corners alike.
    const auto ctx = layout_studio_canvas(VideoStudioProject{}, "source", {});
    const std::uint32_t w = ctx.window_width, h = ctx.window_height;
    const auto at = [&](std::uint32_t c, std::uint32_t r) { return int(ctx.window_mask[std::size_t(r) * w + c]); };
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(w - 1, 0), 0);
    EXPECT_EQ(at(0, h - 1), 0);
    EXPECT_EQ(at(w - 1, h - 1), 0);
    EXPECT_EQ(at(w / 2, 0), 255);
    EXPECT_EQ(at(0, h / 2), 255);
    EXPECT_EQ(at(w / 2, h / 2), 255);
    bool partial = false;
    for (std::uint32_t c = 0; c < ctx.corner_radius; ++c) partial |= at(c, 1) > 0 && at(c, 1) < 255;
    EXPECT_TRUE(partial);
}

TEST(StudioCanvasLayout, StampsKeptOnlyWithTimeAndPixels) {
    std::vector<DecodedOverlayStamp> stamps = {
        {"ok", std::vector<std::uint8_t>(16, 9), 2, 2, 0, 10, 5, -3},
        {"no time", std::vector<std::uint8_t>(16, 9), 2, 2, 10, 10, 0, 0},
        {"no width", {}, 0, 2, 0, 10, 0, 0},
        {"short pixels", std::vector<std::uint8_t>(15, 9), 2, 2, 0, 10, 0, 0},
    };
    const auto ctx = layout_studio_canvas(VideoStudioProject{}, "source", std::move(stamps));
    ASSERT_EQ(ctx.stamps.size(), 1u);
    EXPECT_EQ(ctx.stamps[0].id, "ok");
    EXPECT_EQ(ctx.stamps[0].y, -3);
}

TEST(StudioCanvasLayout, HostileValuesStayInsideTheCanvas) {
    std::mt19937 rng(31);
    const char* kinds[] = {"gradient", "solid", "none"};
    const char* ratios[] = {"auto", "16_9", "9_16", "4_3", "1_1", "4_5"};
    const char* resolutions[] = {"source", "720p", "1080p", "4k"};
    const float odd[] = {0.0f, -1.0f, 1e30f, -1e30f, 3.4e38f, 1e-30f, 0.5f, 720.0f};
    const std::uint32_t sizes[] = {0, 1, 2, 15, 16, 17, 333, 1080, 4096, 8000};
    const std::uint32_t big[] = {0, 1, 180, 181, 4000000000u, 4294967295u};
    for (int i = 0; i < 200; ++i) {
        Json bg = {{"kind", kinds[rng() % 3]},
                   {"aspectRatio", ratios[rng() % 6]},
                   {"paddingPx", big[rng() % 6]},
                   {"cornerRadiusPx", big[rng() % 6]},
                   {"angleDeg", odd[rng() % 8]},
                   {"shadowStrength", odd[rng() % 8]},
                   {"showWindowChrome", rng() % 2 == 0},
                   {"colorStart", rng() % 2 ? "#ABCDEF" : "##+1+2+3"}};
        const auto p = project_with(sizes[rng() % 10], sizes[rng() % 10], bg);
        const auto ctx = layout_studio_canvas(p, resolutions[rng() % 4], {});
        SCOPED_TRACE(bg.dump());
        ASSERT_GE(ctx.canvas_width, 64u);
        ASSERT_LE(ctx.canvas_width, 3840u);
        ASSERT_GE(ctx.canvas_height, 64u);
        ASSERT_LE(ctx.canvas_height, 3840u);
        ASSERT_EQ(ctx.background.size(), std::size_t(ctx.canvas_width) * ctx.canvas_height * 4);
        ASSERT_EQ(ctx.window_mask.size(), std::size_t(ctx.window_width) * ctx.window_height);
        ASSERT_EQ(ctx.video_y, ctx.window_y + ctx.chrome_height);
        ASSERT_LE(ctx.window_x + ctx.window_width, std::max(ctx.canvas_width, ctx.window_width));
    }
}

TEST(StudioColor, Cases) {
    const StudioRgb fallback{1, 2, 3};
    struct Case {
        const char* text;
        StudioRgb want;
    };
    const Case cases[] = {
        {"#1E3A8A", {0x1E, 0x3A, 0x8A}}, {"#1e3a8a", {0x1E, 0x3A, 0x8A}}, {"  ##0EA5E9 ", {0x0E, 0xA5, 0xE9}},
        {"0ea5e9", {0x0E, 0xA5, 0xE9}},   {"#+1+2+3", {1, 2, 3}},          {"#+f0000", {15, 0, 0}},
        {"#12345", fallback},            {"#1234567", fallback},         {"#GG0000", fallback},
        {"red", fallback},               {"", fallback},                 {"#1-2345", fallback},
        {"#一二", fallback},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_studio_color(c.text, fallback), c.want) << c.text;
}

TEST(StudioPrimitives, CoverageBlendAndClipping) {
    const std::uint32_t w = 20, h = 20;
    std::vector<std::uint8_t> buf(w * h * 4, 0);
    draw_disc(buf, w, h, 10, 10, 3, {200, 100, 50}, 255);
    const auto at = [&](std::uint32_t c, std::uint32_t r) { return buf.data() + (r * w + c) * 4; };
    EXPECT_EQ((std::array<int, 4>{at(10, 10)[0], at(10, 10)[1], at(10, 10)[2], at(10, 10)[3]}),
              (std::array<int, 4>{200, 100, 50, 255}));
    EXPECT_EQ(at(0, 0)[3], 0);  // untouched
    // Half alpha: (128 × 200 + 127 × 0) / 255 in integer division.
    std::vector<std::uint8_t> half(w * h * 4, 0);
    draw_disc(half, w, h, 10, 10, 3, {200, 100, 50}, 128);
    EXPECT_EQ(int(half[(10 * w + 10) * 4]), 128 * 200 / 255);

    // Far outside, NaN, and enormous values draw nothing and touch no memory outside the buffer.
    std::vector<std::uint8_t> clean(w * h * 4, 7);
    auto copy = clean;
    draw_disc(copy, w, h, -1e30f, 5, 3, {1, 1, 1}, 255);
    draw_disc(copy, w, h, std::nanf(""), std::nanf(""), 3, {1, 1, 1}, 255);
    draw_ring(copy, w, h, 1e30f, 1e30f, 1e30f, 4, {1, 1, 1}, 255);
    draw_line(copy, w, h, 100, 100, 200, 200, 3, {1, 1, 1}, 255);
    EXPECT_EQ(copy, clean);
    // A buffer smaller than its stated size is left alone.
    std::vector<std::uint8_t> small(10, 0);
    draw_disc(small, w, h, 1, 1, 5, {1, 1, 1}, 255);
    EXPECT_EQ(small, std::vector<std::uint8_t>(10, 0));

    // A line has round ends: the pixel beyond an end is partly covered at most.
    std::vector<std::uint8_t> line(w * h * 4, 0);
    draw_line(line, w, h, 5.5f, 10.5f, 14.5f, 10.5f, 2, {255, 255, 255}, 255);
    EXPECT_EQ(line[(10 * w + 10) * 4], 255);
    EXPECT_EQ(line[(10 * w + 3) * 4], 0);
    EXPECT_EQ(line[(13 * w + 10) * 4], 0);

    // A ring leaves its centre alone.
    std::vector<std::uint8_t> ring(w * h * 4, 0);
    draw_ring(ring, w, h, 10, 10, 6, 2, {255, 255, 255}, 255);
    EXPECT_EQ(ring[(10 * w + 10) * 4], 0);
    EXPECT_EQ(ring[(10 * w + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace corvane
