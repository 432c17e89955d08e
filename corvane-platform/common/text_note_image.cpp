#include "corvane/platform/text_note_image.h"

#include <string>

#include <cairo.h>
#include <pango/pangocairo.h>

namespace corvane::platform {
namespace {

constexpr std::uint32_t kWidth = 520;
constexpr std::size_t kMaxLines = 18;
constexpr std::uint32_t kWrapUnits = 40;

constexpr NoteColor kBorder{59, 130, 246}, kHeader{15, 23, 42}, kSeparator{203, 213, 225}, kBody{248, 250, 252},
    kMarker{56, 189, 248}, kHeading{241, 245, 249}, kBodyText{15, 23, 42};

// Decodes UTF-8; each invalid byte becomes U+FFFD.
std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool valid = len != 0 && i + std::size_t(len) <= s.size();
        for (int k = 1; valid && k < len; ++k) {
            auto cont = static_cast<unsigned char>(s[i + std::size_t(k)]);
            valid = (cont >> 6) == 2;
            c = (c << 6) | (cont & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
        if (!valid) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(c);
        i += std::size_t(len);
    }
    return out;
}

}  // namespace

std::vector<std::u32string> note_display_lines(std::string_view text) {
    std::vector<std::u32string> lines;
    std::u32string all = decode_utf8(text);
    std::size_t start = 0;
    while (start < all.size() && lines.size() < kMaxLines) {
        std::size_t end = all.find(U'\n', start);
        std::size_t stop = end == std::u32string::npos ? all.size() : end;
        std::u32string_view line(all.data() + start, stop - start);
        if (end != std::u32string::npos && !line.empty() && line.back() == U'\r') line.remove_suffix(1);
        if (line.empty()) lines.emplace_back();
        std::u32string current;
        std::uint32_t units = 0;
        for (char32_t c : line) {
            std::uint32_t w = c < 128 ? 1 : 2;
            if (units + w > kWrapUnits && !current.empty()) {
                lines.push_back(std::move(current));
                current.clear();
                units = 0;
            }
            current.push_back(c);
            units += w;
        }
        if (!current.empty()) lines.push_back(std::move(current));
        if (end == std::u32string::npos) break;
        start = end + 1;
    }
    if (lines.size() > kMaxLines) lines.resize(kMaxLines);
    return lines;
}

namespace {

void set_source(cairo_t* cr, NoteColor c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

void fill_rect(cairo_t* cr, double x, double y, double w, double h, NoteColor c) {
    set_source(cr, c);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// One line of text with its top at (x, y), cut with an ellipsis where it would pass the border.
void draw_line(cairo_t* cr, PangoFontDescription* font, double x, double y, std::u32string_view text, NoteColor c) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, int((kWidth - x - 16) * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    const std::string utf8 = to_utf8(text);
    pango_layout_set_text(layout, utf8.c_str(), int(utf8.size()));
    set_source(cr, c);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

PangoFontDescription* note_font(int pixels, PangoWeight weight) {
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC");
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_font_description_set_weight(font, weight);
    return font;
}

}  // namespace

RgbaFrame render_text_note_image(std::string_view text) {
    auto lines = note_display_lines(text);
    if (lines.empty()) lines.push_back(U"(Empty Text)");
    const std::uint32_t n = std::uint32_t(lines.size());
    const std::uint32_t height = 24 * n > 71 ? 24 * n + 70 : 140;

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(kWidth), int(height));
    cairo_t* cr = cairo_create(surface);
    fill_rect(cr, 0, 0, kWidth, height, kBorder);
    fill_rect(cr, 2, 2, kWidth - 4, 36, kHeader);
    fill_rect(cr, 2, 38, kWidth - 4, 1, kSeparator);
    fill_rect(cr, 2, 39, kWidth - 4, height - 41, kBody);
    fill_rect(cr, 14, 14, 10, 10, kMarker);

    PangoFontDescription* heading = note_font(14, PANGO_WEIGHT_BOLD);
    PangoFontDescription* body = note_font(16, PANGO_WEIGHT_NORMAL);
    draw_line(cr, heading, 32, 10, U"CORVANE NOTE", kHeading);
    for (std::uint32_t i = 0; i < n; ++i) draw_line(cr, body, 18, 50 + 24.0 * i, lines[i], kBodyText);
    pango_font_description_free(heading);
    pango_font_description_free(body);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    // Cairo's RGB24 is one native-endian 32-bit word per pixel: 0x00RRGGBB.
    RgbaFrame frame;
    frame.width = kWidth;
    frame.height = height;
    frame.pixels.resize(std::size_t(kWidth) * height * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::uint8_t* p = frame.at(x, y);
            p[0] = std::uint8_t(row[x] >> 16), p[1] = std::uint8_t(row[x] >> 8), p[2] = std::uint8_t(row[x]), p[3] = 255;
        }
    }
    cairo_surface_destroy(surface);
    return frame;
}

}  // namespace corvane::platform
