/*
 * Builds complete TIFF, 24-bit BMP and ICO files in memory from raw pixels, and counts the images
 * held by ICO and TIFF files on disk. TIFF goes through libtiff, whose file callbacks work on a
 * growable buffer, while BMP and ICO are laid out field by field with two little-endian helpers.
 * The encoders take the pixel buffer to be as large as its sides imply, so callers must ensure
 * that. The page counter reads only headers and directory links and does not use libtiff.
 */
#include "corvane/platform/image_export_formats.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace corvane::platform {
namespace {

// Low byte first: 0x1234 becomes 34 12. Bits above the lowest 16 are dropped, which put_u32 relies
// on for neither half, since it masks or shifts first.
void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

// A growable in-memory file for libtiff's client interface.
struct GrowingFile {
    std::vector<std::uint8_t> bytes;
    // May lie beyond the end of bytes after a seek; a read there returns 0, and a write fills the
    // gap with zeros.
    std::uint64_t pos = 0;
};

tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<GrowingFile*>(h);
    if (f->pos >= f->bytes.size()) return 0;
    const auto n = std::min<std::uint64_t>(std::uint64_t(size), f->bytes.size() - f->pos);
    std::memcpy(buf, f->bytes.data() + f->pos, n);
    f->pos += n;
    return tsize_t(n);
}

// Overwrites or extends, depending on pos. libtiff seeks back to fill in offsets it learns late,
// so existing bytes must stay and the buffer may only grow.
tsize_t mem_write(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<GrowingFile*>(h);
    const std::uint64_t end = f->pos + std::uint64_t(size);
    if (end > f->bytes.size()) f->bytes.resize(end);
    std::memcpy(f->bytes.data() + f->pos, buf, std::size_t(size));
    f->pos = end;
    return size;
}

// toff_t is unsigned, so the offset is turned into a signed number to let backward seeks work:
// from 100, an offset of -20 gives 80. A target before the start returns -1 and leaves pos alone.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<GrowingFile*>(h);
    std::int64_t base = whence == SEEK_CUR ? std::int64_t(f->pos) : whence == SEEK_END ? std::int64_t(f->bytes.size()) : 0;
    const std::int64_t next = base + std::int64_t(off);
    if (next < 0) return toff_t(-1);
    f->pos = std::uint64_t(next);
    return f->pos;
}

// The buffer belongs to the caller and has to outlive the TIFF handle, so there is nothing to
// release.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<GrowingFile*>(h)->bytes.size(); }
// 0 tells libtiff that the file cannot be mapped, and it uses mem_read instead.
int mem_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}

// Keeps the first message, which is nearest to the cause; later ones often only follow from it.
// Returning 1 stops libtiff from passing the error on to its global handler. Text beyond 511
// characters is cut.
int keep_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* message = static_cast<std::string*>(user);
    if (message->empty()) *message = text;
    return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// The handle keeps pointers to file and message, so both must outlive it. The options are needed
// only during the open call. The result is null if opening fails, with the reason in message.
std::unique_ptr<TIFF, TiffCloser> open_memory_tiff(GrowingFile& file, const char* mode, std::string& message) {
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             &TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, nullptr);
    return std::unique_ptr<TIFF, TiffCloser>(TIFFClientOpenExt("memory", mode, &file, mem_read, mem_write, mem_seek,
                                                               mem_close, mem_size, mem_map, mem_unmap,
                                                               options.get()));
}

// Returns fewer than n bytes for a shorter file and none for one that cannot be opened, so callers
// check the size.
std::vector<std::uint8_t> read_head(const std::filesystem::path& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> head(n);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(n));
    head.resize(std::size_t(std::max<std::streamsize>(in.gcount(), 0)));
    return head;
}

