// Resampling, cropping, flattening and the PNG / JPEG / WebP encoders.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

#include "image_decode_internal.h"

namespace corvane::platform {
namespace {

PlatformError codec_error(std::string detail) { return {PlatformErrorKind::ImageCodec, std::move(detail)}; }

// Compares whole pixels instead of bytes: the product of two 32-bit sides fits in 64 bits, while
// that product times four might not. A 2x2 frame needs 4 pixels, so a 15-byte buffer (15 / 4 = 3)
// is refused. Surplus bytes are accepted. The resamplers, the crop and the RGBA encoders read
// pixels only after this check.
bool holds_whole_pixels(const RgbaFrame& frame) {
    std::uint64_t need = std::uint64_t(frame.width) * frame.height;
    return need <= frame.pixels.size() / 4;
}

// The values are PNG's own filter type bytes, and deflate_band writes them straight into the front
// of each row, so they cannot be renumbered.
enum class RowFilter : std::uint8_t { None = 0, Sub = 1 };

// One horizontal band of rows, deflated on its own thread into a raw deflate stream that ends on
// a byte boundary, so the bands can be joined into one zlib stream.
struct Band {
    // Each thread writes only its own Band, so no lock is needed; encode_png reads the results
    // after the threads have joined.
    std::uint32_t first_row = 0, rows = 0;
    std::vector<std::uint8_t> deflated;
    // adler and raw_length describe the uncompressed bytes, filter bytes included; adler32_combine
    // needs both to join the bands. 1 is the Adler-32 of no data.
    uLong adler = 1, raw_length = 0;
    int rc = Z_OK;
};

// Feeds the band to deflate row by row through one scratch row, so no filtered copy of the whole
// frame is made. Any failure ends up in band.rc, where encode_png looks for it after the join.
void deflate_band(const RgbaFrame& frame, RowFilter filter, bool last, Band& band) {
    z_stream z{};
    // Level 1 is zlib's fastest matcher; on screenshots it beat Z_RLE on both time and size.
    band.rc = deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (band.rc != Z_OK) return;
    // Each PNG row is one filter byte followed by the pixels, hence the stride + 1 below.
    const std::size_t stride = std::size_t(frame.width) * 4;
    std::vector<std::uint8_t> row(stride + 1);
    // The output is sized once and never grown in the loop. The extra 64 bytes leave room for the
    // empty block that Z_SYNC_FLUSH appends to a band that is not the last.
    band.deflated.resize(deflateBound(&z, uLong((stride + 1) * band.rows)) + 64);
    z.next_out = band.deflated.data();
    z.avail_out = uInt(band.deflated.size());
    for (std::uint32_t r = 0; r < band.rows && band.rc == Z_OK; ++r) {
        const std::uint8_t* src = frame.at(0, band.first_row + r);
        row[0] = std::uint8_t(filter);
        if (filter == RowFilter::None) {
            std::memcpy(row.data() + 1, src, stride);
        } else {
            // Sub stores the difference from the same channel one pixel to the left. The first
            // pixel has no left neighbour and is copied as it is. Differences wrap modulo 256: 10
            // after 250 is stored as 16, and a decoder's 250 + 16 wraps back to 10.
            std::memcpy(row.data() + 1, src, 4);
            for (std::size_t i = 4; i < stride; ++i) row[1 + i] = std::uint8_t(src[i] - src[i - 4]);
        }
        // The checksum in the zlib trailer covers the data before compression, so it is taken from
        // the filtered row.
        band.adler = adler32(band.adler, row.data(), uInt(row.size()));
        band.raw_length += uLong(row.size());
        z.next_in = row.data();
        z.avail_in = uInt(row.size());
        bool final_row = r + 1 == band.rows;
        // Only the last band may finish its stream: a final-block mark in an earlier one would
        // make a decoder stop there. The other bands end with a sync flush, which fills up the
        // last byte and leaves the stream open for the next band.
        int flush = !final_row ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        int rc = deflate(&z, flush);
        // Input left over means that the output buffer ran full, so it is turned into an error
        // even when deflate returned Z_OK.
        band.rc = (rc == Z_OK || rc == Z_STREAM_END) && z.avail_in == 0 ? Z_OK : Z_BUF_ERROR;
    }
    // avail_out is what deflate left unused, so this cuts the buffer to the bytes really written.
    band.deflated.resize(band.deflated.size() - z.avail_out);
    deflateEnd(&z);
}

// Most significant byte first, as PNG fields and the zlib checksum require: 0x01020304 becomes 01
// 02 03 04.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

// Writes length, type, data and CRC. The CRC covers type and data but not the length, so start is
// taken after the length has been written. IEND passes a null pointer with length 0, and the data
// insert is skipped for it.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t length) {
    put_be32(out, std::uint32_t(length));
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (length) out.insert(out.end(), data, data + length);
    put_be32(out, std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Both PNG forms: RGBA8, one fixed row filter, no ancillary chunks. Large frames are split into
// bands deflated in parallel (as pigz does), one per MiB of rows: a 1080p frame is 8 MiB, and its
// copy to the clipboard or its history file waits for the encoding. The few matches lost at band
// edges cost little.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaFrame& frame, RowFilter filter,
                                                                 std::size_t reserve) {
    // Keeps a row with its filter byte within 31 bits, which allows widths up to 536870911.
    if (std::uint64_t(frame.width) * 4 + 1 > 0x7FFFFFFF) return std::unexpected(std::string("image is too wide"));
    const std::uint64_t raw = (std::uint64_t(frame.width) * 4 + 1) * frame.height;
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // No more bands than rows, or a band would be empty and its stream never ended. The clamp also
    // needs a height of at least 1, which the callers ensure by refusing empty frames. With eight
    // threads, 1920x1080 has 8295480 raw bytes and gets 7 bands.
    unsigned count = std::clamp<unsigned>(unsigned(raw >> 20), 1u, std::min(threads, frame.height));
    std::vector<Band> bands(count);
    for (unsigned i = 0; i < count; ++i) {
        // Both edges come from the same formula, so neighbouring bands meet without a gap or an
        // overlap. 1080 rows in 7 bands start at 0, 154, 308, 462, 617 and so on.
        bands[i].first_row = std::uint32_t(std::uint64_t(frame.height) * i / count);
        bands[i].rows = std::uint32_t(std::uint64_t(frame.height) * (i + 1) / count) - bands[i].first_row;
    }
    {
        // The jthreads join when this block closes, so every band is complete before the loop
        // below reads it. Moving that loop inside the block would race with the workers.
        std::vector<std::jthread> workers;
        for (unsigned i = 1; i < count; ++i)
            workers.emplace_back([&, i] { deflate_band(frame, filter, i + 1 == count, bands[i]); });
        // The calling thread does the first band itself, so a small picture starts no thread at
        // all.
        deflate_band(frame, filter, count == 1, bands[0]);
    }
    // The bands are raw deflate data, so the zlib header is written once here and the checksum
    // once after the last band.
    std::vector<std::uint8_t> zlib = {0x78, 0x01};
    uLong adler = 1;
    for (const Band& band : bands) {
        if (band.rc != Z_OK) return std::unexpected(std::string(zError(band.rc)));
        zlib.insert(zlib.end(), band.deflated.begin(), band.deflated.end());
        // Joins the checksums without reading the rows again. The result depends on order, so the
        // bands must be visited from top to bottom.
        adler = adler32_combine(adler, band.adler, z_off_t(band.raw_length));
    }
    put_be32(zlib, std::uint32_t(adler));

    std::vector<std::uint8_t> out;
    out.reserve(std::max<std::size_t>(reserve, 1024));
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.insert(out.end(), std::begin(kSignature), std::end(kSignature));
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, frame.width);
    put_be32(ihdr, frame.height);
    // Bit depth 8 and colour type 6 (RGBA), then compression method, filter method and no
    // interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
    constexpr std::size_t kMaxIdat = 8u << 20;
    // Decoders read consecutive IDAT chunks as one stream, so the cuts may fall anywhere, even
    // inside a band. A 20 MiB stream becomes chunks of 8, 8 and 4 MiB.
    for (std::size_t at = 0; at < zlib.size(); at += kMaxIdat)
        put_chunk(out, "IDAT", zlib.data() + at, std::min(kMaxIdat, zlib.size() - at));
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

// Quality is raised to at least 50 here, so a request for 30 is encoded at 50; encode_rgb_jpeg
// accepts lower values. The frame must already have passed holds_whole_pixels, because
// libjpeg-turbo is told only the sides.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbaFrame& frame, std::uint8_t quality) {
    if (frame.width > 65535 || frame.height > 65535)
        return std::unexpected(detail::text(frame.width, "x", frame.height, " exceeds the JPEG limit of 65535 pixels per side"));
    std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitCompress(), &tjDestroy);
    if (!handle) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Baseline with the standard tables scaled by the IJG rule, 4:4:4, alpha ignored.
    int q = std::clamp<int>(quality, 50, 100);
    // A pitch of 0 means tightly packed rows. The null buffer makes libjpeg-turbo allocate the
    // output itself.
    int rc = tjCompress2(handle.get(), frame.pixels.data(), int(frame.width), 0, int(frame.height), TJPF_RGBA, &buffer,
                         &size, TJSAMP_444, q, 0);
    // Ownership is taken before rc is checked, so a buffer allocated by a failed call is freed
    // too.
    std::unique_ptr<unsigned char, decltype(&tjFree)> owned(buffer, &tjFree);
    if (rc) return std::unexpected(std::string(tjGetErrorStr2(handle.get())));
    return std::vector<std::uint8_t>(buffer, buffer + size);
}

