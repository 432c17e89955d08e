// A picture without any text that looks like a photograph to a recogniser: a sky gradient over
// hills, foliage and gravel of several scales of noise, sensor grain, and twigs, the texture a
// text engine turns into lines of short "words". Made from a seed, the same on every machine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "corvane/rgba_frame.h"

namespace corvane::test {

namespace photo_detail {

inline std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

inline double lattice(std::uint32_t x, std::uint32_t y, std::uint32_t seed) { return (hash(x, y, seed) & 0xFFFF) / 65535.0; }

// Smooth value noise at one scale, 0 … 1.
inline double value_noise(double x, double y, std::uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const std::uint32_t ix = std::uint32_t(std::int64_t(fx) + 4096), iy = std::uint32_t(std::int64_t(fy) + 4096);
    const double ax = x - fx, ay = y - fy;
    const double sx = ax * ax * (3 - 2 * ax), sy = ay * ay * (3 - 2 * ay);
    const double top = lattice(ix, iy, seed) * (1 - sx) + lattice(ix + 1, iy, seed) * sx;
    const double bottom = lattice(ix, iy + 1, seed) * (1 - sx) + lattice(ix + 1, iy + 1, seed) * sx;
    return top * (1 - sy) + bottom * sy;
}

// Octaves from `scale` pixels down to a few, 0 … 1.
inline double fractal(double x, double y, double scale, int octaves, std::uint32_t seed) {
    double sum = 0, weight = 0, amplitude = 1;
    for (int o = 0; o < octaves; ++o, scale /= 2, amplitude *= 0.55) {
        sum += amplitude * value_noise(x / scale, y / scale, seed + std::uint32_t(o) * 97);
        weight += amplitude;
    }
    return sum / weight;
}

}  // namespace photo_detail

inline RgbaFrame photo_like_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 7) {
    using namespace photo_detail;
    RgbaFrame frame{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            // The skyline: hills whose height wanders along the picture.
            const double ridge = 0.38 + 0.18 * (fractal(x, 0, width / 3.0, 4, seed) - 0.5) * 2;
            double r, g, b;
            if (v < ridge) {
                const double cloud = fractal(x, y, width / 6.0, 5, seed + 11);
                const double c = std::clamp((cloud - 0.55) * 3, 0.0, 1.0);
                r = 120 + 90 * v / ridge, g = 165 + 60 * v / ridge, b = 235;
                r += (245 - r) * c, g += (245 - g) * c, b += (248 - b) * c;
            } else {
                // Foliage: dark gaps between lit leaves at several scales, gravel near the bottom.
                const double leaves = fractal(x, y, 48, 6, seed + 23);
                const double fine = value_noise(x / 2.5, y / 2.5, seed + 31);
                const double depth = (v - ridge) / (1 - ridge);
                const double lit = std::clamp((leaves - 0.42) * 2.6 + (fine - 0.5) * 0.9, 0.0, 1.0);
                const double gravel = std::clamp((fractal(x, y, 10, 3, seed + 41) - 0.5) * 3 + 0.5, 0.0, 1.0);
                const double ground = std::clamp((depth - 0.7) * 4, 0.0, 1.0);
                const double fr = 25 + 110 * lit, fg = 45 + 150 * lit, fb = 20 + 60 * lit;
                const double gr = 90 + 120 * gravel, gg = 80 + 105 * gravel, gb = 70 + 90 * gravel;
                r = fr + (gr - fr) * ground, g = fg + (gg - fg) * ground, b = fb + (gb - fb) * ground;
            }
            // Twigs: thin dark strokes where a ridge of one noise field crosses zero.
            const double twig = std::abs(fractal(x, y, 90, 3, seed + 53) - 0.5);
            if (v > ridge - 0.05 && twig < 0.006) r *= 0.35, g *= 0.35, b *= 0.35;
            // Sensor grain and a soft vignette.
            const double grain = (lattice(x, y, seed + 61) - 0.5) * 22;
            const double vignette = 1 - 0.25 * ((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5));
            std::uint8_t* p = frame.at(x, y);
            p[0] = std::uint8_t(std::clamp((r + grain) * vignette, 0.0, 255.0));
            p[1] = std::uint8_t(std::clamp((g + grain) * vignette, 0.0, 255.0));
            p[2] = std::uint8_t(std::clamp((b + grain) * vignette, 0.0, 255.0));
            p[3] = 255;
        }
    return frame;
}

}  // namespace corvane::test
