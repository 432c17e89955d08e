// The common PNG (8 bits a sample, not interlaced, grey or colour with or without alpha, no
// palette and no transparency chunk) inflated at once with libdeflate and unfiltered by hand: the
// clipboard's large screenshots are such PNGs, and libdeflate inflates them in half the time zlib
// takes row by row. Anything else, and anything this reader finds out of order (a bad checksum,
// an unknown chunk, data of the wrong length), is left to libspng, whose rules of refusal then
// apply unchanged.
#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "image_decode_internal.h"

namespace corvane::platform::detail {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

bool is_type(const std::uint8_t* p, const char (&name)[5]) { return std::memcmp(p, name, 4) == 0; }

// Ancillary chunks that change nothing in the RGBA8 pixels libspng gives without its gamma and
// colour options; the fixed-length ones are checked for their length.
bool ignorable_chunk(const std::uint8_t* type, std::uint32_t length) {
    if (is_type(type, "pHYs")) return length == 9;
    if (is_type(type, "sRGB")) return length == 1;
    if (is_type(type, "gAMA")) return length == 4;
    if (is_type(type, "cHRM")) return length == 32;
    if (is_type(type, "tIME")) return length == 7;
    if (is_type(type, "bKGD")) return length == 2 || length == 6;  // grey or colour, never a palette index here
    return is_type(type, "tEXt") || is_type(type, "zTXt") || is_type(type, "iTXt") || is_type(type, "iCCP") ||
           is_type(type, "eXIf");
}

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes one row's filter in place; `prior` is the row above, unfiltered (zeros for the first).
template <int Bpp>
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
    switch (filter) {
    case 0: return true;
    case 1:
        if constexpr (Bpp == 4) {
            // A pixel at a time: four byte-wise sums in one word, the carries kept in their bytes.
            std::uint32_t left = 0;
            for (std::size_t i = 0; i + 4 <= length; i += 4) {
                std::uint32_t v;
                std::memcpy(&v, row + i, 4);
                v = ((v & 0x7F7F7F7Fu) + (left & 0x7F7F7F7Fu)) ^ ((v ^ left) & 0x80808080u);
                std::memcpy(row + i, &v, 4);
                left = v;
            }
        } else {
            for (std::size_t i = Bpp; i < length; ++i) row[i] = std::uint8_t(row[i] + row[i - Bpp]);
        }
        return true;
    case 2:
        for (std::size_t i = 0; i < length; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
        return true;
    case 3:
        for (std::size_t i = 0; i < Bpp && i < length; ++i) row[i] = std::uint8_t(row[i] + (prior[i] >> 1));
        for (std::size_t i = Bpp; i < length; ++i) row[i] = std::uint8_t(row[i] + ((row[i - Bpp] + prior[i]) >> 1));
        return true;
    case 4:
        for (std::size_t i = 0; i < Bpp && i < length; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
        for (std::size_t i = Bpp; i < length; ++i)
            row[i] = std::uint8_t(row[i] + paeth(row[i - Bpp], prior[i], prior[i - Bpp]));
        return true;
    default: return false;
    }
}

// Unfilters the inflated rows (each led by its filter byte), which lie at `base` in `data`, and
// lays them out as RGBA8 from the buffer's start, so that the picture needs no second buffer. An
// RGBA row is at least as long as a stored one, and a picture of fewer channels is inflated into
// the end of its RGBA buffer: row y, laid out, never reaches row y + 1 before it is read. Only a
// copy of the row before, which the layout overwrites, is kept aside.
template <int Channels>
bool unfilter_to_rgba(std::vector<std::uint8_t>& data, std::size_t base, std::uint32_t width, std::uint32_t height) {
    const std::size_t row_bytes = std::size_t(width) * Channels, stride = row_bytes + 1;
    std::vector<std::uint8_t> kept(Channels == 4 ? 0 : row_bytes, 0);
    const std::vector<std::uint8_t> zeros(Channels == 4 ? row_bytes : 0, 0);
    const std::uint8_t* prior = Channels == 4 ? zeros.data() : kept.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = data.data() + base + y * stride + 1;
        if (!unfilter_row<Channels>(row[-1], row, prior, row_bytes)) return false;
        std::uint8_t* d = data.data() + std::size_t(y) * width * 4;
        if constexpr (Channels == 4) {
            std::memmove(d, row, row_bytes);
            prior = d;
        } else {
            std::memcpy(kept.data(), row, row_bytes);
            const std::uint8_t* s = kept.data();
            for (std::uint32_t x = 0; x < width; ++x, d += 4, s += Channels) {
                if constexpr (Channels == 1) d[0] = d[1] = d[2] = s[0], d[3] = 255;
                if constexpr (Channels == 2) d[0] = d[1] = d[2] = s[0], d[3] = s[1];
                if constexpr (Channels == 3) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
            }
        }
    }
    data.resize(std::size_t(width) * height * 4);
    return true;
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::optional<RawResult> decode_png_whole(ByteView bytes) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 + 25 || std::memcmp(bytes.data(), kSignature, 8) != 0) return std::nullopt;
    const std::uint8_t* const data = bytes.data();
    const std::size_t size = bytes.size();

