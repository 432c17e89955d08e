// Camera RAW files (DNG, CR2, CR3, NEF, ARW, RAF, ORF, RW2, PEF, SRW, …) developed through LibRaw:
// the sensor data demosaiced with the camera's white balance into 8-bit sRGB, turned upright the
// way the camera recorded it. The size and LibRaw's working set are checked from the header
// before anything is unpacked.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <libraw/libraw.h>

#include "image_decode_internal.h"

namespace corvane::platform::detail {
namespace {

std::unexpected<RawError> error(std::string text, bool conclusive = false) {
    return std::unexpected(RawError(std::move(text), conclusive));
}

void note_data_error(void* data, const char*, const int offset) {
    auto* damage = static_cast<std::string*>(data);
    if (!damage->empty()) return;
    *damage = offset < 0 ? std::string("camera RAW: the sensor data ends early")
                         : text("camera RAW: the sensor data is damaged at byte ", offset);
}

// The most bytes any one picture of a TIFF-based RAW file holds in its strips or tiles (the first
// IFDs and their sub-IFDs), or nothing for a file that is not TIFF inside. LibRaw reads a picture
// whose strips are short, and zero bytes beside them, as sensor data. A strip holds what it names
// only as far as the file goes: a count is no promise.
std::optional<std::uint64_t> largest_strip_bytes(ByteView b) {
    if (b.size() < 8 || !((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) return std::nullopt;
    const bool little = b[0] == 'I';
    auto u16 = [&](std::uint64_t at) -> std::uint64_t {
        if (at + 2 > b.size()) return 0;
        return little ? b[at] | (b[at + 1] << 8) : (b[at] << 8) | b[at + 1];
    };
    auto u32 = [&](std::uint64_t at) -> std::uint64_t {
        return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    if (u16(2) != 42) return std::nullopt;
    // Where the values of an entry are: position, number, size.
    struct Values {
        std::uint64_t at = 0, count = 0, size = 0;
    };
    auto read = [&](const Values& v, std::uint64_t k) { return v.size == 2 ? u16(v.at + k * 2) : u32(v.at + k * 4); };
    std::vector<std::uint64_t> ifds = {u32(4)};
    std::uint64_t largest = 0;
    for (std::size_t i = 0; i < ifds.size() && i < 64; ++i) {
        const std::uint64_t at = ifds[i];
        if (at == 0 || at + 2 > b.size()) continue;
        const std::uint64_t entries = std::min<std::uint64_t>(u16(at), (b.size() - at - 2) / 12);
        Values offsets, counts;
        for (std::uint64_t e = 0; e < entries; ++e) {
            const std::uint64_t entry = at + 2 + e * 12, tag = u16(entry), type = u16(entry + 2), count = u32(entry + 4);
            const std::uint64_t size = type == 3 ? 2 : type == 4 || type == 13 ? 4 : 0;
            if (size == 0 || count > b.size()) continue;
            const Values values{count * size <= 4 ? entry + 8 : u32(entry + 8), count, size};
            if (tag == 273 || tag == 324) offsets = values;
            if (tag == 279 || tag == 325) counts = values;
            if (tag == 330)
                for (std::uint64_t k = 0; k < count && ifds.size() < 64; ++k) ifds.push_back(read(values, k));
        }
        std::uint64_t total = 0;
        for (std::uint64_t k = 0; k < std::min(offsets.count, counts.count); ++k)
            if (const std::uint64_t start = read(offsets, k); start < b.size()) total += std::min(read(counts, k), b.size() - start);
        largest = std::max(largest, total);
        if (ifds.size() < 64) ifds.push_back(u32(at + 2 + entries * 12));
    }
    return largest;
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
    // LibRaw reports damaged sensor data and goes on with a partly blank picture; it is refused.
    std::string damage;
    raw->set_dataerror_handler(note_data_error, &damage);
    if (int rc = raw->open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size()); rc != LIBRAW_SUCCESS)
        return error(std::string("camera RAW: ") + libraw_strerror(rc));
    const auto& sizes = raw->imgdata.sizes;
    const std::uint64_t w = sizes.width, h = sizes.height;
    if (auto size = check_declared_size("RAW", w, h); !size) return error(size.error(), true);
    const std::uint64_t sensor_pixels = std::uint64_t(sizes.raw_width) * sizes.raw_height;
    // Sensor data coded at under one bit per 8 x 32 pixels is no camera's: the header promises
    // data the file does not hold (LibRaw would develop a blank picture from it).
    if (sensor_pixels / 256 > bytes.size())
        return error(text("RAW image declares ", w, "x", h, " pixels, more than its ", bytes.size(), " bytes can hold"), true);
    // The same floor for the strips the file names, which zero bytes after them do not raise.
    if (auto strips = largest_strip_bytes(bytes); strips && sensor_pixels / 256 > *strips)
        return error(text("RAW image declares ", w, "x", h, " pixels, more than the ", *strips, " bytes of its strips can hold"), true);
    // LibRaw's working set: the sensor data (one 16-bit sample a pixel for a mosaic, four
    // otherwise), four 16-bit channels per developed pixel and the 8-bit RGB picture; then that
    // picture beside our frame. Developing at half size (a 2 x 2 block of the mosaic to a pixel)
    // keeps a large sensor within the limit.
    const bool mosaic = raw->imgdata.idata.filters != 0 || raw->imgdata.idata.colors == 1;
    const std::uint64_t sensor_bytes = sensor_pixels * 2 * (mosaic ? 1 : 4);
    auto working_set = [&](bool half) {
        const std::uint64_t developed = half ? (w / 2) * (h / 2) : w * h;
        return sensor_bytes + developed * (8 + 3);
    };
    const bool full = working_set(false) <= kDecodeAllocationLimit;
    if (!full && (!mosaic || working_set(true) > kDecodeAllocationLimit))
        return error(text("RAW image declares ", w, "x", h, " pixels, more than the decoding limit of ",
                          kDecodeAllocationLimit, " bytes"),
                     true);
    raw->imgdata.params.half_size = full ? 0 : 1;
    // The size as stored, upright the way LibRaw turns it.
    const bool sideways = (sizes.flip & 4) != 0;
    const auto stored_w = std::uint32_t(sideways ? h : w), stored_h = std::uint32_t(sideways ? w : h);

    if (int rc = raw->unpack(); rc != LIBRAW_SUCCESS)
        return error(damage.empty() ? std::string("camera RAW: ") + libraw_strerror(rc) : damage, true);
    if (!damage.empty()) return error(damage, true);
    if (int rc = raw->dcraw_process(); rc != LIBRAW_SUCCESS)
        return error(std::string("camera RAW: ") + libraw_strerror(rc), true);
    if (!damage.empty()) return error(damage, true);
    int rc = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, MemImageDeleter> image(raw->dcraw_make_mem_image(&rc));
    if (!image || rc != LIBRAW_SUCCESS) return error(std::string("camera RAW: ") + libraw_strerror(rc), true);
    // The sensor data and the 16-bit picture are no longer needed beside our frame.
    raw->recycle();
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (image->colors != 3 && image->colors != 1))
        return error("camera RAW: unexpected developed picture", true);
    const std::uint32_t fw = image->width, fh = image->height;
    const std::size_t channels = image->colors;
    if (std::size_t(fw) * fh * channels > image->data_size) return error("camera RAW: developed picture is short", true);
    RgbaFrame frame{fw, fh, std::vector<std::uint8_t>(std::size_t(fw) * fh * 4)};
    const std::uint8_t* src = image->data;
    for (std::size_t i = 0, n = std::size_t(fw) * fh; i < n; ++i, src += channels) {
        std::uint8_t* p = frame.pixels.data() + i * 4;
        p[0] = src[0];
        p[1] = channels == 3 ? src[1] : src[0];
        p[2] = channels == 3 ? src[2] : src[0];
        p[3] = 255;
    }
    return RawImage{std::move(frame), full ? fw : stored_w, full ? fh : stored_h};
}

}  // namespace corvane::platform::detail
