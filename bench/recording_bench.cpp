// Screen recording cost: our recorder against FFmpeg's x11grab on the same moving content.
//
//   recording_bench paint FPS SECONDS        paints screen-like content with a frame counter
//   recording_bench record FPS SECONDS FILE [h265]
//                                            records the screen with our recorder (no sound),
//                                            H.264 or, with "h265", the "h265_mp4" preset
//   recording_bench count FPS FILE           prints frames, distinct counters and missing ones
//   recording_bench sound SECONDS FILE       records the screen with the system sound and prints
//                                            how long the first frame waited for the sound
//
// bench/recording_bench.sh and bench/recording_hevc_bench.sh run them against each other and
// print the figures; bench/recording_sound_start_bench.sh runs the sound take against FFmpeg's
// PulseAudio input.
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvane/media/screen_recorder.h"

namespace {

using Clock = std::chrono::steady_clock;
// paint() draws the counter with these values and count() reads it back with them, so they must
// change together. The squares span x = 64 to 1088, and 16 bits wrap after 65536 steps, about 18
// minutes at 60 frames per second.
constexpr int kBits = 16, kSquare = 64;

// Rows of "text" that scroll by a few pixels each frame, a moving block, and the counter on top.
int paint(int fps, int seconds) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int w = s->width_in_pixels, h = s->height_in_pixels;
    xcb_window_t win = xcb_generate_id(c);
    // XCB reads the values in ascending order of their mask bits: background pixel first, then
    // override-redirect. The latter keeps the window manager from moving or framing the window, so
    // it covers the screen from 0,0.
    const std::uint32_t values[] = {0xF4F4F4, 1u};
    xcb_create_window(c, 24, win, s->root, 0, 0, std::uint16_t(w), std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, win);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, win, 0, nullptr);
    auto fill = [&](std::uint32_t colour, int x, int y, int rw, int rh) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t r{std::int16_t(x), std::int16_t(y), std::uint16_t(rw), std::uint16_t(rh)};
        xcb_poly_fill_rectangle(c, win, gc, 1, &r);
    };
    const auto start = Clock::now();
    int shown = -1;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        // The step comes from elapsed time, not from a count of loops: 2.5 s at 60 frames per
        // second gives 150. A slow paint therefore skips numbers instead of falling behind.
        const int step = int(us * fps / 1'000'000);
        if (step == shown) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        shown = step;
        fill(0xF4F4F4, 0, 200, w, h - 200);
        for (int line = 0; line < 40; ++line) {
            // The modulus keeps the 12-pixel strokes on the screen: at a height of 1080, y is at
            // most 200 + 859 = 1059. Each step moves a line down by 3 pixels until it wraps to the
            // top.
            const int y = 200 + ((line * 22 + step * 3) % (h - 220));
            const int words = 4 + (line * 7 + step / 30) % 9;
            int x = 80;
            for (int k = 0; k < words; ++k) {
                const int ww = 30 + ((line * 13 + k * 29) % 90);
                fill(0x303848, x, y, ww, 12);
                x += ww + 10;
            }
        }
        // The block's top is never above y = 150, and the counter ends at 128, so it can't cover
        // the squares. The modulus needs a screen wider than 200 pixels.
        fill(0xE0563B, (step * 8) % (w - 200), 150 + (step % 40), 200, 120);
        // The highest bit is leftmost, the order in which count() shifts them in. Step 5 turns
        // only bits 13 and 15 white, the latter at x = 1024.
        for (int bit = 0; bit < kBits; ++bit)
            fill(((step & 0xFFFF) >> (kBits - 1 - bit)) & 1 ? 0xFFFFFF : 0x000000, kSquare + bit * kSquare, kSquare, kSquare, kSquare);
        // Waiting for a reply flushes the requests and returns only once the server has handled
        // them. Without it, drawing could pile up in the queue and the shown counter would lag
        // behind the clock.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
    return 0;
}

