/*
 * Checks the studio renderer, from the canvas layout and the drawing primitives to finished
 * frames. A project is laid out once into a context that holds the canvas size, background, window
 * mask and stamps, and that context then renders frames for given times. Expected pictures come
 * from tables of cases, from references built here with the same primitives, or from frames that
 * differ in one setting. Further tests feed extreme or damaged projects and look for writes past
 * the canvas, and the last ones compare bands with whole frames and a rich scene with a stored
 * picture.
 */
#include "corvane/studio_render.h"

#include <gtest/gtest.h>
#include <spng.h>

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
    // A file that cannot be opened is not reported here: the text stays empty and goes to the
    // parser like that.
    s << in.rdbuf();
    return Json::parse(s.str());
}

VideoStudioProject project_with(std::uint32_t w, std::uint32_t h, const Json& background) {
    auto p = parse_studio_project(Json{{"sourceWidth", w}, {"sourceHeight", h}, {"background", background}});
    // EXPECT is used because the fatal ASSERT macros need a function that returns void.
    // `p.error()` is evaluated when the check fails and not before, as GoogleTest builds the
    // message then. A project that does not parse is replaced by the default one, so the test runs
    // on but is already marked as failed.
    EXPECT_TRUE(p) << p.error();
    return p ? *p : VideoStudioProject{};
}

const std::uint8_t* pixel(const StudioRenderContext& ctx, std::uint32_t c, std::uint32_t r) {
    // The row is widened before the multiplication, so the offset is computed as `size_t`. The
    // pointer reaches into `ctx.background`: the context must outlive it, and the caller has to
    // keep column and row inside the canvas.
    return ctx.background.data() + (std::size_t(r) * ctx.canvas_width + c) * 4;
}

TEST(StudioCanvasLayout, CaseTable) {
    const Json data = read_data_json("studio_layout_cases.json");
    for (const auto& c : data.at("cases")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        // A case must give its source, background, resolution and canvas; the fields asked for
        // with `contains` are optional and go unchecked when absent. The buffer sizes are compared
        // with the context's own dimensions, four bytes per canvas pixel and one mask byte per
        // window pixel, chrome bar included.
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
            // Strength 0 in a copy of the same background gives a canvas that should differ by the
            // shadow alone, so a pixel that differs between the two lies in the shadow.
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
                // The outermost pixel of the spread is already too faint to change a colour value.
                // With the window ending at column 1800 and a spread of 40, column 1838 still
                // differs and 1839 does not. The row through the window's middle is used to stay
                // away from the corners, where the shadow is rounded off.
                EXPECT_TRUE(differs(right + spread - 2, row));
                EXPECT_FALSE(differs(right + spread - 1, row));
                if (c.contains("drop")) {
                    const std::uint32_t col = ctx.window_x + ctx.window_width / 2;
                    // The sum runs from left to right in unsigned numbers, so a case needs
                    // `window_y + drop` to be at least `spread`. With 100, 20 and 60 the shadow
                    // shows in row 61 and no longer in row 60.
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
                // The case gives the dot's centre with a fraction; the cast cuts it down to the
                // pixel that holds it.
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
    // The listed pixel positions belong to this canvas size, so a mismatch has to stop the test
    // before they are used as indices.
    ASSERT_EQ(ctx.canvas_width, 1920u);
    ASSERT_EQ(ctx.canvas_height, 1126u);
    for (const auto& px : data.at("gradient").at("pixels")) {
        // An entry holds column, row, red, green and blue. Alpha is not listed and must be 255
        // throughout.
        const auto* p = pixel(ctx, px[0], px[1]);
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}),
                  (std::array<int, 4>{px[2], px[3], px[4], 255}))
            << px.dump();
    }
}

TEST(StudioCanvasLayout, BackgroundKindsAndMask) {
    auto none = layout_studio_canvas(project_with(1920, 1080, {{"kind", "none"}}), "source", {});
    // One pixel in 7919 is looked at, which keeps the loop short. On a width of 1920 that step is
    // 4 rows and 239 columns, so the samples wander across the picture instead of running down one
    // column.
    for (std::size_t i = 0; i < none.background.size(); i += 4 * 7919)
        ASSERT_EQ((std::array<int, 4>{none.background[i], none.background[i + 1], none.background[i + 2],
                                      none.background[i + 3]}),
                  (std::array<int, 4>{15, 23, 42, 255}));
    // With kind `none` the window has neither rounded corners nor a chrome bar: the mask is 1920 ×
    // 1080, the size of the video, and full throughout.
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
    // Row 1 of the mask crosses the curve of the top-left corner, so a soft edge leaves at least
    // one value strictly between 0 and 255 there. A mask with hard steps would pass the checks
    // above and fail here.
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
    // A 2 × 2 stamp needs 16 bytes. The rejected ones each break one condition: the start equals
    // the end, the width is 0, or one byte is missing. The kept one has a negative y, which is
    // legal because a stamp may stick out of the canvas and is clipped when drawn.
    const auto ctx = layout_studio_canvas(VideoStudioProject{}, "source", std::move(stamps));
    ASSERT_EQ(ctx.stamps.size(), 1u);
    EXPECT_EQ(ctx.stamps[0].id, "ok");
    EXPECT_EQ(ctx.stamps[0].y, -3);
}

TEST(StudioCanvasLayout, HostileValuesStayInsideTheCanvas) {
    // The seed is fixed, so each run draws the same sequence and a failing round can be repeated.
    std::mt19937 rng(31);
    const char* kinds[] = {"gradient", "solid", "none"};
    const char* ratios[] = {"auto", "16_9", "9_16", "4_3", "1_1", "4_5"};
    const char* resolutions[] = {"source", "720p", "1080p", "4k"};
    const float odd[] = {0.0f, -1.0f, 1e30f, -1e30f, 3.4e38f, 1e-30f, 0.5f, 720.0f};
    const std::uint32_t sizes[] = {0, 1, 2, 15, 16, 17, 333, 1080, 4096, 8000};
    // Values near the top of the 32-bit range make a sum such as twice the padding wrap around
    // unless it is limited first; 180 and 181 are neighbours, to catch a limit that is off by one.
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
        // Where the window fits, its right edge must lie inside the canvas. Where it is wider than
        // the canvas, the bound becomes the window's own width, which is met with `window_x` at 0
        // alone.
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
        {"#一二", fallback},             {"#38bdf8", {56, 189, 248}},     {"38BDF8", {56, 189, 248}},
        {"##38BDF8", {56, 189, 248}},    {" #38BDF8 ", {56, 189, 248}},    {"#38BDF", fallback},
        {"#38BDF8FF", fallback},
    };
    // Spaces and leading `#` signs are taken off, then six bytes must remain, read as three pairs.
    // A pair may begin with a plus sign: in `#+f0000` the first pair `+f` gives 15. A minus sign
    // makes the text invalid, and so do five, seven or eight digits. The two Chinese characters
    // take six bytes in UTF-8, so they pass a check of the byte length and have to be refused for
    // not being digits.
    for (const auto& c : cases) EXPECT_EQ(parse_studio_color(c.text, fallback), c.want) << c.text;
}

TEST(StudioPrimitives, CoverageBlendAndClipping) {
    const std::uint32_t w = 20, h = 20;
    std::vector<std::uint8_t> buf(w * h * 4, 0);
    draw_disc(buf, w, h, 10, 10, 3, {200, 100, 50}, 255);
    const auto at = [&](std::uint32_t c, std::uint32_t r) { return buf.data() + (r * w + c) * 4; };
    // The centre pixel is fully covered, so the colour arrives unmixed and alpha goes from 0 to
    // 255. The corner, about 14 pixels away from a disc of radius 3, stays as it was.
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
    // The stated 20 × 20 pixels need 1600 bytes and the buffer has 10, so the call has to return
    // before it draws.
    draw_disc(small, w, h, 1, 1, 5, {1, 1, 1}, 255);
    EXPECT_EQ(small, std::vector<std::uint8_t>(10, 0));

    // A line has round ends: the pixel beyond an end is partly covered at most.
    std::vector<std::uint8_t> line(w * h * 4, 0);
    draw_line(line, w, h, 5.5f, 10.5f, 14.5f, 10.5f, 2, {255, 255, 255}, 255);
    // Width 2 reaches 1 to each side: the stroke covers y from 9.5 to 11.5 and, with its ends, x
    // from 4.5 to 15.5. Column 10 of row 10 is inside, while column 3 and row 13 lie fully beyond
    // it.
    EXPECT_EQ(line[(10 * w + 10) * 4], 255);
    EXPECT_EQ(line[(10 * w + 3) * 4], 0);
    EXPECT_EQ(line[(13 * w + 10) * 4], 0);

    // A ring leaves its centre alone.
    std::vector<std::uint8_t> ring(w * h * 4, 0);
    draw_ring(ring, w, h, 10, 10, 6, 2, {255, 255, 255}, 255);
    EXPECT_EQ(ring[(10 * w + 10) * 4], 0);
    // With radius 6 and width 2 the band runs from 5 to 7 pixels off the centre; the pixel 6
    // columns to the right lies in it and ends up opaque.
    EXPECT_EQ(ring[(10 * w + 16) * 4 + 3], 255);
}

