#include "corvane/image_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "corvane/text_utils.h"

namespace corvane {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

RgbColor parse_hex_color(std::string_view text, RgbColor fallback) {
    std::string_view rest = trim_white_space(text);
    while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    if (rest.size() != 6) return fallback;
    std::array<std::uint8_t, 3> channels{};
    for (std::size_t i = 0; i < 3; ++i) {
        const int hi = hex_digit(rest[2 * i]);
        const int lo = hex_digit(rest[2 * i + 1]);
        if (hi < 0 || lo < 0) return fallback;
        channels[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return {channels[0], channels[1], channels[2]};
}

std::array<std::uint8_t, 4> sample_bilinear_rgba(std::span<const std::uint8_t> source, std::uint32_t sw,
                                                  std::uint32_t sh, std::uint32_t x, std::uint32_t y,
                                                  std::uint32_t tw, std::uint32_t th) {
    const auto pixel = [&](std::uint32_t px, std::uint32_t py) {
        return source.data() + (std::size_t(py) * sw + px) * 4;
    };
    std::array<std::uint8_t, 4> out{};
    if (sw == tw && sh == th) {
        std::copy_n(pixel(x, y), 4, out.begin());
        return out;
    }
    const double fx = std::clamp((x + 0.5) * sw / std::max<std::uint32_t>(tw, 1) - 0.5, 0.0, double(sw - 1));
    const double fy = std::clamp((y + 0.5) * sh / std::max<std::uint32_t>(th, 1) - 0.5, 0.0, double(sh - 1));
    const auto x0 = static_cast<std::uint32_t>(fx);
    const auto y0 = static_cast<std::uint32_t>(fy);
    const std::uint32_t x1 = std::min(x0 + 1, sw - 1);
    const std::uint32_t y1 = std::min(y0 + 1, sh - 1);
    const double wx = fx - x0;
    const double wy = fy - y0;
    const std::uint8_t* p00 = pixel(x0, y0);
    const std::uint8_t* p10 = pixel(x1, y0);
    const std::uint8_t* p01 = pixel(x0, y1);
    const std::uint8_t* p11 = pixel(x1, y1);
    for (std::size_t c = 0; c < 4; ++c) {
        const double top = p10[c] * wx + p00[c] * (1 - wx);
        const double bottom = p11[c] * wx + p01[c] * (1 - wx);
        const double value = std::round(bottom * wy + top * (1 - wy));  // half away from zero
        out[c] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
    }
    return out;
}

}  // namespace corvane
