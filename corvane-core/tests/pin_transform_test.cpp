#include "corvane/pin_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace corvane {
namespace {

constexpr PinDisplay kLeft{0, 0, 1920, 1080, true};
constexpr PinDisplay kRight{1920, 0, 1920, 1080, false};

TEST(PinPlacement, ChoosesTheDisplayUnderTheCursorThenPrimaryThenFirst) {
    const std::vector<PinDisplay> both = {kRight, kLeft};
    EXPECT_EQ(choose_pin_display(both, PinPoint{2500, 10}), kRight);
    EXPECT_EQ(choose_pin_display(both, PinPoint{1919, 1079}), kLeft);
    EXPECT_EQ(choose_pin_display(both, PinPoint{-5, 10}), kLeft) << "no display holds it: the primary";
    EXPECT_EQ(choose_pin_display(both, std::nullopt), kLeft);
    const std::vector<PinDisplay> none_primary = {kRight, PinDisplay{0, 0, 1920, 1080, false}};
    EXPECT_EQ(choose_pin_display(none_primary, PinPoint{9999, 0}), kRight);
    EXPECT_EQ(choose_pin_display({}, PinPoint{0, 0}), std::nullopt);
}

TEST(PinPlacement, Table) {
    struct Case {
        const char* what;
        std::optional<PinDisplay> display;
        std::uint32_t w, h;
        std::optional<RectArea> rect;
        std::size_t existing;
        PinPlacement want;
    };
    const Case cases[] = {
        {"1 x 1 image", kLeft, 1, 1, std::nullopt, 0, {120, 120, 48, 36, 1, 1, 1.0}},
        {"0 x 0 raised to 1 x 1", kLeft, 0, 0, std::nullopt, 0, {120, 120, 48, 36, 1, 1, 1.0}},
        {"4000 x 3000 on the left", kLeft, 4000, 3000, std::nullopt, 0, {120, 120, 960, 720, 4000, 3000, 0.24}},
        {"4000 x 3000 on the right", kRight, 4000, 3000, std::nullopt, 0, {2040, 120, 960, 720, 4000, 3000, 0.24}},
        {"10000 x 100: scale floor", kLeft, 10000, 100, std::nullopt, 0, {120, 120, 960, 36, 10000, 100, 0.2}},
        {"sixth pin: offset 140", kLeft, 100, 100, std::nullopt, 5, {260, 260, 100, 100, 100, 100, 1.0}},
        {"seventh pin: offset 0", kLeft, 100, 100, std::nullopt, 6, {120, 120, 100, 100, 100, 100, 1.0}},
        {"no display", std::nullopt, 4000, 3000, std::nullopt, 0, {120, 120, 960, 720, 4000, 3000, 0.24}},
        {"small rect taken as it is", kLeft, 500, 500, RectArea{-5, 7, 30, 20}, 0, {-5, 7, 44, 32, 500, 500, 1.0}},
        {"fitting rect keeps scale 1", kRight, 400, 300, RectArea{2020, 50, 400, 300}, 3, {2020, 50, 400, 300, 400, 300, 1.0}},
        {"big rect shrunk, margin", kLeft, 2000, 1000, RectArea{-50, 10, 2000, 1000}, 0, {16, 16, 1632, 816, 2000, 1000, 0.816}},
        {"big rect, no display", std::nullopt, 3200, 920, RectArea{0, 0, 3200, 920}, 0, {16, 16, 1600, 460, 3200, 920, 0.5}},
    };
    for (const auto& c : cases) {
        const auto got = place_new_pin(c.display, c.w, c.h, c.rect, c.existing);
        EXPECT_EQ(got.x, c.want.x) << c.what;
        EXPECT_EQ(got.y, c.want.y) << c.what;
        EXPECT_EQ(got.width, c.want.width) << c.what;
        EXPECT_EQ(got.height, c.want.height) << c.what;
        EXPECT_EQ(got.original_width, c.want.original_width) << c.what;
        EXPECT_EQ(got.original_height, c.want.original_height) << c.what;
        EXPECT_NEAR(got.scale, c.want.scale, 1e-9) << c.what;
    }
}

TEST(PinTransform, QuarterTurns) {
    const std::pair<std::int64_t, std::int32_t> cases[] = {
        {0, 0}, {44, 0}, {45, 90}, {134, 90}, {135, 180}, {315, 0}, {-45, 0}, {-46, 270},
        {-90, 270}, {405, 90}, {270, 270}, {359, 0}, {720, 0},
    };
    for (auto [in, out] : cases) EXPECT_EQ(pin_quarter_turn(in), out) << in;
}

TEST(PinTransform, WindowSizes) {
    struct Case { std::uint32_t w, h; double scale; std::int32_t rot; PinSize want; };
    const Case cases[] = {
        {1000, 500, 0.5, 90, {250, 500}},
        {1000, 500, 0.01, 90, {100, 200}},
        {1000, 500, 10, 0, {4000, 2000}},
        {10, 10, 1, 0, {44, 32}},
        {1000, 500, 0.5, -90, {250, 500}},
        {1000, 500, 0.5, 180, {500, 250}},
        {3, 3, 0.5, 0, {44, 32}},  // 1.5 rounds to 2 before the minimum
    };
    for (const auto& c : cases)
        EXPECT_EQ(compute_pin_window_size(c.w, c.h, c.scale, c.rot), c.want) << c.w << "x" << c.h << " " << c.scale;
}

TEST(PinTransform, NormalPositionKeepsCentreOrCornerWithinMargins) {
    // Growing 400 x 300 at (100, 100) to 600 x 450: centre at (0, 25), the 8 px margin makes it (8, 25).
    PinWindowNow grow{PinPoint{100, 100}, PinSize{400, 300}, kLeft};
    EXPECT_EQ(plan_pin_normal_position(grow, {600, 450}, false, {}), (PinPoint{8, 25}));
    // Leaving the bar at (1900, 1000) with a 600 x 400 normal size.
    PinWindowNow bar{PinPoint{1900, 1000}, PinSize{220, 44}, kLeft};
    EXPECT_EQ(plan_pin_normal_position(bar, {600, 400}, true, {}), (PinPoint{1312, 672}));
    // Leaving the bar with an unreadable position starts from the record.
    PinWindowNow blind{std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(plan_pin_normal_position(blind, {600, 400}, true, {-300, 5}), (PinPoint{-300, 5}));
    // Same size, or nothing readable: the window stays.
    EXPECT_EQ(plan_pin_normal_position(grow, {400, 300}, false, {}), std::nullopt);
    EXPECT_EQ(plan_pin_normal_position(blind, {600, 450}, false, {}), std::nullopt);
    // No monitor: centred without clamping; odd differences truncate toward zero.
    PinWindowNow free{PinPoint{100, 100}, PinSize{400, 300}, std::nullopt};
    EXPECT_EQ(plan_pin_normal_position(free, {601, 449}, false, {}), (PinPoint{0, 26}));
    EXPECT_EQ(plan_pin_normal_position(free, {199, 100}, false, {}), (PinPoint{200, 200}));
}

TEST(PinTransform, NudgesStopBeforeThePinLeavesEveryScreen) {
    const std::vector<PinDisplay> two = {kLeft, kRight};
    const PinSize size{300, 200};
    struct Case { const char* what; PinPoint from; std::int32_t dx, dy; PinPoint want; };
    const Case cases[] = {
        {"an ordinary nudge", {100, 100}, 10, -5, {110, 95}},
        {"clamped to 200 px", {100, 100}, 1000, 0, {300, 100}},
        {"across the seam to the other monitor", {1800, 100}, 200, 0, {2000, 100}},
        {"stops with 32 px left at the right edge", {3700, 100}, 200, 0, {3808, 100}},
        {"stops with 32 px left at the left edge", {-100, 100}, -200, 0, {-268, 100}},
        {"stops with 32 px left at the bottom", {100, 1000}, 0, 200, {100, 1048}},
        {"stops with 32 px left at the top", {100, -100}, 0, -200, {100, -168}},
        {"inside that edge it still moves freely", {-268, 100}, 0, 50, {-268, 150}},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_pin_nudge(c.from, size, c.dx, c.dy, two), c.want) << c.what;

    // Repeated nudges never leave less than 32 x 32 on a monitor.
    PinPoint p{3000, 500};
    for (int i = 0; i < 50; ++i) p = plan_pin_nudge(p, size, 200, 200, two);
    EXPECT_EQ(p, (PinPoint{3808, 1048}));
    // Without a monitor list nothing limits the move.
    EXPECT_EQ(plan_pin_nudge({5000, 5000}, size, 200, 200, {}), (PinPoint{5200, 5200}));
}

RgbaFrame numbered(std::uint32_t w, std::uint32_t h) {
    RgbaFrame f{w, h, {}};
    for (std::uint32_t i = 0; i < w * h; ++i) f.pixels.insert(f.pixels.end(), {std::uint8_t(i), 0, 0, std::uint8_t(200 + i)});
    return f;
}

// The source pixel number that ends at each output position, row by row.
std::vector<int> layout(const RgbaFrame& f) {
    std::vector<int> out;
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) out.push_back(f.pixels[i]);
    return out;
}

TEST(PinRender, TurnsThenFlips) {
    // Source 3 x 2:  0 1 2 / 3 4 5
    const RgbaFrame src = numbered(3, 2);
    struct Case { std::int32_t rot; bool fh, fv; std::uint32_t w, h; std::vector<int> want; };
    const Case cases[] = {
        {0, false, false, 3, 2, {0, 1, 2, 3, 4, 5}},
        {90, false, false, 2, 3, {3, 0, 4, 1, 5, 2}},  // top-right is the source's top-left
        {90, true, false, 2, 3, {0, 3, 1, 4, 2, 5}},   // and mirrored it is the top-left
        {180, false, false, 3, 2, {5, 4, 3, 2, 1, 0}},
        {270, false, false, 2, 3, {2, 5, 1, 4, 0, 3}},
        {-90, false, true, 2, 3, {0, 3, 1, 4, 2, 5}},
        {0, true, true, 3, 2, {5, 4, 3, 2, 1, 0}},
    };
    for (const auto& c : cases) {
        PinMeta meta;
        meta.rotationDeg = c.rot;
        meta.flipHorizontal = c.fh;
        meta.flipVertical = c.fv;
        auto out = render_pin_transform(src, meta);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->width, c.w) << c.rot;
        EXPECT_EQ(out->height, c.h) << c.rot;
        EXPECT_EQ(layout(*out), c.want) << c.rot << " " << c.fh << c.fv;
        // Alpha travels with its pixel.
        for (std::size_t i = 0; i < out->pixels.size(); i += 4) EXPECT_EQ(out->pixels[i + 3], 200 + out->pixels[i]);
    }
}