// ---- frames ------------------------------------------------------------------------------

StudioZoomSegment zoom(std::uint64_t start, std::uint64_t end, float scale, std::uint64_t easing, float fx = 0.5f,
                       float fy = 0.5f) {
    // The segment keeps its easing last, after the follow flag. The helper takes it before `fx`
    // and `fy`, so that a call can leave those two at the middle of the picture.
    return StudioZoomSegment{"z", start, end, scale, fx, fy, false, easing};
}

// A case file's sample: [tMs, x, y] or [tMs, x, y, outside].
CursorSample case_sample(const Json& s) { return {s[0], s[1], s[2], false, s.size() > 3 && s[3].get<bool>()}; }

TEST(StudioZoom, CaseTable) {
    const Json data = read_data_json("studio_zoom_cases.json");
    for (const auto& c : data.at("cases")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        VideoStudioProject p;
        for (const auto& z : c.at("zooms"))
            p.zoomSegments.push_back(StudioZoomSegment{"z", z[0], z[1], z[2], z[4], z[5], false, z[3]});
        if (c.contains("cursorSamples")) {
            // Samples in a case switch its zooms to following the pointer; without them the fixed
            // point of the segment counts. In the file a zoom lists its easing fourth, before x
            // and y, which is why the initialiser above reads entry 3 last.
            for (auto& z : p.zoomSegments) z.autoFollow = true;
            for (const auto& s : c["cursorSamples"]) p.telemetry.cursorSamples.push_back(case_sample(s));
        }
        const auto st = studio_zoom_state(p, c.at("tMs").get<std::uint64_t>());
        EXPECT_NEAR(st.zoom, c.at("z").get<float>(), 1e-5);
        EXPECT_NEAR(st.origin_x, c.at("ox").get<float>(), 1e-5);
        EXPECT_NEAR(st.origin_y, c.at("oy").get<float>(), 1e-5);
    }
}

TEST(StudioCursorPosition, CaseTable) {
    const Json data = read_data_json("studio_cursor_cases.json");
    for (const auto& c : data.at("cases")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        std::vector<CursorSample> samples;
        for (const auto& s : c.at("samples")) samples.push_back(case_sample(s));
        const auto p = sample_cursor_position(samples, c.at("tMs").get<std::uint64_t>(), c.at("smoothing").get<float>());
        // A null x stands for "no position": the optional has to be empty, and the `continue`
        // skips the reads below, which would dereference it.
        if (c.at("x").is_null()) {
            EXPECT_FALSE(p);
            continue;
        }
        ASSERT_TRUE(p);
        EXPECT_NEAR(p->x, c.at("x").get<float>(), 1e-5);
        EXPECT_NEAR(p->y, c.at("y").get<float>(), 1e-5);
    }
}

// A source with a pattern that shows any misplaced sample.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c) {
            auto* p = px.data() + (std::size_t(r) * w + c) * 4;
            // One column further adds 7 to red and one row further adds 5 to green, more than the
            // tolerance of 1 used against the reference below, so a shift by one pixel shows.
            // Alpha 17 must not turn up in a frame, where the video's pixels are opaque.
            p[0] = static_cast<std::uint8_t>(c * 7 + r);
            p[1] = static_cast<std::uint8_t>(r * 5);
            p[2] = static_cast<std::uint8_t>((c ^ r) * 3);
            p[3] = 17;
        }
    return px;
}

struct Frame {
    StudioRenderContext ctx;
    std::vector<std::uint8_t> source;
    std::uint32_t sw, sh;
    std::vector<std::uint8_t> render(std::uint64_t t) const {
        // A fresh zeroed canvas for each call lets frames be compared byte for byte, since nothing
        // from an earlier time can remain in it.
        std::vector<std::uint8_t> out(std::size_t(ctx.canvas_width) * ctx.canvas_height * 4, 0);
        render_studio_frame(ctx, source, sw, sh, t, out);
        return out;
    }
};

Frame frame_of(VideoStudioProject p, std::vector<DecodedOverlayStamp> stamps = {}) {
    // The size has to be set before the layout, which takes the canvas from it. It must also match
    // the pattern passed as the source, because the renderer is told the row length separately
    // through `sw` and `sh`.
    p.sourceWidth = 320;
    p.sourceHeight = 180;
    Frame f{layout_studio_canvas(p, "source", std::move(stamps)), pattern(320, 180), 320, 180};
    return f;
}

// The same at an export size, from a full-size take.
Frame export_frame_of(VideoStudioProject p, std::string_view resolution, std::vector<DecodedOverlayStamp> stamps = {}) {
    p.sourceWidth = 1920;
    p.sourceHeight = 1080;
    return Frame{layout_studio_canvas(p, resolution, std::move(stamps)), pattern(1920, 1080), 1920, 1080};
}

TEST(StudioFrame, VideoPassAgreesWithAFloatReference) {
    VideoStudioProject p;
    p.zoomSegments = {zoom(0, 10000, 1.7f, 360, 0.3f, 0.6f)};
    const Frame f = frame_of(p);
    const std::uint64_t t = 200;  // inside the ramp
    const auto out = f.render(t);
    const auto st = studio_zoom_state(f.ctx.project, t);
    const auto& c = f.ctx;
    std::mt19937 rng(7);
    for (int n = 0; n < 40; ++n) {
        const std::uint32_t j = rng() % c.video_height;
        for (std::uint32_t i = 0; i < c.video_width; ++i) {
            // Pixels with partial cover are mixed with the background and are left out. The mask
            // spans the whole window, so video row j is row `chrome_height + j` in it.
            if (c.window_mask[std::size_t(c.chrome_height + j) * c.window_width + i] != 255) continue;
            // Column i becomes i / (width - 1), is scaled by `view`, shifted by the origin and
            // stretched over the 319 steps between the source's 320 columns. With a view of 0.6
            // and an origin of 0.1 the middle column lands at 0.4, or 127.6, and mixes column 127
            // with weight 0.4 and column 128 with weight 0.6. The clamp keeps rounding from
            // pushing the last column past the source.
            const double sx = std::clamp((double(i) / (c.video_width - 1) * st.view + st.origin_x) * (f.sw - 1), 0.0, f.sw - 1.0);
            const double sy = std::clamp((double(j) / (c.video_height - 1) * st.view + st.origin_y) * (f.sh - 1), 0.0, f.sh - 1.0);
            const auto x0 = std::uint32_t(sx), y0 = std::uint32_t(sy);
            const auto x1 = std::min(x0 + 1, f.sw - 1), y1 = std::min(y0 + 1, f.sh - 1);
            const double fx = sx - x0, fy = sy - y0;
            for (int k = 0; k < 3; ++k) {
                const auto at = [&](std::uint32_t x, std::uint32_t y) { return double(f.source[(std::size_t(y) * f.sw + x) * 4 + k]); };
                const double want = at(x0, y0) * (1 - fx) * (1 - fy) + at(x1, y0) * fx * (1 - fy) + at(x0, y1) * (1 - fx) * fy +
                                    at(x1, y1) * fx * fy;
                const double got = out[(std::size_t(c.video_y + j) * c.canvas_width + c.video_x + i) * 4 + k];
                ASSERT_NEAR(got, want, 1.0) << "row " << j << " column " << i << " channel " << k;
            }
            ASSERT_EQ(out[(std::size_t(c.video_y + j) * c.canvas_width + c.video_x + i) * 4 + 3], 255);
        }
    }
    // Outside the window the background stays.
    EXPECT_EQ(0, std::memcmp(out.data(), c.background.data(), 4 * c.video_x));
}

