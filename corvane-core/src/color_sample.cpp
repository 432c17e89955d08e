/*
 * Turns one RGBA pixel into a record holding its channels plus ready-made hex, RGB and HSL texts,
 * and later picks one of those texts by format name. Sampling a frame ends in make_color_sample,
 * which fills every text at once, so format_color_text mostly returns stored strings. Only the
 * "tailwind" format does further work: it parses the stored hex again and searches the palette for
 * the nearest named colour. Nothing here keeps mutable shared state.
 */
#include "corvane/color_sample.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "corvane/text_utils.h"

namespace corvane {

// The unnamed pointer only selects this overload by type and is never read. Both tables are static
// because the returned reference must outlive the call.
const RecordFields<PixelColorSample>& json_fields(PixelColorSample*) {
    using R = PixelColorSample;
    static constexpr JsonField<R> fields[] = {
        field<&R::r>("r", FieldRule::Required),
        field<&R::g>("g", FieldRule::Required),
        field<&R::b>("b", FieldRule::Required),
        field<&R::a>("a", FieldRule::Required),
        field<&R::hex>("hex", FieldRule::Required),
        field<&R::rgbText>("rgbText", FieldRule::Required),
        field<&R::hslText>("hslText", FieldRule::Required),
    };
    static constexpr RecordFields<R> record{"PixelColorSample", fields, ArrayForm::Accepted};
    return record;
}

// Order matters: when two entries are equally near, the search keeps the earlier one. The size
// must follow the list, since a shorter list would leave default-filled entries that still take
// part in the search.
const std::array<TailwindColor, 42> kTailwindPalette = {{
    {"white", 0xFF, 0xFF, 0xFF},       {"black", 0x00, 0x00, 0x00},       {"slate-50", 0xF8, 0xFA, 0xFC},
    {"slate-100", 0xF1, 0xF5, 0xF9},   {"slate-200", 0xE2, 0xE8, 0xF0},   {"slate-300", 0xCB, 0xD5, 0xE1},
    {"slate-400", 0x94, 0xA3, 0xB8},   {"slate-500", 0x64, 0x74, 0x8B},   {"slate-600", 0x47, 0x55, 0x69},
    {"slate-700", 0x33, 0x41, 0x55},   {"slate-800", 0x1E, 0x29, 0x3B},   {"slate-900", 0x0F, 0x17, 0x2A},
    {"slate-950", 0x02, 0x06, 0x17},   {"gray-200", 0xE5, 0xE7, 0xEB},    {"gray-500", 0x6B, 0x72, 0x80},
    {"gray-800", 0x1F, 0x29, 0x37},    {"red-400", 0xF8, 0x71, 0x71},     {"red-500", 0xEF, 0x44, 0x44},
    {"red-600", 0xDC, 0x26, 0x26},     {"orange-400", 0xFB, 0x92, 0x3C},  {"orange-500", 0xF9, 0x73, 0x16},
    {"amber-400", 0xFB, 0xBF, 0x24},   {"amber-500", 0xF5, 0x9E, 0x0B},   {"yellow-400", 0xFA, 0xCC, 0x15},
    {"lime-500", 0x84, 0xCC, 0x16},    {"green-500", 0x22, 0xC5, 0x5E},   {"emerald-400", 0x34, 0xD3, 0x99},
    {"emerald-500", 0x10, 0xB9, 0x81}, {"teal-500", 0x14, 0xB8, 0xA6},    {"cyan-400", 0x22, 0xD3, 0xEE},
    {"cyan-500", 0x06, 0xB6, 0xD4},    {"sky-400", 0x38, 0xBD, 0xF8},     {"sky-500", 0x0E, 0xA5, 0xE9},
    {"blue-500", 0x3B, 0x82, 0xF6},    {"blue-600", 0x25, 0x63, 0xEB},    {"indigo-500", 0x63, 0x66, 0xF1},
    {"indigo-600", 0x4F, 0x46, 0xE5},  {"violet-500", 0x8B, 0x5C, 0xF6},  {"purple-500", 0xA8, 0x55, 0xF7},
    {"fuchsia-500", 0xD9, 0x46, 0xEF}, {"pink-500", 0xEC, 0x48, 0x99},    {"rose-500", 0xF4, 0x3F, 0x5E},
}};

// Hue is in degrees, the other two in percent, all rounded. For 59, 130, 246 blue is the maximum,
// so h = (59 - 130) / 187 + 4 = 3.62, giving 217, 91, 60. Hue can round up to 360, as for 255, 0,
// 1.
HslColor rgb_to_hsl(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    constexpr double eps = std::numeric_limits<double>::epsilon();
    const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
    const double max = std::max({r, g, b}), min = std::min({r, g, b});
    const double l = 0.5 * (max + min), d = max - min;
    double h = 0, s = 0;
    // Greys skip this block and keep hue and saturation 0, which also avoids dividing by a zero d.
    if (std::abs(d) >= eps) {
        s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
        // Red before green: a tie for the maximum takes the red formula.
        if (std::abs(max - r) < eps) h = (g - b) / d + (g < b ? 6 : 0);
        else if (std::abs(max - g) < eps) h = (b - r) / d + 2;
        else h = (r - g) / d + 4;
    }
    return {int(std::lround(h / 6 * 360)), int(std::lround(s * 100)), int(std::lround(l * 100))};
}

PixelColorSample make_color_sample(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The initialisers are positional and depend on the member order of the struct. The hex text
    // starts as "#" and gains two digits per colour channel; alpha appears in none of the texts.
    PixelColorSample s{r, g, b, a, "#", "", ""};
    for (std::uint8_t c : {r, g, b}) {
        s.hex.push_back(kHex[c >> 4]);
        s.hex.push_back(kHex[c & 15]);
    }
    s.rgbText = "RGB(" + std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) + ")";
    const HslColor hsl = rgb_to_hsl(r, g, b);
    s.hslText = "HSL(" + std::to_string(hsl.hue) + "°, " + std::to_string(hsl.saturation) + "%, " +
                std::to_string(hsl.lightness) + "%)";
    return s;
}

