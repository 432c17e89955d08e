// DirectDraw Surface: the first surface (the largest mip level of the first face or slice),
// uncompressed 24- or 32-bit RGB with any channel masks, or block-compressed DXT1, DXT3 and DXT5.
// Other surfaces (DX10 headers, luminance, 16-bit, BC4 and later) are refused as unsupported.
//
// The header's size is checked against the decoding limit and the bytes behind it against what the
// first level needs before anything is allocated, so a header alone never becomes a blank picture.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "image_decode_internal.h"

namespace corvane::platform::detail {
namespace {

constexpr std::size_t kHeaderEnd = 128;  // "DDS " and the 124-byte header
constexpr std::uint32_t kPixelFormatFourCc = 0x4;
constexpr std::uint32_t kPixelFormatRgb = 0x40;
constexpr std::uint32_t kPixelFormatAlphaPixels = 0x1;

std::uint32_t le32(ByteView b, std::size_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}

std::unexpected<RawError> too_short(std::uint64_t w, std::uint64_t h, std::size_t size) {
    return std::unexpected(
        RawError(text("DDS image declares ", w, "x", h, " pixels, more than its ", size, " bytes can hold"), true));
}

// One channel under a mask, widened to 8 bits; `absent` for an empty mask (no such channel).
struct Channel {
    std::uint32_t mask = 0;
    std::uint8_t absent = 0;
    int shift = 0;
    std::uint32_t top = 0;  // the largest value under the mask

    Channel(std::uint32_t m, std::uint8_t when_absent) : mask(m), absent(when_absent) {
        if (mask == 0) return;
        shift = std::countr_zero(mask);
        top = mask >> shift;
    }
    std::uint8_t of(std::uint32_t value) const {
        if (mask == 0) return absent;
        const std::uint32_t v = (value & mask) >> shift;
        return std::uint8_t((std::uint64_t(v) * 255 + top / 2) / top);
    }
};

RawResult decode_uncompressed(ByteView b, std::uint32_t w, std::uint32_t h, std::uint32_t bits,
                              const std::array<std::uint32_t, 4>& masks) {
    const std::uint64_t bytes_per_pixel = bits / 8;
    const std::uint64_t needed = std::uint64_t(w) * h * bytes_per_pixel;
    if (b.size() - kHeaderEnd < needed) return too_short(w, h, b.size());
    const Channel r(masks[0], 0), g(masks[1], 0), bl(masks[2], 0), a(masks[3], 255);
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    const std::uint8_t* src = b.data() + kHeaderEnd;
    std::uint8_t* out = pixels.data();
    for (std::uint64_t i = 0, count = std::uint64_t(w) * h; i < count; ++i, src += bytes_per_pixel, out += 4) {
        std::uint32_t v = std::uint32_t(src[0]) | (std::uint32_t(src[1]) << 8) | (std::uint32_t(src[2]) << 16);
        if (bytes_per_pixel == 4) v |= std::uint32_t(src[3]) << 24;
        out[0] = r.of(v);
        out[1] = g.of(v);
        out[2] = bl.of(v);
        out[3] = a.of(v);
    }
    return full_size(RgbaFrame{w, h, std::move(pixels)});
}

std::array<std::uint8_t, 4> rgb565(std::uint16_t c) {
    const std::uint32_t r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, b = c & 0x1F;
    return {std::uint8_t((r << 3) | (r >> 2)), std::uint8_t((g << 2) | (g >> 4)), std::uint8_t((b << 3) | (b >> 2)), 255};
}

// The four colours of a colour block. DXT1 blocks whose first colour is not above the second
// hold three colours and transparent black; DXT3 and DXT5 always use four.
std::array<std::array<std::uint8_t, 4>, 4> block_palette(const std::uint8_t* block, bool dxt1) {
    const std::uint16_t c0 = std::uint16_t(block[0] | (block[1] << 8)), c1 = std::uint16_t(block[2] | (block[3] << 8));
    std::array<std::array<std::uint8_t, 4>, 4> p{rgb565(c0), rgb565(c1), {}, {}};
    for (int k = 0; k < 3; ++k) {
        const int a = p[0][k], b = p[1][k];
        if (!dxt1 || c0 > c1) {
            p[2][k] = std::uint8_t((2 * a + b + 1) / 3);
            p[3][k] = std::uint8_t((a + 2 * b + 1) / 3);
        } else {
            p[2][k] = std::uint8_t((a + b + 1) / 2);
            p[3][k] = 0;
        }
    }
    p[2][3] = 255;
    p[3][3] = !dxt1 || c0 > c1 ? 255 : 0;
    return p;
}

// Alpha of the 16 pixels of a DXT5 alpha block: two end points and 3-bit indices.
std::array<std::uint8_t, 16> dxt5_alpha(const std::uint8_t* block) {
    const int a0 = block[0], a1 = block[1];
    std::array<std::uint8_t, 8> levels{std::uint8_t(a0), std::uint8_t(a1)};
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i) levels[std::size_t(i + 1)] = std::uint8_t(((7 - i) * a0 + i * a1 + 3) / 7);
    } else {
        for (int i = 1; i < 5; ++i) levels[std::size_t(i + 1)] = std::uint8_t(((5 - i) * a0 + i * a1 + 2) / 5);
        levels[6] = 0;
        levels[7] = 255;
    }
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= std::uint64_t(block[2 + i]) << (8 * i);
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 16; ++i) out[i] = levels[(bits >> (3 * i)) & 7];
    return out;
}

