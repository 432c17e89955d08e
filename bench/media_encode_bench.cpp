// Encoder throughput on screen-like frames: the MP4 writer at a given size, or encode_gif on
// 640×360 frames. Writes the same frames as raw bytes for ffmpeg to encode beside it
// (media_encode_bench.sh). Prints figures; never part of the test run.
//
//   media_encode_bench h264 <width> <height> <frames> <bit rate> <raw out (BGRA)> <mp4 out>
//   media_encode_bench gif <frames> <raw out (RGBA)> <gif out>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/gif_encoder.h"
#include "corvane/media/sink_writer.h"

using namespace corvane;

namespace {

// A desktop: a soft gradient, a few flat windows with title bars and lines of "text", and a
// window that moves a little from frame to frame.
RgbaFrame screen_frame(std::uint32_t w, std::uint32_t h, int index) {
    // Widening w first makes the whole product a std::size_t calculation, four bytes per pixel.
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = f.at(x, y);
            // Each channel rises by less than the factor in its formula, so no value wraps in a
            // byte. With h = 360, row 180 gives 30 + 7200 / 360 = 50.
            p[0] = static_cast<std::uint8_t>(30 + 40 * y / h);
            p[1] = static_cast<std::uint8_t>(60 + 50 * x / w);
            p[2] = static_cast<std::uint8_t>(110 + 40 * (x + y) / (w + h));
            p[3] = 255;
        }
    }
    // Draws over what is already there and clips at the right and bottom edges, so a window may
    // reach past the frame. The fourth byte is left alone and keeps the 255 set by the gradient.
    auto window = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t ww, std::uint32_t wh, std::uint8_t shade) {
        for (std::uint32_t y = y0; y < std::min(h, y0 + wh); ++y) {
            for (std::uint32_t x = x0; x < std::min(w, x0 + ww); ++x) {
                std::uint8_t* p = f.at(x, y);
                const bool title = y < y0 + wh / 12;
                // Lines repeat every 18 rows, with marks on rows 6 to 11 of each. Along a row, 7
                // of every 11 neighbouring pixels are dark, and the y terms shift that pattern,
                // which gives the encoder sharp, irregular edges. The right margin is tested as x
                // + 40 < x0 + ww because ww - 40 would wrap for a narrow window.
                const std::uint32_t line = (y - y0) % 18;
                const bool text = !title && line > 5 && line < 12 && ((x * 7 + y * 3 + (y / 18) * 13) % 11) < 7 && x > x0 + 12 && x + 40 < x0 + ww;
                const std::uint8_t v = title ? 70 : text ? 40 : shade;
                p[0] = v;
                p[1] = v;
                p[2] = static_cast<std::uint8_t>(title ? 160 : v);
            }
        }
    };
    window(w / 16, h / 10, w / 2, h / 2, 240);
    window(w / 3, h / 3, w / 2, h / 2, 225);
    // Drawn last, so it covers the other two. At 640x360, index 9 puts it at x = 128 + 63 = 191
    // and y = 180 + 27 = 207. The moduli w / 4 and h / 8 must not be zero, so a frame needs a
    // width of at least 4 and a height of at least 8.
    window(static_cast<std::uint32_t>(w / 5 + (index * 7) % (w / 4)), static_cast<std::uint32_t>(h / 2 + (index * 3) % (h / 8)), w / 3, h / 3, 250);
    return f;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr int kDistinct = 10;  // frames cycle, so ffmpeg can loop the same raw file

int bench_h264(char** argv) {
    const auto w = static_cast<std::uint32_t>(std::atoi(argv[2]));
    const auto h = static_cast<std::uint32_t>(std::atoi(argv[3]));
    const int frames = std::atoi(argv[4]);
    const auto bit_rate = static_cast<std::uint32_t>(std::atol(argv[5]));
    std::vector<RgbaFrame> distinct;
    std::ofstream raw(argv[6], std::ios::binary);
    for (int i = 0; i < kDistinct; ++i) {
        distinct.push_back(screen_frame(w, h, i));
        // Swaps red and blue in a copy, because the RGBA original is what the encoder gets later.
        std::vector<std::uint8_t> bgra = distinct.back().pixels;
        for (std::size_t p = 0; p < bgra.size(); p += 4) std::swap(bgra[p], bgra[p + 2]);
        raw.write(reinterpret_cast<const char*>(bgra.data()), static_cast<std::streamsize>(bgra.size()));
    }
    raw.close();
    // Drawing and the raw file are finished before the clock starts. Creating the writer and
    // finalizing it are both inside the timed span, so the frame rate covers the complete MP4.
    const auto start = std::chrono::steady_clock::now();
    auto session = media::create_sink_writer({argv[7], w, h, 30, bit_rate, false, false});
    if (!session) {
        std::fprintf(stderr, "%s\n", media::format_media_error(session.error()).c_str());
        return 1;
    }
    for (int i = 0; i < frames; ++i) {
        // Frame 23 shows picture 3 again, but its timestamp keeps rising; each sample starts where
        // the one before ends. The cast to 64 bits comes before the multiplication because a
        // 32-bit product would overflow from frame 6,443 on.
        if (auto r = media::write_video_sample(*session->writer, 0, distinct[i % kDistinct], std::int64_t(i) * 333'333, 333'333); !r) {
            std::fprintf(stderr, "%s\n", media::format_media_error(r.error()).c_str());
            return 1;
        }
    }
    if (auto r = media::finalize_sink_writer(*session->writer); !r) return 1;
    const double t = seconds_since(start);
    std::printf("corvane h264 %ux%u: %d frames in %.2f s = %.1f fps\n", w, h, frames, t, frames / t);
    return 0;
}

int bench_gif(char** argv) {
    const int frames = std::atoi(argv[2]);
    std::vector<RgbaFrame> all;
    std::ofstream raw(argv[3], std::ios::binary);
    for (int i = 0; i < frames; ++i) {
        all.push_back(screen_frame(640, 360, i));
        raw.write(reinterpret_cast<const char*>(all.back().pixels.data()), static_cast<std::streamsize>(all.back().pixels.size()));
    }
    raw.close();
    // The views only borrow the pixel buffers, so the frames in all must stay alive and unchanged
    // until encode_gif returns.
    std::vector<std::span<const std::uint8_t>> views(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) views[i] = all[i].pixels;
    const auto start = std::chrono::steady_clock::now();
    auto gif = encode_gif(std::span<const std::span<const std::uint8_t>>(views), 640, 360, 10);
    // Taken before the result is checked or written, so the figure covers the encoding alone.
    const double t = seconds_since(start);
    if (!gif) {
        std::fprintf(stderr, "%s\n", gif.error().c_str());
        return 1;
    }
    std::ofstream(argv[4], std::ios::binary).write(reinterpret_cast<const char*>(gif->data()), static_cast<std::streamsize>(gif->size()));
    std::printf("corvane gif 640x360: %d frames in %.2f s, %zu bytes\n", frames, t, gif->size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // The exact argument counts include the program name and the mode. They are what lets the
    // bench functions index argv without checks of their own, so a new argument needs a change
    // here too.
    if (mode == "h264" && argc == 8) return bench_h264(argv);
    if (mode == "gif" && argc == 5) return bench_gif(argv);
    std::fprintf(stderr, "usage: %s h264 W H FRAMES BITRATE RAW MP4 | gif FRAMES RAW GIF\n", argv[0]);
    // Exit code 2 means wrong usage, while a failed encode returns 1.
    return 2;
}
