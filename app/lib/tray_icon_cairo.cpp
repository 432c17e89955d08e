/*
 * Draws the mark with Cairo and Pango into an in-memory image and returns it as PNG bytes.
 * brand_mark_png checks the size, paints the gradient tile first and the white glyph over it, then
 * encodes the surface through append_bytes. The shade affects only the tile's colours and rim.
 * Nothing is shared between calls, and each Cairo or Pango object is released in the function that
 * made it.
 */
#include "lib/tray_icon.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace corvane::app {
namespace {

struct Rgb {
    double r, g, b;
};

// Splits 0xRRGGBB into channels from 0 to 1: 0x2563EB gives 37, 99 and 235 over 255, about 0.15,
// 0.39 and 0.92.
constexpr Rgb hex(unsigned v) { return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0}; }

// The tile's gradient runs from the top left to the bottom right, as in the sidebar.
struct Look {
    Rgb from, to;
    double rim_alpha;
};

Look look_for(PanelShade shade) {
    if (shade == PanelShade::Dark) return {hex(0x2563EB), hex(0x3B82F6), 0.30};
    return {hex(0x1452D9), hex(0x2563EB), 0.0};
}

// Four quarter circles, clockwise from the top right corner. cairo_arc joins each arc to the
// previous point with a line, which makes the straight sides; the new sub-path keeps a line from
// an earlier point out of the outline.
void rounded_square(cairo_t* cr, double x, double y, double side, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + side - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + side - radius, y + side - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + side - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void draw_tile(cairo_t* cr, int size, const Look& look) {
    // The sidebar's tile has a 10 px radius on 36 px; never less than 3 px.
    const double radius = std::max(3.0, std::round(size * 10.0 / 36.0));
    // Size 32 gives 8.9, rounded to 9; size 8 gives 2, raised to 3.
    rounded_square(cr, 0, 0, size, radius);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, size, size);
    cairo_pattern_add_color_stop_rgb(gradient, 0, look.from.r, look.from.g, look.from.b);
    cairo_pattern_add_color_stop_rgb(gradient, 1, look.to.r, look.to.g, look.to.b);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    if (look.rim_alpha > 0) {
        // The half-pixel inset puts the 1 px stroke exactly over the outermost pixels. On the edge
        // itself, half of the line would fall outside the image.
        rounded_square(cr, 0.5, 0.5, size - 1.0, radius - 0.5);
        cairo_set_source_rgba(cr, 1, 1, 1, look.rim_alpha);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
}

// The glyph hinted at its pixel size and centred by its ink on whole pixels.
void draw_glyph(cairo_t* cr, int size) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC Bold");
    // An absolute size is in pixels, whatever the screen's resolution setting: size 32 gives 22
    // px, size 16 gives 11 px.
    pango_font_description_set_absolute_size(font, std::round(size * 0.7) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, "珂", -1);
    PangoRectangle ink{}, logical{};
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // The ink box may start away from the layout's origin, so its offset is taken off. With size
    // 32, ink width 21 and ink.x 1, x is 6 - 1 = 5 and the ink starts at pixel 6.
    const double x = std::round((size - ink.width) / 2.0) - ink.x;
    const double y = std::round((size - ink.height) / 2.0) - ink.y;
    cairo_move_to(cr, x, y);
    cairo_set_source_rgb(cr, 1, 1, 1);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Cairo hands over the PNG in pieces, so each call appends to the vector behind `closure`.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::vector<std::uint8_t> brand_mark_png(int size, PanelShade shade) {
    if (size < 8 || size > 512) return {};
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    draw_tile(cr, size, look_for(shade));
    draw_glyph(cr, size);
    cairo_destroy(cr);
    std::vector<std::uint8_t> png;
    // A surface that could not be created shows up here, since Cairo ignores drawing on a failed
    // one. Bytes already appended when encoding fails are dropped below.
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
                    cairo_surface_write_to_png_stream(surface, append_bytes, &png) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok ? png : std::vector<std::uint8_t>{};
}

}  // namespace corvane::app