// A plain frame is one the 4:2:0 road may lay out without drawing: whatever the predicate calls
// plain must render exactly as the canvas and the video alone.
TEST(StudioPlainFrame, PlainExactlyWhenNothingButTheVideoIsDrawn) {
    VideoStudioProject bare;
    bare.cursor.enabled = false;
    VideoStudioProject cursor = bare;
    cursor.cursor.enabled = true;
    cursor.cursor.smoothing = 0;
    // The pointer rests in the middle until 4000 ms and is flagged as outside from 4001 on. The
    // two samples are 1 ms apart so that no time in the table falls into the move between them.
    cursor.telemetry.cursorSamples = {{0, 0.5f, 0.5f, false, false},
                                      {4000, 0.5f, 0.5f, false, false},
                                      {4001, 1.0f, 0.5f, false, true},
                                      {9000, 1.0f, 0.5f, false, true}};
    VideoStudioProject idle = cursor;
    idle.cursor.hideWhenIdle = true;
    VideoStudioProject zoomed = bare;
    zoomed.zoomSegments = {zoom(2000, 6000, 2, 300)};
    VideoStudioProject following = cursor;
    following.zoomSegments = {zoom(0, 9000, 2, 300)};
    following.zoomSegments[0].autoFollow = true;
    VideoStudioProject annotated = bare;
    annotated.annotations = {StudioAnnotation{.kind = StudioAnnotationKind::Rect, .startMs = 1000, .endMs = 2000}};
    const DecodedOverlayStamp stamp{"cap_1", std::vector<std::uint8_t>(8 * 8 * 4, 255), 8, 8, 3000, 5000, 10, 10};
    struct Case {
        const char* name;
        // The project is held by reference, so the projects above have to outlive the table; the
        // stamps are held by value.
        const VideoStudioProject& project;
        std::vector<DecodedOverlayStamp> stamps;
        std::uint64_t t;
        bool plain;
    } cases[] = {
        {"nothing on the video", bare, {}, 1500, true},
        {"pointer inside", cursor, {}, 1500, false},
        {"pointer off the recorded area", cursor, {}, 6000, true},
        {"pointer resting and hidden", idle, {}, 3900, true},
        {"pointer moving again", idle, {}, 1000, false},
        {"in a zoom", zoomed, {}, 4000, false},
        {"after the zoom", zoomed, {}, 6500, true},
        {"a zoom following a pointer gone off the area", following, {}, 6000, true},
        {"a zoom following the pointer", following, {}, 3000, false},
        {"an annotation shown", annotated, {}, 1500, false},
        {"the annotation over", annotated, {}, 2500, true},
        {"a stamp shown", bare, {stamp}, 4000, false},
        {"the stamp over", bare, {stamp}, 5500, true},
    };
    // The comparison frame for the whole table. The projects share their background and source
    // size with it, so the canvases line up and a difference can come from drawn content alone.
    const Frame plain_frame = export_frame_of(bare, "1080p");
    // A video on an odd pixel cannot be laid out on 2x2 chroma samples: 720p and 4k place a 16:9
    // take's video so and take the RGBA road.
    for (const char* resolution : {"720p", "4k"}) {
        // Binding a reference to a member of a temporary keeps the whole temporary `Frame` alive
        // until the end of the loop body, so `ctx` stays usable. Fetching the member through a
        // function that returns a reference would not extend its life.
        const StudioRenderContext& ctx = export_frame_of(bare, resolution).ctx;
        // The four remainders are added up, so the sum is nonzero as soon as one of the values is
        // odd. The same bare project at 1080p is called plain in the table below.
        EXPECT_NE(ctx.video_x % 2 + ctx.video_y % 2 + ctx.video_width % 2 + ctx.video_height % 2, 0u) << resolution;
        EXPECT_FALSE(studio_frame_is_plain(ctx, 1500)) << resolution;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame f = export_frame_of(c.project, "1080p", c.stamps);
        EXPECT_EQ(studio_frame_is_plain(f.ctx, c.t), c.plain);
        // Both answers of the predicate are tested against the bare project at the same time: a
        // plain frame must equal it byte for byte, and a frame that is not plain must differ from
        // it.
        if (c.plain) EXPECT_EQ(f.render(c.t), plain_frame.render(c.t)) << "called plain but something is drawn";
        else EXPECT_NE(f.render(c.t), plain_frame.render(c.t)) << "the case draws nothing, so it shows nothing";
    }
}

