// BMP, PNM, PSD, Radiance HDR and TGA through stb_image, restricted to those formats.
#include <cstring>

#include "image_decode_internal.h"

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
#define STBI_ONLY_PNM
#define STBI_ONLY_PSD
#define STBI_ONLY_HDR
#define STBI_ONLY_TGA
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace corvane::platform::detail {

RawResult decode_with_stb(ByteView bytes) {
    if (bytes.size() > std::size_t(std::numeric_limits<int>::max())) return std::unexpected(std::string("file too large"));
    int width = 0, height = 0, channels = 0;
    const int length = int(bytes.size());
    if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels))
        return std::unexpected(std::string("unrecognised image format"));
    if (auto size = check_declared_size("image", std::uint64_t(std::max(width, 0)), std::uint64_t(std::max(height, 0)));
        !size)
        return std::unexpected(RawError(size.error(), true));
    stbi_uc* decoded = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
    if (!decoded) {
        const char* reason = stbi_failure_reason();
        return std::unexpected(std::string(reason ? reason : "decoding failed"));
    }
    std::vector<std::uint8_t> pixels(decoded, decoded + std::size_t(width) * std::size_t(height) * 4);
    stbi_image_free(decoded);
    return full_size(RgbaFrame{std::uint32_t(width), std::uint32_t(height), std::move(pixels)});
}

}  // namespace corvane::platform::detail
