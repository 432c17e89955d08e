// The built-in decoders (PNG, JPEG, WebP, TIFF, GIF, BMP, PNM, PSD, HDR, TGA) on any bytes: no
// read or write out of bounds, no undefined behaviour, no allocation past the decoding limit
// (run with -rss_limit_mb so that one shows), and a picture only of the size it says.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "corvane/platform/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace cp = corvane::platform;
    auto decoded = cp::decode_with_builtin_codec(cp::ByteView(data, size), std::nullopt);
    if (decoded) {
        const corvane::RgbaFrame& f = decoded->frame;
        if (f.width == 0 || f.height == 0 || f.width > cp::kMaxDecodedSide || f.height > cp::kMaxDecodedSide ||
            f.pixels.size() != std::size_t(f.width) * f.height * 4)
            std::abort();
    }
    return 0;
}