// The 4:2:0 layout of a plain frame: the video inside the window's full cover, the canvas outside,
// the rounded corners mixed by their cover, each chroma sample by the mean of its 2x2 pixels.
TEST(StudioPlainFrame, VideoLaidOutThroughTheWindowMask) {
    const Frame f = export_frame_of(VideoStudioProject{}, "1080p");
    const StudioRenderContext& ctx = f.ctx;
    // Without rounded corners the mask would hold no partial values, and the mixing would go
    // untested.
    ASSERT_GT(ctx.corner_radius, 2u);
    const auto filled = [](std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
        I420Frame p{w, h, std::vector<std::uint8_t>(I420Frame::byte_size(w, h))};
        // The planes lie one after the other in a single block, y, u, v, so the start of the next
        // plane serves as the end of the one before; the v plane ends with the bytes.
        std::fill(p.y(), p.u(), y);
        std::fill(p.u(), p.v(), u);
        std::fill(p.v(), p.bytes.data() + p.bytes.size(), v);
        return p;
    };
    const I420Frame canvas = filled(ctx.canvas_width, ctx.canvas_height, 10, 20, 30);
    I420Frame video = filled(ctx.video_width, ctx.video_height, 200, 100, 150);
    video.y()[0] = 0;  // the top-left corner pixel is under no cover: it must not show
    I420Frame out;
    place_studio_video_i420(ctx, canvas, video, out);
    ASSERT_TRUE(out.whole());
    ASSERT_EQ(out.width, ctx.canvas_width);
    const auto mask = [&](std::uint32_t c, std::uint32_t r) {
        return std::uint32_t(ctx.window_mask[std::size_t(ctx.chrome_height + r) * ctx.window_width + c]);
    };
    // Integer division cuts off the fraction. With a cover of 128, luma 200 over 10 gives (25600 +
    // 1270) / 255 = 105. A cover of 255 returns the video's value and 0 the canvas's, so one
    // formula serves the corners and the middle.
    const auto mixed = [](std::uint32_t m, std::uint32_t over, std::uint32_t under) { return (m * over + (255 - m) * under) / 255; };
    int wrong = 0;
    for (std::uint32_t r = 0; r < ctx.canvas_height; ++r)
        for (std::uint32_t c = 0; c < ctx.canvas_width; ++c) {
            const bool in = c >= ctx.video_x && c < ctx.video_x + ctx.video_width && r >= ctx.video_y && r < ctx.video_y + ctx.video_height;
            std::uint32_t want = 10;
            if (in) want = mixed(mask(c - ctx.video_x, r - ctx.video_y), video.y()[std::size_t(r - ctx.video_y) * ctx.video_width + c - ctx.video_x], 10);
            // Mismatches are counted and checked once at the end; an expectation per pixel would
            // flood the output when the layout is off.
            wrong += out.y()[std::size_t(r) * ctx.canvas_width + c] != want;
        }
    for (std::uint32_t r = 0; r < out.chroma_height(); ++r)
        for (std::uint32_t c = 0; c < out.chroma_width(); ++c) {
            std::uint32_t want_u = 20, want_v = 30;
            const std::uint32_t x = 2 * c, y = 2 * r;
            if (x >= ctx.video_x && x < ctx.video_x + ctx.video_width && y >= ctx.video_y && y < ctx.video_y + ctx.video_height) {
                const std::uint32_t vx = x - ctx.video_x, vy = y - ctx.video_y;
                // The cover of a chroma sample is the rounded mean of four mask values: 0, 100,
                // 200 and 255 add up to 555, and (555 + 2) / 4 is 139. U is then (139 × 100 + 116
                // × 20) / 255 = 63. The reads at `vx + 1` and `vy + 1` stay inside the video
                // because its position and size are even in this layout.
                const std::uint32_t m = (mask(vx, vy) + mask(vx + 1, vy) + mask(vx, vy + 1) + mask(vx + 1, vy + 1) + 2) / 4;
                want_u = mixed(m, 100, 20), want_v = mixed(m, 150, 30);
            }
            const std::size_t at = std::size_t(r) * out.chroma_width() + c;
            wrong += out.u()[at] != want_u;
            wrong += out.v()[at] != want_v;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(out.y()[std::size_t(ctx.video_y) * ctx.canvas_width + ctx.video_x], 10) << "the corner outside the window shows the canvas";

    // Sizes that do not match leave the output alone.
    I420Frame untouched;
    // The video is two columns narrower than the layout expects. The output starts without storage
    // and must still have none, so the sizes have to be checked before it is allocated.
    place_studio_video_i420(ctx, canvas, filled(ctx.video_width - 2, ctx.video_height, 1, 2, 3), untouched);
    EXPECT_TRUE(untouched.bytes.empty());
}

TEST(StudioFrame, UnusableInputLeavesTheBufferAlone) {
    const Frame f = frame_of(VideoStudioProject{});
    std::vector<std::uint8_t> out(std::size_t(f.ctx.canvas_width) * f.ctx.canvas_height * 4, 9);
    const auto before = out;
    // In turn: no width, no height, a source of 100 bytes where 320 × 180 × 4 = 230400 are needed,
    // and further down an output of 16 bytes. The 9s in the output show that the call did not even
    // clear it.
    render_studio_frame(f.ctx, f.source, 0, f.sh, 0, out);
    render_studio_frame(f.ctx, f.source, f.sw, 0, 0, out);
    render_studio_frame(f.ctx, std::span(f.source).first(100), f.sw, f.sh, 0, out);
    std::vector<std::uint8_t> small(16, 9);
    render_studio_frame(f.ctx, f.source, f.sw, f.sh, 0, small);
    EXPECT_EQ(out, before);
    EXPECT_EQ(small, std::vector<std::uint8_t>(16, 9));
}

TEST(StudioFrame, CursorRippleIdleHidingAndCull) {
    VideoStudioProject base;
    base.cursor.enabled = true;
    // Smoothing 0 and a resting pointer keep the pointer in one place at each time tested, so
    // frames differ through the ripple or the hiding and not through movement.
    base.cursor.smoothing = 0;
    base.telemetry.cursorSamples = {{0, 0.5f, 0.5f, false}, {100000, 0.5f, 0.5f, false}};
    VideoStudioProject off = base;
    off.cursor.enabled = false;
    const auto plain = frame_of(off);

    // Ripple: drawn up to 420 ms after the click, gone at 421.
    VideoStudioProject ring = base;
    ring.cursor.style = StudioCursorStyle::Ring;
    ring.telemetry.clicks = {{5000, 0.5f, 0.5f, "left"}};
    VideoStudioProject ring_no_click = ring;
    ring_no_click.telemetry.clicks.clear();
    ring_no_click.cursor.hideWhenIdle = false;
    const auto with = frame_of(ring), without = frame_of(ring_no_click);
    EXPECT_NE(with.render(5210), without.render(5210));
    EXPECT_EQ(with.render(5421), without.render(5421));
    EXPECT_EQ(with.render(4999), without.render(4999));

    // Idle hiding: shown in the first 2200 ms and within 2200 ms of a click, hidden otherwise.
    VideoStudioProject idle = ring;
    idle.cursor.hideWhenIdle = true;
    idle.cursor.clickRipple = false;
    const auto idle_frame = frame_of(idle);
    EXPECT_NE(idle_frame.render(1000), plain.render(1000));
    // At 4000 ms the first 2200 ms are over and the click at 5000 is still to come. 6000 is 1000
    // ms after that click, and 7300 is 2300 ms after it, just past the limit.
    EXPECT_EQ(idle_frame.render(4000), plain.render(4000));
    EXPECT_NE(idle_frame.render(6000), plain.render(6000));
    EXPECT_EQ(idle_frame.render(7300), plain.render(7300));

    // More than 4 pixels outside the video (a zoom carries the cursor off it): nothing, not even
    // the ripple; within 4 pixels it is drawn.
    VideoStudioProject outside = ring;
    outside.zoomSegments = {zoom(0, 100000, 2, 80, 0, 0.5f)};
    VideoStudioProject zoomed_off = outside;
    zoomed_off.cursor.enabled = false;
    const auto zoomed_plain = frame_of(zoomed_off);
    const float vw = static_cast<float>(zoomed_plain.ctx.video_width);
    const auto at = [&](float px) {
        VideoStudioProject q = outside;
        q.telemetry.cursorSamples = {{0, px, 0.5f, false}, {100000, px, 0.5f, false}};
        q.telemetry.clicks = {{5000, px, 0.5f, "left"}};
        return frame_of(q).render(5100);
    };
    // Under zoom 2 held at the left edge, a pointer at px appears at 2 × px × vw. (vw + 5.5) / (2
    // × vw) is therefore 5.5 pixels right of the video and is left out together with its ripple,
    // while 3 pixels is near enough to be drawn. At 5100 the click is 100 ms old, so a ripple that
    // was not left out would be visible.
    EXPECT_EQ(at((vw + 5.5f) / (2 * vw)), zoomed_plain.render(5100));
    EXPECT_NE(at((vw + 3.0f) / (2 * vw)), zoomed_plain.render(5100));
}

TEST(StudioFrame, StampsClipAndFollowTheirAnnotation) {
    const auto stamp = [](std::string id, std::int32_t x, std::int32_t y) {
        return DecodedOverlayStamp{std::move(id), std::vector<std::uint8_t>(8 * 8 * 4, 255), 8, 8, 100, 200, x, y};
    };
    VideoStudioProject p;
    p.background.shadowStrength = 0;
    const auto plain = frame_of(p);
    // Half outside the left edge: only the inside half is drawn, and nothing wraps to the row's end.
    const auto half = frame_of(p, {stamp("s", -4, 10)});
    const auto out = half.render(200);
    const auto base = plain.render(200);
    const std::uint32_t w = plain.ctx.canvas_width;
    for (std::uint32_t c = 0; c < 4; ++c) EXPECT_EQ(out[(10 * w + c) * 4], 255);
    EXPECT_EQ(0, std::memcmp(out.data() + (10 * w + 4) * 4, base.data() + (10 * w + 4) * 4, 4));
    // Without clipping, row 10 at x = -4 would have the pixel offset 10 × w - 4, which is the
    // start of the last four pixels of row 9. Those 16 bytes are compared to show that nothing
    // lands there.
    EXPECT_EQ(0, std::memcmp(out.data() + (9 * w + w - 4) * 4, base.data() + (9 * w + w - 4) * 4, 16));
    // The end time is inclusive: a stamp from 100 to 200 is drawn at 200, as above, and gone at
    // 201.
    EXPECT_EQ(half.render(201), base);
    EXPECT_EQ(half.render(99), base);

    // A step number stamp moves with its badge under the zoom; another stamp stays put.
    VideoStudioProject zoomed = p;
    zoomed.zoomSegments = {zoom(0, 10000, 2, 80, 0.5f, 0.5f)};
    StudioAnnotation badge;
    badge.id = "b1";
    badge.kind = StudioAnnotationKind::Text;  // draws nothing itself
    badge.x = 0.75f;
    badge.y = 0.75f;
    zoomed.annotations = {badge};
    // A stamp is tied to its annotation by name, here `step_` followed by the id `b1`; `other`
    // matches no annotation and serves as the counterpart that stays. Both are rendered at 150 ms,
    // when the zoom's 80 ms ease is over and the full shift applies.
    const auto moved = frame_of(zoomed, {stamp("step_b1", 20, 20)});
    const auto still = frame_of(zoomed, {stamp("other", 20, 20)});
    const auto& c = moved.ctx;
    // At zoom 2 around the centre, a point at 0.75 moves by a quarter of the video size.
    const auto dx = static_cast<std::int64_t>(std::round(0.25 * c.video_width));
    const auto dy = static_cast<std::int64_t>(std::round(0.25 * c.video_height));
    const auto m = moved.render(150), s = still.render(150);
    const auto white = [&](const std::vector<std::uint8_t>& f, std::int64_t x, std::int64_t y) {
        const auto* px = f.data() + (std::size_t(y) * c.canvas_width + std::size_t(x)) * 4;
        return px[0] == 255 && px[1] == 255 && px[2] == 255;
    };
    EXPECT_TRUE(white(s, 20, 20));
    EXPECT_TRUE(white(m, 20 + dx, 20 + dy));
    EXPECT_TRUE(white(m, 27 + dx, 27 + dy));
    EXPECT_FALSE(white(m, 20, 20));
}

// A caption drawn at the export canvas's own scale needs a taller strip than the preview's quarter
// of the canvas: at 4K, three lines of the largest preset size take 786 rows at the canvas's foot.
// The strip is drawn whole, every row at its place, blended by its own alpha.
TEST(StudioFrame, TallCaptionStripIsDrawnWholeAtTheFootOfA4kCanvas) {
    VideoStudioProject p;
    p.sourceWidth = 1920;
    p.sourceHeight = 1080;
    p.background.aspectRatio = StudioAspectRatio::R16x9;
    const std::uint32_t strip_h = 786, top = 2160 - strip_h;
    std::vector<std::uint8_t> strip(std::size_t(3840) * strip_h * 4);
    for (std::uint32_t r = 0; r < strip_h; ++r)
        for (std::uint32_t c = 0; c < 3840; ++c) {
            auto* px = strip.data() + (std::size_t(r) * 3840 + c) * 4;
            // The row number is spread over red and green, since 786 rows do not fit in one byte.
            // Row 785 is 3 × 256 + 17 and gets red 17 and green 3, so a strip that is shifted, cut
            // short or repeated shows in its colours.
            px[0] = static_cast<std::uint8_t>(r);
            px[1] = static_cast<std::uint8_t>(r >> 8);
            px[2] = 200;
            px[3] = c < 100 ? 0 : c < 200 ? 128 : 255;  // clear, half, opaque columns
        }
    const auto source = pattern(1920, 1080);
    const auto plain = layout_studio_canvas(p, "4k", {});
    const auto with = layout_studio_canvas(p, "4k", {DecodedOverlayStamp{"cap_c1", strip, 3840, strip_h, 1000, 3000, 0, std::int32_t(top)}});
    ASSERT_EQ(plain.canvas_width, 3840u);
    ASSERT_EQ(plain.canvas_height, 2160u);
    std::vector<std::uint8_t> base(std::size_t(3840) * 2160 * 4), out(base.size());
    render_studio_frame(plain, source, 1920, 1080, 2000, base);
    render_studio_frame(with, source, 1920, 1080, 2000, out);
    const auto at = [](const std::vector<std::uint8_t>& f, std::uint32_t c, std::uint32_t r) { return f.data() + (std::size_t(r) * 3840 + c) * 4; };
    EXPECT_EQ(0, std::memcmp(at(out, 0, 0), at(base, 0, 0), std::size_t(3840) * top * 4)) << "the rows above the strip are untouched";
    for (std::uint32_t r : {top, top + 1, top + strip_h / 2, 2159u}) {
        const std::uint32_t k = r - top;
        EXPECT_EQ(0, std::memcmp(at(out, 50, r), at(base, 50, r), 3)) << "row " << r;
        EXPECT_EQ(at(out, 3000, r)[0], std::uint8_t(k)) << "row " << r;
        EXPECT_EQ(at(out, 3000, r)[1], std::uint8_t(k >> 8)) << "row " << r;
        EXPECT_EQ(at(out, 3000, r)[2], 200) << "row " << r;
        const auto* b = at(base, 150, r);
        // The half-clear column is mixed in whole numbers: blue 200 at alpha 128 over a base of 60
        // gives (25600 + 7620) / 255 = 130. The result must be opaque, whatever the stamp's own
        // alpha was.
        EXPECT_EQ(at(out, 150, r)[2], (128 * 200 + 127 * b[2]) / 255) << "row " << r;
        EXPECT_EQ(at(out, 150, r)[3], 255);
    }
}

TEST(StudioFrame, BlurBlocksAndHighlightStayInTheVideo) {
    VideoStudioProject p;
    StudioAnnotation blur;
    blur.kind = StudioAnnotationKind::Blur;
    blur.x = 0.1f, blur.y = 0.1f, blur.x2 = 0.6f, blur.y2 = 0.6f;
    p.annotations = {blur};
    const auto f = frame_of(p);
    const auto& c = f.ctx;
    // A block is a ninetieth of the video width but at least 8 pixels. A video narrower than 720,
    // as from this 320-pixel source, gets the minimum, and the assertion makes sure that the loops
    // below test that size.
    const std::uint32_t b = std::max(c.video_width / 90, 8u);
    ASSERT_EQ(b, 8u);
    const auto out = f.render(0);
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        const auto* px = out.data() + (std::size_t(y) * c.canvas_width + x) * 4;
        return std::array<int, 3>{px[0], px[1], px[2]};
    };
    // Blocks are laid from the rectangle's cut top-left corner.
    const auto x0 = static_cast<std::uint32_t>((0.1f) * c.video_width + c.video_x);
    const auto y0 = static_cast<std::uint32_t>((0.1f) * c.video_height + c.video_y);
    for (std::uint32_t dy = 0; dy < b; ++dy)
        for (std::uint32_t dx = 0; dx < b; ++dx) ASSERT_EQ(at(x0 + dx, y0 + dy), at(x0, y0)) << dx << "," << dy;
    EXPECT_NE(at(x0 + b, y0), at(x0, y0));
    EXPECT_NE(at(x0, y0 + b), at(x0, y0));

    // A highlight dragged off the video onto the background is cut at the video's edge.
    VideoStudioProject h;
    h.background.shadowStrength = 0;
    StudioAnnotation hl;
    hl.kind = StudioAnnotationKind::Highlight;
    hl.x = 0.5f, hl.y = 0.5f, hl.x2 = 1.5f, hl.y2 = 0.7f;
    h.annotations = {hl};
    VideoStudioProject none = h;
    none.annotations.clear();
    const auto lit = frame_of(h).render(0), bare = frame_of(none).render(0);
    // `c` comes from the blur project and is used for the highlight frames too. This holds because
    // the two projects differ in shadow and annotations, which do not move the video. The row lies
    // at 60 % of the height, between the highlight's 50 and 70 %.
    const std::size_t row = std::size_t(c.video_y + c.video_height * 6 / 10) * c.canvas_width;
    const std::size_t inside = (row + c.video_x + c.video_width - 1) * 4, beyond = (row + c.video_x + c.video_width + 1) * 4;
    EXPECT_NE(0, std::memcmp(lit.data() + inside, bare.data() + inside, 3));
    EXPECT_EQ(0, std::memcmp(lit.data() + beyond, bare.data() + beyond, 3));
}

