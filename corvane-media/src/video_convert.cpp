// Integer converters from the decoder's buffer layouts to RGBA. Every source offset is checked
// against the buffer length; a byte beyond it reads as its neutral value.
#include <algorithm>
#include <limits>

#include "corvane/media/video_decoder.h"

namespace corvane::media {
namespace {

using u64 = std::uint64_t;

// Sizes and offsets stop at the largest u64 instead of wrapping. A wrapped offset could land back
// inside the buffer, while a saturated one lies past its end and makes Source::at return -1.
u64 sat_add(u64 a, u64 b) {
    u64 r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<u64>::max() : r;
}
u64 sat_mul(u64 a, u64 b) {
    u64 r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<u64>::max() : r;
}
// Rounds up without the overflow that (v + 1) / 2 has at the top of the range: 5 gives 3, 4 gives
// 2.
u64 ceil_half(u64 v) { return v / 2 + (v & 1); }

MediaError probe_error(std::string message) { return {MediaErrorKind::Probe, std::move(message)}; }

struct Source {
    std::span<const std::uint8_t> bytes;
    // The byte at the offset, or -1 when it lies beyond the buffer.
    int at(u64 offset) const { return offset < bytes.size() ? bytes[static_cast<std::size_t>(offset)] : -1; }
};

// Studio-range BT.709 to full-range RGB in 16.16 fixed point.
void put_yuv(std::uint8_t* px, int y, int u, int v) {
    // The constant is 76309 * 16 less 32768, which folds black level 16 and the rounding half into
    // one subtraction. y = 16 leaves 32768, which shifts down to 0, and a missing luma byte gets
    // that same value, so it reads as black. y = 235 leaves 16744439, which shifts to 255.
    const std::int32_t c = y < 0 ? 32768 : 76309 * y - 1'188'176;
    const std::int32_t d = u < 0 ? 0 : u - 128;
    const std::int32_t e = v < 0 ? 0 : v - 128;
    px[0] = static_cast<std::uint8_t>(std::clamp((c + 117'489 * e) >> 16, 0, 255));
    px[1] = static_cast<std::uint8_t>(std::clamp((c - 13'975 * d - 34'925 * e) >> 16, 0, 255));
    px[2] = static_cast<std::uint8_t>(std::clamp((c + 138'438 * d) >> 16, 0, 255));
    px[3] = 255;
}

MediaResult<RgbaFrame> blank(u64 w, u64 h, const char* kind) {
    if (w == 0 || h == 0) return std::unexpected(probe_error(std::string("invalid ") + kind + " video frame dimensions"));
    // With w * h below 2^62, the w * h * 4 on the next line still fits in 64 bits.
    if (sat_mul(w, h) > (u64(1) << 62) - 1) return std::unexpected(probe_error(std::string(kind) + " output byte length overflow"));
    return RgbaFrame{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 0)};
}

MediaResult<RgbaFrame> convert_nv12(Source src, const VideoOutputFormat& f) {
    const u64 w = f.crop_width, h = f.crop_height, x0 = f.crop_x, y0 = f.crop_y, W = f.width, H = f.height, S = f.stride;
    const u64 L = src.bytes.size();
    auto out = blank(w, h, "NV12");
    if (!out) return out;
    // The narrowest pitch that covers both the coded width and the right edge of the crop.
    const u64 R = std::max<u64>(W, std::min<u64>(x0 + w, 0xFFFFFFFFu));
    // The stated stride is believed only when it is wider than that and the buffer is long enough
    // for it; otherwise rows count as tightly packed. Stride 1920 with h = 1080 needs 1920 * 1620
    // = 3110400 bytes.
    const u64 P = S > R && L >= sat_mul(S, sat_add(h, ceil_half(h))) ? S : R;
    const u64 B = y0 + h;
    // Luma has to reach the crop's last row. Chroma may run short, because put_yuv takes -1 as
    // neutral.
    if (sat_mul(P, B) > L) return std::unexpected(probe_error("NV12 sample buffer smaller than Y plane"));
    const u64 B16 = (B + 15) / 16 * 16;
    u64 chroma;
    // The chroma start is inferred from the buffer length: after all H rows, else after the crop's
    // bottom rounded up to 16 rows, else right below the crop. With P = 1920, B = H = 1080 and
    // 3133440 bytes, the second case applies and chroma starts at 1920 * 1088 = 2088960.
    if (B < H && L >= sat_mul(P, sat_add(H, ceil_half(H)))) chroma = sat_mul(P, H);
    else if (B < B16 && L >= sat_mul(P, B16 + B16 / 2)) chroma = sat_mul(P, B16);
    else chroma = sat_mul(P, B);
    std::uint8_t* px = out->pixels.data();
    for (u64 r = 0; r < h; ++r) {
        const u64 y = y0 + r;
        const u64 row = sat_mul(y, P);
        const u64 crow = sat_add(chroma, sat_mul(y / 2, P));
        for (u64 c = 0; c < w; ++c, px += 4) {
            const u64 x = x0 + c;
            // One U, V pair serves two columns, so x = 4 and x = 5 both read bytes 4 and 5 of the
            // chroma row.
            const u64 uv = sat_add(crow, x & ~u64(1));
            put_yuv(px, src.at(sat_add(row, x)), src.at(uv), src.at(sat_add(uv, 1)));
        }
    }
    return out;
}

MediaResult<RgbaFrame> convert_iyuv(Source src, const VideoOutputFormat& f) {
    const u64 w = f.crop_width, h = f.crop_height, x0 = f.crop_x, y0 = f.crop_y, W = f.width, H = f.height, S = f.stride;
    const u64 L = src.bytes.size();
    auto out = blank(w, h, "IYUV");
    if (!out) return out;
    const u64 R = std::max<u64>(W, std::min<u64>(x0 + w, 0xFFFFFFFFu));
    const u64 P = S > R && L >= sat_add(sat_mul(S, h), sat_mul(2 * ceil_half(S), ceil_half(h))) ? S : R;
    const u64 Q = ceil_half(P);
    const u64 B = y0 + h;
    if (sat_mul(P, B) > L) return std::unexpected(probe_error("IYUV sample buffer smaller than Y plane"));
    const u64 B16 = (B + 15) / 16 * 16;
    u64 u_plane, z;
    // The same three guesses as for NV12, with two separate chroma planes of pitch Q. z is the
    // length of one plane and so the distance from U to V: P = 1920 and B = 1080, tightly packed,
    // put V 960 * 540 = 518400 bytes after U.
    if (B < H && L >= sat_add(sat_mul(P, H), sat_mul(2 * Q, ceil_half(H)))) {
        u_plane = sat_mul(P, H);
        z = sat_mul(Q, ceil_half(H));
    } else if (B < B16 && L >= sat_add(sat_mul(P, B16), sat_mul(2 * Q, B16 / 2))) {
        u_plane = sat_mul(P, B16);
        z = sat_mul(Q, B16 / 2);
    } else {
        u_plane = sat_mul(P, B);
        z = sat_mul(Q, ceil_half(B));
    }
    const u64 v_plane = sat_add(u_plane, z);
    std::uint8_t* px = out->pixels.data();
    for (u64 r = 0; r < h; ++r) {
        const u64 y = y0 + r;
        const u64 row = sat_mul(y, P);
        const u64 crow = sat_mul(y / 2, Q);
        for (u64 c = 0; c < w; ++c, px += 4) {
            const u64 x = x0 + c;
            put_yuv(px, src.at(sat_add(row, x)), src.at(sat_add(u_plane, sat_add(crow, x / 2))),
                    src.at(sat_add(v_plane, sat_add(crow, x / 2))));
        }
    }
    return out;
}

MediaResult<RgbaFrame> convert_yuy2(Source src, u64 w, u64 h, u64 S) {
    auto out = blank(w, h, "YUY2");
    if (!out) return out;
    const u64 L = src.bytes.size();
    const u64 P = S > 2 * w && L >= sat_mul(S, h) ? S : 2 * w;
    if (L < 2 * w) return std::unexpected(probe_error("YUY2 sample buffer shorter than one row"));
    for (u64 r = 0; r < h; ++r) {
        const u64 row = sat_mul(r, P);
        // Rows past the end of the data keep the zeros from blank(), alpha included.
        if (row >= L) break;
        std::uint8_t* px = out->pixels.data() + r * w * 4;
        for (u64 k = 0; 2 * k < w; ++k) {
            const u64 at = row + 4 * k;
            int y0 = src.at(at), u = src.at(at + 1), y1 = src.at(at + 2), v = src.at(at + 3);
            // y0 is settled first because a missing y1 repeats it.
            if (y0 < 0) y0 = 16;
            if (y1 < 0) y1 = y0;
            put_yuv(px + 8 * k, y0, u, v);
            // An odd width shows only one pixel of its last group; for w = 3 the second write at k
            // = 1 would fall outside the row.
            if (2 * k + 1 < w) put_yuv(px + 8 * k + 4, y1, u, v);
        }
    }
    return out;
}

MediaResult<RgbaFrame> convert_rgb32(Source src, u64 w, u64 h, u64 S, bool bottom_up) {
    if (w == 0 || h == 0) return std::unexpected(probe_error("invalid RGB32 video frame dimensions"));
    // The saturated product serves as the overflow signal, so it is compared with the maximum.
    if (sat_mul(sat_mul(4, w), h) == std::numeric_limits<u64>::max()) return std::unexpected(probe_error("RGB32 frame byte length overflow"));
    const u64 L = src.bytes.size();
    const u64 P = S > 4 * w && L >= sat_mul(S, h) ? S : 4 * w;
    if (L < 4 * w) return std::unexpected(probe_error("RGB32 sample buffer shorter than one row"));
    RgbaFrame out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 0)};
    for (u64 i = 0; i < h; ++i) {
        const u64 row = sat_mul(i, P);
        // Only complete rows are copied, since the inner loop reads through a raw pointer with no
        // test per byte.
        if (sat_add(row, 4 * w) > L) break;
        const std::uint8_t* s = src.bytes.data() + row;
        // With bottom_up and h = 4, source row 0 lands in output row 3.
        std::uint8_t* d = out.pixels.data() + (bottom_up ? h - 1 - i : i) * w * 4;
        for (u64 x = 0; x < w; ++x, s += 4, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
        }
    }
    return out;
}

// Does no range test of its own: the caller must have checked that the rectangle lies inside the
// picture.
RgbaFrame crop(const RgbaFrame& whole, u64 x0, u64 y0, u64 w, u64 h) {
    RgbaFrame out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 0)};
    for (u64 r = 0; r < h; ++r) {
        const std::uint8_t* s = whole.at(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0 + r));
        std::copy(s, s + w * 4, out.pixels.data() + r * w * 4);
    }
    return out;
}

}  // namespace

MediaResult<RgbaFrame> convert_video_buffer_to_rgba(std::span<const std::uint8_t> buffer, const VideoOutputFormat& f) {
    if (buffer.empty()) return std::unexpected(probe_error("empty locked video sample buffer"));
    const Source src{buffer};
    switch (f.kind) {
    // The two planar converters apply the crop while reading. The packed ones only know a block
    // that starts at byte 0, so their crop is settled here.
    case VideoPixelKind::Nv12: return convert_nv12(src, f);
    case VideoPixelKind::Iyuv: return convert_iyuv(src, f);
    case VideoPixelKind::Rgb32:
    case VideoPixelKind::Yuy2: {
        auto block = [&](u64 w, u64 h) {
            return f.kind == VideoPixelKind::Rgb32 ? convert_rgb32(src, w, h, f.stride, f.bottom_up) : convert_yuy2(src, w, h, f.stride);
        };
        const bool whole = f.crop_x == 0 && f.crop_y == 0 && f.crop_width >= f.width && f.crop_height >= f.height;
        if (whole) return block(f.crop_width, f.crop_height);
        const u64 row = u64(std::max<std::uint32_t>(f.width, 1)) * (f.kind == VideoPixelKind::Rgb32 ? 4 : 2);
        // The sums are widened to 64 bits so that a large crop offset cannot wrap and pass as
        // inside.
        const bool inside = u64(f.crop_x) + f.crop_width <= f.width && u64(f.crop_y) + f.crop_height <= f.height;
        // If the buffer holds the full picture, that is converted first and the crop is cut out of
        // it.
        if (inside && buffer.size() >= sat_mul(row, f.height)) {
            auto full = block(f.width, f.height);
            if (!full) return full;
            return crop(*full, f.crop_x, f.crop_y, f.crop_width, f.crop_height);
        }
        // Otherwise the buffer is taken to hold just the cropped pixels from its first byte on,
        // and the crop offsets play no part.
        return block(f.crop_width, f.crop_height);
    }
    }
    return std::unexpected(probe_error("unsupported video pixel layout"));
}

}  // namespace corvane::media
