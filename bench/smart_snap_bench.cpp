// Time of one smart-snap detection over screenshot-like pictures, as run on every grab.
// Usage: smart_snap_bench [runs]   (prints milliseconds per picture size)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "corvane/smart_snap.h"

namespace {

using corvane::RgbaFrame;

// Clips the rectangle to the picture, so callers may pass one that is partly or wholly outside.
// The right and bottom edges are exclusive, and later calls paint over earlier ones.
void fill(RgbaFrame& f, int x, int y, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (int yy = std::max(0, y); yy < std::min<int>(f.height, y + h); ++yy)
        for (int xx = std::max(0, x); xx < std::min<int>(f.width, x + w); ++xx) {
            auto* p = f.at(xx, yy);
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
}

// A wallpaper gradient, a task bar, overlapping windows with title bars, side bars, buttons and
// rows of "text" strokes: the mix of flat areas and busy detail a real desktop gives.
RgbaFrame desktop(std::uint32_t width, std::uint32_t height) {
    RgbaFrame f{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = f.at(x, y);
            p[0] = static_cast<std::uint8_t>(30 + 60 * x / width);
            p[1] = static_cast<std::uint8_t>(50 + 40 * y / height);
            p[2] = 110, p[3] = 255;
        }
    // Integer division gives 1 for widths of 1920 and 2560 and 2 for 3840, so the 2560 picture has
    // the same windows with more wallpaper around them. A width below 1920 would give 0 and leave
    // only the gradient.
    const int s = static_cast<int>(width / 1920);  // scale for 4K
    // The standard fixes this generator's output for a given seed, and the plain remainder below
    // avoids library-dependent distributions, so the picture is the same on each platform.
    std::mt19937 rng(7);
    fill(f, 0, height - 48 * s, width, 48 * s, 32, 32, 36);
    for (int i = 0; i < 6; ++i) {
        // Each window is painted over the previous ones. At scale 1 the last spans x = 1230 to
        // 2130, so a 1920-wide picture cuts it off at the right edge.
        const int x = (80 + i * 230) * s, y = (60 + i * 90) * s, w = (700 + 40 * i) * s, h = (480 + 20 * i) * s;
        fill(f, x, y, w, h, 245, 245, 245);
        fill(f, x, y, w, 34 * s, 225, 228, 232);
        fill(f, x, y + 34 * s, 180 * s, h - 34 * s, 236, 238, 240);
        for (int b = 0; b < 4; ++b) fill(f, x + w - (90 + b * 100) * s, y + h - 44 * s, 80 * s, 28 * s, 0, 120, 215);
        for (int line = 0; line < 14; ++line)
            for (int word = 0; word < 12; ++word) {
                const int wx = x + (200 + word * 38) * s, wy = y + (60 + line * 26) * s;
                // Words are 10 to 35 units wide at a pitch of 38, which leaves a gap of at least
                // 3. The number is drawn before the fit test, so a skipped word doesn't shift the
                // sequence for later ones.
                const int ww = static_cast<int>(10 + rng() % 26) * s;
                if (wx + ww < x + w - 10 * s) fill(f, wx, wy, ww, 12 * s, 40, 40, 40);
            }
    }
    return f;
}

// The time includes freeing the returned list, since the temporary is destroyed before the clock
// is read again. `found` receives the number of rectangles.
double time_ms(const RgbaFrame& f, std::size_t& found) {
    const auto start = std::chrono::steady_clock::now();
    found = corvane::detect_smart_snap_rects(f).size();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, so `times` is never empty when the
    // median is taken.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    for (auto [w, h] : {std::pair{1920u, 1080u}, std::pair{2560u, 1440u}, std::pair{3840u, 2160u}}) {
        const RgbaFrame f = desktop(w, h);
        std::vector<double> times;
        std::size_t found = 0;
        time_ms(f, found);  // warm-up
        for (int i = 0; i < runs; ++i) times.push_back(time_ms(f, found));
        std::sort(times.begin(), times.end());
        std::printf("smart snap %ux%u: median %.2f ms, min %.2f ms, max %.2f ms over %d runs (%zu rects)\n", w, h,
                    times[times.size() / 2], times.front(), times.back(), runs, found);
    }
    return 0;
}
