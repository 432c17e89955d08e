// Times screen grabs through the platform layer on the running X server. Prints figures only.
// Run it under a display, e.g. bash scripts/test-world.sh build/bench/screen_grab_bench, or under
// Xvfb :n -screen 0 3840x2160x24 for the 4K figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "corvane/platform/capture_exclusion.h"
#include "corvane/platform/screen_grab.h"

using namespace corvane;
using namespace corvane::platform;

namespace {

// `grab` returns whether it succeeded. One failure, even in a warm-up round, ends the measurement
// with a "failed" line and no figures. `rounds` must be at least 1, or there would be no times to
// read below.
template <class F>
void time_it(const char* label, int rounds, F grab) {
    std::vector<double> ms;
    for (int i = 0; i < rounds + 2; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (!grab()) {
            std::printf("%-44s failed\n", label);
            return;
        }
        auto end = std::chrono::steady_clock::now();
        if (i >= 2) ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());  // warm-up dropped
    }
    // The median is read by position, so the times must be sorted first. For 30 rounds it is
    // ms[15], the upper of the two middle values.
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %7.2f ms   min %7.2f ms   max %7.2f ms   (%d rounds)\n", label, ms[ms.size() / 2], ms.front(),
                ms.back(), rounds);
}

}  // namespace

int main() {
    auto raw = screen_source().enumerate_displays();
    if (!raw || raw->empty()) {
        std::printf("no display server: nothing to time\n");
        return 0;
    }
    // Finds the far edges of the area the monitors cover. Two 1920-wide monitors side by side give
    // right = 1920 + 1920 = 3840. A missing position or size counts as 0.
    std::int64_t right = 0, bottom = 0;
    for (const auto& d : *raw) {
        right = std::max<std::int64_t>(right, d.x.value_or(0) + d.width.value_or(0));
        bottom = std::max<std::int64_t>(bottom, d.y.value_or(0) + d.height.value_or(0));
    }
    const RectArea screen{0, 0, std::uint32_t(right), std::uint32_t(bottom)};
    // One buffer serves several labels, because time_it has printed the text before the next
    // snprintf overwrites it.
    char label[96];
    std::snprintf(label, sizeof label, "whole screen %ux%u (SHM + RGBA)", screen.width, screen.height);
    time_it(label, 30, [&] { return screen_source().grab_area(screen, CursorInGrab::Leave).has_value(); });
    std::snprintf(label, sizeof label, "same, cursor drawn in");
    time_it(label, 30, [&] { return screen_source().grab_area(screen, CursorInGrab::Draw).has_value(); });

    // The list was checked for being empty above, so the first entry exists.
    const auto first = (*raw)[0];
    std::snprintf(label, sizeof label, "first monitor %ux%u (find_active_display)", first.width.value_or(0),
                  first.height.value_or(0));
    time_it(label, 30, [&] { return find_active_display(first.id).has_value(); });
    time_it("region 800x600 (capture_display_rgba)", 50,
            [&] { return capture_display_rgba(first.id, {100, 100, 800, 600}).has_value(); });
    return 0;
}
