/*
 * Unpacks a binary message that carries an image: a 4-byte length, that many bytes of metadata,
 * then the pixel data up to the end. The body is split first, the metadata is parsed next, and its
 * pixel format then decides whether the rest goes to the caller's image decoder or is taken as raw
 * RGBA. Each step returns an error message, and the later steps do not run after a failure.
 */
#include "corvane/binary_image_payload.h"

#include "corvane/text_utils.h"

namespace corvane {

Result<BinaryPayloadParts> split_binary_payload(ByteSpan body) {
    if (body.size() < 4) return fail(std::string(kBinaryHeaderTooShort));
    // The length is little-endian: the bytes 16, 1, 0, 0 mean 16 + 256 = 272. Each byte is widened
    // before the shift so that the top one cannot reach a sign bit.
    const std::uint32_t n = std::uint32_t{body[0]} | std::uint32_t{body[1]} << 8 | std::uint32_t{body[2]} << 16 |
                            std::uint32_t{body[3]} << 24;
    // In 64 bits: a declared length near 4 GiB must not wrap around and pass.
    if (std::uint64_t{n} + 4 > std::uint64_t{body.size()})
        return fail("二进制帧元数据长度越界（声明 " + std::to_string(n) + " 字节，实际总长 " + std::to_string(body.size()) +
                    " 字节）");
    // Both parts are views into body, which must outlive them. A length that uses up the whole
    // body leaves the pixel part empty.
    return BinaryPayloadParts{body.subspan(4, n), body.subspan(4 + std::size_t{n})};
}

const RecordFields<BinaryImageMeta>& json_fields(BinaryImageMeta*) {
    using M = BinaryImageMeta;
    static constexpr JsonField<M> fields[] = {
        field<&M::width>("width"),
        field<&M::height>("height"),
        field<&M::pixelFormat>("pixelFormat"),
    };
    static constexpr RecordFields<M> record{"BinaryImageMeta", fields};
    return record;
}

const RecordFields<PhotoActionBinaryMeta>& json_fields(PhotoActionBinaryMeta*) {
    using M = PhotoActionBinaryMeta;
    static constexpr JsonField<M> fields[] = {
        field<&M::title>("title"),
        field<&M::width>("width"),
        field<&M::height>("height"),
        field<&M::pixelFormat>("pixelFormat"),
    };
    static constexpr RecordFields<M> record{"PhotoActionBinaryMeta", fields};
    return record;
}

namespace {

Result<RgbaFrame> frame_from_raw_rgba(ByteSpan pixels, std::optional<std::uint32_t> width,
                                      std::optional<std::uint32_t> height) {
    if (!width || *width == 0) return fail(std::string(kRgbaMissingWidth));
    if (!height || *height == 0) return fail(std::string(kRgbaMissingHeight));
    // Multiplied in 64 bits, as two 32-bit sides can exceed 32 bits. The limit below then keeps
    // the multiplication by 4 from wrapping.
    const std::uint64_t count = std::uint64_t{*width} * *height;
    if (count >= (std::uint64_t{1} << 62)) return fail(std::string(kRgbaSizeOverflow));
    const std::uint64_t expected = count * 4;
    // Checked before the byte count, so a frame too large to keep is refused without a copy.
    if (expected > kMaxPayloadFrameBytes)
        return fail("RGBA 图像尺寸超出上限：" + std::to_string(*width) + "×" + std::to_string(*height) + " 需要 " +
                    std::to_string(expected) + " 字节，最多 " + std::to_string(kMaxPayloadFrameBytes) + " 字节");
    // The size must match exactly, so surplus bytes are refused as well: 2 × 2 needs 16 bytes,
    // neither 15 nor 17.
    if (pixels.size() != expected)
        return fail("RGBA 字节数不匹配：期望 " + std::to_string(expected) + " 字节 (" + std::to_string(*width) + "×" +
                    std::to_string(*height) + "×4)，实际 " + std::to_string(pixels.size()) + " 字节");
    // Both sides are non-zero and the buffer is exactly width * height * 4: a valid frame.
    return RgbaFrame{*width, *height, std::vector<std::uint8_t>(pixels.begin(), pixels.end())};
}

}  // namespace

Result<RgbaFrame> decode_payload_pixels(ByteSpan pixels, const std::optional<std::string>& pixel_format,
                                        std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                                        const ImageBytesDecoder& decode) {
    // A missing format means PNG, and so does a blank one. Trimming and lower-casing let " RGBA8 "
    // through as rgba8.
    const std::string format = pixel_format ? ascii_lower(trim_white_space(*pixel_format)) : std::string("png");
    if (format.empty() || format == "png") {
        // Width and height from the metadata are not used on this path; the frame comes from the
        // decoder as it is.
        if (!decode) return fail(std::string(kPayloadDecodeFailed) + "no image decoder");
        auto frame = decode(pixels);
        if (!frame) return fail(std::string(kPayloadDecodeFailed) + frame.error());
        return std::move(*frame);
    }
    if (format == "rgba" || format == "rgba8") return frame_from_raw_rgba(pixels, width, height);
    return fail(std::string(kUnsupportedPixelFormat) + format);
}

Result<RgbaFrame> decode_binary_image(ByteSpan body, const ImageBytesDecoder& decode) {
    // parts only points into body, so body has to stay alive until the pixels are decoded.
    const auto parts = CORVANE_TRY(split_binary_payload(body));
    const auto meta = CORVANE_TRY(parse_binary_meta<BinaryImageMeta>(parts.meta, kBinaryImageMetaFailed));
    return decode_payload_pixels(parts.pixels, meta.pixelFormat, meta.width, meta.height, decode);
}

}  // namespace corvane
