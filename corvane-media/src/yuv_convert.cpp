#include "corvane/media/yuv_convert.h"

#include <cstddef>

namespace corvane::media {
namespace {

// BT.709 from full-range RGB to limited range, in 1/32768: Y = 16 + 219/255 (Kr R + Kg G + Kb B),
// Cb and Cr = 128 + 224/255 of the colour differences. Each chroma row sums to zero, so greys
// keep Cb = Cr = 128 exactly.
constexpr int kYr = 5983, kYg = 20127, kYb = 2032;
constexpr int kUr = -3298, kUg = -11094, kUb = 14392;
constexpr int kVr = 14392, kVg = -13072, kVb = -1320;

// R and B are the bytes at R and B of each 4-byte pixel (0 and 2 for RGBA, 2 and 0 for BGRX).
template <int R, int B>
inline std::uint8_t luma(const std::uint8_t* p) {
    return std::uint8_t((kYr * p[R] + kYg * p[1] + kYb * p[B] + (16 << 15) + (1 << 14)) >> 15);
}

// Sums of four pixels' channels to one chroma pair.
inline void chroma(int r, int g, int b, std::uint8_t& u, std::uint8_t& v) {
    u = std::uint8_t((kUr * r + kUg * g + kUb * b + (128 << 17) + (1 << 16)) >> 17);
    v = std::uint8_t((kVr * r + kVg * g + kVb * b + (128 << 17) + (1 << 16)) >> 17);
}

// Two source rows to two luma rows and one chroma row. The loops are kept plain so that the
// compiler vectorises them; the AVX2 build is picked at load time where the processor has it.
template <int R, int B>
__attribute__((always_inline)) inline void rows_to_i420(const std::uint8_t* top, const std::uint8_t* bottom, int width,
                                                        std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u,
                                                        std::uint8_t* v, bool two_rows) {
    for (int x = 0; x < width; ++x) y_top[x] = luma<R, B>(top + 4 * x);
    if (two_rows)
        for (int x = 0; x < width; ++x) y_bottom[x] = luma<R, B>(bottom + 4 * x);
    const int pairs = width / 2;
    for (int c = 0; c < pairs; ++c) {
        const std::uint8_t* a = top + 8 * c;
        const std::uint8_t* b = bottom + 8 * c;
        const int r = a[R] + a[R + 4] + b[R] + b[R + 4];
        const int g = a[1] + a[5] + b[1] + b[5];
        const int bl = a[B] + a[B + 4] + b[B] + b[B + 4];
        chroma(r, g, bl, u[c], v[c]);
    }
    if (width & 1) {
        const std::uint8_t* a = top + 4 * (width - 1);
        const std::uint8_t* b = bottom + 4 * (width - 1);
        chroma(2 * (a[R] + b[R]), 2 * (a[1] + b[1]), 2 * (a[B] + b[B]), u[pairs], v[pairs]);
    }
}

using RowsToI420 = void (*)(const std::uint8_t*, const std::uint8_t*, int, std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*,
                            bool);

__attribute__((target_clones("avx2", "default"))) void rgba_rows(const std::uint8_t* top, const std::uint8_t* bottom, int width,
                                                                std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u,
                                                                std::uint8_t* v, bool two_rows) {
    rows_to_i420<0, 2>(top, bottom, width, y_top, y_bottom, u, v, two_rows);
}

__attribute__((target_clones("avx2", "default"))) void bgrx_rows(const std::uint8_t* top, const std::uint8_t* bottom, int width,
                                                                std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u,
                                                                std::uint8_t* v, bool two_rows) {
    rows_to_i420<2, 0>(top, bottom, width, y_top, y_bottom, u, v, two_rows);
}

void to_i420(RowsToI420 rows, const std::uint8_t* pixels, int stride, int width, int height, const YuvPlanes& out) {
    for (int row = 0; row < height; row += 2) {
        const bool two = row + 1 < height;
        const std::uint8_t* top = pixels + std::ptrdiff_t(row) * stride;
        const std::uint8_t* bottom = two ? top + stride : top;
        std::uint8_t* y_top = out.y + std::ptrdiff_t(row) * out.y_stride;
        rows(top, bottom, width, y_top, y_top + out.y_stride, out.u + std::ptrdiff_t(row / 2) * out.u_stride,
             out.v + std::ptrdiff_t(row / 2) * out.v_stride, two);
    }
}

}  // namespace

void rgba_to_i420_bt709(const std::uint8_t* rgba, int rgba_stride, int width, int height, const YuvPlanes& out) {
    to_i420(rgba_rows, rgba, rgba_stride, width, height, out);
}

void bgrx_to_i420_bt709(const std::uint8_t* bgrx, int bgrx_stride, int width, int height, const YuvPlanes& out) {
    to_i420(bgrx_rows, bgrx, bgrx_stride, width, height, out);
}

}  // namespace corvane::media