TEST(StudioFrame, HostileProjectsStayInsideTheirBuffers) {
    std::mt19937 rng(2026);
    // NaN makes each ordered comparison false, so a limit written as a plain `if` can let it
    // through, and 1e-39 is too small for a normal float.
    const float odd[] = {0.0f, 1.0f, -1.0f, 0.5f, 1e30f, -1e30f, 3.4e38f, 1e-39f, std::nanf(""), 2.5f};
    const std::uint64_t times[] = {0, 1, 500, 18446744073709551615ull, 9000};
    const auto pick = [&]() { return odd[rng() % 10]; };
    for (int n = 0; n < 40; ++n) {
        VideoStudioProject p;
        p.sourceWidth = 1 + rng() % 300;
        p.sourceHeight = 1 + rng() % 300;
        p.background.paddingPx = rng() % 2 ? 4000000000u : rng() % 200;
        p.background.cornerRadiusPx = rng() % 2 ? 4294967295u : rng() % 60;
        p.background.showWindowChrome = rng() % 2;
        p.background.aspectRatio = static_cast<StudioAspectRatio>(rng() % 6);
        p.cursor.enabled = true;
        p.cursor.scale = pick();
        p.cursor.smoothing = pick();
        p.cursor.style = static_cast<StudioCursorStyle>(rng() % 3);
        p.cursor.hideWhenIdle = rng() % 2;
        for (int k = 0; k < 3; ++k) {
            p.zoomSegments.push_back({"z", times[rng() % 5], times[rng() % 5], pick(), pick(), pick(), rng() % 2 == 0,
                                      times[rng() % 5]});
            StudioAnnotation a;
            a.kind = static_cast<StudioAnnotationKind>(rng() % 7);
            a.id = "a" + std::to_string(k);
            a.startMs = 0;
            a.endMs = times[rng() % 5];
            a.x = pick(), a.y = pick(), a.x2 = pick(), a.y2 = pick(), a.strokeWidth = pick();
            p.annotations.push_back(a);
            p.telemetry.cursorSamples.push_back({times[rng() % 5], pick(), pick(), false});
            p.telemetry.clicks.push_back({times[rng() % 5], pick(), pick(), "left"});
        }
        // The random times are brought into ascending order, the order in which the other tests
        // here supply their samples.
        std::sort(p.telemetry.cursorSamples.begin(), p.telemetry.cursorSamples.end(),
                  [](const CursorSample& a, const CursorSample& b) { return a.tMs < b.tMs; });
        // Through the writer and reader as well: nothing written can break the reading.
        const auto text = serialize_studio_project(p);
        (void)parse_studio_project(std::string_view(text));
        std::vector<DecodedOverlayStamp> stamps = {
            {"step_a0", std::vector<std::uint8_t>(4 * 4 * 4, 200), 4, 4, 0, 18446744073709551615ull,
             static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng())},
            {"txt_a1", std::vector<std::uint8_t>(4 * 4 * 4, 200), 4, 4, 0, 18446744073709551615ull, -2, -2}};
        const auto ctx = layout_studio_canvas(p, "source", stamps);
        const auto src = pattern(p.sourceWidth, p.sourceHeight);
        // The 64 bytes after the canvas carry a mark, so a pixel written just past the end changes
        // one of them.
        std::vector<std::uint8_t> out(std::size_t(ctx.canvas_width) * ctx.canvas_height * 4 + 64, 0xAB);
        for (auto t : times) render_studio_frame(ctx, src, p.sourceWidth, p.sourceHeight, t, out);
        // The guard bytes past the canvas are untouched.
        for (std::size_t i = out.size() - 64; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB);
        // Bands of any height add up to the same frame.
        const std::uint32_t band = 1 + rng() % 40;
        // `out` holds the frame of the last entry in `times`, and the bands are drawn for
        // `times[4]`, which is that same entry. A longer or reordered list has to keep the two in
        // step.
        auto banded = out;
        for (std::uint32_t r = 0; r < ctx.canvas_height; r += band)
            render_studio_frame_rows(ctx, src, p.sourceWidth, p.sourceHeight, times[4], banded, r,
                                     std::min(r + band, ctx.canvas_height));
        ASSERT_TRUE(banded == out) << "bands of " << band;
    }
}

