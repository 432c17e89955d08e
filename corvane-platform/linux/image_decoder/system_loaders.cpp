// The system's loaders, run only inside the decoding child: libheif for HEIF/HEIC/AVIF and
// gdk-pixbuf's loaders for whatever else the system can read (ICO, ICNS, PSD, SVG, ...). Both learn
// the size from the header and stop before the pixel buffer exists when it is too large.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libheif/heif.h>

#include "image_decode_internal.h"

namespace corvane::platform {
namespace detail {
namespace {

std::unexpected<RawError> error(std::string text) { return std::unexpected(RawError(std::move(text))); }

// One deleter type with an overload per libheif object lets HeifPtr pick the matching release
// call. unique_ptr skips its deleter on null, so an early return with nothing held is fine.
struct HeifDeleters {
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
    void operator()(heif_image* i) const { heif_image_release(i); }
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
template <class T>
using HeifPtr = std::unique_ptr<T, HeifDeleters>;

// Size seen by the loader's "size-prepared" signal; a refused size stops the loader by asking for
// a 0 x 0 picture, the way gdk-pixbuf's own probing does.
struct PixbufProbe {
    // The size before on_size_prepared asks for a reduction. Both stay 0 if the signal never
    // comes, and decode_gdk_pixbuf then takes the frame's own size.
    int width = 0;
    int height = 0;
    // Non-empty once the size is refused: it ends the feeding loop and wins over the loader's own
    // error.
    std::string refused;
    int rows_reached = 0;  // lowest row the loader reported as painted
};

// gdk-pixbuf hands back a half-grey picture for a file that ends early; the rows it painted tell.
void on_area_updated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
    auto* probe = static_cast<PixbufProbe*>(data);
    // The maximum, not the latest value, because a loader may report areas again or out of order:
    // rows 64 to 79 give 80, and a later report for row 0 must not lower that.
    probe->rows_reached = std::max(probe->rows_reached, y + height);
}

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* probe = static_cast<PixbufProbe*>(data);
    probe->width = width;
    probe->height = height;
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    const bool vector = format && gdk_pixbuf_format_is_scalable(format);
    const std::uint32_t side = vector ? kMaxVectorSide : kMaxDecodedSide;
    // Clamped before the cast, since -1 would otherwise become 4294967295.
    const auto w = std::uint32_t(std::max(width, 0)), h = std::uint32_t(std::max(height, 0));
    const bool reduced = w > side || h > side;
    auto [drawn_w, drawn_h] = reduced ? capped_size(w, h, side) : std::pair{w, h};
    // A scalable format is judged by the size it will be drawn at, since it can be rendered small
    // from the start. Other pictures are judged by their declared size, even when a reduction is
    // about to be requested.
    if (auto size = check_declared_size("image", vector ? drawn_w : w, vector ? drawn_h : h); !size) {
        probe->refused = size.error();
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    if (reduced) gdk_pixbuf_loader_set_size(loader, int(drawn_w), int(drawn_h));
}

// Expects 8 bits per sample and at least three channels, which decode_gdk_pixbuf checks first.
RgbaFrame pixbuf_to_frame(GdkPixbuf* pixbuf) {
    auto w = std::uint32_t(gdk_pixbuf_get_width(pixbuf)), h = std::uint32_t(gdk_pixbuf_get_height(pixbuf));
    int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
    RgbaFrame frame{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
        // Rows are found by the stride because they can be padded: five RGB pixels take 15 bytes,
        // but the next row may start at 16.
        const guint8* row = src + std::size_t(y) * std::size_t(stride);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = frame.at(x, y);
            std::memcpy(p, row + std::size_t(x) * std::size_t(channels), 3);
            // Without an alpha channel the pixel is made opaque.
            p[3] = channels == 4 ? row[std::size_t(x) * 4 + 3] : 255;
        }
    }
    return frame;
}

}  // namespace

RawResult decode_heif(ByteView bytes) {
    HeifPtr<heif_context> ctx(heif_context_alloc());
    if (!ctx) return error("out of memory");
    heif_context_set_maximum_image_size_limit(ctx.get(), 1 << 16);
    // libheif keeps pointing into the caller's bytes, so they must stay valid for as long as ctx
    // is used.
    heif_error err = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
    if (err.code != heif_error_Ok) return error(err.message);
    heif_image_handle* raw_handle = nullptr;
    err = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
    if (err.code != heif_error_Ok) return error(err.message);
    // Owned only after the error check. Locals are destroyed in reverse order, so the image and
    // the handle go before the context.
    HeifPtr<heif_image_handle> handle(raw_handle);
    int declared_w = heif_image_handle_get_width(handle.get()), declared_h = heif_image_handle_get_height(handle.get());
    // Checked on the header's numbers, before heif_decode_image allocates the picture.
    if (auto size = check_declared_size("HEIF", std::uint64_t(std::max(declared_w, 0)),
                                        std::uint64_t(std::max(declared_h, 0))); !size)
        return error(size.error());
    HeifPtr<heif_decoding_options> options(heif_decoding_options_alloc());
    heif_image* raw_image = nullptr;
    // Interleaved RGBA gives one plane of four bytes per pixel, the frame's own layout, so whole
    // rows can be copied below.
    err = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get());
    if (err.code != heif_error_Ok) return error(err.message);
    HeifPtr<heif_image> image(raw_image);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    // The decoded size can differ from the declared one, so it is bounded again before the frame
    // is allocated: for a declared 100x100, 200x200 (40000 pixels) still passes and 201x200 does
    // not. The products are 64-bit to avoid int overflow.
    if (!plane || w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) > std::uint64_t(declared_w) * std::uint64_t(declared_h) * 4)
        return error("HEIF decoder returned no pixels");
    RgbaFrame frame{std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h) * 4)};
    for (int y = 0; y < h; ++y)
        std::memcpy(frame.at(0, std::uint32_t(y)), plane + std::size_t(y) * std::size_t(stride), std::size_t(w) * 4);
    return full_size(std::move(frame));
}

