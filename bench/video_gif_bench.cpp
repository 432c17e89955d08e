// GIF encoding beside ffmpeg's two-pass palette (video_gif_bench.sh). Two roads:
//
//   video_gif_bench pattern <raw out (RGB24)>              writes 10 s of a UI-like moving pattern,
//                                                          640×480 at 10 frames a second
//   video_gif_bench encode <raw in (RGB24)> <gif out> [none|ordered|diffusion]
//                                                          encode_gif on those frames, as the GIF
//                                                          recorder does after stop; prints its time
//   video_gif_bench <source.mp4> <output.gif>              a 10 s segment of a video to a 960-pixel,
//                                                          6 fps GIF through the studio's command
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/video_tools.h"
#include "corvane/gif_encoder.h"
#include "state/app_state.h"

namespace {

// Draws a repeatable test picture sequence, or times one of two ways to a GIF. The pattern mode
// paints each frame on a single Canvas and appends its raw RGB bytes to a file; the encode mode
// reads such a file back and hands all its frames to encode_gif at once. Both rely on these
// constants, as the raw file has no header to tell its size or rate. The third mode runs a studio
// command by name, with app state in a temporary home.
constexpr int kW = 640, kH = 480, kFrames = 100, kFps = 10;

struct Canvas {
    std::vector<std::uint8_t> px = std::vector<std::uint8_t>(std::size_t(kW) * kH * 3);
    void put(int x, int y, int r, int g, int b) {
        if (x < 0 || y < 0 || x >= kW || y >= kH) return;
        std::uint8_t* p = &px[(std::size_t(y) * kW + std::size_t(x)) * 3];
        p[0] = std::uint8_t(r), p[1] = std::uint8_t(g), p[2] = std::uint8_t(b);
    }
    // Mixes in integers and rounds down: black at a = 110 over white gives 255 * 145 / 255 = 145.
    void blend(int x, int y, int r, int g, int b, int a) {  // a in 0..255
        if (x < 0 || y < 0 || x >= kW || y >= kH) return;
        std::uint8_t* p = &px[(std::size_t(y) * kW + std::size_t(x)) * 3];
        p[0] = std::uint8_t((p[0] * (255 - a) + r * a) / 255);
        p[1] = std::uint8_t((p[1] * (255 - a) + g * a) / 255);
        p[2] = std::uint8_t((p[2] * (255 - a) + b * a) / 255);
    }
    void fill(int x0, int y0, int w, int h, int r, int g, int b) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) put(x, y, r, g, b);
    }
    // A line of "text": 5×8 glyphs from a hash, stems at full ink with soft (anti-aliased) sides.
    void text(int x0, int y0, int chars, unsigned seed, int r, int g, int b) {
        for (int c = 0; c < chars; ++c) {
            // The glyph depends only on seed + c, so two lines whose seeds differ by 1 show the
            // same text shifted by one place. The body text steps its seeds by 61 for 60
            // characters, which keeps its lines from sharing any.
            unsigned h = (seed + unsigned(c)) * 2654435761u;
            if (h % 7 == 0) continue;  // a space
            const int gx = x0 + c * 7;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 5; ++x) {
                    // The 40 cells draw on 29 hash bits, so the pattern starts over in row 5: its
                    // last cell is number 29 and uses bit 0, like the top left one.
                    if (!((h >> ((y * 5 + x) % 29)) & 1)) continue;
                    put(gx + x, y0 + y, r, g, b);
                    // The soft sides land in the two free columns between glyphs, 5 wide at a
                    // pitch of 7, and so never touch a neighbour's ink.
                    if (x == 0) blend(gx - 1, y0 + y, r, g, b, 110);
                    if (x == 4) blend(gx + 5, y0 + y, r, g, b, 110);
                }
            }
        }
    }
};