// The full project's text with seeded damage: digits swapped for huge, negative or fractional
// numbers, bytes flipped, the text cut short. Whatever reads must lay out and render safely.
TEST(StudioFrame, DamagedProjectTextsReadLayOutAndRenderSafely) {
    std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) / "corvane-core/tests/data/studio_full_project.json");
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string full = buf.str();
    ASSERT_TRUE(parse_studio_project(std::string_view(full)));
    const char* numbers[] = {"1e30", "-1e30", "4000000000", "18446744073709551615", "3.4e38", "-0.0", "1e-45",
                             "0", "340282346638528859811704183484516925440.0", "99999999999999999999", "-1", "2.5"};
    std::mt19937 rng(3101);
    int read = 0;
    for (int n = 0; n < 300; ++n) {
        std::string text = full;
        // A text gets one to six edits. The loop also ends when the text is empty, since a cut at
        // position 0 leaves nothing and the `%` below would then divide by zero.
        for (int k = 0, edits = 1 + int(rng() % 6); k < edits && !text.empty(); ++k) {
            const std::size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0: {
                    // Replace the number that starts at or after `at`.
                    const std::size_t d = text.find_first_of("0123456789", at);
                    // This `break` leaves the switch, so the edit is spent without a change when
                    // no digit follows. Otherwise the whole run of number characters is replaced:
                    // `12.5e3,` loses `12.5e3` and keeps its comma.
                    if (d == std::string::npos) break;
                    std::size_t e = text.find_first_not_of("0123456789.eE+-", d);
                    if (e == std::string::npos) e = text.size();
                    text.replace(d, e - d, numbers[rng() % std::size(numbers)]);
                    break;
                }
                case 1: text[at] = static_cast<char>(rng()); break;
                default: text.resize(at); break;
            }
        }
        const auto p = parse_studio_project(std::string_view(text));
        if (!p) continue;
        ++read;
        VideoStudioProject q = *p;
        // Keep the canvas small enough to render many; every other value stays as read.
        q.sourceWidth = 1 + q.sourceWidth % 200;
        q.sourceHeight = 1 + q.sourceHeight % 200;
        const auto ctx = layout_studio_canvas(q, "720p", {});
        const auto src = pattern(q.sourceWidth, q.sourceHeight);
        std::vector<std::uint8_t> out(std::size_t(ctx.canvas_width) * ctx.canvas_height * 4 + 64, 0xAB);
        for (std::uint64_t t : {std::uint64_t{0}, std::uint64_t{1500}, q.durationMs, std::uint64_t(rng())})
            render_studio_frame(ctx, src, q.sourceWidth, q.sourceHeight, t, out);
        for (std::size_t i = out.size() - 64; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB);
    }
    EXPECT_GT(read, 20);  // the damage left enough projects readable to reach the renderer
}

// ---- the renderer's own cases --------------------------------------------------------------

// The frame of `p` with nothing drawn over the video, for building what a case should draw.
std::vector<std::uint8_t> bare_frame(const VideoStudioProject& p, std::uint32_t sw, std::uint32_t sh, std::uint64_t t) {
    // Zooms and background stay as they are, so the picture underneath is the one that the case
    // under test draws over. `sw` and `sh` should be the project's own source size, because the
    // layout goes by the project and the pattern by these two.
    VideoStudioProject q = p;
    q.annotations.clear();
    q.cursor.enabled = false;
    const auto ctx = layout_studio_canvas(q, "source", {});
    std::vector<std::uint8_t> out(std::size_t(ctx.canvas_width) * ctx.canvas_height * 4, 0);
    render_studio_frame(ctx, pattern(sw, sh), sw, sh, t, out);
    return out;
}