// Coordinates beyond the frame are clamped to its last column or row. If the buffer doesn't hold
// all four bytes of the pixel, the result is opaque black.
PixelColorSample sample_frame_pixel(const RgbaFrame& frame, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t column = std::min<std::uint64_t>(x, frame.width ? frame.width - 1 : 0);
    const std::uint64_t row = std::min<std::uint64_t>(y, frame.height ? frame.height - 1 : 0);
    // Widened to 64 bits so that row times width doesn't wrap at 32. With width 10, x 3 and y 2
    // the offset is 92, so the buffer needs at least 96 bytes.
    const std::uint64_t offset = (row * frame.width + column) * 4;
    if (offset + 3 >= frame.pixels.size()) return make_color_sample(0, 0, 0, 255);
    const std::uint8_t* p = frame.pixels.data() + offset;
    return make_color_sample(p[0], p[1], p[2], p[3]);
}

namespace {

// Returns -1 for a non-hex character, which lets the caller validate and convert with the same
// function.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strips every leading '#', not just one. The result is a view into the caller's text and must not
// outlive it.
std::string_view without_leading_hashes(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    return text;
}

}  // namespace

std::string tailwind_color_name(std::string_view hex) {
    const std::string_view t = without_leading_hashes(trim_white_space(hex));
    // Anything but six hex digits, including short forms such as "#fff", is returned in brackets
    // exactly as passed, untrimmed.
    if (t.size() != 6 || !std::all_of(t.begin(), t.end(), [](char c) { return hex_digit(c) >= 0; }))
        return "bg-[" + std::string(hex) + "]";
    auto channel = [&](std::size_t i) { return hex_digit(t[i]) * 16 + hex_digit(t[i + 1]); };
    const int r = channel(0), g = channel(2), b = channel(4);
    const TailwindColor* best = nullptr;
    int best_distance = 0;
    for (const TailwindColor& entry : kTailwindPalette) {
        const int d = (r - entry.r) * (r - entry.r) + (g - entry.g) * (g - entry.g) + (b - entry.b) * (b - entry.b);
        // The strict comparison keeps the first of equally distant entries. The null test makes
        // the first entry the initial best.
        if (!best || d < best_distance) {
            best = &entry;
            best_distance = d;
        }
    }
    // Squared distance up to 1800 counts as a match: 24 off in each channel gives 1728 and takes
    // the name, 25 off gives 1875 and falls back to the literal hex.
    if (best_distance < 1801) return std::string(best->name);
    return "bg-[#" + std::string(t) + "]";
}

// The format name is matched without regard to case or surrounding white space. Unknown or empty
// names fall through to the hex text with its '#'.
std::string format_color_text(const PixelColorSample& sample, std::string_view format) {
    const std::string word = ascii_lower(trim_white_space(format));
    if (word == "rgb") return sample.rgbText;
    if (word == "hsl") return sample.hslText;
    if (word == "hex_no_hash" || word == "hexnohash") return std::string(without_leading_hashes(sample.hex));
    if (word == "tailwind") return tailwind_color_name(sample.hex);
    return sample.hex;
}

}  // namespace corvane
