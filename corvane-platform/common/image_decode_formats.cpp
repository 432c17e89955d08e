// The built-in decoders for PNG (libspng), JPEG (libjpeg-turbo), WebP (libwebp), TIFF (libtiff)
// and GIF (giflib). Each reads the declared size first and refuses oversized pictures before it
// allocates the pixel buffer.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <gif_lib.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <jpeglib.h>
#include <jerror.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "image_decode_internal.h"

namespace corvane::platform::detail {
namespace {

std::unexpected<RawError> error(std::string text) { return std::unexpected(RawError(std::move(text))); }
std::unexpected<RawError> conclusive(std::string text) { return std::unexpected(RawError(std::move(text), true)); }

// ---- PNG ----

RawResult decode_png_with(spng_ctx* ctx, ByteView bytes) {
    spng_set_chunk_limits(ctx, 64u << 20, 64u << 20);
    if (int rc = spng_set_png_buffer(ctx, bytes.data(), bytes.size())) return error(spng_strerror(rc));
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx, &ihdr)) return error(spng_strerror(rc));
    if (auto size = check_declared_size("PNG", ihdr.width, ihdr.height); !size) return conclusive(size.error());
    std::size_t length = 0;
    if (int rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &length)) return error(spng_strerror(rc));
    std::vector<std::uint8_t> pixels(length);
    if (int rc = spng_decode_image(ctx, pixels.data(), length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
        return rc == SPNG_EOF ? conclusive(spng_strerror(rc)) : error(spng_strerror(rc));
    return full_size(RgbaFrame{ihdr.width, ihdr.height, std::move(pixels)});
}

// ---- JPEG ----

struct TjHandleCloser {
    void operator()(void* h) const { tjDestroy(h); }
};

// The largest DCT reduction that still leaves the longer side at least kMaxDecodedSide (so the
// final resize keeps full quality), or, when the full picture would not fit the allocation
// limit, the mildest reduction that does. `reserved` bytes (the coefficient buffer) are held
// beside the frame.
std::expected<tjscalingfactor, std::string> jpeg_scale_for(int width, int height, std::uint64_t reserved) {
    int count = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&count);
    std::vector<tjscalingfactor> reductions;
    for (int i = 0; i < count; ++i)
        if (factors[i].num <= factors[i].denom) reductions.push_back(factors[i]);
    std::ranges::sort(reductions, [](auto a, auto b) { return a.num * b.denom < b.num * a.denom; });
    auto fits = [&](tjscalingfactor f) {
        const std::uint64_t w = std::uint64_t(TJSCALED(width, f)), h = std::uint64_t(TJSCALED(height, f));
        return check_declared_size("JPEG", w, h).has_value() && reserved < kDecodeAllocationLimit &&
               w * h * 4 <= kDecodeAllocationLimit - reserved;
    };
    for (auto f : reductions)
        if (std::max(TJSCALED(width, f), TJSCALED(height, f)) >= int(kMaxDecodedSide) && fits(f)) return f;
    for (auto it = reductions.rbegin(); it != reductions.rend(); ++it)
        if (fits(*it)) return *it;
    if (reserved)
        return std::unexpected(text("progressive JPEG image declares ", width, "x", height,
                                    " pixels, more than the decoding limit of ", kDecodeAllocationLimit, " bytes"));
    return std::unexpected(check_declared_size("JPEG", std::uint64_t(width), std::uint64_t(height)).error());
}

// libjpeg itself, not TurboJPEG, decodes the pixels: TurboJPEG keeps only the last warning, and a
// harmless one after it hides that the data ended early.
struct JpegSession {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    std::string fatal;
    std::string lost_data;  // the warning that says pixels are missing or garbled
    ~JpegSession() { jpeg_destroy_decompress(&info); }
};

JpegSession& session_of(j_common_ptr common) { return *reinterpret_cast<JpegSession*>(common->client_data); }

std::string jpeg_message(j_common_ptr common) {
    char text[JMSG_LENGTH_MAX] = {};
    common->err->format_message(common, text);
    return text;
}

[[noreturn]] void jpeg_fail(j_common_ptr common) {
    JpegSession& session = session_of(common);
    // libjpeg asks for a backing store when its buffers would pass max_memory_to_use.
    session.fatal = common->err->msg_code == JERR_NO_BACKING_STORE
                        ? text("JPEG image needs more memory than the decoding limit of ", kDecodeAllocationLimit, " bytes")
                        : jpeg_message(common);
    std::longjmp(session.jump, 1);
}