// Pictures wider and taller than one tile of the renderer, with ragged last tiles: every turn and
// flip puts each pixel where the turn-then-flip rule says, checked pixel by pixel.
TEST(PinRender, LargePicturesLandPixelByPixel) {
    const std::uint32_t w = 131, h = 67;
    RgbaFrame src{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = src.at(x, y);
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t(x * 7 + y), p[3] = std::uint8_t(255 - y);
        }
    for (const std::int32_t rot : {0, 90, 180, 270})
        for (const int flips : {0, 1, 2, 3}) {
            PinMeta meta;
            meta.rotationDeg = rot;
            meta.flipHorizontal = flips & 1;
            meta.flipVertical = flips & 2;
            auto out = render_pin_transform(src, meta);
            ASSERT_TRUE(out) << out.error();
            const bool sideways = rot == 90 || rot == 270;
            ASSERT_EQ(out->width, sideways ? h : w);
            ASSERT_EQ(out->height, sideways ? w : h);
            int wrong = 0;
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    std::uint32_t c = x, r = y;
                    if (rot == 90) c = h - 1 - y, r = x;
                    if (rot == 180) c = w - 1 - x, r = h - 1 - y;
                    if (rot == 270) c = y, r = w - 1 - x;
                    if (meta.flipHorizontal) c = out->width - 1 - c;
                    if (meta.flipVertical) r = out->height - 1 - r;
                    if (std::memcmp(out->at(c, r), src.at(x, y), 4) != 0) ++wrong;
                }
            EXPECT_EQ(wrong, 0) << "turn " << rot << ", flips " << flips;
        }
}

