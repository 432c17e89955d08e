/*
 * Lowers the highlights of an RGBA buffer in place through a 256-entry lookup table, built anew
 * for each buffer.
 */
#include "corvane/tone_curve.h"

#include <algorithm>
#include <cmath>

namespace corvane {

std::array<std::uint8_t, 256> hdr_tone_curve() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        // Into linear light, a Reinhard-like shoulder, back to display gamma.
        const double v = std::pow(static_cast<double>(i) / 255.0, 2.2);
        // Full white, v = 1, gives 0.86 / 1.22 * 1.22 = 0.86, which ends as byte 238.
        double t = v * 0.86 / (v * 0.22 + 1.0) * 1.22;
        t = std::clamp(t, 0.0, 1.0);
        const double out = std::round(std::pow(t, 0.45454545454545453) * 255.0);
        table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(out, 0.0, 255.0));
    }
    return table;
}

void apply_hdr_tone_map(std::span<std::uint8_t> rgba) {
    const auto table = hdr_tone_curve();
    // Rounds down to whole pixels, so 10 bytes map 8; alpha is left alone.
    const std::size_t whole = rgba.size() / 4 * 4;
    for (std::size_t o = 0; o < whole; o += 4) {
        rgba[o] = table[rgba[o]];
        rgba[o + 1] = table[rgba[o + 1]];
        rgba[o + 2] = table[rgba[o + 2]];
    }
}

}  // namespace corvane
