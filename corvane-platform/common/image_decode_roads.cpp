// The two roads a picture is decoded on: the program's own pictures here, in its process; every
// picture from outside the program in the decoder child, its refusals told in Chinese.
#include "image_decode_internal.h"

namespace corvane::platform {
namespace {

PlatformError codec_error(std::string detail) { return {PlatformErrorKind::ImageCodec, std::move(detail)}; }

// Passed as a SystemStep, whose signature has no room for limits, so the empty braces give the
// child the default ones. On the program's own road only this step leaves the process.
detail::SystemAttempt system_loaders_in_child(ByteView bytes) { return detail::decode_in_child(bytes, {}); }

// Takes the result by value so that the pixels can be moved out, not copied; the rest of the
// decoded image is dropped and an error passes through unchanged.
CodecResult<RgbaFrame> frame_of(CodecResult<DecodedImage> decoded) {
    if (!decoded) return std::unexpected(decoded.error());
    return std::move(decoded->frame);
}

}  // namespace

CodecResult<DecodedImage> decode_own_image(ByteView bytes, std::optional<std::string_view> extension) {
    return detail::decode_with_all_decoders(bytes, extension, system_loaders_in_child);
}

CodecResult<RgbaFrame> decode_own_image_frame(ByteView bytes) { return frame_of(decode_own_image(bytes)); }

CodecResult<DecodedImage> read_own_image_file(const std::filesystem::path& path) {
    // The lambda captures nothing, which lets it convert to the plain function pointer that
    // DecodeRoad is.
    return detail::read_and_decode_file(path, [](ByteView b, std::optional<std::string_view> e) { return decode_own_image(b, e); });
}

CodecResult<RgbaFrame> load_own_image_file(const std::filesystem::path& path) { return frame_of(read_own_image_file(path)); }

CodecResult<DecodedImage> decode_outside_image(ByteView bytes, std::optional<std::string_view> extension) {
    // Refused before a child is asked to decode nothing.
    if (bytes.empty()) return std::unexpected(codec_error("图片文件为空，无法解码"));
    auto decoded = detail::decode_outside_in_child(bytes, extension, {});
    if (decoded) return std::move(*decoded);
    const std::string label = detail::format_label_for(bytes, extension);
    // A stopped child already brings a Chinese text, which only needs the label in front. Any
    // other refusal carries a decoder's own words, so it goes through refusal_for_user, which
    // finds the cause in them.
    if (decoded.error().stopped)
        return std::unexpected(codec_error(detail::text("暂无法解码 ", label, " 图片：", decoded.error().message)));
    return std::unexpected(codec_error(detail::refusal_for_user(label, decoded.error().message)));
}

CodecResult<RgbaFrame> decode_outside_image_frame(ByteView bytes) { return frame_of(decode_outside_image(bytes)); }

CodecResult<DecodedImage> read_outside_image_file(const std::filesystem::path& path) {
    return detail::read_and_decode_file(path, [](ByteView b, std::optional<std::string_view> e) { return decode_outside_image(b, e); });
}

CodecResult<RgbaFrame> load_outside_image_file(const std::filesystem::path& path) {
    return frame_of(read_outside_image_file(path));
}

}  // namespace corvane::platform