// From the import on, errors are collected in failure instead of returned, so that all paths pass
// the two clean-up calls at the end.
std::expected<std::vector<std::uint8_t>, std::string> encode_webp_lossless(const RgbaFrame& frame) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) return std::unexpected(std::string("libwebp version mismatch"));
    config.lossless = 1;
    config.exact = 1;  // keep the colour under fully transparent pixels
    // In lossless mode quality sets how much effort goes into compression, not how much detail is
    // lost.
    config.quality = 75;
    config.method = 4;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return std::unexpected(std::string("libwebp version mismatch"));
    // Selects the ARGB planes for the import; the default YUV form would already lose colour
    // before the lossless encoder ran.
    picture.use_argb = 1;
    picture.width = int(frame.width);
    picture.height = int(frame.height);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    std::string failure;
    if (frame.width > WEBP_MAX_DIMENSION || frame.height > WEBP_MAX_DIMENSION)
        failure = detail::text(frame.width, "x", frame.height, " exceeds the WebP limit of ", WEBP_MAX_DIMENSION,
                               " pixels per side");
    else if (!WebPPictureImportRGBA(&picture, frame.pixels.data(), int(frame.width) * 4))
        failure = "out of memory";
    else if (!WebPEncode(&config, &picture))
        failure = detail::text("encoder error ", int(picture.error_code));
    // The copy has to come before WebPMemoryWriterClear, which frees writer.mem.
    std::vector<std::uint8_t> out;
    if (failure.empty()) out.assign(writer.mem, writer.mem + writer.size);
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    if (!failure.empty()) return std::unexpected(failure);
    return out;
}

