// Image decoding and encoding, pixel operations on RgbaFrame, and where exported files go.
//
// Decoding recognises the format from the content, turns the picture upright by its EXIF
// orientation and reduces it so that neither side exceeds kMaxDecodedSide. Every decoder reads the
// declared size from the header and refuses a picture whose full-size RGBA buffer would exceed
// kDecodeAllocationLimit before it allocates anything.
//
// Everything here is stateless and may be called from any thread, several at once. All calls
// block (file I/O, decoding, encoding); callers keep them off the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/platform/file_access.h"
#include "corvane/platform/platform_error.h"
#include "corvane/rect_area.h"
#include "corvane/rgba_frame.h"

namespace corvane::platform {

template <class T>
using CodecResult = std::expected<T, PlatformError>;

using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint32_t kMaxDecodedSide = 8192;
inline constexpr std::uint64_t kDecodeAllocationLimit = 536'870'912;

struct DecodedImage {
    RgbaFrame frame;              // upright, at most kMaxDecodedSide on either side
    std::string format_label;     // "PNG", "JPEG", "WebP", "HEIC", ...
    std::uint32_t full_width = 0; // upright size before any reduction
    std::uint32_t full_height = 0;
    std::uint8_t exif_orientation = 1;  // 1..8, already applied to frame
};

// Takes the buffer over; fails unless it holds exactly width * height * 4 bytes and both sides
// are at least 1.
CodecResult<RgbaFrame> make_rgba_frame(std::uint32_t width, std::uint32_t height,
                                       std::vector<std::uint8_t> pixels);

// Decoding takes one of two roads, by where the bytes come from; every caller names its road.
// An extension (with or without its leading dots) only steers which decoder goes first; the
// content decides the format.
//
// The program's own pictures (its captures, its stores, its thumbnails: bytes it wrote itself)
// are decoded in this process.
CodecResult<DecodedImage> decode_own_image(ByteView bytes, std::optional<std::string_view> extension = std::nullopt);
CodecResult<RgbaFrame> decode_own_image_frame(ByteView bytes);
CodecResult<DecodedImage> read_own_image_file(const std::filesystem::path& path);
CodecResult<RgbaFrame> load_own_image_file(const std::filesystem::path& path);
// Every picture whose bytes come from outside the program (a file the user opens or drops, a
// picture pulled from a cloud folder, another program's clipboard, bytes a page sends) is decoded
// in the decoder child, whatever its format, within the child's address-space limit and deadline.
// A crash, a hang or a limit there is a refusal; every refusal is a Chinese text for the user.
CodecResult<DecodedImage> decode_outside_image(ByteView bytes, std::optional<std::string_view> extension = std::nullopt);
CodecResult<RgbaFrame> decode_outside_image_frame(ByteView bytes);
CodecResult<DecodedImage> read_outside_image_file(const std::filesystem::path& path);
CodecResult<RgbaFrame> load_outside_image_file(const std::filesystem::path& path);
// Starts the decoder child ahead of the first outside picture (it is kept started after that).
void start_image_decoder_ahead();
// Tests only: the decoder child is the program at `path` (empty: the installed one).
void set_image_decoder_path_for_tests(const std::filesystem::path& path);

// The built-in decoders (libspng, libjpeg-turbo, libwebp, libtiff, giflib, stb).
CodecResult<DecodedImage> decode_with_builtin_codec(ByteView bytes, std::optional<std::string_view> extension);

struct SystemDecoded {
    RgbaFrame frame;
    std::uint32_t upright_width = 0;  // before the 8192 reduction
    std::uint32_t upright_height = 0;
};
// The decoder child is killed at the deadline, its address space limited to the decoding limit
// and what the decoders themselves need.
struct SystemDecodeLimits {
    std::chrono::milliseconds deadline = std::chrono::seconds(20);
    std::uint64_t address_space = kDecodeAllocationLimit + 512ull * 1024 * 1024;
};
// The system imaging path: libheif for HEIF/AVIF, gdk-pixbuf for everything else. Upright,
// straight-alpha RGBA8, reduced to kMaxDecodedSide. A child that ran out of time or memory, or
// stopped, is a refusal in Chinese; the loaders' own error texts are for logs only.
CodecResult<SystemDecoded> decode_with_system_imaging(ByteView bytes, const SystemDecodeLimits& limits = {});
// Where the decoder child is: <folder of the executable>/../lib/corvane/corvane-image-decoder.
std::filesystem::path system_decoder_path();

// Never fail.
std::string image_format_label(ByteView bytes, const std::optional<std::filesystem::path>& hint = std::nullopt);
std::uint8_t read_exif_orientation(ByteView bytes);
std::optional<std::uint8_t> parse_tiff_orientation(ByteView tiff);

// True when the path's extension, ASCII lower-cased, names a file the program opens as an image.
bool is_supported_image_extension(const std::filesystem::path& path);

// Turns a frame by an EXIF orientation (2..8); 1 or anything else returns a copy.
RgbaFrame apply_exif_orientation(const RgbaFrame& frame, std::uint8_t orientation);
// The same turn done in the frame's own buffer (a sideways turn needs one bit per pixel besides),
// so that a decode at the size limit never holds two full pictures.
void turn_upright_in_place(RgbaFrame& frame, std::uint8_t orientation);

// ---- pixel operations -------------------------------------------------------------------------

// Corner-aligned bilinear resampling; 0 counts as 1. Same size → copy.
RgbaFrame resize_rgba(const RgbaFrame& frame, std::uint32_t width, std::uint32_t height);
// The same pixels as resize_rgba for a reduction, computed inside the frame's own buffer; the
// pages of the whole picture are released before its exact-size copy is made, so a reduction
// never holds two pictures of the whole size. A size larger than the frame falls back to resize_rgba.
RgbaFrame shrink_rgba_in_place(RgbaFrame frame, std::uint32_t width, std::uint32_t height);
// The rectangle is clamped into the frame; the result is at least 1 x 1.
CodecResult<RgbaFrame> crop_frame(const RgbaFrame& frame, const RectArea& area);
// RGB8 composited onto white.
std::vector<std::uint8_t> rgba_to_rgb(const RgbaFrame& frame);

// ---- encoding ---------------------------------------------------------------------------------

enum class ExportFormat { Png, Jpeg, Webp };

// PNG (Sub filter, fastest deflate), baseline JPEG 4:4:4 (quality clamped to 50..100) or lossless
// WebP with alpha. quality matters only for JPEG.
CodecResult<std::vector<std::uint8_t>> encode_rgba_image(const RgbaFrame& frame, ExportFormat format,
                                                         std::uint8_t quality);
// Baseline JPEG 4:4:4 of tightly packed RGB8 pixels (width × height × 3 bytes) at exactly the
// quality given (1..100): the PDF writer clamps its own range.
CodecResult<std::vector<std::uint8_t>> encode_rgb_jpeg(ByteView rgb, std::uint32_t width, std::uint32_t height,
                                                       std::uint8_t quality);
// PNG without row filters and with the fastest deflate: frames served to pages, the clipboard's
// PNG and history files.
CodecResult<std::vector<std::uint8_t>> encode_png_fast(const RgbaFrame& frame);

// ---- export paths -----------------------------------------------------------------------------

// The user's Downloads folder (XDG user dirs), when one is configured.
std::optional<std::filesystem::path> user_download_folder();
// Downloads (else Pictures, else home) joined with "Corvane", created (0700) when missing.
CodecResult<std::filesystem::path> export_directory();
// folder/name, or the first free "<stem>_<n>.<ext>" for n = 1..999, else a millisecond stamp.
std::filesystem::path default_export_path(const std::filesystem::path& folder, std::string_view name);
// Writes bytes into folder (export_directory() when empty) under a free name; returns the path.
// The file and any folder it creates have the mode of `access`: the program's own unless the
// caller writes into a folder the user chose.
CodecResult<std::filesystem::path> write_export_file(const std::filesystem::path& folder, ByteView bytes,
                                                     std::string_view name,
                                                     FileAccess access = FileAccess::OwnerOnly);

}  // namespace corvane::platform
