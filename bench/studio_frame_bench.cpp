// One studio export frame: a 1920 × 1080 source onto the 1920 × 1126 default canvas, inside a zoom,
// with three annotations, the cursor and two stamps. Prints frames per second on one core, with each
// frame split into row bands over all cores, and with one renderer per core on frames of its own.
// Goal: 120 frames/s on all cores. No Debian program composes this frame; the export's bench
// compares the whole road.
#include <barrier>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "corvane/studio_render.h"

using namespace corvane;

namespace {

StudioRenderContext make_context() {
    VideoStudioProject p;
    p.zoomSegments = {{"z", 0, 100000, 1.8f, 0.4f, 0.6f, true, 360}};
    StudioAnnotation arrow;
    arrow.id = "a1";
    StudioAnnotation blur;
    blur.id = "a2";
    blur.kind = StudioAnnotationKind::Blur;
    blur.x = 0.1f, blur.y = 0.1f, blur.x2 = 0.3f, blur.y2 = 0.25f;
    StudioAnnotation badge;
    badge.id = "a3";
    badge.kind = StudioAnnotationKind::StepBadge;
    badge.x = 0.6f, badge.y = 0.4f;
    p.annotations = {arrow, blur, badge};
    p.cursor.enabled = true;
    for (std::uint64_t t = 0; t < 100000; t += 33)
        p.telemetry.cursorSamples.push_back({t, 0.4f + 0.1f * float(t % 3000) / 3000, 0.6f, false});
    p.telemetry.clicks = {{5000, 0.45f, 0.6f, "left"}};
    std::vector<DecodedOverlayStamp> stamps = {
        {"step_a3", std::vector<std::uint8_t>(40 * 40 * 4, 200), 40, 40, 0, 100000, 1100, 430},
        {"caption", std::vector<std::uint8_t>(900 * 60 * 4, 180), 900, 60, 0, 100000, 510, 980}};
    return layout_studio_canvas(p, "source", std::move(stamps));
}

}  // namespace

int main() {
    const StudioRenderContext ctx = make_context();
    std::vector<std::uint8_t> source(1920u * 1080 * 4);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    const auto run = [&](int frames, std::uint64_t first) {
        std::vector<std::uint8_t> out(std::size_t(ctx.canvas_width) * ctx.canvas_height * 4);
        for (int i = 0; i < frames; ++i) render_studio_frame(ctx, source, 1920, 1080, first + 5000 + i * 33, out);
    };
    run(10, 0);  // warm-up

    const int frames = 200;
    auto t0 = std::chrono::steady_clock::now();
    run(frames, 0);
    const double one = frames / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    // Banded: one frame at a time, each core composing its own rows; the workers meet at a barrier
    // after every frame.
    double banded = 0;
    {
        std::vector<std::uint8_t> out(std::size_t(ctx.canvas_width) * ctx.canvas_height * 4);
        std::barrier sync(static_cast<std::ptrdiff_t>(cores));
        const std::uint32_t ch = ctx.canvas_height;
        const auto band = [&](unsigned c) {
            for (int i = 0; i < frames; ++i) {
                render_studio_frame_rows(ctx, source, 1920, 1080, 5000 + std::uint64_t(i) * 33, out,
                                         ch * c / cores, ch * (c + 1) / cores);
                sync.arrive_and_wait();
            }
        };
        t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (unsigned c = 1; c < cores; ++c) workers.emplace_back(band, c);
        band(0);
        for (auto& w : workers) w.join();
        banded = frames / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned c = 0; c < cores; ++c) workers.emplace_back([&, c] { run(frames, c * 7); });
    for (auto& w : workers) w.join();
    const double all = frames * cores / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::printf("studio frame %ux%u from 1920x1080, zoom, 3 annotations, cursor, 2 stamps\n", ctx.canvas_width,
                ctx.canvas_height);
    std::printf("one core:                 %.1f frames/s\n", one);
    std::printf("banded over %2u cores:     %.1f frames/s (goal 120, %.2fx of it; %.2fx one core)\n", cores, banded,
                banded / 120.0, banded / one);
    std::printf("%2u cores, own frames:     %.1f frames/s (%.2fx one core)\n", cores, all, all / one);
    return 0;
}
