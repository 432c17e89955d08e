// Shared between the decoder files: one raw decoder per library, each returning the picture as
// stored (not yet oriented or reduced), having checked the declared size before allocating.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <concepts>
#include <string>
#include <string_view>

#include "corvane/platform/image_codec.h"

namespace corvane::platform::detail {

// Joins texts and integers into one message (g++ 12 has no std::format).
inline void append_piece(std::string& out, std::string_view piece) { out += piece; }
inline void append_piece(std::string& out, char piece) { out += piece; }
template <std::integral T>
    requires(!std::same_as<T, char>)
inline void append_piece(std::string& out, T piece) {
    out += std::to_string(piece);
}
template <class... Pieces>
std::string text(const Pieces&... pieces) {
    std::string out;
    (append_piece(out, pieces), ...);
    return out;
}

// A picture as stored. full_width/full_height are the stored size; the frame is smaller only when
// the decoder reduced it while decoding (JPEG DCT scaling).
struct RawImage {
    RgbaFrame frame;
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
};
// Error texts of the raw decoders are library messages; the caller adds its prefix. A conclusive
// error (the picture is too large or its data ends early) means no other decoder should try: a
// lenient one would only hand back a partly grey picture or allocate what was refused.
struct RawError {
    std::string message;
    bool conclusive = false;
    RawError(std::string text, bool is_conclusive = false) : message(std::move(text)), conclusive(is_conclusive) {}
    RawError(const char* text) : message(text) {}
};
using RawResult = std::expected<RawImage, RawError>;

// A raw image whose frame is the full stored size.
RawResult full_size(RgbaFrame frame);

// Refuses sizes whose RGBA buffer would exceed kDecodeAllocationLimit (or that are zero); a
// decoder that holds more per pixel while it works names how much.
std::expected<void, std::string> check_declared_size(std::string_view format, std::uint64_t width,
                                                     std::uint64_t height, std::uint64_t bytes_per_pixel = 4);

RawResult decode_png(ByteView bytes);
// The two halves of decode_png: the common 8-bit PNG read at once (nothing when the picture is
// outside what it reads or out of order, for libspng to judge), and libspng for every PNG.
std::optional<RawResult> decode_png_whole(ByteView bytes);
RawResult decode_png_with_spng(ByteView bytes);
RawResult decode_jpeg(ByteView bytes);
RawResult decode_webp(ByteView bytes);
RawResult decode_tiff(ByteView bytes);
RawResult decode_gif(ByteView bytes);
// BMP, PNM, PSD, Radiance HDR and TGA.
RawResult decode_with_stb(ByteView bytes);

// RLE8 and RLE4 BMP; every failure is conclusive.
bool is_run_length_bmp(ByteView bytes);
RawResult decode_bmp_run_length(ByteView bytes);

// DirectDraw Surface: the first level, uncompressed RGB(A) or DXT1/3/5.
RawResult decode_dds(ByteView bytes);

// What decode_with_system_imaging does, telling a child that was stopped (not started, out of
// time or memory, or dead; a Chinese text for the user) from a loader that refused the file.
struct SystemFailure {
    std::string message;
    bool stopped = false;
};
using SystemAttempt = std::expected<SystemDecoded, SystemFailure>;
SystemAttempt decode_in_child(ByteView bytes, const SystemDecodeLimits& limits);
// Every decoder on an outside picture, in the child.
std::expected<DecodedImage, SystemFailure> decode_outside_in_child(ByteView bytes,
                                                                   std::optional<std::string_view> extension,
                                                                   const SystemDecodeLimits& limits);

// Every decoder in this process, in their order; the system loaders are reached through
// `system_loaders` (the child, from the program; the loaders themselves, inside the child).
using SystemStep = SystemAttempt (*)(ByteView bytes);
CodecResult<DecodedImage> decode_with_all_decoders(ByteView bytes, std::optional<std::string_view> extension,
                                                   SystemStep system_loaders);

// The label of bytes whose file has the extension.
std::string format_label_for(ByteView bytes, std::optional<std::string_view> extension);
// A file read whole and decoded on one road; the label is the file's.
using DecodeRoad = CodecResult<DecodedImage> (*)(ByteView bytes, std::optional<std::string_view> extension);
CodecResult<DecodedImage> read_and_decode_file(const std::filesystem::path& path, DecodeRoad decode);

// A refusal as the user reads it: "暂无法解码 <label> 图片：" and its cause in Chinese. A decoder's
// own (English) text names the cause only through its words; it is written to the log.
std::string refusal_for_user(std::string_view label, std::string_view decoder_text);

// Icon files: the entry shown is the largest, the deepest of that size. The pick is only read
// from the directory and the entry's own header; a PNG entry is decoded by our PNG decoder, any
// other by the system loader as an icon file of that entry alone.
struct IcoPick {
    std::size_t index = 0;  // in the directory
    ByteView data;          // the entry's bytes, within the file
    std::uint32_t width = 0, height = 0, depth = 0;
    bool png = false;
};
bool is_ico_directory(ByteView bytes);
std::expected<IcoPick, RawError> pick_ico_entry(ByteView bytes);
std::vector<std::uint8_t> single_entry_ico(ByteView bytes, const IcoPick& pick);
CodecResult<DecodedImage> decode_ico(ByteView bytes, SystemStep system_loaders);

RawResult decode_heif(ByteView bytes);
RawResult decode_gdk_pixbuf(ByteView bytes);
// A camera RAW file developed to 8-bit sRGB, upright; conclusive once LibRaw knew the file.
RawResult decode_camera_raw(ByteView bytes);

// Scales a frame down so that its longer side is kMaxDecodedSide; smaller frames pass unchanged.
RgbaFrame reduce_to_max_side(RgbaFrame frame);
// (w, h) scaled so that the longer side is `side`, rounded half away from zero, each at least 1.
std::pair<std::uint32_t, std::uint32_t> capped_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t side = kMaxDecodedSide);
// A vector picture has no stored pixels to keep: it is drawn no larger than a desktop's screen
// shows it, whatever size it declares (its filters cost in proportion to the pixels drawn).
inline constexpr std::uint32_t kMaxVectorSide = 4096;

bool is_heif_brand(ByteView bytes);

// Markup (an SVG, or XML that could be one) or gzip data (an SVGZ): what checked_svg_text reads.
bool is_svg_candidate(ByteView bytes);
// The most text an SVG may come to, inflated from an SVGZ and with its entities expanded.
inline constexpr std::uint64_t kMostSvgTextBytes = 64ull << 20;
// The SVG text to hand the system's SVG loader: an SVGZ inflated, and every picture the SVG embeds
// decoded through our own readers first. Every refusal is conclusive, its text in Chinese.
std::expected<std::string, RawError> checked_svg_text(ByteView bytes);

}  // namespace corvane::platform::detail