// Warnings about stray bytes, colour transforms or ICC data leave the picture whole; these do not.
void jpeg_warning(j_common_ptr common, int level) {
    if (level >= 0) return;
    JpegSession& session = session_of(common);
    switch (common->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
        // The file is refused whatever follows; decoding the rest would only take time.
        session.lost_data = jpeg_message(common);
        std::longjmp(session.jump, 1);
    default: break;
    }
}

// A progressive file can hold any number of scans, each a full pass over the picture.
void jpeg_limit_scans(j_common_ptr common) {
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > 500) {
        JpegSession& session = session_of(common);
        session.fatal = "progressive JPEG image has more than 500 scans";
        std::longjmp(session.jump, 1);
    }
}

// ceil(a / b) rounded up to a multiple of m.
std::uint64_t ceil_blocks(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
    const std::uint64_t n = (a + b - 1) / b;
    return (n + m - 1) / m * m;
}

// What the frame header says about the coding and the components' sampling.
struct JpegFrame {
    bool arithmetic = false;   // can spend less than a bit on a block
    bool progressive = false;  // decoded through a buffer of every block's coefficients
    std::vector<std::pair<int, int>> sampling;  // horizontal and vertical factor of each component
};

JpegFrame jpeg_frame(ByteView b) {
    JpegFrame frame;
    for (std::size_t pos = 2; pos + 4 <= b.size() && b[pos] == 0xFF;) {
        const std::uint8_t code = b[pos + 1];
        if (code == 0xFF) {
            ++pos;
            continue;
        }
        const std::size_t length = (std::size_t(b[pos + 2]) << 8) | b[pos + 3];
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
            frame.arithmetic = code >= 0xC9;
            frame.progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
            // Length, precision, height, width, count, then three bytes per component.
            const std::size_t count = pos + 9 < b.size() ? b[pos + 9] : 0;
            for (std::size_t c = 0, at = pos + 11; c < count && at < b.size() && at < pos + 2 + length; ++c, at += 3)
                frame.sampling.emplace_back(std::max(b[at] >> 4, 1), std::max(b[at] & 15, 1));
            return frame;
        }
        if (code == 0xDA || code == 0xD9) return frame;
        pos += 2 + length;
    }
    return frame;
}

// The bytes of libjpeg's whole-image coefficient buffer (64 two-byte values a block, rows and
// columns of blocks rounded up to the sampling factors), which a progressive file is decoded
// through and which DCT scaling does not make smaller.
std::uint64_t jpeg_coefficient_bytes(const JpegFrame& frame, std::uint64_t width, std::uint64_t height) {
    if (!frame.progressive) return 0;
    int max_h = 1, max_v = 1;
    for (auto [hf, vf] : frame.sampling) max_h = std::max(max_h, hf), max_v = std::max(max_v, vf);
    std::uint64_t total = 0;
    for (auto [hf, vf] : frame.sampling) {
        const std::uint64_t across = ceil_blocks(width * std::uint64_t(hf), std::uint64_t(max_h) * 8, std::uint64_t(hf));
        const std::uint64_t down = ceil_blocks(height * std::uint64_t(vf), std::uint64_t(max_v) * 8, std::uint64_t(vf));
        total += across * down * 128;
    }
    return total;
}

// Huffman coding spends at least one bit on the DC value of every 8 x 8 block, and the component
// sampled most finely across has a block for at least every 8 x 32 pixels (vertical factors
// reach 4), so fewer bytes than that cannot hold the declared picture.
std::expected<void, std::string> check_jpeg_bytes(ByteView bytes, const JpegFrame& frame, int width, int height) {
    if (frame.arithmetic) return {};
    const std::uint64_t blocks = std::uint64_t((width + 7) / 8) * std::uint64_t((height + 31) / 32);
    if ((blocks + 7) / 8 <= bytes.size()) return {};
    return std::unexpected(text("JPEG image declares ", width, "x", height, " pixels, more than its ", bytes.size(),
                                " bytes can hold"));
}

// Adobe's writers store CMYK inverted, and say so in their APP14 marker.
void cmyk_to_rgba(std::uint8_t* row, std::size_t width, bool inverted) {
    for (std::uint8_t* p = row; p < row + width * 4; p += 4) {
        const unsigned k = p[3];
        for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(inverted ? p[c] * k / 255 : (255 - p[c]) * (255 - k) / 255);
        p[3] = 255;
    }
}