TEST(StudioFrame, StrokesBlurBlocksAndBadgesScaleWithTheVideoWidth) {
    struct Case {
        const char* name;
        std::uint32_t sw, sh;
        const char* background;
        float stroke_width;
        std::uint32_t video_width;
        float stroke, badge;
        std::uint32_t block;
    };
    // The expected numbers follow from the video width over 1280, held at 0.75 or more. At 1796
    // that is 1.403125: a stroke of 4 becomes 5.6125 and the badge radius is 18 times the factor,
    // 25.25625. At 640 the factor is 0.75 instead of 0.5, which gives 3 and 13.5. The last two
    // rows show strokes held between 2 and 24. Blocks are 1796 / 90 = 19 in whole numbers, and 8
    // where that division gives 7.
    const Case cases[] = {
        {"1796 wide", 1920, 1080, "gradient", 4, 1796, 5.6125f, 25.25625f, 19},
        {"640 wide", 640, 360, "none", 4, 640, 3, 13.5f, 8},
        {"stroke 0 is 2", 640, 360, "none", 0, 640, 2, 13.5f, 8},
        {"stroke 100 is 24", 640, 360, "none", 100, 640, 24, 13.5f, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoStudioProject p = project_with(c.sw, c.sh, {{"kind", c.background}});
        const auto ctx = layout_studio_canvas(p, "source", {});
        ASSERT_EQ(ctx.video_width, c.video_width);
        const std::uint32_t cw = ctx.canvas_width, ch = ctx.canvas_height;
        const auto at_x = [&](float f) { return f * static_cast<float>(ctx.video_width) + static_cast<float>(ctx.video_x); };
        const auto at_y = [&](float f) { return f * static_cast<float>(ctx.video_height) + static_cast<float>(ctx.video_y); };
        const auto frame = [&](StudioAnnotationKind kind) {
            VideoStudioProject q = p;
            StudioAnnotation a;
            a.kind = kind;
            a.x = 0.2f, a.y = 0.3f, a.x2 = 0.6f, a.y2 = 0.7f;
            a.strokeWidth = c.stroke_width;
            a.color = "#22C55E";
            q.annotations = {a};
            const auto qc = layout_studio_canvas(q, "source", {});
            std::vector<std::uint8_t> out(std::size_t(cw) * ch * 4, 0);
            render_studio_frame(qc, pattern(c.sw, c.sh), c.sw, c.sh, 0, out);
            return out;
        };
        const StudioRgb green{0x22, 0xC5, 0x5E};
        const float l = at_x(0.2f), r = at_x(0.6f), t = at_y(0.3f), b = at_y(0.7f);

        auto want = bare_frame(p, c.sw, c.sh, 0);
        // The outline is four separate lines at alpha 240. Each corner lies under the round ends
        // of two of them and is blended twice, so a rectangle drawn in one stroke would not match
        // exactly.
        draw_line(want, cw, ch, l, t, r, t, c.stroke, green, 240);
        draw_line(want, cw, ch, r, t, r, b, c.stroke, green, 240);
        draw_line(want, cw, ch, r, b, l, b, c.stroke, green, 240);
        draw_line(want, cw, ch, l, b, l, t, c.stroke, green, 240);
        EXPECT_TRUE(frame(StudioAnnotationKind::Rect) == want) << "rect strokes of " << c.stroke;

        want = bare_frame(p, c.sw, c.sh, 0);
        // The larger white disc comes first and the coloured one covers its middle, which leaves a
        // white rim of 2.5 pixels; the other way round the colour would nearly vanish.
        draw_disc(want, cw, ch, l, t, c.badge + 2.5f, {255, 255, 255}, 245);
        draw_disc(want, cw, ch, l, t, c.badge, green, 255);
        EXPECT_TRUE(frame(StudioAnnotationKind::StepBadge) == want) << "badge radius " << c.badge;

        // Blur: the block means of the bare frame, laid from the cut top-left corner.
        want = bare_frame(p, c.sw, c.sh, 0);
        const auto c0 = std::uint32_t(l), c1 = std::uint32_t(r), r0 = std::uint32_t(t), r1 = std::uint32_t(b);
        // Blocks do not overlap, so each mean is taken from pixels that no earlier block has
        // changed, and the reference can be built in place. At the right and bottom edges a block
        // is cut, and its mean is divided by the number of pixels that are left.
        for (std::uint32_t y = r0; y < r1; y += c.block)
            for (std::uint32_t x = c0; x < c1; x += c.block) {
                const std::uint32_t x1 = std::min(x + c.block, c1), y1 = std::min(y + c.block, r1);
                for (int k = 0; k < 3; ++k) {
                    std::uint64_t sum = 0;
                    for (std::uint32_t yy = y; yy < y1; ++yy)
                        for (std::uint32_t xx = x; xx < x1; ++xx) sum += want[(std::size_t(yy) * cw + xx) * 4 + k];
                    for (std::uint32_t yy = y; yy < y1; ++yy)
                        for (std::uint32_t xx = x; xx < x1; ++xx)
                            want[(std::size_t(yy) * cw + xx) * 4 + k] = std::uint8_t(sum / (std::uint64_t(x1 - x) * (y1 - y)));
                }
            }
        EXPECT_TRUE(frame(StudioAnnotationKind::Blur) == want) << "blur blocks of " << c.block;

        EXPECT_TRUE(frame(StudioAnnotationKind::Text) == bare_frame(p, c.sw, c.sh, 0)) << "text draws nothing";
    }
}

TEST(StudioFrame, RippleGrowsAndFades) {
    struct Case {
        std::uint64_t since_click;
        float radius_k;  // in units of K
        int alpha;       // 0: no ripple
    };
    // The radius grows in a straight line from 8 to 38 over 420 ms, so at 210 ms it is 8 + 15 =
    // 23. The alpha falls from 215 to 0 on the same line: half way it is 107.5, rounded to 108. At
    // 420 it has reached 0, and at 421 the ripple is over.
    const Case cases[] = {{0, 8, 215}, {210, 23, 108}, {420, 38, 0}, {421, 0, 0}};
    VideoStudioProject p;
    p.sourceWidth = 320, p.sourceHeight = 180;
    p.cursor.enabled = true;
    p.cursor.smoothing = 0;
    p.cursor.style = StudioCursorStyle::Ring;
    p.cursor.rippleColor = "#F97316";
    p.telemetry.cursorSamples = {{0, 0.5f, 0.5f, false}, {100000, 0.5f, 0.5f, false}};
    p.telemetry.clicks = {{5000, 0.5f, 0.5f, "left"}};
    const auto ctx = layout_studio_canvas(p, "source", {});
    const std::uint32_t cw = ctx.canvas_width, ch = ctx.canvas_height;
    // A video from a 320-pixel source is far below the 896 pixels at which the ratio would reach
    // 0.7, so the minimum applies and k is 0.945. The cursor's ring then has a radius of 13 ×
    // 0.945, about 12.3 pixels.
    const float k = std::max(static_cast<float>(ctx.video_width) / 1280.0f, 0.7f) * 1.35f;
    const float x = 0.5f * static_cast<float>(ctx.video_width) + static_cast<float>(ctx.video_x);
    const float y = 0.5f * static_cast<float>(ctx.video_height) + static_cast<float>(ctx.video_y);
    const StudioRgb orange{0xF9, 0x73, 0x16};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since_click);
        const std::uint64_t t = 5000 + c.since_click;
        std::vector<std::uint8_t> got(std::size_t(cw) * ch * 4, 0);
        render_studio_frame(ctx, pattern(320, 180), 320, 180, t, got);
        auto want = bare_frame(p, 320, 180, t);
        // The ripple goes down first, and the ring and the white dot are blended over it. The
        // shapes are translucent, so another order would change the pixels where they meet.
        if (c.alpha > 0) draw_ring(want, cw, ch, x, y, c.radius_k * k, 3.2f * k, orange, std::uint8_t(c.alpha));
        draw_ring(want, cw, ch, x, y, 13 * k, 2.8f * k, orange, 235);
        draw_disc(want, cw, ch, x, y, 3.2f * k, {255, 255, 255}, 245);
        EXPECT_TRUE(got == want);
    }
}

// ---- bands and the golden frame -------------------------------------------------------------

// A smooth pattern that shows where the zoom looks: a checker board over colour ramps.
std::vector<std::uint8_t> checker(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c) {
            auto* p = px.data() + (std::size_t(r) * w + c) * 4;
            // Squares of 30 pixels give hard edges that reveal the zoom's position, while red
            // tells the column and blue the row. Alpha is 0 below, so a source alpha copied into a
            // frame would show.
            const bool dark = ((c / 30) + (r / 30)) % 2;
            p[0] = static_cast<std::uint8_t>(c * 255 / w);
            p[1] = static_cast<std::uint8_t>(dark ? 40 : 200);
            p[2] = static_cast<std::uint8_t>(r * 255 / h);
            p[3] = 0;
        }
    return px;
}

// Every annotation kind, the cursor with a fresh ripple in `style`, inside a zoom, with a stamp
// half off the canvas and a step number that follows its badge.
StudioRenderContext rich_scene(StudioCursorStyle style) {
    VideoStudioProject p;
    p.sourceWidth = 480, p.sourceHeight = 270;
    // The tests that use this scene render it at 3000 ms. By then the zoom's 360 ms ease is over,
    // and the click at 2900 is 100 ms old, so its ripple is still visible. These times have to be
    // changed together.
    p.zoomSegments = {{"z", 0, 10000, 1.6f, 0.4f, 0.45f, false, 360}};
    const auto ann = [](std::string id, StudioAnnotationKind kind, float x, float y, float x2, float y2, const char* color) {
        StudioAnnotation a;
        a.id = std::move(id), a.kind = kind, a.x = x, a.y = y, a.x2 = x2, a.y2 = y2, a.color = color, a.endMs = 10000;
        return a;
    };
    // The two blurs overlap between 0.3 and 0.42 across and 0.33 and 0.43 down. What the second
    // one averages there depends on whether the first has been drawn, so the order of the list
    // shows in the picture.
    p.annotations = {ann("blur", StudioAnnotationKind::Blur, 0.18f, 0.2f, 0.42f, 0.43f, "#000000"),
                     ann("blur2", StudioAnnotationKind::Blur, 0.3f, 0.33f, 0.5f, 0.55f, "#000000"),
                     ann("hl", StudioAnnotationKind::Highlight, 0.55f, 0.2f, 0.9f, 0.35f, "#FACC15"),
                     ann("arrow", StudioAnnotationKind::Arrow, 0.2f, 0.75f, 0.45f, 0.55f, "#EF4444"),
                     ann("rect", StudioAnnotationKind::Rect, 0.5f, 0.45f, 0.68f, 0.62f, "#22C55E"),
                     ann("ell", StudioAnnotationKind::Ellipse, 0.6f, 0.62f, 0.8f, 0.78f, "#A855F7"),
                     ann("b1", StudioAnnotationKind::StepBadge, 0.3f, 0.62f, 0, 0, "#2563EB"),
                     ann("t1", StudioAnnotationKind::Text, 0.55f, 0.72f, 0, 0, "#FFFFFF")};
    p.cursor.enabled = true;
    p.cursor.style = style;
    p.cursor.smoothing = 0;
    p.telemetry.cursorSamples = {{0, 0.62f, 0.4f, false}, {10000, 0.62f, 0.4f, false}};
    p.telemetry.clicks = {{2900, 0.62f, 0.4f, "left"}};
    const auto solid = [](std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
        std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
        for (std::size_t i = 0; i < px.size(); i += 4) std::copy(c.begin(), c.end(), px.begin() + std::ptrdiff_t(i));
        return px;
    };
    // The half-outside stamp fades from opaque at its left to clear at its right.
    auto fade = solid(60, 24, {255, 255, 255, 255});
    // Alpha falls by 4 per column, from 255 to 19. At x = -30 the left 30 columns are cut off, so
    // the part that can be seen runs from 135 to 19.
    for (std::uint32_t r = 0; r < 24; ++r)
        for (std::uint32_t c = 0; c < 60; ++c) fade[(r * 60 + c) * 4 + 3] = std::uint8_t(255 - c * 4);
    std::vector<DecodedOverlayStamp> stamps = {
        {"edge", std::move(fade), 60, 24, 0, 10000, -30, 150},
        {"step_b1", solid(10, 14, {255, 255, 255, 255}), 10, 14, 0, 10000, 0, 0},
        {"txt_t1", solid(50, 12, {15, 23, 42, 200}), 50, 12, 0, 10000, 0, 0},
    };
    // Step and text stamps sit where the unzoomed anchor is; the renderer moves them.
    const auto ctx0 = layout_studio_canvas(p, "source", {});
    const auto place = [&](DecodedOverlayStamp& s, float fx, float fy) {
        s.x = std::int32_t(fx * float(ctx0.video_width) + float(ctx0.video_x)) - std::int32_t(s.width / 2);
        s.y = std::int32_t(fy * float(ctx0.video_height) + float(ctx0.video_y)) - std::int32_t(s.height / 2);
    };
    place(stamps[1], 0.3f, 0.62f);
    place(stamps[2], 0.55f, 0.72f);
    return layout_studio_canvas(p, "source", std::move(stamps));
}

