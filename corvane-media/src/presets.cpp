#include "corvane/media/presets.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvane::media {
namespace {

struct Tap {
    std::uint32_t i0, i1, f;
};

std::vector<Tap> taps(std::uint32_t source, std::uint32_t target) {
    std::vector<Tap> out(target);
    for (std::uint32_t i = 0; i < target; ++i) {
        const double t = target > 1 ? static_cast<double>(i) * (source - 1) / (target - 1) : 0.0;
        const std::uint32_t i0 = std::min(static_cast<std::uint32_t>(std::floor(t)), source - 1);
        const std::uint32_t i1 = std::min(i0 + 1, source - 1);
        const double f = std::round((t - i0) * 256.0);
        out[i] = {i0, i1, static_cast<std::uint32_t>(std::clamp(f, 0.0, 256.0))};
    }
    return out;
}

}  // namespace

RgbaFrame resize_rgba_bilinear(const RgbaFrame& source, std::uint32_t width, std::uint32_t height) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    if (source.width == width && source.height == height) return source;

    RgbaFrame out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    const std::vector<Tap> cols = taps(source.width, width);
    const std::vector<Tap> rows = taps(source.height, height);
    std::uint8_t* dst = out.pixels.data();
    for (const Tap& row : rows) {
        const std::uint8_t* r0 = source.at(0, row.i0);
        const std::uint8_t* r1 = source.at(0, row.i1);
        const std::uint32_t fy = row.f;
        for (const Tap& col : cols) {
            const std::uint32_t fx = col.f;
            const std::uint8_t* a = r0 + std::size_t(col.i0) * 4;
            const std::uint8_t* b = r0 + std::size_t(col.i1) * 4;
            const std::uint8_t* c = r1 + std::size_t(col.i0) * 4;
            const std::uint8_t* d = r1 + std::size_t(col.i1) * 4;
            for (int ch = 0; ch < 4; ++ch) {
                const std::uint32_t top = (256 - fx) * a[ch] + fx * b[ch];
                const std::uint32_t bottom = (256 - fx) * c[ch] + fx * d[ch];
                *dst++ = static_cast<std::uint8_t>(((256 - fy) * top + fy * bottom + 32768) >> 16);
            }
        }
    }
    return out;
}

}  // namespace corvane::media