TEST(PinFrameShrink, TheLargestFactorThatKeepsThePixelsShown) {
    const std::pair<double, std::uint32_t> cases[] = {
        {4.0, 1}, {1.0, 1}, {0.51, 1}, {0.5, 2}, {0.26, 2}, {0.25, 4}, {0.24, 4}, {0.2, 4}, {0.01, 4},
        {0.0, 1}, {-1.0, 1}, {std::nan(""), 1}, {std::numeric_limits<double>::infinity(), 1},
    };
    for (const auto& [scale, factor] : cases) EXPECT_EQ(pin_frame_shrink_factor(scale), factor) << scale;
}

TEST(PinRender, GreyValuesAndErrors) {
    RgbaFrame colours{4, 1, {255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30, 255, 255, 255, 40}};
    PinMeta grey;
    grey.grayscale = true;
    auto out = render_pin_transform(colours, grey);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixels, (std::vector<std::uint8_t>{54, 54, 54, 10, 182, 182, 182, 20, 18, 18, 18, 30, 255, 255, 255, 40}));

    auto same = render_pin_transform(colours, PinMeta{});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->pixels, colours.pixels);
    PinMeta full_turn;
    full_turn.rotationDeg = 360;
    EXPECT_EQ(render_pin_transform(colours, full_turn)->pixels, colours.pixels);

    EXPECT_EQ(render_pin_transform(RgbaFrame{0, 5, {}}, grey).error(), "image dimensions must be non-zero");
    EXPECT_EQ(render_pin_transform(RgbaFrame{2, 2, std::vector<std::uint8_t>(15)}, grey).error(),
              "RGBA buffer length mismatch: expected 16, got 15");
}

