// PNG encoding of a 3840x2160 screenshot-like picture: the fast form (frames, clipboard, history
// files), the normal form (exports) and, for scale, libpng at its default level. Prints the best
// of several runs and the output size.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "corvane/platform/image_codec.h"

namespace {

using corvane::RgbaFrame;

// Flat window backgrounds and title bars, rows of glyph-like strokes, and a noisy photo area.
RgbaFrame screenshot_like(std::uint32_t w, std::uint32_t h) {
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    // The fixed start value makes the photo noise the same on every run, so times and sizes can be
    // compared between builds.
    std::uint32_t seed = 2024;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = f.at(x, y);
            p[3] = 255;
            if (y < 40) {  // title bar
                p[0] = 32, p[1] = 36, p[2] = 44;
            } else if (x >= w * 5 / 8 && y >= h / 3 && y < h * 5 / 6) {  // photo
                // A linear congruential step that wraps modulo 2^32. It advances only for photo
                // pixels, and the channels below take their noise from separate bit ranges, each
                // giving 0 to 15.
                seed = seed * 1664525u + 1013904223u;
                double gx = double(x) / w, gy = double(y) / h;
                // Red stays below 120 + 100 + 15 = 235 because gx is under 1. The clamp keeps the
                // cast to a byte in range if the constants are changed.
                p[0] = std::uint8_t(std::clamp(120 + 100 * gx + (seed >> 28), 0.0, 255.0));
                p[1] = std::uint8_t(std::clamp(90 + 120 * gy + ((seed >> 20) & 15), 0.0, 255.0));
                p[2] = std::uint8_t(std::clamp(60 + 80 * (gx + gy) + ((seed >> 12) & 15), 0.0, 255.0));
            } else {
                // Text rows are 14 pixels high in a pitch of 24, counted from the top of the
                // picture. Below the title bar the first starts at y = 48, since 40 % 24 is
                // already 16.
                bool line = (y % 24) < 14 && (x % 900) < 760;
                // One row down adds 3, which two pixels to the left cancel (-14 + 3 = -11), so the
                // strokes slant. The x / 9 test blanks 9 of every 45 pixels, like gaps between
                // words.
                bool glyph = line && ((x * 7 + (y % 24) * 3) % 11 < 4) && ((x / 9) % 5 != 0);
                std::uint8_t bg = x < w / 5 ? 246 : 255;  // sidebar
                p[0] = p[1] = p[2] = glyph ? 34 : bg;
            }
        }
    }
    return f;
}

std::vector<std::uint8_t> libpng_default(const RgbaFrame& f) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callback given, libpng reports an error by jumping back here with a non-zero
    // value. The structures are then freed and the caller gets an empty vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // The callback has to convert to a plain function pointer, so it can't capture `out`. The
    // vector travels as libpng's io pointer instead and must outlive the writing.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, f.width, f.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < f.height; ++y) png_write_row(png, const_cast<png_bytep>(f.at(0, y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The minimum is kept because other load on the machine can only lengthen a run. The clock stops
// before `bytes` is freed, so allocating the output is counted but releasing it is not. The size
// comes from the last run.
template <class F>
void measure(const char* name, int runs, F encode) {
    double best = 1e9;
    std::size_t size = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> bytes = encode();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms);
        size = bytes.size();
    }
    std::printf("%-26s %8.1f ms  %9.2f MiB\n", name, best, double(size) / (1 << 20));
}

}  // namespace

int main() {
    namespace cp = corvane::platform;
    RgbaFrame frame = screenshot_like(3840, 2160);
    std::printf("3840x2160 RGBA (%.1f MiB raw), best of runs\n", double(frame.pixels.size()) / (1 << 20));
    measure("encode_png_fast", 7, [&] { return cp::encode_png_fast(frame).value(); });
    measure("encode_rgba_image (PNG)", 7, [&] { return cp::encode_rgba_image(frame, cp::ExportFormat::Png, 90).value(); });
    measure("libpng default level", 3, [&] { return libpng_default(frame); });
    measure("encode_rgba_image (JPEG)", 3, [&] { return cp::encode_rgba_image(frame, cp::ExportFormat::Jpeg, 90).value(); });
    // With a single run, "best" is just that run, including any first-call cost.
    measure("encode_rgba_image (WebP)", 1, [&] { return cp::encode_rgba_image(frame, cp::ExportFormat::Webp, 90).value(); });
    return 0;
}
