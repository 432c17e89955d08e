#include "corvane/platform/text_note_image.h"

#include <array>

namespace corvane::platform {
namespace {

constexpr std::uint32_t kWidth = 520;
constexpr std::size_t kMaxLines = 18;
constexpr std::uint32_t kWrapUnits = 40;

constexpr NoteColor kBorder{59, 130, 246}, kHeader{15, 23, 42}, kSeparator{203, 213, 225}, kBody{248, 250, 252},
    kMarker{56, 189, 248}, kHeading{241, 245, 249}, kBodyText{15, 23, 42};

using Glyph = std::array<std::uint8_t, 7>;
constexpr Glyph kBox{0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

// Codes 32 ("blank") to 95 ("_"); rows top to bottom, bit 4 the leftmost column.
constexpr std::array<Glyph, 64> kFont = {{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}, kBox,
    {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}, kBox, kBox, kBox, kBox,
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}, kBox,
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x08},
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},
    {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x0E, 0x10, 0x1E, 0x11, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x08}, kBox,
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}, kBox, {0x0E, 0x11, 0x01, 0x06, 0x04, 0x00, 0x04},
    {0x0E, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0E}, {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11},
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},
    {0x10, 0x08, 0x08, 0x04, 0x02, 0x02, 0x01}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}, kBox,
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},
}};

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

void put_pixel(std::span<std::uint8_t> pixels, std::uint32_t height, std::int64_t x, std::int64_t y, NoteColor c) {
    if (x < 0 || y < 0 || x >= kWidth || y >= height) return;
    std::uint8_t* p = pixels.data() + (std::size_t(y) * kWidth + std::size_t(x)) * 4;
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
}

void fill(std::span<std::uint8_t> pixels, std::uint32_t height, std::int64_t x0, std::int64_t x1, std::int64_t y0,
          std::int64_t y1, NoteColor c) {
    for (std::int64_t y = y0; y <= y1; ++y)
        for (std::int64_t x = x0; x <= x1; ++x) put_pixel(pixels, height, x, y, c);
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

void draw_note_text(std::span<std::uint8_t> pixels, std::uint32_t height, std::int32_t x, std::int32_t y,
                    std::u32string_view text, NoteColor color) {
    std::int64_t cx = x;
    for (char32_t code : text) {
        if (cx + 10 > 511) return;
        if (code < 128) {
            char32_t upper = (code >= U'a' && code <= U'z') ? code - 32 : code;
            const Glyph& g = (upper >= 32 && upper <= 95) ? kFont[upper - 32] : kBox;
            for (int r = 0; r < 7; ++r)
                for (int c = 0; c < 5; ++c)
                    if (g[std::size_t(r)] & (0x10 >> c)) fill(pixels, height, cx + 2 * c, cx + 2 * c + 1, y + 2 * r, y + 2 * r + 1, color);
            cx += 12;
            continue;
        }
        fill(pixels, height, cx, cx + 19, y, y + 1, color);
        fill(pixels, height, cx, cx + 19, y + 12, y + 13, color);
        fill(pixels, height, cx, cx + 1, y, y + 13, color);
        fill(pixels, height, cx + 18, cx + 19, y, y + 13, color);
        if (code & 1) fill(pixels, height, cx + 4, cx + 15, y + 2, y + 3, color);
        fill(pixels, height, cx + 4, cx + 15, y + 6, y + 7, color);
        if (code & 4) fill(pixels, height, cx + 4, cx + 15, y + 10, y + 11, color);
        std::int64_t col = cx + 8 + 2 * std::int64_t(code % 3);
        fill(pixels, height, col, col + 1, y + 2, y + 11, color);
        cx += 24;
    }
}

RgbaFrame render_text_note_image(std::string_view text) {
    auto lines = note_display_lines(text);
    if (lines.empty()) lines.push_back(U"(Empty Text)");
    const std::uint32_t n = std::uint32_t(lines.size());
    const std::uint32_t height = 24 * n > 71 ? 24 * n + 70 : 140;
    RgbaFrame frame;
    frame.width = kWidth;
    frame.height = height;
    frame.pixels.resize(std::size_t(kWidth) * height * 4);
    std::span<std::uint8_t> px(frame.pixels);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            bool border = x < 2 || x >= kWidth - 2 || y < 2 || y >= height - 2;
            put_pixel(px, height, x, y, border ? kBorder : y <= 37 ? kHeader : y == 38 ? kSeparator : kBody);
        }
    fill(px, height, 14, 23, 14, 23, kMarker);
    draw_note_text(px, height, 32, 12, U"CORVANE NOTE", kHeading);
    for (std::uint32_t i = 0; i < n; ++i) draw_note_text(px, height, 18, std::int32_t(54 + 24 * i), lines[i], kBodyText);
    return frame;
}

}  // namespace corvane::platform