RawResult decode_gdk_pixbuf(ByteView bytes) {
    std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new(), &g_object_unref);
    PixbufProbe probe;
    // Connected before the first write, because the handlers run inside the write and close calls
    // and fill the probe on this stack.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &probe);
    g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &probe);
    GError* gerror = nullptr;
    constexpr std::size_t kChunk = 64 * 1024;
    // Fed in pieces so that a refusal or an error stops the rest: 150000 bytes go in as 65536,
    // 65536 and 18928.
    for (std::size_t at = 0; at < bytes.size() && probe.refused.empty() && !gerror; at += kChunk)
        gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, std::min(kChunk, bytes.size() - at), &gerror);
    GError* close_error = nullptr;
    // The loader must be closed before its last reference is dropped, even after a failure. The
    // close error is requested only when no write failed, so the first error is kept and there is
    // just one to free.
    gdk_pixbuf_loader_close(loader.get(), gerror ? nullptr : &close_error);
    if (!gerror) gerror = close_error;
    // Copied into a string before the GError is freed. The refusal comes first because the 0 x 0
    // request can make the loader fail with a less useful text.
    std::string message = probe.refused.empty() && gerror ? gerror->message : probe.refused;
    if (gerror) g_error_free(gerror);
    if (!message.empty()) return error(message);
    // Borrowed from the loader, so it is not unreferenced here.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3)
        return error("system decoder returned no picture");
    // Compared before turning, while the pixbuf still has the row order the loader reported.
    if (probe.rows_reached < gdk_pixbuf_get_height(pixbuf)) return error("image data ends early");
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> upright(gdk_pixbuf_apply_embedded_orientation(pixbuf),
                                                                  &g_object_unref);
    if (!upright) return error("system decoder could not turn the picture upright");
    // A quarter turn swaps the sides: a 4000x3000 file turned to 3000x4000 changes width, so the
    // probe's sizes are swapped to describe the upright picture.
    bool sideways = gdk_pixbuf_get_width(upright.get()) != gdk_pixbuf_get_width(pixbuf);
    RawImage raw{pixbuf_to_frame(upright.get()), std::uint32_t(sideways ? probe.height : probe.width),
                 std::uint32_t(sideways ? probe.width : probe.height)};
    if (raw.full_width == 0 || raw.full_height == 0) raw.full_width = raw.frame.width, raw.full_height = raw.frame.height;
    return raw;
}

}  // namespace detail
}  // namespace corvane::platform