// Decodes into `pixels` (already sized) at `scale`. Everything that lives across the jump belongs
// to the caller.
bool run_jpeg(JpegSession& s, ByteView bytes, tjscalingfactor scale, std::vector<std::uint8_t>& pixels, int width) {
    s.info.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = jpeg_fail;
    s.errors.emit_message = jpeg_warning;
    s.info.client_data = &s;
    if (setjmp(s.jump)) return false;
    jpeg_create_decompress(&s.info);
    s.progress.progress_monitor = jpeg_limit_scans;
    s.info.progress = &s.progress;
    jpeg_mem_src(&s.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&s.info, TRUE);
    // CMYK is converted here, as the system's JPEG loader would: no file we recognised as JPEG
    // goes on to another decoder.
    const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
    s.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    // What libjpeg keeps besides our frame (the coefficients of a multi-scan file) counts too.
    s.info.mem->max_memory_to_use = long(kDecodeAllocationLimit - std::min<std::uint64_t>(pixels.size(), kDecodeAllocationLimit));
    s.info.scale_num = unsigned(scale.num);
    s.info.scale_denom = unsigned(scale.denom);
    jpeg_start_decompress(&s.info);
    if (int(s.info.output_width) != width || std::size_t(s.info.output_width) * s.info.output_height * 4 != pixels.size()) {
        s.fatal = "JPEG decoder chose another output size";
        return false;
    }
    while (s.info.output_scanline < s.info.output_height) {
        JSAMPROW row = pixels.data() + std::size_t(s.info.output_scanline) * s.info.output_width * 4;
        jpeg_read_scanlines(&s.info, &row, 1);
        if (cmyk) cmyk_to_rgba(row, s.info.output_width, s.info.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&s.info);
    return true;
}

// ---- TIFF ----

struct MemoryStream {
    ByteView bytes;
    toff_t offset = 0;
};

tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t size) {
    auto* s = static_cast<MemoryStream*>(h);
    if (s->offset >= s->bytes.size() || size <= 0) return 0;
    auto n = std::min<std::uint64_t>(std::uint64_t(size), s->bytes.size() - s->offset);
    std::memcpy(buf, s->bytes.data() + s->offset, n);
    s->offset += n;
    return tsize_t(n);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<MemoryStream*>(h);
    std::int64_t base = whence == SEEK_CUR ? std::int64_t(s->offset) : whence == SEEK_END ? std::int64_t(s->bytes.size()) : 0;
    std::int64_t next = base + std::int64_t(off);
    if (next < 0) return toff_t(-1);
    s->offset = toff_t(next);
    return s->offset;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<MemoryStream*>(h)->bytes.size(); }

int tiff_keep_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* out = static_cast<std::string*>(user);
    if (out->empty()) *out = module ? std::string(module) + ": " + text : std::string(text);
    return 1;
}
int tiff_ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void unpremultiply(std::vector<std::uint8_t>& px) {
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        unsigned a = px[i + 3];
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c) px[i + c] = std::uint8_t(std::min(255u, (px[i + c] * 255u + a / 2) / a));
    }
}

// Raw strips hold every sample, so a file shorter than that cannot hold the picture it declares.
std::expected<void, std::string> check_raw_tiff_bytes(TIFF* tif, std::uint64_t width, std::uint64_t height,
                                                      std::size_t file_size) {
    std::uint16_t compression = COMPRESSION_NONE, bits = 1, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_NONE) return {};
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const std::uint64_t row_bytes = (width * std::max<std::uint64_t>(samples, 1) * std::max<std::uint64_t>(bits, 1) + 7) / 8;
    if (row_bytes * height <= file_size) return {};
    return std::unexpected(text("TIFF image declares ", width, "x", height, " pixels, more than its ", file_size,
                                " bytes can hold"));
}

RawResult read_tiff_pixels(TIFF* tif, std::string& message, std::size_t file_size) {
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        return error("TIFF image has no size");
    if (auto size = check_declared_size("TIFF", width, height); !size) return conclusive(size.error());
    if (auto raw = check_raw_tiff_bytes(tif, width, height, file_size); !raw) return conclusive(raw.error());
    // The RGBA reader decodes one strip or tile at a time beside the frame. A piece of a few rows
    // is working memory like any decoder's; a file stored as one strip of the whole picture
    // needs that much again, and that counts against the limit.
    std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const std::uint64_t piece = (TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif)) *
                                (planar == PLANARCONFIG_SEPARATE ? std::max<std::uint64_t>(samples, 1) : 1);
    constexpr std::uint64_t kSmallPiece = 16 << 20;
    if (piece > kSmallPiece && std::uint64_t(width) * height * 4 + piece > kDecodeAllocationLimit)
        return conclusive(text("TIFF image declares ", width, "x", height, " pixels in pieces of ", piece,
                               " bytes, more than the decoding limit of ", kDecodeAllocationLimit, " bytes"));
    char emsg[1024] = {};
    TIFFRGBAImage img{};
    if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 1, emsg)) return error(emsg);
    // Keep the rows as stored; the EXIF orientation step turns the picture upright.
    img.req_orientation = img.orientation;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    message.clear();
    int got = TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(pixels.data()), width, height);
    bool has_alpha = img.alpha != 0;
    TIFFRGBAImageEnd(&img);
    // An error while reading the pixels (a strip past the end, corrupt compressed data) means rows
    // are missing: no other decoder would do better with these bytes.
    if (!got || !message.empty())
        return conclusive(message.empty() ? std::string(emsg[0] ? emsg : "TIFF decoding failed") : message);
    // The RGBA reader premultiplies; frames carry straight alpha.
    if (has_alpha) unpremultiply(pixels);
    return full_size(RgbaFrame{width, height, std::move(pixels)});
}

