// The native stages between F3 and a 4000x3000 clipboard picture painted as a pin, each timed on
// its own (best of several runs): decoding the clipboard's PNG, storing the frame, placing the
// window, preparing the PNG that the pin page loads (the frame shrunk to the factor the pin's
// scale allows, then encoded; it runs on the blocking pool while the window and the page are
// built), and, for the image operations, baking a quarter turn into the pixels. The full-size
// PNG is shown for comparison. The window and the page's paint are not included; the sum is a
// floor for the goal of 500 ms from the key to the painted pin. Not part of the test run.
// With --write-png FILE it writes its picture as the PNG it decodes, and does nothing else.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string_view>
#include <vector>

#include "corvane/frame_store.h"
#include "corvane/image_sampling.h"
#include "corvane/pin_transform.h"
#include "corvane/platform/image_codec.h"

namespace {

using corvane::RgbaFrame;
using Clock = std::chrono::steady_clock;

RgbaFrame picture(std::uint32_t w, std::uint32_t h) {
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    std::uint32_t seed = 7;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = f.at(x, y);
            seed = seed * 1664525u + 1013904223u;
            const bool flat = (x / 400 + y / 300) % 2 == 0;
            p[0] = flat ? 240 : std::uint8_t(x * 255 / w + (seed >> 29));
            p[1] = flat ? 242 : std::uint8_t(y * 255 / h);
            p[2] = flat ? 245 : std::uint8_t(seed >> 24);
            p[3] = 255;
        }
    return f;
}

double best_ms(int runs, const std::function<void()>& work) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const RgbaFrame source = picture(4000, 3000);
    auto png = corvane::platform::encode_rgba_image(source, corvane::platform::ExportFormat::Png, 90);
    if (!png) return 1;
    // bench/pin_bench.sh puts this same picture on the clipboard for its run of the real program.
    if (argc == 3 && std::string_view(argv[1]) == "--write-png") {
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        return out ? 0 : 1;
    }
    RgbaFrame decoded;
    const double decode = best_ms(5, [&] { decoded = std::move(*corvane::platform::decode_own_image_frame(*png)); });
    corvane::FrameStore store([] { return std::string("0123456789abcdef0123456789abcdef"); });
    // The program moves the decoded picture into the store; the copies are made before the clock runs.
    std::vector<RgbaFrame> copies(5, decoded);
    const double insert = best_ms(5, [&] {
        const auto id = store.insert_frame("pin", std::move(copies.back())).id;
        copies.pop_back();
        store.retain_frame(id);
        store.remove_frame(id);
    });
    const corvane::PinDisplay right{1920, 0, 1920, 1080, false};
    const double place = best_ms(50, [&] { (void)corvane::place_new_pin(right, 4000, 3000, std::nullopt, 0); });
    const auto placed = corvane::place_new_pin(right, 4000, 3000, std::nullopt, 0);
    const std::uint32_t shrink = corvane::pin_frame_shrink_factor(placed.scale);
    const double full_png = best_ms(5, [&] { (void)corvane::platform::encode_png_fast(decoded); });
    const double frame_png = best_ms(5, [&] {
        (void)corvane::platform::encode_png_fast(corvane::shrink_rgba_frame(decoded, shrink));
    });
    corvane::PinMeta turned;
    turned.rotationDeg = 90;
    const double render = best_ms(5, [&] { (void)corvane::render_pin_transform(decoded, turned); });
    std::printf("pin stages, 4000x3000 (best of runs, ms)\n");
    std::printf("  decode clipboard PNG  %8.1f\n", decode);
    std::printf("  store frame           %8.1f\n", insert);
    std::printf("  place window          %8.3f\n", place);
    std::printf("  frame PNG for page    %8.1f   (shrunk by %u for scale %.2f; full size %.1f)\n", frame_png, shrink,
                placed.scale, full_png);
    std::printf("  sum to the page load  %8.1f   (goal from F3 to the painted pin: 500)\n", decode + insert + place + frame_png);
    std::printf("  bake a quarter turn   %8.1f   (copy, save, re-annotate)\n", render);
    return 0;
}