// Repaints the whole canvas from back to front, so a frame depends on f alone and nothing of the
// previous one shows through, though pattern reuses the canvas.
void draw(Canvas& c, int f) {
    c.fill(0, 0, kW, kH, 245, 246, 248);                       // page
    c.fill(0, 0, 120, kH, 40, 44, 52);                         // sidebar
    for (int i = 0; i < 12; ++i) c.text(12, 60 + i * 24, 12, 100u + unsigned(i), 220, 223, 228);
    c.fill(120, 0, kW - 120, 40, 255, 255, 255);               // title bar
    c.text(136, 16, 30, 7, 0, 0, 0);
    c.fill(140, 60, 470, 150, 255, 255, 255);                  // a card of body text
    for (int i = 0; i < 9; ++i) c.text(156, 72 + i * 15, 60, 300u + unsigned(i) * 61, i % 3 ? 33 : 0, i % 3 ? 33 : 0, i % 3 ? 33 : 0);
    // Must follow the body text, as it covers the right end of the last two lines.
    c.fill(470, 180, 120, 24, 0, 120, 212);                    // accent button
    c.text(490, 188, 13, 11, 255, 255, 255);
    // A moving gradient: 256 steps from warm to cool across 512 pixels, scrolling 6 px a frame.
    for (int y = 230; y < 290; ++y) {
        for (int x = 140; x < 610; ++x) {
            // Each step is two pixels wide. At x = 140, y = 230 in frame 10, t is 60 / 2 = 30 and
            // the colour 235, 90, 81. All three channels stay within 0..255 for every t.
            const int t = ((x - 140 + f * 6) % 512) / 2;
            c.put(x, y, 255 - t * 175 / 255, 94 - t * 34 / 255 + (y - 230) / 2, 58 + t * 197 / 255);
        }
    }
    for (int y = 300; y < 460; ++y) {                           // a still grey ramp, 256 steps
        for (int x = 140; x < 396; ++x) c.put(x, y, x - 140, x - 140, x - 140);
    }
    c.fill(410, 300, 200, 160, 255, 255, 255);                  // a card with a moving colour block
    const double hue = f * 0.06;
    // The block stays between the card's left and right edges, as bx is at most 545 and the block
    // 60 wide. by swings about 320 by up to 40, so the block at times rises above the card's top
    // at 300; it is drawn last to lie over what is there.
    const int bx = 410 + (f * 5) % 140, by = 320 + int(40 * std::sin(f * 0.2));
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 60; ++x) {
            // Runs from 0 at the top left to 1 at the bottom right, where the swing of red and
            // green is halved; blue is the same over the whole block.
            const double k = (x + y) / 118.0;
            c.put(bx + x, by + y, int(127 + 127 * std::sin(hue) * (1 - k / 2)), int(127 + 127 * std::sin(hue + 2.1) * (1 - k / 2)),
                  int(127 + 127 * std::sin(hue + 4.2)));
        }
    }
    // f / 10 raises the seed by one each second, which moves the text one glyph to the left and
    // brings in a new one on the right.
    c.text(420, 440, 25, unsigned(f / 10), 33, 33, 33);      // a line that changes every second
}

int pattern(const char* path) {
    std::ofstream out(path, std::ios::binary);
    Canvas c;
    for (int f = 0; f < kFrames; ++f) {
        draw(c, f);
        out.write(reinterpret_cast<const char*>(c.px.data()), std::streamsize(c.px.size()));
    }
    // Stream errors persist, so this one test also catches a failed open or an earlier failed
    // write.
    return out ? 0 : 1;
}

int encode(const char* in_path, const char* out_path, const std::string& dither_name) {
    using namespace corvane;
    std::ifstream in(in_path, std::ios::binary);
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> rgb(std::size_t(kW) * kH * 3);
    // Takes whole frames only: a shorter rest at the end of the file makes the read fail and is
    // dropped.
    while (in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()))) {
        std::vector<std::uint8_t> rgba(std::size_t(kW) * kH * 4);
        std::uint8_t* d = rgba.data();
        for (const std::uint8_t* s = rgb.data(); s != rgb.data() + rgb.size(); s += 3, d += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        frames.push_back(std::move(rgba));
    }
    // "none", like any word not matched below, keeps the default dither of GifOptions.
    GifOptions options;
    if (dither_name == "ordered") options.dither = GifDither::ordered;
    else if (dither_name == "diffusion") options.dither = GifDither::diffusion;
    const auto t0 = std::chrono::steady_clock::now();
    auto gif = encode_gif(frames, kW, kH, kFps, options);
    if (!gif) {
        std::fprintf(stderr, "failed: %s\n", gif.error().c_str());
        return 1;
    }
    // The unnamed stream closes at the end of this statement, so the time taken next includes
    // writing the file as well as encoding.
    std::ofstream(out_path, std::ios::binary).write(reinterpret_cast<const char*>(gif->data()), std::streamsize(gif->size()));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.3f\n", seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    using namespace corvane::app;
    // The mode words are tested before the plain two-path form, which has the same number of
    // arguments as this one.
    if (argc == 3 && std::string(argv[1]) == "pattern") return pattern(argv[2]);
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "encode") return encode(argv[2], argv[3], argc == 5 ? argv[4] : "none");
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s pattern <raw> | encode <raw> <gif> [dither] | <source.mp4> <output.gif>\n", argv[0]);
        return 2;
    }
    char tmpl[] = "/tmp/corvane-gif-bench-XXXXXX";
    const std::filesystem::path home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    auto state = init_app_state(home / "config", home / "data", false);
    (*state->settings.lock())->autoSaveToHistory = false;
    const Json args{{"request", Json{{"videoPath", argv[1]}, {"startSec", 0}, {"endSec", 10}, {"fps", 6}, {"maxWidthPx", 960}}},
                    {"targetPath", argv[2]}};
    // Starts as a failure, so if no row has the wanted name the run ends with this message and not
    // with a time.
    CommandResult result = fail("no such command");
    // The measured time includes building the command table and searching it, besides the
    // conversion itself.
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& row : video_tool_commands())
        if (row.name == "convert_video_segment_to_gif") result = row.handler(*state, CommandArgs(std::string(row.name), args));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::error_code ec;
    // The GIF goes to the path the caller gave, so the temporary home can go before the result is
    // checked and the file's size is read.
    std::filesystem::remove_all(home, ec);
    if (!result) {
        std::fprintf(stderr, "failed: %s\n", result.error().c_str());
        return 1;
    }
    std::printf("ours    convert_video_segment_to_gif: %.2f s, %ju bytes\n", seconds,
                std::uintmax_t(std::filesystem::file_size(argv[2])));
    return 0;
}
