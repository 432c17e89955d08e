// The step recorder's drawing and the operation guides' texts: raster primitives on RGBA8 pictures
// (blended rectangles, anti-aliased discs and rings, 5 x 7 pixel text, numbered badges), the click
// marker and corner frame stamped on a step, the long-image guide's geometry and canvas, and the
// HTML and Markdown guide texts with the image-source check both apply.
//
// Pure functions of their arguments: no windows, no files, no clock. Everything outside a picture
// is clipped silently and nothing here fails towards the caller except the long-image canvas.
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane {

// Red, green, blue and alpha bytes from the lowest byte up.
using StampColor = std::uint32_t;
constexpr StampColor stamp_color(std::uint32_t rgb, std::uint8_t alpha = 255) {
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | (std::uint32_t(alpha) << 24);
}

// A picture the primitives draw on in place: tightly packed RGBA8 rows. A pixel whose alpha byte
// would lie at or beyond `length` is skipped, so a short buffer is never overrun.
struct StampCanvas {
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
inline StampCanvas stamp_canvas(RgbaFrame& frame) {
    return {frame.pixels.data(), frame.pixels.size(), frame.width, frame.height};
}

// Blends over x0 <= x < x1, y0 <= y < y1.
void fill_rect_blend(StampCanvas c, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, StampColor color);
// An outline t pixels thick inwards whose outer edge runs through (x0, y0) and (x1, y1), both included.
void stroke_rect_blend(StampCanvas c, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                       std::int32_t thickness, StampColor color);
// Pixel (x, y) has its centre at (x + 0.5, y + 0.5).
void fill_disc_aa(StampCanvas c, float cx, float cy, float r, StampColor color);
// A ring whose centre line has radius r.
void stroke_ring_aa(StampCanvas c, float cx, float cy, float r, float thickness, StampColor color);
// Shadow, white rim, coloured face and white digits of n.
void draw_step_badge(StampCanvas c, float cx, float cy, float r, std::uint32_t n, StampColor color);
// Text in 5 x 7 glyphs (digits, space, E, P, S, T; lower case as upper); any other character is
// skipped but keeps its 6 x s cell.
void draw_pixel_text(StampCanvas c, std::int32_t x, std::int32_t y, std::string_view text, std::uint32_t scale,
                     StampColor color);

// ---- the long-image layout ----------------------------------------------------------------------

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

struct LongImageSpacing {
    std::uint32_t outer_margin = 36;
    std::uint32_t card_padding = 20;
    std::uint32_t caption_height = 46;
    std::uint32_t card_gap = 28;
};

struct LongImageLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<ImageSize> drawn;  // each image's drawn size, in input order
};

// Every image drawn cw wide and scaled proportionally (at least 32 high); sums saturate.
LongImageLayout layout_long_image(std::uint32_t content_width, const LongImageSpacing& spacing,
                                  const std::vector<ImageSize>& images);

// The canvas of the long-image guide for these step pictures, fitted inside 8192 pixels a side
// and 16,777,216 pixels; every card fits on the canvas, however many minimal cards that takes.
LongImageLayout fit_long_image_guide(const std::vector<ImageSize>& images);

// Paints the long-image guide: a card per step with its badge, "STEP nn" label, picture and an
// arrow to the next card. `numbers[i]` is step i's number (0: its position). Fails with "请至少
// 包含 1 个步骤截图", "步骤 {} 图像数据无效" or "长图画布尺寸溢出".
Result<RgbaFrame> render_long_image_canvas(const std::vector<const RgbaFrame*>& images,
                                           const std::vector<std::uint32_t>& numbers);

// ---- the step stamp -----------------------------------------------------------------------------

// L = clamp(min(W, H) / 900, 0.85, 1.85).
float sop_marker_scale(std::uint32_t width, std::uint32_t height);

struct ClickMarkerGeometry {
    float scale = 1;
    std::int32_t hw = 0, hh = 0;  // box half-sizes
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t line = 2;  // box line thickness
    float badge_radius = 13;
    std::int32_t badge_x = 0, badge_y = 0;
};

// The box and badge of a click at picture pixel (px, py) on a W x H picture (at least 7 x 7).
ClickMarkerGeometry click_marker_geometry(std::uint32_t width, std::uint32_t height, std::int32_t px, std::int32_t py);

// The red box, pulse rings, dot and numbered badge of a click at (px, py). Pictures smaller than
// 8 x 8, or with too few pixel bytes, are left as they are.
void stamp_click_marker(RgbaFrame& frame, std::int32_t px, std::int32_t py, std::uint32_t step_number);
// A step without a click point: a thin red frame and the badge in the top-left corner.
void stamp_corner_badge(RgbaFrame& frame, std::uint32_t step_number);

// "步骤 {n} · 在 {app} 中操作（{title}）" and its shorter forms; the texts are trimmed here.
std::string sop_step_title(std::uint32_t step_number, std::string_view app_name, std::string_view window_title);

// ---- the HTML and Markdown guides ---------------------------------------------------------------

struct GuideStepEntry {
    std::string title;
    std::string note;
    std::string source;  // image source: a data URL, an uploaded URL or ./<assets>/step_nn.png
    std::uint32_t number = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The trimmed source when it may be printed into a guide: an image data URL other than SVG, an
// http(s) URL, or a "./" path without "..". None for anything else.
std::optional<std::string> safe_image_src(std::string_view source);

// The self-contained page (UTF-8, LF lines).
std::string build_html_guide(std::string_view title, std::string_view subtitle, std::string_view date_stamp,
                             const std::vector<GuideStepEntry>& entries);
// The Markdown text. Titles, subtitle and notes have "&", "<" and ">" written as entities, and link
// targets have blanks, parentheses and angle brackets percent-encoded, so other programs' window
// titles cannot become markup when the guide is rendered.
std::string build_markdown_guide(std::string_view title, std::string_view subtitle, std::string_view date_stamp,
                                 const std::vector<GuideStepEntry>& entries);
// "<sanitised stem>_assets" (blanks and dots as "_"; "guide" when nothing is left).
std::string guide_assets_folder_name(std::string_view file_stem);

}  // namespace corvane