// The first element with this label, submenus included.
const PinMenuElement* find(const std::vector<PinMenuElement>& menu, std::string_view label) {
    for (const auto& e : menu) {
        if (e.label == label) return &e;
        if (const auto* c = find(e.children, label)) return c;
    }
    return nullptr;
}

TEST(PinMenu, OrderAndIdsOfAnImagePin) {
    PinMeta meta;
    meta.pinId = "pin_abc";
    const auto menu = build_pin_menu_model(meta);
    std::vector<std::string> labels;
    for (const auto& e : menu) labels.push_back(e.kind == PinMenuElement::Kind::Separator ? "—" : e.label);
    const std::vector<std::string> want = {
        "复制图片 (Ctrl+C)", "保存文件 (Ctrl+S)", "一键美化保存", "重新进入标注画布 (E)", "离线 OCR 识字 (O)",
        "离线扫码 (Q)", "—", "移入侧边分屏停靠栏 (D)", "双图分屏 / 卷帘对比 (C)", "—", "顺时针旋转 90° (R)",
        "逆时针旋转 90° (Shift+R)", "四方向旋转与镜像（当前 0°）", "缩放与透明度（100% / 100%）", "—",
        "缩略图模式 (M)", "锁定位置与缩放 (L)", "灰阶对比 (G)", "折叠为标题条 (Space)",
        "开启鼠标穿透 (Ctrl+Shift+T 恢复)", "—", "恢复 100% 与原始方向 (0)", "关闭贴图 (Esc)",
    };
    EXPECT_EQ(labels, want);
    EXPECT_EQ(menu[10].id, "pinctx|pin_abc|rotate_cw");
    EXPECT_EQ(menu[12].children.size(), 8u);
    EXPECT_EQ(menu[12].children[6].id, "pinctx|pin_abc|flip_h");
    EXPECT_EQ(menu[13].children.size(), 7u);
}