    std::uint32_t width = 0, height = 0;
    int channels = 0;
    // The IDAT chunks' data, in order; they must follow one another.
    std::vector<ByteView> idat;
    bool idat_ended = false, ended = false;
    for (std::size_t at = 8; !ended;) {
        if (size - at < 12) return std::nullopt;  // cut short: libspng says how
        const std::uint32_t length = be32(data + at);
        const std::uint8_t* type = data + at + 4;
        if (length > 0x7FFFFFFFu || length > size - at - 12) return std::nullopt;
        const std::uint8_t* body = type + 4;
        if (be32(body + length) != std::uint32_t(libdeflate_crc32(0, type, std::size_t(length) + 4))) return std::nullopt;
        const bool first = at == 8;
        if (first != is_type(type, "IHDR")) return std::nullopt;
        if (first) {
            if (length != 13) return std::nullopt;
            width = be32(body);
            height = be32(body + 4);
            const std::uint8_t depth = body[8], colour = body[9];
            if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return std::nullopt;
            if (depth != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0) return std::nullopt;
            channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
            if (!channels) return std::nullopt;
            // The same refusal, before anything is allocated, as the full decoder makes.
            if (auto declared = check_declared_size("PNG", width, height); !declared)
                return RawResult(std::unexpected(RawError(declared.error(), true)));
        } else if (is_type(type, "IDAT")) {
            if (idat_ended) return std::nullopt;
            idat.emplace_back(body, length);
        } else if (is_type(type, "IEND")) {
            if (length != 0 || idat.empty()) return std::nullopt;
            ended = true;
        } else {
            // Past libspng's limit for one chunk it is libspng that decides.
            if (length > (64u << 20) || !ignorable_chunk(type, length)) return std::nullopt;
            idat_ended = !idat.empty();
        }
        at += std::size_t(length) + 12;
    }

    const std::uint64_t stride = std::uint64_t(width) * std::uint64_t(channels) + 1;
    const std::uint64_t inflated = stride * height;
    if (inflated > kDecodeAllocationLimit + height) return std::nullopt;
    std::vector<std::uint8_t> joined;
    ByteView stream = idat.front();
    if (idat.size() > 1) {
        std::size_t total = 0;
        for (ByteView part : idat) total += part.size();
        joined.reserve(total);
        for (ByteView part : idat) joined.insert(joined.end(), part.begin(), part.end());
        stream = ByteView(joined);
    }
    // Deflate makes at most 1032 bytes of 1: a stream too short for its rows is cut short, and
    // libspng says so without this reader first setting aside room for the whole picture.
    if (inflated / 1032 > stream.size()) return std::nullopt;
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
    if (!inflater) return std::nullopt;
    const std::uint64_t rgba = std::uint64_t(width) * height * 4;
    const std::size_t base = channels == 4 ? 0 : std::size_t(rgba - inflated);
    std::vector<std::uint8_t> pixels(channels == 4 ? std::size_t(inflated) : std::size_t(rgba));
    std::size_t got = 0;
    if (libdeflate_zlib_decompress(inflater.get(), stream.data(), stream.size(), pixels.data() + base,
                                   std::size_t(inflated), &got) != LIBDEFLATE_SUCCESS ||
        got != inflated)
        return std::nullopt;
    joined = {};

    bool unfiltered = false;
    switch (channels) {
    case 1: unfiltered = unfilter_to_rgba<1>(pixels, base, width, height); break;
    case 2: unfiltered = unfilter_to_rgba<2>(pixels, base, width, height); break;
    case 3: unfiltered = unfilter_to_rgba<3>(pixels, base, width, height); break;
    default: unfiltered = unfilter_to_rgba<4>(pixels, base, width, height); break;
    }
    if (!unfiltered) return std::nullopt;
    return full_size(RgbaFrame{width, height, std::move(pixels)});
}

}  // namespace corvane::platform::detail
