// The binary body of every pixel-carrying command.
//
// Layout: a 4-byte little-endian metadata length N, N bytes of UTF-8 JSON (the command's metadata
// record; N may be 0), then the pixel bytes up to the end of the body. The pixel bytes are either
// one encoded image (pixelFormat absent, null, "" or "png") or raw RGBA8 rows ("rgba", "rgba8").
//
// The core side needs no codec: encoded images go through a decoder the caller hands in (the app
// passes the platform's decode_outside_image_frame). Raw pixels are checked against the declared size and
// against kMaxPayloadFrameBytes before anything is copied.
//
// Pure functions of their input; any thread. Decoding blocks, so callers keep it off the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvane/json.h"
#include "corvane/rgba_frame.h"

namespace corvane {

using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan byte_span(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Turns one encoded image into a frame; the error is the decoder's own message text.
using ImageBytesDecoder = std::function<Result<RgbaFrame>(ByteSpan)>;

// The largest raw frame a body may carry: the frame store's whole byte budget (8192 x 8192 RGBA).
inline constexpr std::uint64_t kMaxPayloadFrameBytes = 268'435'456;

struct BinaryPayloadParts {
    ByteSpan meta;    // the metadata JSON bytes, possibly empty
    ByteSpan pixels;  // everything after the metadata, possibly empty
};

// Views into `body`; nothing is copied, so the parts live as long as the body.
Result<BinaryPayloadParts> split_binary_payload(ByteSpan body);

// Metadata of the recognition, QR and redaction commands.
struct BinaryImageMeta {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> pixelFormat;

    bool operator==(const BinaryImageMeta&) const = default;
};

// Metadata of the copy, pin and upload commands for edited photos.
struct PhotoActionBinaryMeta {
    std::optional<std::string> title;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> pixelFormat;

    bool operator==(const PhotoActionBinaryMeta&) const = default;
};

// Every key optional; absent ones are written as null.
const RecordFields<BinaryImageMeta>& json_fields(BinaryImageMeta*);
const RecordFields<PhotoActionBinaryMeta>& json_fields(PhotoActionBinaryMeta*);

// How a record treats a body whose metadata length is 0.
enum class EmptyMeta {
    AllAbsent,  // no JSON is read; every field keeps its default
    Parse,      // the empty text is parsed like any other (and refused as not JSON)
};

// Parses the metadata bytes strictly as T. A failure is `failure_prefix` followed by the JSON
// reader's message, e.g. "解析二进制图像元数据失败: ".
template <class T>
Result<T> parse_binary_meta(ByteSpan meta, std::string_view failure_prefix, EmptyMeta empty = EmptyMeta::AllAbsent) {
    if (meta.empty() && empty == EmptyMeta::AllAbsent) return T{};
    auto parsed = parse_record<T>(std::string_view(reinterpret_cast<const char*>(meta.data()), meta.size()));
    if (!parsed) return fail(std::string(failure_prefix) + parsed.error());
    return std::move(*parsed);
}

// The pixel bytes as a frame, by pixel format (trimmed, ASCII lower-cased). An encoded image
// goes to `decode` and its own size wins over width and height; raw pixels need both sides and
// exactly width * height * 4 bytes, and are copied once into the frame.
Result<RgbaFrame> decode_payload_pixels(ByteSpan pixels, const std::optional<std::string>& pixel_format,
                                        std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                                        const ImageBytesDecoder& decode);

// The whole road for a body with BinaryImageMeta: split, parse (unless N is 0), decode.
Result<RgbaFrame> decode_binary_image(ByteSpan body, const ImageBytesDecoder& decode);

// Message texts, kept here so the commands and their tests share them.
inline constexpr std::string_view kBinaryHeaderTooShort = "二进制帧头不完整（少于 4 字节）";
inline constexpr std::string_view kBinaryImageMetaFailed = "解析二进制图像元数据失败: ";
inline constexpr std::string_view kPayloadDecodeFailed = "解码图像载荷失败: ";
inline constexpr std::string_view kRgbaMissingWidth = "RGBA 二进制载荷缺少有效宽度";
inline constexpr std::string_view kRgbaMissingHeight = "RGBA 二进制载荷缺少有效高度";
inline constexpr std::string_view kRgbaSizeOverflow = "RGBA 图像尺寸溢出";
inline constexpr std::string_view kUnsupportedPixelFormat = "不支持的图像像素格式: ";

}  // namespace corvane