int record(int fps, int seconds, const char* file, bool hevc) {
    corvane::media::RecordingConfig config;
    config.frameRate = std::uint32_t(fps);
    // Without the flag the config keeps its default codec preset.
    if (hevc) config.codecPreset = corvane::media::RecordingCodecPreset::H265Mp4;
    config.recordSystemAudio = false;
    config.qualityPreset = corvane::media::RecordingQualityPreset::P1080;
    auto session = corvane::media::start_recording_engine(config, std::nullopt, file);
    if (!session) {
        std::fprintf(stderr, "start failed: %s\n", session.error().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The session is moved into the call and must not be used afterwards.
    auto out = corvane::media::finish_recording_session(std::move(*session));
    if (!out) {
        std::fprintf(stderr, "stop failed: %s\n", out.error().message.c_str());
        return 1;
    }
    // The usage covers all threads of this process since it began, so starting and finishing the
    // recording count as well as the capture itself.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("cpu_s %.2f frames %llu\n", double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
                static_cast<unsigned long long>(out->frame_count));
    return 0;
}

int sound(int seconds, const char* file) {
    corvane::media::RecordingConfig config;
    config.recordSystemAudio = true;
    config.qualityPreset = corvane::media::RecordingQualityPreset::P1080;
    // Taken before the engine starts, so that start_ms is the length of the start call and
    // first_frame_wait_ms only what follows its return.
    const auto asked = Clock::now();
    auto session = corvane::media::start_recording_engine(config, std::nullopt, file);
    if (!session) {
        std::fprintf(stderr, "start failed: %s\n", session.error().c_str());
        return 1;
    }
    const auto started = Clock::now();
    // Polls once a millisecond for at most 10 s. If the flag is never set, the run still goes on
    // and reports a wait of about 10000 ms.
    while (!session->signals->capturing.load() && Clock::now() - started < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto first_frame = Clock::now();
    // The requested length is counted from the end of the wait, so a slow start does not shorten
    // the take.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto out = corvane::media::finish_recording_session(std::move(*session));
    if (!out) {
        std::fprintf(stderr, "stop failed: %s\n", out.error().message.c_str());
        return 1;
    }
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::printf("start_ms %lld first_frame_wait_ms %lld frames %llu\n", static_cast<long long>(ms(started - asked)),
                static_cast<long long>(ms(first_frame - started)), static_cast<unsigned long long>(out->frame_count));
    return 0;
}

int count(int fps, const char* file) {
    (void)fps;
    // FFmpeg writes bare grey frames of one byte per pixel, so each frame is exactly 480 * 270 =
    // 129600 bytes and needs no parsing.
    const std::string cmd = std::string("ffmpeg -v error -i '") + file + "' -vf scale=480:270 -f rawvideo -pix_fmt gray -";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    constexpr int W = 480, H = 270;
    std::vector<std::uint8_t> grey(W * H);
    std::set<int> seen;
    long frames = 0;
    // A short read, at the end of the stream or after a decoding error, ends the loop, and a
    // partial frame is not counted.
    while (pipe && std::fread(grey.data(), 1, grey.size(), pipe) == grey.size()) {
        int value = 0;
        // Samples the centre of each square, with positions divided by 4 for a 1920x1080 recording
        // scaled to 480x270. Bit 0 is read at x = (64 + 32) / 4 = 24 and bit 15 at 264, both at y
        // = 24. Another recording size would need another divisor.
        for (int bit = 0; bit < kBits; ++bit)
            value = (value << 1) | (grey[std::size_t(((kSquare + kSquare / 2) / 4) * W + (kSquare + bit * kSquare + kSquare / 2) / 4)] > 128);
        seen.insert(value);
        ++frames;
    }
    if (pipe) ::pclose(pipe);
    if (seen.empty()) return 1;
    // The first and last second are start-up and stop; drops are counted between them.
    const int first = *seen.begin() + fps, last = *seen.rbegin() - fps;
    // With counters 0 to 299 at 60 frames per second, the range checked is 60 to 239, or 180
    // values. A take with too few counters leaves the range empty and nothing is counted as
    // missing.
    long missing = 0;
    for (int v = first; v <= last; ++v) missing += !seen.count(v);
    std::printf("frames %ld distinct %zu missing %ld of %d\n", frames, seen.size(), missing, last - first + 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "paint" && argc == 4) return paint(std::atoi(argv[2]), std::atoi(argv[3]));
    // Six arguments get through only when the last is "h265", so argc == 6 can serve as the codec
    // flag.
    if (mode == "record" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "h265")))
        return record(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argc == 6);
    if (mode == "count" && argc == 4) return count(std::atoi(argv[2]), argv[3]);
    if (mode == "sound" && argc == 4) return sound(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: recording_bench paint FPS SECONDS | record FPS SECONDS FILE [h265] | count FPS FILE | sound SECONDS FILE\n");
    return 2;
}
