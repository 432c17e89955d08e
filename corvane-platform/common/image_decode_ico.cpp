// Icon files (ICO): our own reading of the directory, so that the largest picture is the one
// shown (gdk-pixbuf's loader takes a smaller BMP entry over a 256 x 256 PNG one). A PNG entry goes
// to our PNG decoder; a BMP-style entry goes to the system loader in its child, as an icon file
// holding that entry alone. Every entry is checked against the file before it is looked at.
#include <algorithm>
#include <cstring>

#include "image_decode_internal.h"

namespace corvane::platform {
namespace detail {
namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

std::uint32_t u16_at(ByteView b, std::size_t at) { return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8); }
std::uint32_t u32_at(ByteView b, std::size_t at) { return u16_at(b, at) | (u16_at(b, at + 2) << 16); }
std::uint32_t be32_at(ByteView b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

bool is_png(ByteView data) {
    // The signature, then an IHDR chunk of 13 bytes.
    return data.size() >= 33 && std::memcmp(data.data(), kPngSignature.data(), kPngSignature.size()) == 0 &&
           std::memcmp(data.data() + 12, "IHDR", 4) == 0;
}

// Bits per pixel of a PNG from its IHDR: the sample depth times the samples of its colour type.
std::uint32_t png_depth(ByteView data) {
    const std::uint32_t samples[] = {1, 0, 3, 1, 2, 0, 4};
    const std::uint8_t type = data[25];
    return std::uint32_t(data[24]) * (type < std::size(samples) ? samples[type] : 0);
}

PlatformError refusal(std::string text) { return {PlatformErrorKind::ImageCodec, std::move(text)}; }

}  // namespace

bool is_ico_directory(ByteView bytes) {
    return bytes.size() >= kHeaderSize && u16_at(bytes, 0) == 0 && u16_at(bytes, 2) == 1 && u16_at(bytes, 4) > 0;
}

std::expected<IcoPick, RawError> pick_ico_entry(ByteView bytes) {
    if (!is_ico_directory(bytes)) return std::unexpected(RawError("not an icon file"));
    const std::size_t count = u16_at(bytes, 4);
    if (bytes.size() < kHeaderSize + count * kEntrySize) return std::unexpected(RawError("icon directory ends early", true));
    std::optional<IcoPick> best;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kHeaderSize + i * kEntrySize;
        const std::uint64_t size = u32_at(bytes, at + 8), offset = u32_at(bytes, at + 12);
        if (size == 0 || offset + size > bytes.size()) continue;
        IcoPick entry{i, bytes.subspan(std::size_t(offset), std::size_t(size))};
        entry.png = is_png(entry.data);
        if (entry.png) {
            entry.width = be32_at(entry.data, 16);
            entry.height = be32_at(entry.data, 20);
            entry.depth = png_depth(entry.data);
        } else {
            entry.width = bytes[at] ? bytes[at] : 256;
            entry.height = bytes[at + 1] ? bytes[at + 1] : 256;
            entry.depth = u16_at(bytes, at + 6);
            // A directory that leaves the depth out: the bitmap header's own (biBitCount).
            if (entry.depth == 0 && entry.data.size() >= 16) entry.depth = u16_at(entry.data, 14);
        }
        const auto area = [](const IcoPick& e) { return std::uint64_t(e.width) * e.height; };
        if (!best || area(entry) > area(*best) || (area(entry) == area(*best) && entry.depth > best->depth)) best = entry;
    }
    if (!best) return std::unexpected(RawError("no icon entry lies within the file", true));
    return *best;
}

std::vector<std::uint8_t> single_entry_ico(ByteView bytes, const IcoPick& pick) {
    const std::size_t at = kHeaderSize + pick.index * kEntrySize;
    std::vector<std::uint8_t> out(kHeaderSize + kEntrySize);
    out[2] = 1;
    out[4] = 1;
    std::memcpy(out.data() + kHeaderSize, bytes.data() + at, kEntrySize);
    const std::uint32_t offset = kHeaderSize + kEntrySize;
    for (int k = 0; k < 4; ++k) out[kHeaderSize + 12 + k] = std::uint8_t(offset >> (8 * k));
    out.insert(out.end(), pick.data.begin(), pick.data.end());
    return out;
}

CodecResult<DecodedImage> decode_ico(ByteView bytes, SystemStep system_loaders) {
    auto pick = pick_ico_entry(bytes);
    if (!pick) return std::unexpected(refusal("暂无法解码 ICO 图标：" + pick.error().message));
    if (pick->png) {
        auto decoded = decode_with_builtin_codec(pick->data, "png");
        if (decoded) decoded->format_label = "ICO";
        return decoded;
    }
    const std::vector<std::uint8_t> alone = single_entry_ico(bytes, *pick);
    auto system = system_loaders(ByteView(alone.data(), alone.size()));
    if (!system) return std::unexpected(refusal("暂无法解码 ICO 图标：" + system.error().message));
    return DecodedImage{std::move(system->frame), "ICO", system->upright_width, system->upright_height, 1};
}

}  // namespace detail
}  // namespace corvane::platform
