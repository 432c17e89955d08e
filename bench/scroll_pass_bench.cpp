// Time of one pass of the scrolling capture's worker (region grab, row signatures, the forward
// and reverse searches, the preview of the last 12 frames) at three region sizes, against the
// 240 ms between passes; and of the final stitch of a 16000-row image.
// Usage: scroll_pass_bench [runs]   (run inside the test world for the grab; without a display
// server the grab is left out and said so)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "corvane/frame_store.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/screen_grab.h"
#include "corvane/stitch.h"

namespace {

using corvane::RgbaFrame;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// A page of text-like rows moved by `offset` rows.
std::vector<std::uint8_t> page(std::uint32_t w, std::uint32_t h, std::uint32_t offset) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint32_t k = (y + offset) * 2654435761u;
        k ^= k >> 13;
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = px.data() + (std::size_t{y} * w + x) * 4;
            const bool ink = ((x / 7 + (k & 15)) % 5) == 0 && (y + offset) % 24 < 14;
            p[0] = p[1] = p[2] = ink ? std::uint8_t(k & 63) : std::uint8_t(230 + (k & 15));
            p[3] = 255;
        }
    }
    return px;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bool have_display = std::getenv("DISPLAY") != nullptr;
    std::printf("runs per size: %d; region grab %s\n", runs, have_display ? "included" : "left out (no display)");
    struct Size {
        std::uint32_t w, h;
    };
    for (const Size s : {Size{800, 600}, Size{1920, 1080}, Size{3840, 2160}}) {
        std::vector<std::vector<std::uint8_t>> frames;
        for (std::uint32_t i = 0; i < 12; ++i) frames.push_back(page(s.w, s.h, i * s.h / 5));
        corvane::FrameStore store(corvane::platform::new_uuid_hex);
        double best = 1e9, total = 0;
        double phase[4] = {1e9, 1e9, 1e9, 1e9};  // best of grab, judging, frame copy, preview
        for (int r = 0; r < runs; ++r) {
            const auto start = Clock::now();
            if (have_display) {
                // The test world's monitors are 1920 x 1080: a 4K region is four of them' worth.
                const corvane::RectArea region{0, 0, std::min<std::uint32_t>(s.w, 1920), std::min<std::uint32_t>(s.h, 1080)};
                const int grabs = s.w > 1920 ? 4 : 1;
                for (int g = 0; g < grabs; ++g) (void)corvane::platform::capture_display_rgba(std::nullopt, region);
            }
            const auto grabbed = Clock::now();
            const auto verdict = corvane::judge_scroll_frame(frames[10], frames[11], s.w, s.h);
            const auto judged = Clock::now();
            std::vector<std::uint8_t> kept = frames[11];  // the accepted frame's copy in the frame list
            const auto copied = Clock::now();
            std::vector<corvane::ScrollComposeFrame> parts;
            for (std::size_t i = 0; i < frames.size(); ++i) parts.push_back({frames[i], i == 0 ? 0u : s.h / 5});
            auto preview = corvane::compose_scroll_frames(parts, s.w, s.h, verdict.header, verdict.footer, 2400);
            if (preview) store.insert_frame("scroll_prev", RgbaFrame{preview->width, preview->height, std::move(preview->rgba)});
            const double ms = ms_since(start);
            const double parts_ms[4] = {std::chrono::duration<double, std::milli>(grabbed - start).count(),
                                        std::chrono::duration<double, std::milli>(judged - grabbed).count(),
                                        std::chrono::duration<double, std::milli>(copied - judged).count(), ms_since(copied)};
            for (int i = 0; i < 4; ++i) phase[i] = std::min(phase[i], parts_ms[i]);
            best = std::min(best, ms);
            total += ms;
            if (verdict.outcome != corvane::ScrollOutcome::Accepted) std::printf("  (frame not accepted)\n");
            if (kept.empty()) std::printf("  (empty frame)\n");
        }
        std::printf("%ux%u: one pass %.2f ms best, %.2f ms mean (budget 240 ms, %.1f%% of it); best grab %.2f, "
                    "judging %.2f, frame copy %.2f, preview %.2f ms\n",
                    s.w, s.h, best, total / runs, 100.0 * best / 240.0, phase[0], phase[1], phase[2], phase[3]);
    }
    // The final stitch of a 1080p session up to the 16000-row cap.
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint32_t i = 0; i < 60; ++i) frames.push_back(page(1920, 1080, i * 270));
    std::vector<corvane::ScrollComposeFrame> parts;
    for (std::size_t i = 0; i < frames.size(); ++i) parts.push_back({frames[i], i == 0 ? 0u : 270u});
    const auto start = Clock::now();
    auto image = corvane::compose_scroll_frames(parts, 1920, 1080, 0, 0, 16000);
    std::printf("final stitch 1920x%u from %zu frames: %.2f ms\n", image ? image->height : 0, parts.size(), ms_since(start));
    return 0;
}