enum class Blocks { Dxt1, Dxt3, Dxt5 };

RawResult decode_blocks(ByteView b, std::uint32_t w, std::uint32_t h, Blocks kind) {
    const std::uint64_t across = (std::uint64_t(w) + 3) / 4, down = (std::uint64_t(h) + 3) / 4;
    const std::uint64_t block_bytes = kind == Blocks::Dxt1 ? 8 : 16;
    if (b.size() - kHeaderEnd < across * down * block_bytes) return too_short(w, h, b.size());
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    const std::uint8_t* block = b.data() + kHeaderEnd;
    for (std::uint64_t by = 0; by < down; ++by)
        for (std::uint64_t bx = 0; bx < across; ++bx, block += block_bytes) {
            const std::uint8_t* colour = kind == Blocks::Dxt1 ? block : block + 8;
            const auto palette = block_palette(colour, kind == Blocks::Dxt1);
            std::array<std::uint8_t, 16> alpha{};
            if (kind == Blocks::Dxt5) alpha = dxt5_alpha(block);
            else if (kind == Blocks::Dxt3)
                for (std::size_t i = 0; i < 16; ++i) alpha[i] = std::uint8_t(((block[i / 2] >> (4 * (i % 2))) & 0xF) * 17);
            const std::uint32_t indices = le32(ByteView(colour, 8), 4);
            for (std::uint32_t i = 0; i < 16; ++i) {
                const std::uint64_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                if (x >= w || y >= h) continue;
                const auto& c = palette[(indices >> (2 * i)) & 3];
                std::uint8_t* out = pixels.data() + (y * w + x) * 4;
                std::memcpy(out, c.data(), 4);
                if (kind != Blocks::Dxt1) out[3] = alpha[i];
            }
        }
    return full_size(RgbaFrame{w, h, std::move(pixels)});
}

}  // namespace

RawResult decode_dds(ByteView bytes) {
    if (bytes.size() < kHeaderEnd || le32(bytes, 4) != 124)
        return std::unexpected(RawError(text("DDS header ends early or is damaged (", bytes.size(), " bytes)"), true));
    const std::uint32_t h = le32(bytes, 12), w = le32(bytes, 16);
    if (auto size = check_declared_size("DDS", w, h); !size) return std::unexpected(RawError(size.error(), true));
    const std::uint32_t flags = le32(bytes, 80), four_cc = le32(bytes, 84), bits = le32(bytes, 88);
    if (flags & kPixelFormatFourCc) {
        const char name[5] = {char(four_cc), char(four_cc >> 8), char(four_cc >> 16), char(four_cc >> 24), 0};
        const std::string_view code(name, 4);
        if (code == "DXT1") return decode_blocks(bytes, w, h, Blocks::Dxt1);
        if (code == "DXT3") return decode_blocks(bytes, w, h, Blocks::Dxt3);
        if (code == "DXT5") return decode_blocks(bytes, w, h, Blocks::Dxt5);
        std::string shown;
        for (char c : code) shown += c >= 0x20 && c < 0x7F ? c : '?';
        return std::unexpected(RawError(text("unsupported DDS compression ", shown)));
    }
    if ((flags & kPixelFormatRgb) && (bits == 24 || bits == 32)) {
        const std::uint32_t alpha = flags & kPixelFormatAlphaPixels ? le32(bytes, 104) : 0;
        return decode_uncompressed(bytes, w, h, bits, {le32(bytes, 92), le32(bytes, 96), le32(bytes, 100), alpha});
    }
    return std::unexpected(RawError(text("unsupported DDS pixel format (flags ", flags, ", ", bits, " bits)")));
}

}  // namespace corvane::platform::detail
