// Colours of the colour picker: one sampled pixel with its texts, the HSL of an RGB colour, the
// format words the picker copies in, and the nearest colour of a fixed Tailwind palette.
//
// Pure functions over values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/json.h"
#include "corvane/rgba_frame.h"

namespace corvane {

struct PixelColorSample {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    std::string hex;      // "#123456"
    std::string rgbText;  // "RGB(18, 52, 86)"
    std::string hslText;  // "HSL(210°, 65%, 20%)"

    bool operator==(const PixelColorSample&) const = default;
};

// All seven keys required, channels 0..255; an array of the seven values in key order is read too.
const RecordFields<PixelColorSample>& json_fields(PixelColorSample*);

struct HslColor {
    int hue = 0;         // degrees, 0..360 (not wrapped: 360 stays)
    int saturation = 0;  // percent
    int lightness = 0;   // percent
    bool operator==(const HslColor&) const = default;
};

HslColor rgb_to_hsl(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The sample with its three texts.
PixelColorSample make_color_sample(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

// The pixel at (x, y), clamped to the last column and row; r g b 0 and a 255 where the pixel
// buffer holds no such pixel (an empty frame).
PixelColorSample sample_frame_pixel(const RgbaFrame& frame, std::uint32_t x, std::uint32_t y);

struct TailwindColor {
    std::string_view name;
    std::uint8_t r, g, b;
};
extern const std::array<TailwindColor, 42> kTailwindPalette;

// The palette name within a squared distance of 1800 of the hex text, else "bg-[#<digits>]";
// "bg-[<hex>]" for a text that is not six hexadecimal digits.
std::string tailwind_color_name(std::string_view hex);

// The text the picker copies for a format word ("rgb", "hsl", "hex_no_hash"/"hexnohash",
// "tailwind"; anything else gives the hex), taken from the sample's own texts.
std::string format_color_text(const PixelColorSample& sample, std::string_view format);

}  // namespace corvane