TEST(StudioFrame, BandsEqualTheWholeFrame) {
    const auto src = checker(480, 270);
    for (auto style : {StudioCursorStyle::Arrow, StudioCursorStyle::Spotlight}) {
        const auto ctx = rich_scene(style);
        const std::uint32_t ch = ctx.canvas_height;
        const std::size_t bytes = std::size_t(ctx.canvas_width) * ch * 4, row = std::size_t(ctx.canvas_width) * 4;
        std::vector<std::uint8_t> whole(bytes, 0);
        render_studio_frame(ctx, src, 480, 270, 3000, whole);
        std::mt19937 rng(12);
        std::vector<std::vector<std::uint32_t>> splits = {{0, ch}, {0, ch / 2, ch}, {0, 1, ch - 1, ch}};
        for (const std::uint32_t step : {1u, 7u, 19u, 64u}) {
            std::vector<std::uint32_t> cuts;
            for (std::uint32_t r = 0; r < ch; r += step) cuts.push_back(r);
            cuts.push_back(ch);
            splits.push_back(cuts);
        }
        for (int n = 0; n < 5; ++n) {
            std::vector<std::uint32_t> cuts = {0, ch};
            // These cuts fall between 1 and ch - 1, so together with 0 and ch the list spans the
            // frame. Sorting and removing repeats leaves neighbours that enclose at least one row.
            for (int k = 0; k < 6; ++k) cuts.push_back(1 + rng() % (ch - 1));
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            splits.push_back(cuts);
        }
        for (const auto& cuts : splits) {
            // The whole frame was drawn over 0 and this buffer starts with 0xCD, so a pixel that
            // neither call writes cannot pass as equal.
            std::vector<std::uint8_t> banded(bytes, 0xCD);
            for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
                // The copy shows what this one call changed. For the last band the comparison
                // below it has length 0 and passes by itself.
                const auto before = banded;
                render_studio_frame_rows(ctx, src, 480, 270, 3000, banded, cuts[i], cuts[i + 1]);
                // Only the band's own rows change.
                ASSERT_EQ(0, std::memcmp(banded.data(), before.data(), cuts[i] * row)) << "above band " << cuts[i];
                ASSERT_EQ(0, std::memcmp(banded.data() + cuts[i + 1] * row, before.data() + cuts[i + 1] * row,
                                         bytes - cuts[i + 1] * row))
                    << "below band " << cuts[i];
            }
            ASSERT_TRUE(banded == whole) << "bands of " << cuts.size() - 1;
        }
        // Bands out of range or empty draw nothing.
        std::vector<std::uint8_t> untouched(bytes, 0xCD);
        // An empty band, a band that runs backwards and one that ends a row past the canvas. The
        // last is refused as a whole and not cut to the rows that exist.
        render_studio_frame_rows(ctx, src, 480, 270, 3000, untouched, 5, 5);
        render_studio_frame_rows(ctx, src, 480, 270, 3000, untouched, 9, 3);
        render_studio_frame_rows(ctx, src, 480, 270, 3000, untouched, 0, ch + 1);
        EXPECT_TRUE(untouched == std::vector<std::uint8_t>(bytes, 0xCD));
    }
}

std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
    spng_ctx* enc = spng_ctx_new(SPNG_CTX_ENCODER);
    // Output to memory has to be chosen before encoding starts, or there is no buffer to fetch
    // afterwards. `SPNG_FMT_PNG` states that the pixels already have the header's format, here
    // 8-bit RGBA.
    spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = w, ihdr.height = h, ihdr.bit_depth = 8, ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(enc, &ihdr);
    std::vector<std::uint8_t> png;
    if (spng_encode_image(enc, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        std::size_t size = 0;
        int error = 0;
        auto* data = static_cast<std::uint8_t*>(spng_get_png_buffer(enc, &size, &error));
        if (data) png.assign(data, data + size);
        // spng hands this buffer over to the caller, so it is copied and then released; `free`
        // accepts a null pointer. An error on the way leaves `png` empty, and the caller gets an
        // empty vector.
        std::free(data);
    }
    spng_ctx_free(enc);
    return png;
}

std::optional<std::vector<std::uint8_t>> decode_png(const std::string& bytes, std::uint32_t& w, std::uint32_t& h) {
    spng_ctx* dec = spng_ctx_new(0);
    spng_set_png_buffer(dec, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    std::size_t size = 0;
    std::optional<std::vector<std::uint8_t>> out;
    if (spng_get_ihdr(dec, &ihdr) == 0 && spng_decoded_image_size(dec, SPNG_FMT_RGBA8, &size) == 0) {
        std::vector<std::uint8_t> px(size);
        if (spng_decode_image(dec, px.data(), size, SPNG_FMT_RGBA8, 0) == 0) {
            // Width and height are written after the pixels have been decoded, so on a failure the
            // caller's values stay as they were and the result is empty.
            w = ihdr.width, h = ihdr.height;
            out = std::move(px);
        }
    }
    spng_ctx_free(dec);
    return out;
}

// The three cursor styles, one frame each, stacked; compared with the committed picture. When it
// differs the new picture is left in the build folder to look at.
TEST(StudioFrame, RichSceneMatchesTheGoldenPicture) {
    const auto src = checker(480, 270);
    std::vector<std::uint8_t> strip;
    std::uint32_t w = 0, h = 0;
    for (auto style : {StudioCursorStyle::Arrow, StudioCursorStyle::Ring, StudioCursorStyle::Spotlight}) {
        const auto ctx = rich_scene(style);
        std::vector<std::uint8_t> out(std::size_t(ctx.canvas_width) * ctx.canvas_height * 4, 0);
        render_studio_frame(ctx, src, 480, 270, 3000, out);
        // The canvases are appended row after row, which stacks them into one picture. This needs
        // them to have the same width, and they do because the cursor style does not affect the
        // layout.
        strip.insert(strip.end(), out.begin(), out.end());
        w = ctx.canvas_width;
        h += ctx.canvas_height;
    }
    const auto golden_path = std::filesystem::path(CORVANE_SOURCE_DIR) / "corvane-core/tests/data/studio_frame_golden.png";
    std::ifstream in(golden_path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::uint32_t gw = 0, gh = 0;
    const auto golden = decode_png(bytes.str(), gw, gh);
    // Decoded pixels are compared and not PNG bytes, so a different compression would not matter.
    // A golden file that is absent or unreadable gives an empty optional, which counts as a
    // difference and leads to the new picture being written. The comparison is exact: one pixel
    // off by one level is enough to fail.
    const bool same = golden && gw == w && gh == h && *golden == strip;
    if (!same) {
        const auto png = encode_png(strip, w, h);
        std::ofstream(std::filesystem::path(CORVANE_BINARY_DIR) / "studio_frame_golden.actual.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    EXPECT_TRUE(same) << "see studio_frame_golden.actual.png in the build folder";
}

}  // namespace
}  // namespace corvane