// ---- GIF ----

int gif_read(GifFileType* gif, GifByteType* buf, int size) {
    auto* s = static_cast<MemoryStream*>(gif->UserData);
    if (size <= 0 || s->offset >= s->bytes.size()) return 0;
    auto n = std::min<std::uint64_t>(std::uint64_t(size), s->bytes.size() - s->offset);
    std::memcpy(buf, s->bytes.data() + s->offset, n);
    s->offset += n;
    return int(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int err = 0;
        DGifCloseFile(gif, &err);
    }
};

std::string gif_message(GifFileType* gif) {
    const char* text = GifErrorString(gif->Error);
    return text ? text : "GIF decoding failed";
}

// Paints the first image of the file onto a transparent canvas.
RawResult read_gif_image(GifFileType* gif, int transparent) {
    if (DGifGetImageDesc(gif) == GIF_ERROR) return error(gif_message(gif));
    const GifImageDesc& desc = gif->Image;
    if (auto size = check_declared_size("GIF", std::uint64_t(std::max(desc.Width, 0)),
                                        std::uint64_t(std::max(desc.Height, 0))); !size)
        return conclusive(size.error());
    std::uint32_t cw = gif->SWidth > 0 ? std::uint32_t(gif->SWidth) : std::uint32_t(desc.Width);
    std::uint32_t ch = gif->SHeight > 0 ? std::uint32_t(gif->SHeight) : std::uint32_t(desc.Height);
    if (auto size = check_declared_size("GIF", cw, ch); !size) return conclusive(size.error());
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return error("GIF image has no colour table");

    RgbaFrame canvas{cw, ch, std::vector<std::uint8_t>(std::size_t(cw) * ch * 4, 0)};
    std::vector<GifPixelType> line(std::size_t(desc.Width));
    auto paint_row = [&](int row) {
        int y = desc.Top + row;
        if (y < 0 || std::uint32_t(y) >= ch) return;
        for (int i = 0; i < desc.Width; ++i) {
            int x = desc.Left + i;
            int index = line[std::size_t(i)];
            if (x < 0 || std::uint32_t(x) >= cw || index == transparent || index >= map->ColorCount) continue;
            const GifColorType& c = map->Colors[index];
            std::uint8_t* p = canvas.at(std::uint32_t(x), std::uint32_t(y));
            p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
        }
    };
    static constexpr int kPassStart[] = {0, 4, 2, 1}, kPassStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < (desc.Interlace ? 4 : 1); ++pass) {
        int start = desc.Interlace ? kPassStart[pass] : 0, step = desc.Interlace ? kPassStep[pass] : 1;
        for (int row = start; row < desc.Height; row += step) {
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return error(gif_message(gif));
            paint_row(row);
        }
    }
    return full_size(std::move(canvas));
}

}  // namespace

RawResult decode_png_with_spng(ByteView bytes) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    if (!ctx) return error("out of memory");
    return decode_png_with(ctx.get(), bytes);
}

RawResult decode_png(ByteView bytes) {
    if (auto whole = decode_png_whole(bytes)) return std::move(*whole);
    return decode_png_with_spng(bytes);
}