// The pages of a user's TIFF, counted by walking its chain of directories ourselves: the file is
// outside input, and only the decoder's child may hand it to a library. Classic and BigTIFF; a
// chain that loops, leaves the file or runs past kMostPages ends the count where it is.
std::uint32_t count_tiff_directories(const std::filesystem::path& path) {
    constexpr std::uint32_t kMostPages = 4096;
    std::ifstream in(path, std::ios::binary);
    std::uint8_t head[16] = {};
    if (!in.read(reinterpret_cast<char*>(head), 8)) return 0;
    const bool little = head[0] == 'I' && head[1] == 'I';
    if (!little && !(head[0] == 'M' && head[1] == 'M')) return 0;
    // Reads a number in the file's own byte order: 2A 00 in an "II" file and 00 2A in an "MM" file
    // both give 42.
    const auto number = [little](const std::uint8_t* p, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t(p[little ? i : bytes - 1 - i]) << (8 * i);
        return v;
    };
    const std::uint64_t version = number(head + 2, 2);
    if (version != 42 && version != 43) return 0;
    const bool big = version == 43;
    if (big && !in.read(reinterpret_cast<char*>(head + 8), 8)) return 0;
    // BigTIFF widens the offsets, the entry count and the entries themselves, so all three sizes
    // change together.
    const int offset_bytes = big ? 8 : 4, count_bytes = big ? 8 : 2, entry_bytes = big ? 20 : 12;
    std::uint64_t next = big ? number(head + 8, 8) : number(head + 4, 4);
    std::vector<std::uint64_t> seen;
    std::uint32_t pages = 0;
    // Remembering each visited offset is what ends a chain that points back to itself.
    while (next != 0 && pages < kMostPages && std::ranges::find(seen, next) == seen.end()) {
        seen.push_back(next);
        std::uint8_t field[8] = {};
        in.seekg(std::streamoff(next));
        if (!in.read(reinterpret_cast<char*>(field), count_bytes)) break;
        const std::uint64_t entries = number(field, count_bytes);
        if (entries == 0 || entries > 65535) break;
        // A directory counts once its entry count has been read, even if the link after it cannot
        // be.
        ++pages;
        // The link to the next directory follows the entries: a classic directory at 8 with 10
        // entries has it at 8 + 2 + 10 * 12 = 130.
        in.seekg(std::streamoff(next + std::uint64_t(count_bytes) + entries * std::uint64_t(entry_bytes)));
        if (!in.read(reinterpret_cast<char*>(field), offset_bytes)) break;
        next = number(field, offset_bytes);
    }
    return pages;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_tiff_rgba(const RgbaFrame& frame) {
    GrowingFile file;
    std::string message;
    {
        // The handle lives in its own block because closing it can still write to file and report
        // errors; only after that are message and file.bytes final.
        auto tif = open_memory_tiff(file, "w", message);
        if (!tif) return fail(message.empty() ? std::string("cannot start TIFF") : message);
        // Declares the fourth sample as alpha that is not multiplied into the colours, so readers
        // leave the RGB values as they are.
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFF* t = tif.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, frame.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, frame.height);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // The predictor tag belongs to the deflate codec, so libtiff knows it only after the
        // compression has been set.
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // The default strip size is worked out from the row size, so width, samples and bit depth
        // must be set before it.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        const std::size_t stride = std::size_t(frame.width) * 4;
        // libtiff's predictor works in the buffer it is given, so each row goes through a copy.
        std::vector<std::uint8_t> row(stride);
        for (std::uint32_t y = 0; y < frame.height; ++y) {
            std::memcpy(row.data(), frame.pixels.data() + y * stride, stride);
            if (TIFFWriteScanline(t, row.data(), y, 0) < 0)
                return fail(message.empty() ? std::string("cannot write TIFF row") : message);
        }
        if (!TIFFWriteDirectory(t)) return fail(message.empty() ? std::string("cannot finish TIFF") : message);
    }
    // Catches errors reported while the handle was closing, after all rows had seemed to succeed.
    if (!message.empty()) return fail(message);
    return std::move(file.bytes);
}

