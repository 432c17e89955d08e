// What the decoders share with the system loaders' child: the HEIF brands, what a declared size
// may be, and the size a picture is reduced to.
#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <limits>

#include "image_decode_internal.h"

namespace corvane::platform::detail {

bool is_heif_brand(ByteView bytes) {
    auto bytes_at = [&](std::size_t at, std::string_view text) { return std::memcmp(bytes.data() + at, text.data(), 4) == 0; };
    // bytes_at compares four bytes unchecked, so the size test must come first; 12 bytes cover the
    // box type at 4 and the brand at 8.
    if (bytes.size() < 12 || !bytes_at(4, "ftyp")) return false;
    static constexpr std::array<std::string_view, 10> kBrands = {"avif", "avis", "mif1", "msf1", "hevc",
                                                                  "hevx", "heic", "heim", "heis", "heix"};
    // Only the major brand counts; the compatible brands that follow it are not looked at.
    return std::ranges::any_of(kBrands, [&](std::string_view brand) { return bytes_at(8, brand); });
}

std::expected<void, std::string> check_declared_size(std::string_view format, std::uint64_t width,
                                                     std::uint64_t height, std::uint64_t bytes_per_pixel) {
    // "image" alone when the decoder cannot name the format, never "image image".
    const std::string subject = format == "image" ? std::string(format) : text(format, " image");
    if (width == 0 || height == 0)
        return std::unexpected(text(subject, " declares an empty size ", width, "x", height));
    // Each side is bounded before the product is taken, which then cannot wrap in 64 bits as long
    // as the limit is below 2^32. Dividing the limit spares a second product: 1000 bytes at 20 a
    // pixel would admit 50 pixels.
    if (width > kDecodeAllocationLimit || height > kDecodeAllocationLimit ||
        width * height > kDecodeAllocationLimit / bytes_per_pixel)
        return std::unexpected(text(subject, " declares ", width, "x", height, " pixels, more than the decoding limit of ",
                                     kDecodeAllocationLimit, " bytes"));
    return {};
}

RawResult full_size(RgbaFrame frame) {
    std::uint32_t w = frame.width, h = frame.height;
    return RawImage{std::move(frame), w, h};
}

std::pair<std::uint32_t, std::uint32_t> capped_size(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
    // The scale is not held at 1, so a smaller picture is enlarged; a caller that only wants to
    // reduce must compare first. At least one side must be nonzero.
    double scale = double(side) / double(std::max(width, height));
    auto fit = [](double v) {
        double r = std::round(v);
        // Converting a double outside the integer's range is undefined, hence the clamp before the
        // cast. For 10000 x 1 and a side of 1000, the height 0.1 rounds to 0 and is raised to 1.
        r = std::clamp(r, 0.0, double(std::numeric_limits<std::uint32_t>::max()));
        return std::max<std::uint32_t>(std::uint32_t(r), 1);
    };
    return {fit(width * scale), fit(height * scale)};
}

}  // namespace corvane::platform::detail
