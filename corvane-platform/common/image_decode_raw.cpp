// Camera RAW files (DNG, CR2, CR3, NEF, ARW, RAF, ORF, RW2, PEF, SRW, …) developed through LibRaw:
// the sensor data demosaiced with the camera's white balance into 8-bit sRGB, turned upright the
// way the camera recorded it. The size is checked from the header before anything is unpacked.
#include <cstring>
#include <memory>

#include <libraw/libraw.h>

#include "image_decode_internal.h"

namespace corvane::platform::detail {
namespace {

std::unexpected<RawError> error(std::string text, bool conclusive = false) {
    return std::unexpected(RawError(std::move(text), conclusive));
}

struct MemImageDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

}  // namespace

RawResult decode_camera_raw(ByteView bytes) {
    // One processor per call: the "_r" library keeps no state between instances.
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 8;
    raw->imgdata.params.output_color = 1;  // sRGB
    if (int rc = raw->open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size()); rc != LIBRAW_SUCCESS)
        return error(std::string("camera RAW: ") + libraw_strerror(rc));
    const auto& sizes = raw->imgdata.sizes;
    // LibRaw works on four 16-bit channels per pixel before it writes the 8-bit picture.
    if (auto size = check_declared_size("RAW", sizes.width, sizes.height, 8); !size) return error(size.error(), true);
    if (int rc = raw->unpack(); rc != LIBRAW_SUCCESS) return error(std::string("camera RAW: ") + libraw_strerror(rc), true);
    if (int rc = raw->dcraw_process(); rc != LIBRAW_SUCCESS)
        return error(std::string("camera RAW: ") + libraw_strerror(rc), true);
    int rc = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, MemImageDeleter> image(raw->dcraw_make_mem_image(&rc));
    if (!image || rc != LIBRAW_SUCCESS) return error(std::string("camera RAW: ") + libraw_strerror(rc), true);
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (image->colors != 3 && image->colors != 1))
        return error("camera RAW: unexpected developed picture", true);
    const std::uint32_t w = image->width, h = image->height;
    const std::size_t channels = image->colors;
    if (std::size_t(w) * h * channels > image->data_size) return error("camera RAW: developed picture is short", true);
    RgbaFrame frame{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    const std::uint8_t* src = image->data;
    for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i, src += channels) {
        std::uint8_t* p = frame.pixels.data() + i * 4;
        p[0] = src[0];
        p[1] = channels == 3 ? src[1] : src[0];
        p[2] = channels == 3 ? src[2] : src[0];
        p[3] = 255;
    }
    return full_size(std::move(frame));
}

}  // namespace corvane::platform::detail