// Every failure is conclusive: the system's JPEG loader is the same libjpeg, and on damaged data
// it has spun for minutes where ours gave up.
RawResult decode_jpeg(ByteView bytes) {
    std::unique_ptr<void, TjHandleCloser> handle(tjInitDecompress());
    if (!handle) return error(tjGetErrorStr2(nullptr));
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* data = const_cast<unsigned char*>(bytes.data());
    if (tjDecompressHeader3(handle.get(), data, bytes.size(), &width, &height, &subsampling, &colorspace))
        return conclusive(tjGetErrorStr2(handle.get()));
    const JpegFrame frame = jpeg_frame(bytes);
    if (auto enough = check_jpeg_bytes(bytes, frame, width, height); !enough) return conclusive(enough.error());
    auto chosen = jpeg_scale_for(width, height, jpeg_coefficient_bytes(frame, std::uint64_t(width), std::uint64_t(height)));
    if (!chosen) return conclusive(chosen.error());
    const tjscalingfactor scale = *chosen;
    int sw = TJSCALED(width, scale), sh = TJSCALED(height, scale);
    std::vector<std::uint8_t> pixels(std::size_t(sw) * std::size_t(sh) * 4);
    JpegSession session;
    const bool decoded = run_jpeg(session, bytes, scale, pixels, sw);
    // Any warning that pixels are missing refuses the file, whatever came after it.
    if (!session.lost_data.empty()) return conclusive(session.lost_data);
    if (!decoded) return conclusive(session.fatal);
    return RawImage{RgbaFrame{std::uint32_t(sw), std::uint32_t(sh), std::move(pixels)}, std::uint32_t(width),
                    std::uint32_t(height)};
}

// Data that libwebp cannot decode behind a header it reads is cut short or damaged: no other
// decoder may make up the missing part (the system's WebP loader shows a truncated file half grey).
RawResult decode_webp(ByteView bytes) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return error("invalid WebP header");
    // The animation decoder keeps two canvases of its own beside the frame handed back; the
    // lossless decoder its own 32-bit picture (it refers back to any pixel above), and a lossy
    // picture's alpha plane is a byte a pixel, coded losslessly into a 32-bit picture of its own.
    const std::uint64_t working_bytes_per_pixel = features.has_animation ? 12
                                                  : features.format == 2  ? 4 + 4
                                                  : features.has_alpha    ? 4 + 1 + 4
                                                                          : 4;
    if (auto size = check_declared_size(features.has_animation ? "animated WebP" : "WebP", std::uint64_t(std::max(features.width, 0)),
                                        std::uint64_t(std::max(features.height, 0)), working_bytes_per_pixel); !size)
        return conclusive(size.error());
    auto w = std::uint32_t(features.width), h = std::uint32_t(features.height);
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    if (!features.has_animation) {
        if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), pixels.data(), pixels.size(), int(w) * 4))
            return conclusive("WebP bitstream is corrupt or truncated");
        return full_size(RgbaFrame{w, h, std::move(pixels)});
    }
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> anim(WebPAnimDecoderNew(&data, &options),
                                                                             &WebPAnimDecoderDelete);
    WebPAnimInfo info{};
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!anim || !WebPAnimDecoderGetInfo(anim.get(), &info) || info.canvas_width != w || info.canvas_height != h ||
        !WebPAnimDecoderGetNext(anim.get(), &frame, &timestamp))
        return conclusive("animated WebP is corrupt or truncated");
    std::memcpy(pixels.data(), frame, pixels.size());
    return full_size(RgbaFrame{w, h, std::move(pixels)});
}

RawResult decode_tiff(ByteView bytes) {
    MemoryStream stream{bytes};
    std::string message;
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             &TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_keep_error, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_ignore_warning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(kDecodeAllocationLimit));
    TIFF* tif = TIFFClientOpenExt("memory", "rm", &stream, tiff_read, tiff_write, tiff_seek, tiff_close,
                                  tiff_size, nullptr, nullptr, options.get());
    if (!tif) return error(message.empty() ? "invalid TIFF file" : message);
    RawResult result = read_tiff_pixels(tif, message, bytes.size());
    TIFFClose(tif);
    return result;
}

RawResult decode_gif(ByteView bytes) {
    MemoryStream stream{bytes};
    int err = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&stream, gif_read, &err));
    if (!gif) return error(GifErrorString(err) ? GifErrorString(err) : "invalid GIF file");
    if (auto size = check_declared_size("GIF", std::uint64_t(std::max(gif->SWidth, 1)),
                                        std::uint64_t(std::max(gif->SHeight, 1))); !size)
        return conclusive(size.error());
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return error(gif_message(gif.get()));
        if (type == TERMINATE_RECORD_TYPE) return error("GIF file holds no image");
        if (type == IMAGE_DESC_RECORD_TYPE) return read_gif_image(gif.get(), transparent);
        if (type != EXTENSION_RECORD_TYPE) continue;
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return error(gif_message(gif.get()));
        if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
        while (ext) {
            if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return error(gif_message(gif.get()));
        }
    }
}

}  // namespace corvane::platform::detail
