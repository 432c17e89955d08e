// The device-independent bitmap other programs read when they cannot read PNG.
#include <cstring>
#include <limits>

#include "corvane/platform/clipboard.h"

namespace corvane::platform {
namespace {

void put_u32(std::uint8_t* p, std::uint32_t v) {
    // Lowest byte first whatever the host's byte order: 40 becomes 28 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

std::unexpected<PlatformError> codec_error(const char* text) {
    return std::unexpected(PlatformError{PlatformErrorKind::ImageCodec, text});
}

}  // namespace

// Writes a 40-byte header followed by 32-bit pixels in blue, green, red, alpha order. Rows need no
// padding, as four bytes per pixel already meet the format's four-byte alignment.
PlatformResult<std::vector<std::uint8_t>> build_dib_bytes(const RgbaFrame& frame) {
    constexpr std::uint64_t kI32Max = std::numeric_limits<std::int32_t>::max();
    const std::uint64_t w = frame.width, h = frame.height;
    if (w > kI32Max) return codec_error("CF_DIB width exceeds i32::MAX");
    if (h > kI32Max) return codec_error("CF_DIB height exceeds i32::MAX");
    if (w == 0 || h == 0) return codec_error("CF_DIB frame dimensions must be positive");
    // The limits above keep this 64-bit product from wrapping.
    if (frame.pixels.size() < w * h * 4) return codec_error("CF_DIB source RGBA buffer too short");
    if (w * h * 4 >= (std::uint64_t(1) << 32)) return codec_error("CF_DIB biSizeImage exceeds u32::MAX");

    // Zero-filled, so header fields not set below stay 0, including compression, where 0 means
    // uncompressed.
    std::vector<std::uint8_t> out(40 + w * h * 4, 0);
    std::uint8_t* hdr = out.data();
    put_u32(hdr + 0, 40);
    put_u32(hdr + 4, std::uint32_t(w));
    put_u32(hdr + 8, std::uint32_t(h));  // positive: rows run bottom-up
    put_u16(hdr + 12, 1);
    put_u16(hdr + 14, 32);
    put_u32(hdr + 20, std::uint32_t(w * h * 4));
    std::uint8_t* dst = out.data() + 40;
    for (std::uint32_t row = 0; row < h; ++row) {
        // With a height of 3, output row 0 takes source row 2.
        const std::uint8_t* src = frame.at(0, frame.height - 1 - row);
        for (std::uint32_t x = 0; x < w; ++x, src += 4, dst += 4) {
            const std::uint32_t a = src[3];
            // Blends over white, with 127 added to round to nearest: c = 100 at a = 128 gives
            // (12800 + 32385 + 127) / 255 = 177, and a = 0 gives 255.
            auto flat = [a](std::uint32_t c) { return a == 255 ? c : (c * a + (255 - a) * 255 + 127) / 255; };
            dst[0] = std::uint8_t(flat(src[2]));
            dst[1] = std::uint8_t(flat(src[1]));
            dst[2] = std::uint8_t(flat(src[0]));
            dst[3] = 255;
        }
    }
    return out;
}

std::vector<std::uint8_t> bmp_file_from_dib(std::span<const std::uint8_t> dib) {
    std::vector<std::uint8_t> out(14 + dib.size(), 0);
    out[0] = 'B';
    out[1] = 'M';
    put_u32(out.data() + 2, std::uint32_t(out.size()));
    // Pixels start at byte 54, which holds only for a bitmap with a 40-byte header and no palette
    // or masks after it, as build_dib_bytes makes.
    put_u32(out.data() + 10, 14 + 40);
    if (!dib.empty()) std::memcpy(out.data() + 14, dib.data(), dib.size());
    return out;
}

// Goes by the exact, case-sensitive format name; the data stored under it is not looked at.
bool is_clipboard_opt_out_format(std::string_view target) {
    return target == "ExcludeClipboardContentFromMonitorProcessing" || target == "Clipboard Viewer Ignore" ||
           target == "x-kde-passwordManagerHint";
}

}  // namespace corvane::platform
