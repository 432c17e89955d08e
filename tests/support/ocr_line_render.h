// One line of text set with Pango in Noto Sans CJK SC on a flat ground, as a recognition test's
// input: the size in points at 96 dpi, the ink and the ground as 0xRRGGBB, and a margin around it.
// Tests that use it link pangocairo.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <string>

#include "corvane/rgba_frame.h"

namespace corvane::test {

struct RenderedLine {
    std::string text;
    double points = 16;
    std::uint32_t ink = 0x202124, ground = 0xFFFFFF;
    std::uint32_t margin = 24;
};

inline RgbaFrame render_ocr_line(const RenderedLine& line) {
    const auto channel = [](std::uint32_t rgb, int shift) { return ((rgb >> shift) & 0xFF) / 255.0; };
    const auto layout_for = [&](cairo_t* cr) {
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC");
        pango_font_description_set_absolute_size(font, line.points * 96.0 / 72.0 * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_text(layout, line.text.c_str(), -1);
        return layout;
    };
    // Measured on a scratch surface, then drawn on one of the line's size.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* measure = cairo_create(scratch);
    PangoLayout* probe = layout_for(measure);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(probe, nullptr, &logical);
    g_object_unref(probe);
    cairo_destroy(measure);
    cairo_surface_destroy(scratch);

    const int w = logical.width + 2 * int(line.margin), h = logical.height + 2 * int(line.margin);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, channel(line.ground, 16), channel(line.ground, 8), channel(line.ground, 0));
    cairo_paint(cr);
    PangoLayout* layout = layout_for(cr);
    cairo_move_to(cr, line.margin - logical.x, line.margin - logical.y);
    cairo_set_source_rgb(cr, channel(line.ink, 16), channel(line.ink, 8), channel(line.ink, 0));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_surface_flush(surface);

    RgbaFrame frame{std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t px = *reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride + x * 4);
            std::uint8_t* d = frame.at(std::uint32_t(x), std::uint32_t(y));
            d[0] = std::uint8_t(px >> 16), d[1] = std::uint8_t(px >> 8), d[2] = std::uint8_t(px), d[3] = 255;
        }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return frame;
}

}  // namespace corvane::test
