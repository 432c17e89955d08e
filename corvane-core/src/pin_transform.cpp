/*
 * Calculates where pinned images go and how large their windows are, applies turns, flips and
 * greyscale to their pixels, and builds their context menu. The functions keep no state and move
 * no windows: callers pass in displays, positions and sizes and get the planned values back.
 * Coordinates are added in 64 bits and saturated to 32, so extreme positions do not wrap.
 * pin_quarter_turn is shared by window sizing, rendering and the menu, so all three agree on which
 * of the four directions an angle means. Menu ids made by pin_menu_item_id are taken apart again
 * by parse_pin_menu_item_id.
 */
#include "corvane/pin_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <limits>

#include "corvane/frame_store.h"

namespace corvane {

namespace {

// Half away from zero, then into the unsigned 32-bit range (NaN gives 0).
std::uint32_t round_u32(double v) {
    const double r = std::round(v);
    // Written as a negation because comparisons with NaN are false; r <= 0 would let NaN through
    // to the cast, where it is undefined.
    if (!(r > 0)) return 0;
    if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

std::int32_t saturate_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The right and bottom edges are excluded, so a point on the border of two adjoining displays
// belongs to one of them: a display at x 0, 1920 wide, holds 1919 but not 1920.
bool contains(const PinDisplay& d, PinPoint p) {
    return std::int64_t(p.x) >= d.x && std::int64_t(p.x) < std::int64_t(d.x) + d.width &&
           std::int64_t(p.y) >= d.y && std::int64_t(p.y) < std::int64_t(d.y) + d.height;
}

// Overlap along one axis of [a, a + alen) and [b, b + blen).
std::int64_t overlap(std::int64_t a, std::int64_t alen, std::int64_t b, std::int64_t blen) {
    // Separate ranges give 0, not a negative length. Otherwise a window apart from the display on
    // both axes would get a positive area from two negative factors.
    return std::max<std::int64_t>(0, std::min(a + alen, b + blen) - std::max(a, b));
}

std::int64_t overlap_area(PinPoint p, PinSize s, const PinDisplay& d) {
    return overlap(p.x, s.width, d.x, d.width) * overlap(p.y, s.height, d.y, d.height);
}

// The required strip has to be visible on both axes of this one display. A window smaller than the
// strip must be fully visible on that axis.
bool keeps_visible(PinPoint p, PinSize s, const PinDisplay& d) {
    const std::int64_t need_w = std::min<std::int64_t>(kPinNudgeKeepVisible, s.width);
    const std::int64_t need_h = std::min<std::int64_t>(kPinNudgeKeepVisible, s.height);
    return overlap(p.x, s.width, d.x, d.width) >= need_w && overlap(p.y, s.height, d.y, d.height) >= need_h;
}

// The range of a window edge on a monitor that keeps `keep` pixels of the window on it.
std::int64_t clamp_edge(std::int64_t v, std::int64_t mon, std::int64_t mon_len, std::int64_t len, std::int64_t keep) {
    // With a monitor from 0 to 1920, a window of 300 and keep 40, the edge may lie between -260
    // and 1880.
    const std::int64_t low = mon + keep - len;
    // std::clamp needs low <= high, which a very small monitor could break, so high is raised to
    // low.
    const std::int64_t high = std::max(low, mon + mon_len - keep);
    return std::clamp(v, low, high);
}

}  // namespace

// Prefers the display under the cursor, then the first primary one, then the first in the list. A
// cursor outside all displays is treated like a missing one. The result is empty only for an empty
// list.
std::optional<PinDisplay> choose_pin_display(std::span<const PinDisplay> displays, std::optional<PinPoint> cursor) {
    if (displays.empty()) return std::nullopt;
    if (cursor)
        for (const auto& d : displays)
            if (contains(d, *cursor)) return d;
    for (const auto& d : displays)
        if (d.primary) return d;
    return displays.front();
}

// With a rect, the pin appears at the rect's position and is shrunk only if the rect is too big
// for the area. Without one, the image is fitted into the area and placed in a cascade. Without a
// display, the default area at origin 0,0 applies.
PinPlacement place_new_pin(std::optional<PinDisplay> display, std::uint32_t original_width,
                           std::uint32_t original_height, std::optional<RectArea> rect, std::size_t existing_pins) {
    std::uint32_t area_w = 1600, area_h = 920;
    std::int32_t origin_x = 0, origin_y = 0;
    if (display) {
        // A pin may use 85% of the display: 1920×1080 gives 1632×918. The product is formed in 64
        // bits because width × 85 can exceed 32.
        area_w = std::max<std::uint32_t>(400, std::uint32_t(std::uint64_t(display->width) * 85 / 100));
        area_h = std::max<std::uint32_t>(320, std::uint32_t(std::uint64_t(display->height) * 85 / 100));
        origin_x = display->x;
        origin_y = display->y;
    }
    PinPlacement out;
    // At least 1, since both sides are used as divisors below.
    out.original_width = std::max<std::uint32_t>(1, original_width);
    out.original_height = std::max<std::uint32_t>(1, original_height);
    const double ow = out.original_width, oh = out.original_height;

    if (rect) {
        const std::uint32_t w = std::max<std::uint32_t>(44, rect->width);
        const std::uint32_t h = std::max<std::uint32_t>(32, rect->height);
        // The raw rect is compared, while w and h already carry the minimum size. A tiny rect
        // therefore keeps its position and scale 1.0 but gets a window of at least 44×32.
        if (rect->width <= area_w && rect->height <= area_h) {
            out.x = rect->x;
            out.y = rect->y;
            out.width = w;
            out.height = h;
            out.scale = 1.0;
            return out;
        }
        // For a 3264×918 rect in an area of 1632×918, f is 0.5 and the pin becomes 1632×459.
        const double f = std::min({double(area_w) / w, double(area_h) / h, 1.0});
        out.width = std::max<std::uint32_t>(48, round_u32(w * f));
        out.height = std::max<std::uint32_t>(36, round_u32(h * f));
        // The scale relates to the original image, not to the rect, and is held between 0.2 and 1,
        // so at the limits it need not match the window width exactly.
        out.scale = std::min(1.0, std::max(0.2, out.width / ow));
        // Keeps the top left corner at least 16 pixels inside the display's origin; a rect further
        // right or down stays where it is.
        out.x = std::max(rect->x, saturate_i32(std::int64_t(origin_x) + 16));
        out.y = std::max(rect->y, saturate_i32(std::int64_t(origin_y) + 16));
        return out;
    }

    // Shifts new pins so they do not cover each other completely. The offset runs from 0 to 140
    // and starts again with the seventh pin: 8 existing pins give 2 × 28 = 56.
    const std::int64_t offset = std::int64_t(existing_pins % 6) * 28;
    // Limited to 960×720 even on a larger display and never enlarged: a 1920×1080 image in a
    // 1632×918 area gets f = 0.5 and becomes 960×540.
    const double f = std::min({std::min(960.0, double(area_w)) / ow, std::min(720.0, double(area_h)) / oh, 1.0});
    out.width = std::max<std::uint32_t>(48, round_u32(ow * f));
    out.height = std::max<std::uint32_t>(36, round_u32(oh * f));
    out.scale = std::min(1.0, std::max(0.2, out.width / ow));
    out.x = saturate_i32(std::int64_t(origin_x) + 120 + offset);
    out.y = saturate_i32(std::int64_t(origin_y) + 120 + offset);
    return out;
}

// Rounds to the nearest quarter turn, with halves going up: 44 gives 0, 45 gives 90, -90 gives
// 270. From 315 on the rounding reaches 360, which is returned as 0.
std::int32_t pin_quarter_turn(std::int64_t degrees) {
    std::int64_t r = degrees % 360;
    // In C++ the remainder takes the sign of the dividend, so negative angles have to be lifted
    // into 0 to 359.
    if (r < 0) r += 360;
    const std::int64_t q = (r + 45) / 90 * 90;
    return static_cast<std::int32_t>(q == 360 ? 0 : q);
}

// Swaps the sides for a turn of 90 or 270 before scaling: 800×600 at scale 0.5 turned by 90 gives
// 300×400. The minimum of 44×32 applies to the turned window.
PinSize compute_pin_window_size(std::uint32_t original_width, std::uint32_t original_height, double scale,
                                std::int32_t rotation_deg) {
    const std::int32_t r = pin_quarter_turn(rotation_deg);
    const bool sideways = r == 90 || r == 270;
    const double sw = sideways ? original_height : original_width;
    const double sh = sideways ? original_width : original_height;
    // std::clamp would pass NaN through unchanged, so it is mapped to the smallest scale here.
    const double s = std::isnan(scale) ? 0.2 : std::clamp(scale, 0.2, 4.0);
    return {std::max<std::uint32_t>(44, round_u32(sw * s)), std::max<std::uint32_t>(32, round_u32(sh * s))};
}

// A window coming out of compact form keeps its current top left corner, or the recorded one if
// its position is unknown. Any other size change keeps the centre in place. An empty result means
// no move is needed or the current position or size is unknown.
std::optional<PinPoint> plan_pin_normal_position(const PinWindowNow& now, PinSize target, bool was_compact,
                                                 PinPoint recorded) {
    auto clamp_to_monitor = [&](std::int64_t x, std::int64_t y) {
        if (now.monitor) {
            const auto& m = *now.monitor;
            const std::int64_t lo_x = std::int64_t(m.x) + 8, lo_y = std::int64_t(m.y) + 8;
            // If the window is larger than the monitor allows, the upper limit is raised to the
            // lower one. This keeps the std::clamp bounds in order and puts the window 8 pixels
            // from the left or top edge.
            const std::int64_t hi_x = std::max(std::int64_t(m.x) + m.width - target.width - 8, lo_x);
            const std::int64_t hi_y = std::max(std::int64_t(m.y) + m.height - target.height - 8, lo_y);
            x = std::clamp(x, lo_x, hi_x);
            y = std::clamp(y, lo_y, hi_y);
        }
        return PinPoint{saturate_i32(x), saturate_i32(y)};
    };
    if (was_compact) {
        const PinPoint start = now.position.value_or(recorded);
        return clamp_to_monitor(start.x, start.y);
    }
    if (!now.position || !now.size || *now.size == target) return std::nullopt;
    const std::int64_t dw = std::int64_t(target.width) - now.size->width;
    const std::int64_t dh = std::int64_t(target.height) - now.size->height;
    // Half of the growth goes to each side: a window at x 100 going from 400 to 500 wide moves to
    // 50, and its centre stays at 300.
    return clamp_to_monitor(std::int64_t(now.position->x) - dw / 2, std::int64_t(now.position->y) - dh / 2);
}

// Limits a step to 200 pixels per axis and accepts the target if enough of the window stays
// visible on any one monitor. Otherwise the target is pulled back to the monitor that shows most
// of the window now. Without monitors it is returned as it is.
PinPoint plan_pin_nudge(PinPoint position, PinSize size, std::int32_t dx, std::int32_t dy,
                        std::span<const PinDisplay> monitors) {
    dx = std::clamp(dx, -200, 200);
    dy = std::clamp(dy, -200, 200);
    const PinPoint target{saturate_i32(std::int64_t(position.x) + dx), saturate_i32(std::int64_t(position.y) + dy)};
    if (monitors.empty()) return target;
    for (const auto& m : monitors)
        if (keeps_visible(target, size, m)) return target;
    const PinDisplay* best = &monitors.front();
    // Measured at the position before the move, because the target may be off all monitors. Ties
    // go to the earlier monitor, and a window that is nowhere visible goes to the first.
    std::int64_t best_area = overlap_area(position, size, *best);
    for (const auto& m : monitors) {
        const std::int64_t a = overlap_area(position, size, m);
        if (a > best_area) {
            best = &m;
            best_area = a;
        }
    }
    const std::int64_t keep_w = std::min<std::int64_t>(kPinNudgeKeepVisible, size.width);
    const std::int64_t keep_h = std::min<std::int64_t>(kPinNudgeKeepVisible, size.height);
    return {saturate_i32(clamp_edge(target.x, best->x, best->width, size.width, keep_w)),
            saturate_i32(clamp_edge(target.y, best->y, best->height, size.height, keep_h))};
}

namespace {

// Where source pixel (x, y) lands in the output of a turn r and the pin's flips: at pixel index
// origin + x × step_x + y × step_y. The output column and row are each linear in x and y.
struct PinPixelWalk {
    std::int64_t origin, step_x, step_y;
};

// For a 3×2 image turned by 90 the output is 2×3, origin is 1, step_x 2 and step_y -1. Source
// pixel (2, 1) lands at 1 + 4 - 1 = 4, which is row 2, column 0.
PinPixelWalk pin_pixel_walk(std::int32_t r, const PinMeta& meta, std::int64_t w, std::int64_t h, std::int64_t ow,
                            std::int64_t oh) {
    // column = c0 + cx × x + cy × y, row = r0 + rx × x + ry × y
    std::int64_t c0 = 0, cx = 1, cy = 0, r0 = 0, rx = 0, ry = 1;
    switch (r) {
        case 90: c0 = h - 1, cx = 0, cy = -1, r0 = 0, rx = 1, ry = 0; break;
        case 180: c0 = w - 1, cx = -1, cy = 0, r0 = h - 1, rx = 0, ry = -1; break;
        case 270: c0 = 0, cx = 0, cy = 1, r0 = w - 1, rx = -1, ry = 0; break;
        default: break;
    }
    // Flips act after the turn, in output coordinates, so they mirror against ow and oh rather
    // than the source sides. Column c becomes ow - 1 - c, which negates both steps.
    if (meta.flipHorizontal) c0 = ow - 1 - c0, cx = -cx, cy = -cy;
    if (meta.flipVertical) r0 = oh - 1 - r0, rx = -rx, ry = -ry;
    return {r0 * ow + c0, rx * ow + cx, ry * ow + cy};
}

}  // namespace

Result<RgbaFrame> render_pin_transform(const RgbaFrame& frame, const PinMeta& meta) {
    const std::uint64_t w = frame.width, h = frame.height;
    if (w == 0 || h == 0) return fail("image dimensions must be non-zero");
    // w and h are 32-bit, so w × h fits 64 bits; only the × 4 can overflow.
    const std::uint64_t count = w * h;
    if (count > std::numeric_limits<std::uint64_t>::max() / 4) return fail("image pixel buffer size overflow");
    const std::uint64_t expected = count * 4;
    if (frame.pixels.size() != expected)
        return fail("RGBA buffer length mismatch: expected " + std::to_string(expected) + ", got " +
                    std::to_string(frame.pixels.size()));

    // Comes after the checks, so a frame with a wrong buffer length fails even when no pixel would
    // change.
    if (pin_transform_keeps_pixels(meta)) return frame;
    const std::int32_t r = pin_quarter_turn(meta.rotationDeg);

    const bool sideways = r == 90 || r == 270;
    RgbaFrame out;
    out.width = sideways ? frame.height : frame.width;
    out.height = sideways ? frame.width : frame.height;
    // A turn only rearranges pixels, so the output needs the same number of bytes. The mapping is
    // one to one, and the loops below fill every pixel once.
    out.pixels.resize(expected);
    const auto walk = pin_pixel_walk(r, meta, std::int64_t(w), std::int64_t(h), std::int64_t(out.width),
                                     std::int64_t(out.height));
    // A turn writes the output across its rows; walking the source in small tiles keeps both the
    // rows read and the rows written in the cache.
    constexpr std::uint64_t kTile = 64;
    const std::uint8_t* src_pixels = frame.pixels.data();
    std::uint8_t* out_pixels = out.pixels.data();
    for (std::uint64_t ty = 0; ty < h; ty += kTile) {
        const std::uint64_t y_end = std::min(h, ty + kTile);
        for (std::uint64_t tx = 0; tx < w; tx += kTile) {
            const std::uint64_t x_end = std::min(w, tx + kTile);
            for (std::uint64_t y = ty; y < y_end; ++y) {
                const std::uint8_t* src = src_pixels + (y * w + tx) * 4;
                // Signed, because steps can be negative. It is an index in pixels, computed afresh
                // for each row of a tile, and is multiplied by 4 only when the address is formed.
                std::int64_t at = walk.origin + std::int64_t(tx) * walk.step_x + std::int64_t(y) * walk.step_y;
                for (std::uint64_t x = tx; x < x_end; ++x, src += 4, at += walk.step_x) {
                    std::uint8_t* dst = out_pixels + std::uint64_t(at) * 4;
                    if (meta.grayscale) {
                        // The weights add up to 10000 and the 5000 rounds to nearest: white stays
                        // 255, and pure red gives (542130 + 5000) / 10000 = 54. Alpha is copied
                        // unchanged.
                        const auto grey = static_cast<std::uint8_t>(
                            (2126u * src[0] + 7152u * src[1] + 722u * src[2] + 5000u) / 10000u);
                        dst[0] = dst[1] = dst[2] = grey;
                        dst[3] = src[3];
                    } else {
                        std::memcpy(dst, src, 4);
                    }
                }
            }
        }
    }
    return out;
}

// Scale and opacity are not considered, as render_pin_transform does not apply them. An angle that
// rounds to 0, such as 20 or 360, counts as no turn.
bool pin_transform_keeps_pixels(const PinMeta& meta) {
    return pin_quarter_turn(meta.rotationDeg) == 0 && !meta.flipHorizontal && !meta.flipVertical && !meta.grayscale;
}

std::uint32_t pin_frame_shrink_factor(double scale) {
    std::uint32_t chosen = 1;
    if (!std::isfinite(scale) || scale <= 0) return chosen;
    for (const std::uint32_t f : kFrameShrinkFactors)
        if (1.0 / f >= scale) chosen = f;
    return chosen;
}

// ---- context menu --------------------------------------------------------------------------

std::string pin_menu_item_id(std::string_view pin_id, std::string_view action) {
    // The parser splits at the first "|", so pin_id must not contain one, or the id would not come
    // back as the same pair.
    std::string id(kPinMenuIdPrefix);
    id.append(pin_id).append("|").append(action);
    return id;
}

namespace {

std::uint32_t percent(double v) { return round_u32(v * 100.0); }

// Holds a reference to the pin id, so it must not outlive the PinMeta it was made from. Separators
// and submenus get empty ids because they carry no action.
struct MenuBuilder {
    const std::string& pin_id;