Result<std::vector<std::uint8_t>> encode_bmp24(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                               std::uint32_t height) {
    // BMP rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes and are stored in 12.
    const std::uint64_t row_bytes = (std::uint64_t(width) * 3 + 3) / 4 * 4;
    const std::uint64_t image_bytes = row_bytes * height;
    // The size field in the header has 32 bits. 54 is the 14-byte file header plus the 40-byte
    // info header.
    if (54 + image_bytes > 0xFFFFFFFFull) return fail(std::string("image too large for BMP"));
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(54 + image_bytes));
    out.push_back('B');
    out.push_back('M');
    put_u32(out, std::uint32_t(54 + image_bytes));
    put_u32(out, 0);
    put_u32(out, 54);
    put_u32(out, 40);
    put_u32(out, width);
    put_u32(out, height);  // positive: bottom-up rows
    put_u16(out, 1);
    put_u16(out, 24);
    put_u32(out, 0);  // BI_RGB
    put_u32(out, std::uint32_t(image_bytes));
    put_u32(out, 2835);  // 72 dpi
    put_u32(out, 2835);
    put_u32(out, 0);
    put_u32(out, 0);
    const std::size_t src_stride = std::size_t(width) * 3;
    // Counts down to row 0 without an unsigned y wrapping, since the test comes before the
    // decrement takes effect.
    for (std::uint32_t y = height; y-- > 0;) {
        const std::uint8_t* src = rgb.data() + y * src_stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            // BMP stores blue, green, red.
            out.push_back(src[x * 3 + 2]);
            out.push_back(src[x * 3 + 1]);
            out.push_back(src[x * 3]);
        }
        out.resize(out.size() + std::size_t(row_bytes - src_stride), 0);
    }
    return out;
}

Result<std::vector<std::uint8_t>> encode_ico_rgba(const RgbaFrame& frame) {
    const std::uint32_t w = frame.width, h = frame.height;
    if (w == 0 || h == 0 || w > 256 || h > 256) return fail(std::string("icon sides must be 1 to 256"));
    // The mask has one bit per pixel, with rows padded to 4 bytes: 16 pixels take 4 bytes, 33 take
    // 8. A 16x16 icon has 40 + 1024 + 64 = 1128 bytes after the directory.
    const std::uint32_t mask_row = (w + 31) / 32 * 4;
    const std::uint32_t dib_bytes = 40 + w * h * 4 + mask_row * h;
    std::vector<std::uint8_t> out;
    out.reserve(6 + 16 + dib_bytes);
    put_u16(out, 0);
    put_u16(out, 1);  // icon
    put_u16(out, 1);  // one image
    // The side is a single byte, in which the format writes 256 as 0.
    out.push_back(std::uint8_t(w == 256 ? 0 : w));
    out.push_back(std::uint8_t(h == 256 ? 0 : h));
    out.push_back(0);
    out.push_back(0);
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, dib_bytes);
    // The image data starts right after the 6-byte header and the single 16-byte directory entry.
    put_u32(out, 6 + 16);
    put_u32(out, 40);
    put_u32(out, w);
    put_u32(out, h * 2);  // the colour rows and the mask rows
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, 0);
    put_u32(out, w * h * 4 + mask_row * h);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    // Rows run from bottom to top with pixels as blue, green, red, alpha. Four bytes per pixel
    // need no row padding.
    for (std::uint32_t y = h; y-- > 0;) {
        const std::uint8_t* src = frame.pixels.data() + std::size_t(y) * w * 4;
        for (std::uint32_t x = 0; x < w; ++x) {
            out.push_back(src[x * 4 + 2]);
            out.push_back(src[x * 4 + 1]);
            out.push_back(src[x * 4]);
            out.push_back(src[x * 4 + 3]);
        }
    }
    // The alpha channel decides; an all-clear AND mask leaves every pixel to it.
    out.resize(out.size() + std::size_t(mask_row) * h, 0);
    return out;
}

// Never returns 0: an unreadable or damaged file counts as one page, as does any label other than
// exactly "ICO" or "TIFF".
std::uint32_t count_image_pages(const std::filesystem::path& path, std::string_view format_label) {
    if (format_label == "ICO") {
        const auto head = read_head(path, 6);
        if (head.size() < 6) return 1;
        // The image count is a little-endian 16-bit number at bytes 4 and 5, so 03 00 means three
        // images.
        return std::max<std::uint32_t>(1, std::uint32_t(head[4]) | (std::uint32_t(head[5]) << 8));
    }
    if (format_label != "TIFF") return 1;
    return std::max<std::uint32_t>(1, count_tiff_directories(path));
}

}  // namespace corvane::platform
