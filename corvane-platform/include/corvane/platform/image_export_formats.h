// Writers for the editor's further export formats (TIFF, 24-bit BMP, ICO) and a count of the
// pictures one file holds, so that a file of several pages or icon sizes is never written back
// with only one of them.
//
// Stateless; any thread. Encoding and reading block: keep them off the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane::platform {

// A Deflate-compressed TIFF with 8-bit RGBA samples, unassociated alpha. The error is
// libtiff's text.
Result<std::vector<std::uint8_t>> encode_tiff_rgba(const RgbaFrame& frame);

// A bottom-up 24-bit BMP of tightly packed RGB8 rows (rows padded to 4 bytes in the file). Fails
// when `rgb` is shorter than width * height * 3 or the file would pass 4 GiB.
Result<std::vector<std::uint8_t>> encode_bmp24(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                               std::uint32_t height);

// An icon file with one 32-bit BGRA bitmap image (with its AND mask); both sides 1..256.
Result<std::vector<std::uint8_t>> encode_ico_rgba(const RgbaFrame& frame);

// How many pictures the file holds: the directories of a TIFF, the entries of an ICO, 1 for any
// other format label or a file that cannot be read.
std::uint32_t count_image_pages(const std::filesystem::path& path, std::string_view format_label);

}  // namespace corvane::platform
