// Beautifying a 3840x2160 capture with the default look (padding 48, radius 14, shadow 28, title
// bar, "auto" canvas): the best and the median of several renders, against a goal of 120 ms.
// Also checks that every run gives the same bytes, since the renderer splits rows over threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "corvane/beautifier.h"
#include "corvane/content_hash.h"

namespace {

// A screenshot-like source: a flat title bar, text-like rows and a gradient photo area.
std::vector<std::uint8_t> capture_like(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = out.data() + (std::size_t(y) * w + x) * 4;
            const bool glyph = (y % 24) < 14 && ((x * 7 + (y % 24) * 3) % 11 < 4);
            const std::uint8_t v = y < 40 ? 40 : glyph ? 30 : 250;
            p[0] = x > w / 2 ? std::uint8_t(x * 255 / w) : v;
            p[1] = v;
            p[2] = x > w / 2 ? std::uint8_t(y * 255 / h) : v;
            p[3] = 255;
        }
    return out;
}

}  // namespace

int main() {
    constexpr std::uint32_t kWidth = 3840, kHeight = 2160;
    constexpr int kRuns = 9;
    const auto source = capture_like(kWidth, kHeight);
    const corvane::BeautifyConfig config;
    std::vector<double> ms;
    std::string first_hash;
    bool identical = true;
    std::uint32_t out_w = 0, out_h = 0;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto out = corvane::render_beautified_image(source, kWidth, kHeight, config);
        const auto end = std::chrono::steady_clock::now();
        if (!out) {
            std::fprintf(stderr, "render failed: %s\n", out.error().c_str());
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        const auto hash = corvane::rgba_content_hash(out->width, out->height, out->pixels);
        if (first_hash.empty()) first_hash = hash;
        identical = identical && hash == first_hash;
        out_w = out->width;
        out_h = out->height;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("beautify %ux%u -> %ux%u: best %.1f ms, median %.1f ms (goal <= 120 ms), runs %d, output %s\n", kWidth,
                kHeight, out_w, out_h, ms.front(), ms[ms.size() / 2], kRuns,
                identical ? "identical" : "DIFFERS between runs");
    return identical ? 0 : 1;
}
