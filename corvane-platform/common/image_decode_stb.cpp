// BMP, PSD, Radiance HDR and TGA through stb_image, restricted to those formats; PNM (P1 to P6)
// is read here, 16-bit samples included, as stb read those past the end of its own buffer and the
// system's loader painted a plain or bitmap PNM that ends early as a black picture.
//
// stb fills whatever a file lacks with zeros, so a header alone would become a full-size blank
// picture: the bytes are checked against the declared size first, and the decode reads through
// callbacks that notice when stb asks for data past the end. stb's output buffer is the frame's
// own (see StbTarget), so the pixels are never copied.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "image_decode_internal.h"

namespace corvane::platform::detail {
namespace {

// The buffer that stb's one allocation of the finished picture's size should use instead of the
// heap: the frame's pixel vector. Per thread, as decodes run on several.
struct StbTarget {
    void* data = nullptr;
    std::size_t size = 0;
    bool handed_out = false;
};
thread_local StbTarget t_target;

void* stb_malloc(std::size_t size) {
    if (t_target.data && !t_target.handed_out && size == t_target.size) {
        t_target.handed_out = true;
        return t_target.data;
    }
    return std::malloc(size);
}

void stb_free(void* p) {
    if (p && p == t_target.data) return;
    std::free(p);
}

// Not used by the formats enabled here; defined so that no path can hand our buffer to realloc.
[[maybe_unused]] void* stb_realloc(void* p, std::size_t size) {
    if (p && p == t_target.data) {
        void* moved = std::malloc(size);
        if (moved) std::memcpy(moved, p, std::min(size, t_target.size));
        return moved;
    }
    return std::realloc(p, size);
}

}  // namespace
}  // namespace corvane::platform::detail

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_ONLY_BMP
#define STBI_ONLY_PSD
#define STBI_ONLY_HDR
#define STBI_ONLY_TGA
#define STBI_MALLOC(size) corvane::platform::detail::stb_malloc(size)
#define STBI_FREE(p) corvane::platform::detail::stb_free(p)
#define STBI_REALLOC(p, size) corvane::platform::detail::stb_realloc(p, size)
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace corvane::platform::detail {
namespace {

enum class StbFormat { Bmp, Psd, Hdr, Tga };

StbFormat stb_format(ByteView b) {
    auto starts = [&](std::string_view s) { return b.size() >= s.size() && std::memcmp(b.data(), s.data(), s.size()) == 0; };
    if (starts("BM")) return StbFormat::Bmp;
    if (starts("8BPS")) return StbFormat::Psd;
    if (starts("#?")) return StbFormat::Hdr;
    return StbFormat::Tga;  // TGA has no signature
}

std::string_view format_name(StbFormat f) {
    switch (f) {
    case StbFormat::Bmp: return "BMP";
    case StbFormat::Psd: return "PSD";
    case StbFormat::Hdr: return "HDR";
    case StbFormat::Tga: return "TGA";
    }
    return "image";
}

std::uint64_t le16(ByteView b, std::size_t at) { return at + 2 <= b.size() ? b[at] | (b[at + 1] << 8) : 0; }
std::uint64_t be16(ByteView b, std::size_t at) { return at + 2 <= b.size() ? (b[at] << 8) | b[at + 1] : 0; }
std::uint64_t be32(ByteView b, std::size_t at) { return at + 4 <= b.size() ? (be16(b, at) << 16) | be16(b, at + 2) : 0; }
std::uint64_t le32(ByteView b, std::size_t at) { return at + 4 <= b.size() ? le16(b, at) | (le16(b, at + 2) << 16) : 0; }
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The info-header sizes BMP writers use; any other is a broken or hostile file.
bool known_bmp_header(ByteView b) {
    static constexpr std::array<std::uint64_t, 8> kSizes = {12, 16, 40, 52, 56, 64, 108, 124};
    const std::uint64_t header = le32(b, 14);
    return std::ranges::find(kSizes, header) != kSizes.end() && 14 + header <= b.size();
}

// The fewest bytes of pixel data a file of this format can hold a w x h picture in: the stored
// size for raw data, the best case of its run-length coding otherwise.
std::uint64_t fewest_pixel_bytes(StbFormat format, ByteView b, std::uint64_t w, std::uint64_t h) {
    const std::uint64_t pixels = w * h;
    switch (format) {
    case StbFormat::Bmp: {
        const std::uint64_t header = le16(b, 14);
        const std::uint64_t bits = header == 12 ? le16(b, 24) : le16(b, 28);
        return ceil_div(w * std::max<std::uint64_t>(bits, 1), 8) * h;
    }
    case StbFormat::Tga: {
        const std::uint64_t type = b.size() > 2 ? b[2] : 0, bytes_per_pixel = ceil_div(b.size() > 16 ? b[16] : 8, 8);
        // A run-length packet repeats one pixel up to 128 times.
        if (type >= 9) return ceil_div(pixels, 128) * (1 + std::max<std::uint64_t>(bytes_per_pixel, 1));
        return pixels * std::max<std::uint64_t>(bytes_per_pixel, 1);
    }
    case StbFormat::Psd: {
        // Header (26), then three sections each led by its 4-byte length, then the compression.
        std::uint64_t at = 26;
        for (int section = 0; section < 3; ++section) at += 4 + be32(b, std::size_t(std::min<std::uint64_t>(at, b.size())));
        const std::uint64_t planes = std::clamp<std::uint64_t>(be16(b, 12), 1, 4);
        const bool packed = at < b.size() && be16(b, std::size_t(at)) == 1;
        // PackBits: a count per row and plane, then two bytes for each run of up to 128.
        if (packed) return planes * h * (2 + 2 * ceil_div(w, 128));
        return planes * pixels;
    }
    case StbFormat::Hdr:
        // Run-length scan lines: a 4-byte head and, per channel, two bytes for each run of up to 127.
        if (w >= 8 && w < 32768) return h * (4 + 4 * 2 * ceil_div(w, 127));
        return pixels * 4;
    }
    return 0;
}

// What stb holds beside our frame while it reads a Targa: the picture in the file's own component
// count (its palette's, for a colour-mapped one), converted to RGBA at the end; an RGBA Targa is
// read into the frame itself.
std::uint64_t targa_working_bytes_per_pixel(ByteView b) {
    if (b.size() < 18) return 4;
    const bool indexed = b[1] != 0, grey = b[2] % 8 == 3;
    const std::uint8_t bits = indexed ? b[7] : b[16];
    const std::uint64_t components = bits == 8 ? 1 : bits == 16 && grey && !indexed ? 2 : bits == 15 || bits == 16 || bits == 24 ? 3 : 4;
    return 4 + (components == 4 ? 0 : components);
}

// stb takes the palette of a BMP of 1 to 8 bits a pixel to be what lies between the info header
// and the pixel data, and looks up a larger index in the rest of its palette array, which nothing
// wrote: such a file would show whatever was in memory. Its palette is counted the way stb counts
// it and every index the pixel data holds is checked against it.
std::expected<void, std::string> check_bmp_palette(ByteView b) {
    const std::uint64_t header = le32(b, 14), offset = le32(b, 10);
    const bool os2 = header == 12;
    const std::uint64_t bits = os2 ? le16(b, 24) : le16(b, 28);
    if (bits != 1 && bits != 4 && bits != 8) return {};
    const std::int64_t room = std::int64_t(offset) - 14 - (os2 ? 24 : std::int64_t(header));
    const std::int64_t entries = os2 ? room / 3 : room / 4;
    if (entries <= 0) return std::unexpected(std::string("BMP image holds no palette"));
    if (entries >= (std::int64_t(1) << bits)) return {};
    const std::uint64_t w = os2 ? le16(b, 18) : le32(b, 18);
    const auto signed_h = std::int32_t(os2 ? std::int16_t(le16(b, 20)) : std::int32_t(le32(b, 22)));
    const std::uint64_t h = std::uint64_t(signed_h < 0 ? -std::int64_t(signed_h) : signed_h);
    const std::uint64_t stride = ceil_div(w * bits, 32) * 4;
    std::uint64_t largest = 0;
    for (std::uint64_t y = 0; y < h && largest < std::uint64_t(entries); ++y) {
        const std::uint64_t row = offset + y * stride;
        if (row >= b.size()) break;  // stb runs out of data there, which refuses the file
        const std::uint8_t* p = b.data() + row;
        const std::uint64_t have = std::min<std::uint64_t>(ceil_div(w * bits, 8), b.size() - row);
        for (std::uint64_t x = 0; x < std::min(w, have * 8 / bits); ++x) {
            const std::uint64_t bit = x * bits;
            largest = std::max<std::uint64_t>(largest, (p[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
        }
    }
    if (largest >= std::uint64_t(entries))
        return std::unexpected(text("BMP image uses colour ", largest, " of a palette of ", entries));
    return {};
}

struct CallbackStream {
    ByteView bytes;
    std::size_t offset = 0;
    bool ran_out = false;  // stb asked for bytes after the last one
};

int stream_read(void* user, char* out, int size) {
    auto* s = static_cast<CallbackStream*>(user);
    if (s->offset >= s->bytes.size()) {
        s->ran_out = true;
        return 0;
    }
    const std::size_t n = std::min(std::size_t(std::max(size, 0)), s->bytes.size() - s->offset);
    std::memcpy(out, s->bytes.data() + s->offset, n);
    s->offset += n;
    return int(n);
}

void stream_skip(void* user, int n) {
    auto* s = static_cast<CallbackStream*>(user);
    if (n < 0) s->offset -= std::min(s->offset, std::size_t(-std::int64_t(n)));
    else s->offset = std::min(s->bytes.size(), s->offset + std::size_t(n));
}

int stream_eof(void* user) {
    auto* s = static_cast<CallbackStream*>(user);
    return s->offset >= s->bytes.size();
}


// stb's reader of run-length Radiance scan lines loops for ever on a count of zero, and a file
// that ends inside a scan line reads as zeros from there on: the runs are walked here first, the
// way stb will read them, and such a file is refused.
std::expected<void, std::string> check_hdr_runs(ByteView b, std::uint64_t w, std::uint64_t h) {
    // The header ends with a line that is empty to stb (a C string: it may begin with a zero
    // byte); the line after it gives the size.
    std::size_t at = 0;
    for (std::size_t line = 0;; line = at) {
        while (at < b.size() && b[at] != '\n') ++at;
        if (at >= b.size()) return {};
        ++at;
        if (b[line] == '\n' || b[line] == 0) break;
    }
    while (at < b.size() && b[at] != '\n') ++at;
    ++at;
    if (w < 8 || w >= 32768) return {};  // stored flat: stb reads a fixed number of bytes
    const auto ends_early = [] { return std::unexpected(std::string("HDR image data ends early")); };
    for (std::uint64_t row = 0; row < h; ++row) {
        if (at + 4 > b.size()) return ends_early();
        if (b[at] != 2 || b[at + 1] != 2 || (b[at + 2] & 0x80)) return {};  // stb reads the rest flat
        at += 4;
        for (int channel = 0; channel < 4; ++channel) {
            for (std::uint64_t x = 0; x < w;) {
                if (at >= b.size()) return ends_early();
                std::uint64_t count = b[at++];
                if (count == 0) return std::unexpected(std::string("HDR image holds a run of no pixels"));
                const bool run = count > 128;
                if (run) count -= 128;
                if (count > w - x) return {};  // stb refuses this itself
                const std::uint64_t data = run ? 1 : count;
                if (at + data > b.size()) return ends_early();
                at += data;
                x += count;
            }
        }
    }
    return {};
}

// ---- PNM ----

// The header's numbers are at most 9 digits: a longer run is no picture the size limit allows.
constexpr int kPnmMaxDigits = 9;

bool is_pnm_space(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

enum class PnmKind { Bits, Grey, Rgb };

struct PnmHeader {
    PnmKind kind = PnmKind::Grey;
    bool plain = false;  // P1 to P3: samples written as text
    std::uint64_t width = 0, height = 0, maxval = 1;
    std::size_t raster = 0;  // offset of the white-space byte that ends the header
};

// A decimal number after white space and comments (to the end of their line); at ends past it.
std::expected<std::uint64_t, std::string> read_pnm_number(ByteView b, std::size_t& at, bool comments) {
    for (;;) {
        while (at < b.size() && is_pnm_space(b[at])) ++at;
        if (!comments || at >= b.size() || b[at] != '#') break;
        while (at < b.size() && b[at] != '\n' && b[at] != '\r') ++at;
    }
    if (at >= b.size() || b[at] < '0' || b[at] > '9') return std::unexpected(std::string("PNM image header is malformed"));
    std::uint64_t out = 0;
    for (int digits = 0; at < b.size() && b[at] >= '0' && b[at] <= '9'; ++at, ++digits) {
        if (digits == kPnmMaxDigits)
            return std::unexpected(text("PNM image header holds a number of more than ", kPnmMaxDigits, " digits"));
        out = out * 10 + std::uint64_t(b[at] - '0');
    }
    return out;
}

std::expected<PnmHeader, std::string> read_pnm_header(ByteView b) {
    PnmHeader header;
    const char type = char(b[1]);
    header.plain = type <= '3';
    header.kind = type == '1' || type == '4' ? PnmKind::Bits : type == '2' || type == '5' ? PnmKind::Grey : PnmKind::Rgb;
    std::size_t at = 2;
    for (std::uint64_t* field : {&header.width, &header.height, &header.maxval}) {
        if (field == &header.maxval && header.kind == PnmKind::Bits) break;
        auto read = read_pnm_number(b, at, true);
        if (!read) return std::unexpected(read.error());
        *field = *read;
    }
    header.raster = at;
    return header;
}

// The fewest bytes the samples of the picture take after the header: a bitmap packs eight pixels a
// byte, a plain bitmap writes a digit a pixel, other plain files a digit and a space a sample.
std::uint64_t fewest_pnm_bytes(const PnmHeader& header) {
    const std::uint64_t w = header.width, h = header.height;
    const std::uint64_t samples = w * h * (header.kind == PnmKind::Rgb ? 3 : 1);
    if (header.kind == PnmKind::Bits) return header.plain ? samples : ceil_div(w, 8) * h;
    if (header.plain) return 2 * samples - 1;
    return samples * (header.maxval > 255 ? 2 : 1);
}

// Every failure is conclusive: the system's PNM loader reads the same format no better.
RawResult decode_pnm(ByteView bytes) {
    auto header = read_pnm_header(bytes);
    if (!header) return std::unexpected(RawError(header.error(), true));
    const std::uint64_t w = header->width, h = header->height, maxval = header->maxval;
    const std::size_t raster = header->raster;
    const bool plain = header->plain, bits = header->kind == PnmKind::Bits;
    if (auto size = check_declared_size("PNM", w, h); !size) return std::unexpected(RawError(size.error(), true));
    if (maxval == 0 || maxval > 65535)
        return std::unexpected(RawError(text("PNM image declares the largest sample value ", maxval), true));
    const std::uint64_t needed = fewest_pnm_bytes(*header);
    if (needed > bytes.size())
        return std::unexpected(RawError(text("PNM image declares ", w, "x", h, " pixels, more than its ", bytes.size(),
                                             " bytes can hold"),
                                        true));
    // One white-space byte ends the header.
    const std::uint8_t end = raster < bytes.size() ? bytes[raster] : 0;
    if (!is_pnm_space(end)) return std::unexpected(RawError(std::string("PNM image header is malformed"), true));
    const auto ends_early = [] { return std::unexpected(RawError(std::string("PNM image data ends early"), true)); };
    if (needed > bytes.size() - raster - 1) return ends_early();

    std::vector<std::uint8_t> pixels(std::size_t(w * h * 4));
    const ByteView data = bytes.subspan(raster + 1);
    std::size_t at = 0;
    const std::uint64_t sample_bytes = maxval > 255 ? 2 : 1;
    // The next sample as read, or nothing when the data ends or holds no number there.
    auto sample = [&]() -> std::optional<std::uint64_t> {
        if (!plain) {
            std::uint64_t v = sample_bytes == 2 ? (std::uint64_t(data[at]) << 8) | data[at + 1] : data[at];
            at += sample_bytes;
            return v;
        }
        if (bits) {  // digits need no space between them
            while (at < data.size() && is_pnm_space(data[at])) ++at;
            if (at >= data.size() || (data[at] != '0' && data[at] != '1')) return std::nullopt;
            return std::uint64_t(data[at++] - '0');
        }
        auto read = read_pnm_number(data, at, false);
        return read ? std::optional(*read) : std::nullopt;
    };
    // Samples above the largest value are out of range; they count as the largest.
    auto level = [&](std::uint64_t v) -> std::uint8_t {
        if (maxval == 255) return std::uint8_t(v);
        return std::uint8_t((std::min(v, maxval) * 255 + maxval / 2) / maxval);
    };
    const int channels = header->kind == PnmKind::Rgb ? 3 : 1;
    for (std::uint64_t y = 0; y < h; ++y) {
        std::uint8_t* row = pixels.data() + y * w * 4;
        for (std::uint64_t x = 0; x < w; ++x) {
            std::uint8_t* p = row + x * 4;
            p[3] = 255;
            if (bits) {
                // A set bit is black; a packed row starts on a byte of its own.
                const std::optional<std::uint64_t> v = plain ? sample() : std::optional<std::uint64_t>((data[at + x / 8] >> (7 - x % 8)) & 1);
                if (!v) return ends_early();
                p[0] = p[1] = p[2] = *v ? 0 : 255;
                continue;
            }
            for (int c = 0; c < channels; ++c) {
                const auto v = sample();
                if (!v) return ends_early();
                p[c] = level(*v);
            }
            if (channels == 1) p[1] = p[2] = p[0];
        }
        if (bits && !plain) at += std::size_t(ceil_div(w, 8));
    }
    return full_size(RgbaFrame{std::uint32_t(w), std::uint32_t(h), std::move(pixels)});
}

}  // namespace

RawResult decode_with_stb(ByteView bytes) {
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6') return decode_pnm(bytes);
    if (bytes.size() > std::size_t(std::numeric_limits<int>::max())) return std::unexpected(std::string("file too large"));
    int width = 0, height = 0, channels = 0;
    const int length = int(bytes.size());
    const StbFormat format = stb_format(bytes);
    // No BMP goes on to the system's loader: every failure of ours is final.
    if (format == StbFormat::Bmp) {
        if (le32(bytes, 10) >= bytes.size())
            return std::unexpected(RawError(text("BMP image data would start at byte ", le32(bytes, 10), ", past its end"), true));
        if (!known_bmp_header(bytes))
            return std::unexpected(RawError(text("BMP image declares an info header of ", le32(bytes, 14), " bytes"), true));
        if (is_run_length_bmp(bytes)) return decode_bmp_run_length(bytes);
        if (auto palette = check_bmp_palette(bytes); !palette) return std::unexpected(RawError(palette.error(), true));
    }
    if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels))
        return std::unexpected(RawError(std::string(format == StbFormat::Bmp ? "BMP image header is malformed" : "unrecognised image format"),
                                        format == StbFormat::Bmp));
    const std::string_view name = format_name(format);
    const auto w = std::uint64_t(std::max(width, 0)), h = std::uint64_t(std::max(height, 0));
    // Radiance pictures pass through a float buffer four times the frame's size.
    const std::uint64_t working_bytes_per_pixel = format == StbFormat::Hdr   ? 4 + 16
                                                  : format == StbFormat::Tga ? targa_working_bytes_per_pixel(bytes)
                                                                             : 4;
    if (auto size = check_declared_size(name, w, h, working_bytes_per_pixel); !size)
        return std::unexpected(RawError(size.error(), true));
    if (const std::uint64_t fewest = fewest_pixel_bytes(format, bytes, w, h); fewest > bytes.size())
        return std::unexpected(RawError(text(name, " image declares ", w, "x", h, " pixels, more than its ", bytes.size(),
                                             " bytes can hold"),
                                        true));

    if (format == StbFormat::Hdr) {
        if (auto runs = check_hdr_runs(bytes, w, h); !runs) return std::unexpected(RawError(runs.error(), true));
    }

    std::vector<std::uint8_t> pixels(std::size_t(w * h * 4));
    t_target = StbTarget{pixels.data(), pixels.size()};
    CallbackStream stream{bytes};
    const stbi_io_callbacks callbacks{stream_read, stream_skip, stream_eof};
    stbi_uc* decoded = stbi_load_from_callbacks(&callbacks, &stream, &width, &height, &channels, 4);
    t_target = StbTarget{};
    if (!decoded) {
        const char* reason = stbi_failure_reason();
        return std::unexpected(RawError(std::string(reason ? reason : "decoding failed"), format == StbFormat::Bmp));
    }
    if (decoded != pixels.data()) {
        const bool same_size = std::uint64_t(width) == w && std::uint64_t(height) == h;
        if (same_size) std::memcpy(pixels.data(), decoded, pixels.size());
        stbi_image_free(decoded);
        if (!same_size) return std::unexpected(std::string("decoder returned another size"));
    }
    if (stream.ran_out) return std::unexpected(RawError(text(name, " image data ends early"), true));
    return full_size(RgbaFrame{std::uint32_t(width), std::uint32_t(height), std::move(pixels)});
}

}  // namespace corvane::platform::detail