    PinMenuElement item(std::string_view action, std::string label, bool enabled = true) const {
        return {PinMenuElement::Kind::Item, pin_menu_item_id(pin_id, action), std::move(label), enabled, false, {}};
    }
    PinMenuElement check(std::string_view action, std::string label, bool enabled, bool checked) const {
        return {PinMenuElement::Kind::Check, pin_menu_item_id(pin_id, action), std::move(label), enabled, checked, {}};
    }
    static PinMenuElement separator() { return {PinMenuElement::Kind::Separator, {}, {}, true, false, {}}; }
    static PinMenuElement submenu(std::string title, std::vector<PinMenuElement> children) {
        return {PinMenuElement::Kind::Submenu, {}, std::move(title), true, false, std::move(children)};
    }
};

}  // namespace

std::vector<PinMenuElement> build_pin_menu_model(const PinMeta& meta) {
    const std::int32_t rot = pin_quarter_turn(meta.rotationDeg);
    // A locked pin disables turning, flipping and zooming. Opacity and the other toggles stay
    // available, above all toggle_lock, without which the menu could not unlock the pin.
    const bool free = !meta.locked;
    const MenuBuilder b{meta.pinId};
    // The offered levels are 0.2 apart, so a tolerance of 0.05 ticks at most one: 0.83 ticks 80%,
    // and 0.9 ticks none.
    auto near = [&](double v) { return std::abs(meta.opacity - v) < 0.05; };

    std::vector<PinMenuElement> orientation = {
        b.check("set_rot_0", "↑ 朝上 · 0°（原始方向）", free, rot == 0),
        b.check("set_rot_90", "→ 朝右 · 90°（右转）", free, rot == 90),
        b.check("set_rot_180", "↓ 朝下 · 180°（倒置）", free, rot == 180),
        b.check("set_rot_270", "← 朝左 · 270°（左转）", free, rot == 270),
        MenuBuilder::separator(),
        b.item("rotate_180", "旋转 180°（上下倒置）", free),
        b.check("flip_h", "水平镜像 (H)", free, meta.flipHorizontal),
        b.check("flip_v", "垂直翻转 (V)", free, meta.flipVertical),
    };
    std::vector<PinMenuElement> zoom = {
        b.item("zoom_in", "放大 +10% (+)", free),
        b.item("zoom_out", "缩小 -10% (-)", free),
        MenuBuilder::separator(),
        b.check("opacity_100", "不透明度 100%", true, near(1.0)),
        b.check("opacity_80", "不透明度 80%", true, near(0.8)),
        b.check("opacity_60", "不透明度 60%", true, near(0.6)),
        b.check("opacity_40", "不透明度 40%", true, near(0.4)),
    };

    std::vector<PinMenuElement> menu;
    // Needs both the flag and the text, so an image pin, or a card without text, does not offer
    // this entry.
    if (meta.isTextCard && meta.cardText) menu.push_back(b.item("copy_text", "复制文字内容"));
    menu.push_back(b.item("copy", "复制图片 (Ctrl+C)"));
    menu.push_back(b.item("save", "保存文件 (Ctrl+S)"));
    menu.push_back(b.item("save_beautify", "一键美化保存"));
    menu.push_back(b.item("re_annotate", "重新进入标注画布 (E)"));
    menu.push_back(b.item("ocr", "离线 OCR 识字 (O)"));
    menu.push_back(b.item("qr", "离线扫码 (Q)"));
    menu.push_back(MenuBuilder::separator());
    menu.push_back(b.item("move_to_split_dock", "移入侧边分屏停靠栏 (D)"));
    menu.push_back(b.item("compare_pin", "双图分屏 / 卷帘对比 (C)"));
    menu.push_back(MenuBuilder::separator());
    menu.push_back(b.item("rotate_cw", "顺时针旋转 90° (R)", free));
    menu.push_back(b.item("rotate_ccw", "逆时针旋转 90° (Shift+R)", free));
    // Shows the rounded turn, not the stored angle, so the title agrees with the ticked direction
    // inside.
    menu.push_back(MenuBuilder::submenu("四方向旋转与镜像（当前 " + std::to_string(rot) + "°）", std::move(orientation)));
    menu.push_back(MenuBuilder::submenu(
        "缩放与透明度（" + std::to_string(percent(meta.scale)) + "% / " + std::to_string(percent(meta.opacity)) + "%）", std::move(zoom)));
    menu.push_back(MenuBuilder::separator());
    menu.push_back(b.check("toggle_thumbnail", "缩略图模式 (M)", true, meta.thumbnailMode));
    menu.push_back(b.check("toggle_lock", "锁定位置与缩放 (L)", true, meta.locked));
    menu.push_back(b.check("toggle_grayscale", "灰阶对比 (G)", true, meta.grayscale));
    menu.push_back(b.check("toggle_collapse", "折叠为标题条 (Space)", true, meta.collapsed));
    // Offered only while click-through is off; the menu has no entry to switch it off, and the
    // label names the shortcut instead.
    menu.push_back(b.item("enable_click_through", "开启鼠标穿透 (Ctrl+Shift+T 恢复)", !meta.clickThrough));
    menu.push_back(MenuBuilder::separator());
    menu.push_back(b.item("reset", "恢复 100% 与原始方向 (0)"));
    menu.push_back(b.item("close", "关闭贴图 (Esc)"));
    return menu;
}

// Reverses pin_menu_item_id: the prefix followed by "p1|copy" gives pin "p1" and action "copy". A
// missing prefix, a missing bar or an empty part yields no result.
std::optional<PinContextActionPayload> parse_pin_menu_item_id(std::string_view id) {
    if (!id.starts_with(kPinMenuIdPrefix)) return std::nullopt;
    const std::string_view rest = id.substr(kPinMenuIdPrefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    // Later bars stay in the action, so "p1|a|b" gives the action "a|b".
    const std::string_view pin_id = rest.substr(0, bar), action = rest.substr(bar + 1);
    if (pin_id.empty() || action.empty()) return std::nullopt;
    return PinContextActionPayload{std::string(pin_id), std::string(action)};
}

}  // namespace corvane