TEST(PinMenu, MirrorsThePinsState) {
    PinMeta card;
    card.pinId = "pin_t";
    card.isTextCard = true;
    card.cardText = "";
    EXPECT_EQ(build_pin_menu_model(card).front().label, "复制文字内容") << "present even if empty";
    card.cardText.reset();
    EXPECT_EQ(build_pin_menu_model(card).front().label, "复制图片 (Ctrl+C)");

    struct RotCase { std::int32_t rot; const char* title; const char* checked; };
    const RotCase rots[] = {{45, "四方向旋转与镜像（当前 90°）", "→ 朝右 · 90°（右转）"},
                            {-90, "四方向旋转与镜像（当前 270°）", "← 朝左 · 270°（左转）"},
                            {315, "四方向旋转与镜像（当前 0°）", "↑ 朝上 · 0°（原始方向）"}};
    for (const auto& c : rots) {
        PinMeta m;
        m.rotationDeg = c.rot;
        const auto menu = build_pin_menu_model(m);
        const auto* sub = find(menu, c.title);
        ASSERT_NE(sub, nullptr) << c.rot;
        for (const auto& e : sub->children) {
            if (e.kind == PinMenuElement::Kind::Check && e.label.find("°") != std::string::npos) {
                EXPECT_EQ(e.checked, e.label == c.checked) << c.rot << " " << e.label;
            }
        }
    }

    struct OpCase { double opacity; const char* checked; };
    const OpCase ops[] = {{0.96, "不透明度 100%"}, {0.85, "不透明度 80%"}, {0.7, ""}, {0.75, ""}, {0.95, ""}};
    for (const auto& c : ops) {
        PinMeta m;
        m.opacity = c.opacity;
        for (const char* label : {"不透明度 100%", "不透明度 80%", "不透明度 60%", "不透明度 40%"})
            EXPECT_EQ(find(build_pin_menu_model(m), label)->checked, std::string_view(label) == c.checked)
                << c.opacity << " " << label;
    }

    PinMeta scaled;
    scaled.scale = 1.234;
    scaled.opacity = 0.8;
    EXPECT_NE(find(build_pin_menu_model(scaled), "缩放与透明度（123% / 80%）"), nullptr);

    PinMeta locked;
    locked.locked = true;
    locked.clickThrough = true;
    const auto menu = build_pin_menu_model(locked);
    for (const char* off : {"顺时针旋转 90° (R)", "逆时针旋转 90° (Shift+R)", "↑ 朝上 · 0°（原始方向）", "→ 朝右 · 90°（右转）",
                            "↓ 朝下 · 180°（倒置）", "← 朝左 · 270°（左转）", "旋转 180°（上下倒置）", "水平镜像 (H)",
                            "垂直翻转 (V)", "放大 +10% (+)", "缩小 -10% (-)", "开启鼠标穿透 (Ctrl+Shift+T 恢复)"})
        EXPECT_FALSE(find(menu, off)->enabled) << off;
    for (const char* on : {"不透明度 40%", "四方向旋转与镜像（当前 0°）", "缩放与透明度（100% / 100%）", "复制图片 (Ctrl+C)",
                           "关闭贴图 (Esc)", "灰阶对比 (G)"})
        EXPECT_TRUE(find(menu, on)->enabled) << on;
    EXPECT_TRUE(find(menu, "锁定位置与缩放 (L)")->checked);
}

TEST(PinMenu, ItemIdParser) {
    struct Case { const char* id; std::optional<PinContextActionPayload> want; };
    const Case cases[] = {
        {"pinctx|pin_1|copy", PinContextActionPayload{"pin_1", "copy"}},
        {"pinctx|pin_1|a|b", PinContextActionPayload{"pin_1", "a|b"}},
        {"pinctx|pin_1", std::nullopt},
        {"pinctx||copy", std::nullopt},
        {"pinctx|pin_1|", std::nullopt},
        {"pinctx|", std::nullopt},
        {"pinct", std::nullopt},
        {"tray|capture", std::nullopt},
        {"PINCTX|pin_1|copy", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_pin_menu_item_id(c.id), c.want) << c.id;
}

TEST(PinMetaJson, KeysInOrderAndCardTextOnlyWhenPresent) {
    PinMeta m;
    m.pinId = "pin_x";
    const Json j = json_write(m);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    const std::vector<std::string> want = {
        "pinId", "windowLabel", "frameId", "x", "y", "width", "height", "originalWidth", "originalHeight", "scale",
        "opacity", "collapsed", "topmost", "createdAt", "groupId", "clickThrough", "rotationDeg", "flipHorizontal",
        "flipVertical", "grayscale", "thumbnailMode", "locked", "isTextCard"};
    EXPECT_EQ(keys, want);
    m.cardText = "";
    const Json with = json_write(m);
    ASSERT_TRUE(with.contains("cardText"));
    EXPECT_EQ(with["cardText"], "");
    PinMeta back;
    ASSERT_TRUE(json_read(with, back));
    EXPECT_EQ(back, m);
    EXPECT_EQ(dump_json_compact(json_write(PinContextActionPayload{"pin_1", "copy"})),
              R"({"pinId":"pin_1","action":"copy"})");
}

}  // namespace
}  // namespace corvane