// Clamped before the cast, because converting a double outside the target's range is undefined.
// Halves round away from zero, so 127.5 gives 128.
std::uint8_t round_channel(double v) { return std::uint8_t(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

namespace {

// Bilinear resampling of a src_w x src_h picture into a tw x th one at `dst`, row by row. For a
// reduction (tw <= src_w, th <= src_h) `dst` may be `src` itself: every pixel reads only source
// pixels at or after its own place, which no earlier pixel has overwritten.
void resample_bilinear(const std::uint8_t* src, std::uint32_t src_w, std::uint32_t src_h, std::uint8_t* dst,
                       std::uint32_t tw, std::uint32_t th) {
    // The first and last samples of both pictures coincide: from 5 columns to 3 the step is 4 / 2
    // = 2, which reads columns 0, 2 and 4. A target side of 1 uses step 0 and takes the first
    // column or row. The source sides must be at least 1, or src_w - 1 would wrap.
    const double sx = tw >= 2 ? double(src_w - 1) / double(tw - 1) : 0.0;
    const double sy = th >= 2 ? double(src_h - 1) / double(th - 1) : 0.0;
    auto at = [src, src_w](std::uint32_t x, std::uint32_t y) { return src + (std::size_t(y) * src_w + x) * 4; };
    // Horizontal taps are the same for every row.
    std::vector<std::uint32_t> x0s(tw), x1s(tw);
    std::vector<double> dxs(tw);
    for (std::uint32_t x = 0; x < tw; ++x) {
        double fx = x * sx;
        // The limits keep both taps inside the row, even if rounding pushes fx past the end; at
        // the last column both taps are the same pixel. From 4 columns to 3, target column 1 lies
        // at 1.5 and mixes columns 1 and 2 half and half.
        x0s[x] = std::min(std::uint32_t(std::floor(fx)), src_w - 1);
        x1s[x] = std::min(x0s[x] + 1, src_w - 1);
        dxs[x] = fx - x0s[x];
    }
    for (std::uint32_t y = 0; y < th; ++y) {
        double fy = y * sy;
        std::uint32_t y0 = std::min(std::uint32_t(std::floor(fy)), src_h - 1);
        std::uint32_t y1 = std::min(y0 + 1, src_h - 1);
        double dy = fy - y0;
        for (std::uint32_t x = 0; x < tw; ++x) {
            const std::uint8_t *p00 = at(x0s[x], y0), *p10 = at(x1s[x], y0);
            const std::uint8_t *p01 = at(x0s[x], y1), *p11 = at(x1s[x], y1);
            const double dx = dxs[x];
            std::uint8_t* d = dst + (std::size_t(y) * tw + x) * 4;
            // In place, d can be the same pixel as p00. That works because a channel's four
            // samples are read before its byte is written, and the later channels do not read that
            // byte.
            for (int c = 0; c < 4; ++c)
                d[c] = round_channel(p11[c] * dx * dy + p01[c] * (1 - dx) * dy + p10[c] * dx * (1 - dy) +
                                     p00[c] * (1 - dx) * (1 - dy));
        }
    }
}

}  // namespace

// A side of 0 becomes 1. The same-size test comes first and returns a plain copy; otherwise an
// empty or short source yields a zero-filled, fully transparent picture of the requested size, not
// an error.
RgbaFrame resize_rgba(const RgbaFrame& src, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t tw = std::max<std::uint32_t>(width, 1), th = std::max<std::uint32_t>(height, 1);
    if (tw == src.width && th == src.height) return src;
    RgbaFrame out{tw, th, std::vector<std::uint8_t>(std::size_t(tw) * th * 4)};
    if (src.empty() || !holds_whole_pixels(src)) return out;
    resample_bilinear(src.pixels.data(), src.width, src.height, out.pixels.data(), tw, th);
    return out;
}

// Takes the frame by value, so a caller has to move it in to get the memory saving. Reducing
// 4000x3000 to 1000x750 keeps the first 3000000 of 48000000 bytes.
RgbaFrame shrink_rgba_in_place(RgbaFrame frame, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t tw = std::max<std::uint32_t>(width, 1), th = std::max<std::uint32_t>(height, 1);
    // Growing either side would overwrite source pixels that are still to be read, so such sizes
    // go through a separate output buffer.
    if (frame.empty() || !holds_whole_pixels(frame) || tw > frame.width || th > frame.height)
        return resize_rgba(frame, width, height);
    if (tw == frame.width && th == frame.height) return frame;
    std::uint8_t* base = frame.pixels.data();
    resample_bilinear(base, frame.width, frame.height, base, tw, th);
    const std::size_t kept = std::size_t(tw) * th * 4;
    // Give the pages past the reduced picture back before its exact-size copy is made, so the copy
    // never stands beside the whole decode.
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    // Rounded inwards to whole pages, since the pages at both edges may also hold kept pixels or
    // other heap data, which MADV_DONTNEED would wipe. With 4096-byte pages, base 4112 and 10000
    // kept bytes, the range starts at 16384.
    const auto first = (std::uintptr_t(base) + kept + page - 1) / page * page;
    const auto last = (std::uintptr_t(base) + frame.pixels.size()) / page * page;
    // The result is ignored because this only saves memory; if the call fails, the copy below is
    // still correct.
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    std::vector<std::uint8_t> reduced(base, base + kept);
    frame.pixels = std::vector<std::uint8_t>();  // frees the whole buffer before the copy is handed on
    return RgbaFrame{tw, th, std::move(reduced)};
}

// The origin is moved into the frame first, then the size is cut to what remains, so the result is
// at least 1x1. In a frame 100 wide, x = 90 with width 30 gives 10 columns, and x = 150 gives
// column 99 alone.
CodecResult<RgbaFrame> crop_frame(const RgbaFrame& frame, const RectArea& area) {
    if (frame.empty() || !holds_whole_pixels(frame)) return std::unexpected(codec_error("source frame is empty"));
    const auto W = std::int64_t(frame.width), H = std::int64_t(frame.height);
    const auto x0 = std::uint32_t(std::clamp<std::int64_t>(area.x, 0, W - 1));
    const auto y0 = std::uint32_t(std::clamp<std::int64_t>(area.y, 0, H - 1));
    const std::uint32_t cw = area.width == 0 ? 1 : std::min(area.width, frame.width - x0);
    const std::uint32_t ch = area.height == 0 ? 1 : std::min(area.height, frame.height - y0);
    std::vector<std::uint8_t> pixels(std::size_t(cw) * ch * 4);
    for (std::uint32_t r = 0; r < ch; ++r)
        std::memcpy(pixels.data() + std::size_t(r) * cw * 4, frame.at(x0, y0 + r), std::size_t(cw) * 4);
    return make_rgba_frame(cw, ch, std::move(pixels));
}

// Blends over white. The 127 rounds to the nearest value: black at alpha 128 gives (127 * 255 +
// 127) / 255 = 127. Opaque pixels skip the sum, which would return them unchanged. A buffer too
// short for its sides gives a shorter result, not an error.
std::vector<std::uint8_t> rgba_to_rgb(const RgbaFrame& frame) {
    std::size_t count = std::min<std::uint64_t>(std::uint64_t(frame.width) * frame.height, frame.pixels.size() / 4);
    std::vector<std::uint8_t> out(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = frame.pixels.data() + i * 4;
        const unsigned a = p[3];
        for (int c = 0; c < 3; ++c)
            out[i * 3 + c] = a == 255 ? p[c] : std::uint8_t((p[c] * a + (255 - a) * 255 + 127) / 255);
    }
    return out;
}

// Checks the frame once for all three encoders, which do not check the buffer length themselves.
// Quality matters only for JPEG.
CodecResult<std::vector<std::uint8_t>> encode_rgba_image(const RgbaFrame& frame, ExportFormat format,
                                                         std::uint8_t quality) {
    if (frame.empty()) return std::unexpected(codec_error("invalid RGBA dimensions for encode"));
    if (!holds_whole_pixels(frame)) return std::unexpected(codec_error("invalid RGBA dimensions for encode"));
    const std::size_t pixel_bytes = std::size_t(frame.width) * frame.height * 4;
    switch (format) {
    case ExportFormat::Png: {
        // The last argument only sizes the first allocation, a quarter of the pixel bytes here;
        // the output still grows if it needs more.
        auto png = encode_png(frame, RowFilter::Sub, pixel_bytes / 4);
        if (!png) return std::unexpected(codec_error("PNG encode failed: " + png.error()));
        return std::move(*png);
    }
    case ExportFormat::Jpeg: {
        auto jpeg = encode_jpeg(frame, quality);
        if (!jpeg) return std::unexpected(codec_error("JPEG encode failed: " + jpeg.error()));
        return std::move(*jpeg);
    }
    case ExportFormat::Webp: {
        auto webp = encode_webp_lossless(frame);
        if (!webp) return std::unexpected(codec_error("WebP encode failed: " + webp.error()));
        return std::move(*webp);
    }
    }
    // Reached only when format holds a value other than the three handled above.
    return std::unexpected(codec_error("invalid RGBA dimensions for encode"));
}

CodecResult<std::vector<std::uint8_t>> encode_png_fast(const RgbaFrame& frame) {
    if (frame.empty() || !holds_whole_pixels(frame))
        return std::unexpected(codec_error("invalid RGBA dimensions for fast PNG"));
    // Differs from the export form in leaving rows unfiltered, which spares the per-byte
    // subtraction, and in the reservation, a third of the pixel bytes.
    auto png = encode_png(frame, RowFilter::None, std::size_t(frame.width) * frame.height * 4 / 3);
    if (!png) return std::unexpected(codec_error("fast PNG encode failed: " + png.error()));
    return std::move(*png);
}

// Expects tightly packed rows of 3 bytes per pixel, as rgba_to_rgb produces them. Surplus bytes
// are ignored, and quality may go down to 1.
CodecResult<std::vector<std::uint8_t>> encode_rgb_jpeg(ByteView rgb, std::uint32_t width, std::uint32_t height,
                                                       std::uint8_t quality) {
    if (width == 0 || height == 0 || rgb.size() < std::size_t(width) * height * 3)
        return std::unexpected(codec_error("JPEG encode failed: the RGB buffer does not match its size"));
    if (width > 65535 || height > 65535)
        return std::unexpected(codec_error(detail::text("JPEG encode failed: ", width, "x", height,
                                                        " exceeds the JPEG limit of 65535 pixels per side")));
    std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitCompress(), &tjDestroy);
    if (!handle) return std::unexpected(codec_error(std::string("JPEG encode failed: ") + tjGetErrorStr2(nullptr)));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle.get(), rgb.data(), int(width), 0, int(height), TJPF_RGB, &buffer, &size, TJSAMP_444,
                               std::clamp<int>(quality, 1, 100), 0);
    // Taken before the check of rc, as in encode_jpeg, so that a failed call leaks nothing.
    std::unique_ptr<unsigned char, decltype(&tjFree)> owned(buffer, &tjFree);
    if (rc) return std::unexpected(codec_error(std::string("JPEG encode failed: ") + tjGetErrorStr2(handle.get())));
    return std::vector<std::uint8_t>(buffer, buffer + size);
}

}  // namespace corvane::platform
