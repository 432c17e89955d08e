// The order of decoder attempts, format labels, EXIF orientation and the frame constructor.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "image_decode_internal.h"

namespace corvane::platform {
namespace {

// Plain ASCII, so refusal_for_user counts it among the decoder's words and keeps it out of what
// the user reads.
constexpr std::string_view kBuiltinFailurePrefix = "built-in image decoder failed: ";
// Ends in a full-width bracket. refusal_for_user therefore finds no Latin letters after the last
// non-ASCII byte and passes a message with this hint through unchanged.
constexpr std::string_view kHeifHint =
    "（若为 Windows 系统，请先在 Microsoft Store 免费安装「HEIF 图像扩展 / AV1 视频扩展」后重试）";

// Lower case and without dots, as the lookup normalises its input that way. The size must match
// the list: a larger one would add empty entries, which an extension made only of dots would
// match. Each entry also stands in kSupportedExtensions.
constexpr std::array<std::string_view, 23> kSystemFirstExtensions = {
    "hif", "psd", "dng", "cr2", "cr3", "nef", "nrw", "arw", "raf", "orf", "rw2", "pef",
    "srw", "jxr", "wdp", "hdp", "jp2", "j2k", "exr", "heic", "heif", "avif", "icns"};

constexpr std::array<std::string_view, 48> kSupportedExtensions = {
    "png", "jpg", "jpeg", "jpe", "jfif", "webp", "bmp", "dib", "gif", "tif", "tiff", "ico",
    "cur", "heic", "heif", "hif", "avif", "svg", "svgz", "tga", "pnm", "ppm", "pgm", "pbm",
    "pam", "qoi", "dds", "hdr", "ff", "psd", "dng", "cr2", "cr3", "nef", "nrw", "arw",
    "raf", "orf", "rw2", "pef", "srw", "jxr", "wdp", "hdp", "jp2", "j2k", "exr", "icns"};

PlatformError codec_error(std::string detail) { return {PlatformErrorKind::ImageCodec, std::move(detail)}; }

bool starts_with(ByteView bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The size test comes first, so that a short input gives false and memcmp never reads past its
// end.
bool bytes_at(ByteView bytes, std::size_t offset, std::string_view text) {
    return bytes.size() >= offset + text.size() && std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

// Changes A to Z only and ignores the locale, so the bytes of multi-byte characters pass through
// untouched.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The number of continuation bytes the lead byte announces: 0xE4 announces 2. The 9 marks
        // a byte that cannot start a character, such as a stray 0x80.
        std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
        // A character cut off by the end of the text is refused here, which also keeps the loop
        // below within bounds.
        if (extra == 9 || i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// The extension of a path as text, without the dot, when it is valid UTF-8 and not empty.
std::optional<std::string> text_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // A size of 1 is the lone dot of a name like "photo.". A name like ".png" has no extension at
    // all by the rules of std::filesystem.
    if (ext.size() <= 1 || !is_valid_utf8(ext)) return std::nullopt;
    return ext.substr(1);
}

// Tells whether a white space character starts at this byte, and sets len to its size in bytes.
// len is left alone when the answer is false, and the position must lie inside the text.
bool is_unicode_space_byte_run(std::string_view s, std::size_t at, std::size_t& len) {
    static constexpr std::array<std::string_view, 19> kSpaces = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    char c = s[at];
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        len = 1;
        return true;
    }
    for (auto sp : kSpaces)
        if (s.substr(at, sp.size()) == sp) {
            len = sp.size();
            return true;
        }
    return false;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t len = 0;
    while (!s.empty() && is_unicode_space_byte_run(s, 0, len)) s.remove_prefix(len);
    bool trimmed = true;
    while (!s.empty() && trimmed) {
        trimmed = false;
        // The spaces in the table take two or three bytes, so each start up to three bytes back is
        // tried. The match must end exactly at the end of the text: U+3000 is found at back = 3,
        // after its last one and two bytes have matched nothing.
        for (std::size_t back = 1; back <= std::min<std::size_t>(3, s.size()); ++back) {
            std::size_t at = s.size() - back;
            if (is_unicode_space_byte_run(s, at, len) && at + len == s.size()) {
                s.remove_suffix(len);
                trimmed = true;
                break;
            }
        }
    }
    return s;
}

std::string strip_leading_dots(std::string_view ext) {
    while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    return std::string(ext);
}

// All of these are in kSystemFirstExtensions too, so a photo that cannot be developed may still
// reach the system's loaders.
constexpr std::array<std::string_view, 11> kCameraRawExtensions = {"dng", "cr2", "cr3", "nef", "nrw", "arw",
                                                                   "raf", "orf", "rw2", "pef", "srw"};

bool is_camera_raw_extension(std::optional<std::string_view> extension) {
    if (!extension) return false;
    std::string ext = ascii_lower(strip_leading_dots(trim_white_space(*extension)));
    return std::ranges::find(kCameraRawExtensions, ext) != kCameraRawExtensions.end();
}

// Content our decoders read in full, whatever the file is called: the system's loaders for these
// formats add nothing but their faults (one spins on a damaged JPEG, another paints a PNG that
// ends early as a blank picture), so our answer is final.
bool is_builtin_content(ByteView bytes) {
    // The last literal contains a zero byte, so its length is given; a plain C string would end
    // there.
    return starts_with(bytes, "\x89PNG\r\n\x1a\n") || starts_with(bytes, "\xFF\xD8\xFF") ||
           (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes_at(bytes, 8, "WEBP")) ||
           starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a") || starts_with(bytes, "BM") ||
           starts_with(bytes, "II\x2A\0") || starts_with(bytes, std::string_view("MM\0\x2A", 4));
}

bool wants_system_decoder_first(ByteView bytes, std::optional<std::string_view> extension) {
    if (extension) {
        std::string ext = ascii_lower(strip_leading_dots(trim_white_space(*extension)));
        // The extension decides first; the content checks below catch files that carry another
        // name or none.
        if (std::ranges::find(kSystemFirstExtensions, ext) != kSystemFirstExtensions.end()) return true;
    }
    if (detail::is_heif_brand(bytes)) return true;
    return starts_with(bytes, "8BPS") || starts_with(bytes, "\x76\x2F\x31\x01");
}

// The caller must make sure that two bytes are readable. The bytes 2A 00 read as 42 when little is
// set and as 10752 otherwise.
std::uint16_t read_u16(const std::uint8_t* p, bool little) {
    return little ? std::uint16_t(p[0] | (p[1] << 8)) : std::uint16_t((p[0] << 8) | p[1]);
}

std::uint32_t read_u32(const std::uint8_t* p, bool little) {
    // Each byte is widened before the shift, because a byte of 0x80 or more moved up by 24 bits
    // does not fit a signed int.
    return little ? std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                        (std::uint32_t(p[3]) << 24)
                  : (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
                        std::uint32_t(p[3]);
}

// Walks the marker segments from the front until an Exif segment yields an orientation. Damaged
// lengths end the walk with none, which the caller reads as upright.
std::optional<std::uint8_t> jpeg_exif_orientation(ByteView b) {
    // Steps over the two-byte start marker, which read_exif_orientation has already checked.
    std::size_t pos = 2;
    while (pos < b.size() && b[pos] == 0xFF) {
        while (pos < b.size() && b[pos] == 0xFF) ++pos;
        if (pos >= b.size()) return std::nullopt;
        std::uint8_t code = b[pos++];
        // At the end of the image or the start of the scan data the walk stops, since no more
        // header segments follow in order.
        if (code == 0xD9 || code == 0xDA) return std::nullopt;
        // These markers stand alone: no length follows them, so reading one would take picture
        // data for a size.
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
        if (pos + 2 > b.size()) return std::nullopt;
        // The length is big-endian and counts its own two bytes but not the marker. A value below
        // 2 is therefore damage and is refused below.
        std::size_t length = read_u16(&b[pos], false);
        std::size_t end = pos + length;
        if (length < 2 || end > b.size()) return std::nullopt;
        // More than 15 means at least 16: 2 for the length, 6 for the Exif mark and 8 for the
        // smallest TIFF header.
        if (code == 0xE1 && length > 15 && bytes_at(b, pos + 2, std::string_view("Exif\0\0", 6))) {
            // The TIFF part starts 8 bytes on, after the length and the mark, and its inner
            // offsets count from there. A segment without an orientation does not end the search.
            if (auto found = parse_tiff_orientation(b.subspan(pos + 8, end - (pos + 8)))) return found;
        }
        pos = end;
        // Another segment needs at least a marker and a length, four bytes together.
        if (b.size() - pos < 4) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> webp_exif_orientation(ByteView b) {
    // The chunks start after "RIFF", the four-byte file size and "WEBP".
    std::size_t pos = 12;
    while (b.size() >= pos + 8) {
        // Held in 64 bits so that adding a 32-bit size to the position cannot wrap before the
        // bounds test.
        std::uint64_t size = read_u32(&b[pos + 4], true);
        std::uint64_t data = pos + 8;
        if (data + size > b.size()) return std::nullopt;
        if (bytes_at(b, pos, "EXIF")) {
            ByteView payload = b.subspan(data, size);
            // The payload may repeat the mark that JPEG puts in front of the TIFF data; it is
            // removed so that the TIFF offsets count from the right byte.
            if (payload.size() >= 6 && starts_with(payload, std::string_view("Exif\0\0", 6)))
                payload = payload.subspan(6);
            if (auto found = parse_tiff_orientation(payload)) return found;
        }
        // RIFF pads chunks to an even size: one of 5 bytes takes up 6, and without the extra byte
        // the next header would be read one byte early.
        pos = std::size_t(data + size + (size & 1));
    }
    return std::nullopt;
}

// Why a file could not be read, in the words a user reads; the system's own text for the rest.
std::string read_failure_text(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return "文件不存在";
        case EACCES:
        case EPERM: return "没有读取权限";
        case EISDIR: return "这是一个文件夹，不是图片文件";
        case ELOOP: return "文件的符号链接层数过多";
        case EIO: return "设备读取出错";
        default: return std::strerror(err);
    }
}

// The whole file, or why it could not be read.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
    // Opening a folder for reading succeeds on Linux; it is the first read that fails, with
    // EISDIR, and gives the folder message.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(read_failure_text(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal has failed in no real sense and is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The text is made before close, which may overwrite errno.
            std::string err = read_failure_text(errno);
            ::close(fd);
            return std::unexpected(err);
        }
        if (n == 0) break;
        out.append(buf, std::size_t(n));
    }
    ::close(fd);
    return out;
}

// The frame is passed on as the loader gave it. The orientation is only recorded here; no pixel is
// turned.
DecodedImage decoded_from_system(SystemDecoded s, std::string label, std::uint8_t orientation) {
    return DecodedImage{std::move(s.frame), std::move(label), s.upright_width, s.upright_height, orientation};
}

// Pixels as 32-bit values: the turns only move whole pixels.
std::uint32_t* pixel_words(RgbaFrame& frame) { return reinterpret_cast<std::uint32_t*>(frame.pixels.data()); }

void mirror_rows(RgbaFrame& frame) {
    std::uint32_t* px = pixel_words(frame);
    for (std::uint32_t y = 0; y < frame.height; ++y) std::reverse(px + std::size_t(y) * frame.width, px + std::size_t(y + 1) * frame.width);
}

void mirror_columns(RgbaFrame& frame) {
    std::uint32_t* px = pixel_words(frame);
    // Needs at least one row, as height - 1 would wrap for an empty frame; turn_upright_in_place
    // returns early for those. The middle row of an odd height stays where it is.
    for (std::uint32_t top = 0, bottom = frame.height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(px + std::size_t(top) * frame.width, px + std::size_t(top + 1) * frame.width,
                         px + std::size_t(bottom) * frame.width);
}

// Transposes by following the cycles of the permutation: the pixel at index i of a w x h picture
// goes to index i * h mod (w * h - 1).
void transpose(RgbaFrame& frame) {
    const std::uint64_t count = std::uint64_t(frame.width) * frame.height;
    std::uint32_t* px = pixel_words(frame);
    // One or two pixels keep their order when transposed, so only the sides are swapped. This also
    // keeps the divisor count - 1 above 1.
    if (count > 2) {
        // One bit per pixel, the only extra memory that grows with the picture.
        std::vector<bool> moved(count);
        // The first and the last pixel never move, so the search for cycles leaves them out.
        for (std::uint64_t start = 1; start + 1 < count; ++start) {
            if (moved[start]) continue;
            std::uint32_t carried = px[start];
            std::uint64_t at = start;
            do {
                // For 3 x 2 pixels index 1 goes to 2, 2 to 4, 4 to 3 and 3 back to 1, one cycle
                // that covers all four inner pixels.
                at = at * frame.height % (count - 1);
                // Puts the carried pixel in its place and picks up the one that was there, which
                // is the next to move.
                std::swap(carried, px[at]);
                moved[at] = true;
            } while (at != start);
        }
    }
    // Swapped last, because the loop above computes with the old height.
    std::swap(frame.width, frame.height);
}

}  // namespace

namespace detail {

RgbaFrame reduce_to_max_side(RgbaFrame frame) {
    // A frame within the limit on both sides is handed back without any scaling.
    if (frame.width <= kMaxDecodedSide && frame.height <= kMaxDecodedSide) return frame;
    auto [w, h] = capped_size(frame.width, frame.height);
    return platform::shrink_rgba_in_place(std::move(frame), w, h);
}

}  // namespace detail

CodecResult<RgbaFrame> make_rgba_frame(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
    std::uint64_t count = std::uint64_t(width) * height;
    // Tested before the multiplication: from 2^62 pixels on, four bytes each would no longer fit
    // 64 bits.
    if (count >= (std::uint64_t(1) << 62)) return std::unexpected(codec_error("image dimensions overflow"));
    std::uint64_t expected = count * 4;
    // The buffer must match the size exactly: 2 x 3 pixels need 24 bytes, and both a shorter and a
    // longer buffer are refused.
    if (width == 0 || height == 0 || pixels.size() != expected)
        return std::unexpected(codec_error(
            detail::text("invalid RGBA frame ", width, "x", height, " (got ", pixels.size(), " bytes, expected ", expected, ")")));
    return RgbaFrame{width, height, std::move(pixels)};
}

// Reads the orientation from the first directory of a TIFF structure, whether that is a whole file
// or an Exif payload. None means that it is absent or damaged.
std::optional<std::uint8_t> parse_tiff_orientation(ByteView t) {
    if (t.size() < 8) return std::nullopt;
    bool little;
    if (starts_with(t, "II")) little = true;
    else if (starts_with(t, "MM")) little = false;
    else return std::nullopt;
    // The check value 42 is read in the byte order just found, so a wrong order mark fails here.
    if (read_u16(&t[2], little) != 42) return std::nullopt;
    std::uint64_t offset = read_u32(&t[4], little);
    if (offset + 2 > t.size()) return std::nullopt;
    std::uint64_t count = read_u16(&t[offset], little);
    // The count from the file is cut to 256 and to the number of 12-byte entries that really fit,
    // which keeps the loop inside the data. With 100 bytes and offset 8 that is (100 - 8 - 2) / 12
    // = 7.
    count = std::min<std::uint64_t>({count, 256, (t.size() - offset - 2) / 12});
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = &t[offset + 2 + i * 12];
        // 274 is the TIFF tag for orientation.
        if (read_u16(entry, little) != 274) continue;
        // The value field starts 8 bytes into the entry, after the tag, the type and the count. A
        // 16-bit value sits in its first two bytes in either byte order.
        std::uint16_t value = read_u16(entry + 8, little);
        if (value >= 1 && value <= 8) return std::uint8_t(value);
        return std::nullopt;
    }
    return std::nullopt;
}

std::uint8_t read_exif_orientation(ByteView bytes) {
    // Every way of failing to find an orientation ends in 1, the value for a picture that is
    // already upright.
    if (bytes.size() < 4) return 1;
    if (starts_with(bytes, "II\x2A\0") || starts_with(bytes, std::string_view("MM\0\x2A", 4)))
        return parse_tiff_orientation(bytes).value_or(1);
    if (bytes.size() >= 6 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        if (auto found = jpeg_exif_orientation(bytes)) return *found;
    }
    if (bytes.size() >= 20 && starts_with(bytes, "RIFF") && bytes_at(bytes, 8, "WEBP")) {
        if (auto found = webp_exif_orientation(bytes)) return *found;
    }
    return 1;
}

// Names the format by its content first, so a JPEG called "a.png" is still labelled JPEG. The
// extension counts only for content that the signatures above it do not settle.
std::string image_format_label(ByteView b, const std::optional<std::filesystem::path>& hint) {
    // The first four bytes are the size of the box, so "ftyp" stands at 4 and the main brand at 8.
    if (b.size() >= 12 && bytes_at(b, 4, "ftyp")) {
        for (std::string_view brand : {"mif1", "msf1", "hevc", "hevx", "heic", "heim", "heis", "heix"})
            if (bytes_at(b, 8, brand)) return "HEIC";
        if (bytes_at(b, 8, "avif") || bytes_at(b, 8, "avis")) return "AVIF";
    }
    if (starts_with(b, "\x89PNG\r\n\x1a\n")) return "PNG";
    if (starts_with(b, "\xFF\xD8\xFF")) return "JPEG";
    if (b.size() >= 12 && starts_with(b, "RIFF") && bytes_at(b, 8, "WEBP")) return "WebP";
    if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return "GIF";
    if (starts_with(b, "BM")) return "BMP";
    if (starts_with(b, "8BPS")) return "PSD";
    if (starts_with(b, "qoif")) return "QOI";
    if (starts_with(b, "DDS ")) return "DDS";
    // The signature begins with a zero byte, so the length must be given; as a plain C string it
    // would be empty and match everything.
    if (starts_with(b, std::string_view("\0\0\1\0", 4))) return "ICO";
    // Must come before the TIFF test: many camera files start like a TIFF, and "shot.nef" should
    // read NEF.
    if (hint) {
        if (auto ext = text_extension(*hint)) return ascii_upper(*ext);
    }
    if (starts_with(b, "II\x2A\0") || starts_with(b, std::string_view("MM\0\x2A", 4))) return "TIFF";
    return "IMAGE";
}

// Judges by the name alone; the file is not opened.
bool is_supported_image_extension(const std::filesystem::path& path) {
    auto ext = text_extension(path);
    if (!ext) return false;
    return std::ranges::find(kSupportedExtensions, ascii_lower(*ext)) != kSupportedExtensions.end();
}

void turn_upright_in_place(RgbaFrame& frame, std::uint8_t orientation) {
    if (orientation < 2 || orientation > 8 || frame.empty()) return;
    // Orientations 5 to 8 are a transposition followed by a mirroring, and 5 needs nothing more,
    // so the switch has no case for it. The transposition swaps the sides, so the steps below work
    // on the new rows.
    if (orientation >= 5) transpose(frame);
    switch (orientation) {
    case 2: mirror_rows(frame); break;
    // Reversing all pixels mirrors both axes at once, which is a half turn.
    case 3: std::reverse(pixel_words(frame), pixel_words(frame) + std::size_t(frame.width) * frame.height); break;
    case 4: mirror_columns(frame); break;
    case 6: mirror_rows(frame); break;
    case 7: std::reverse(pixel_words(frame), pixel_words(frame) + std::size_t(frame.width) * frame.height); break;
    case 8: mirror_columns(frame); break;
    }
}

// Gives the same picture as turn_upright_in_place but writes it to a second buffer. The two must
// agree for each orientation, as builtin_attempt chooses between them by size alone.
RgbaFrame apply_exif_orientation(const RgbaFrame& src, std::uint8_t orientation) {
    if (orientation < 2 || orientation > 8 || src.empty()) return src;
    const std::uint32_t w = src.width, h = src.height;
    const bool sideways = orientation >= 5;
    RgbaFrame out{sideways ? h : w, sideways ? w : h, std::vector<std::uint8_t>(src.pixels.size())};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t nx = x, ny = y;
            switch (orientation) {
            case 2: nx = w - 1 - x; break;
            case 3: nx = w - 1 - x; ny = h - 1 - y; break;
            case 4: ny = h - 1 - y; break;
            case 5: nx = y; ny = x; break;
            // A quarter turn clockwise: in a picture of 3 x 2 the top left pixel goes to (1, 0),
            // the top right corner of the 2 x 3 result.
            case 6: nx = h - 1 - y; ny = x; break;
            case 7: nx = h - 1 - y; ny = w - 1 - x; break;
            case 8: nx = y; ny = w - 1 - x; break;
            }
            std::memcpy(out.at(nx, ny), src.at(x, y), 4);
        }
    }
    return out;
}

namespace {

// The built-in attempt; conclusive is set when no other decoder should try these bytes.
CodecResult<DecodedImage> builtin_attempt(ByteView bytes, std::optional<std::string_view> extension, bool& conclusive) {
    auto fail_with = [](std::string message) {
        return std::unexpected(codec_error(std::string(kBuiltinFailurePrefix) + message));
    };
    detail::RawResult raw = std::unexpected(detail::RawError("unrecognised image format"));
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) raw = detail::decode_png(bytes);
    else if (starts_with(bytes, "\xFF\xD8\xFF")) raw = detail::decode_jpeg(bytes);
    else if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes_at(bytes, 8, "WEBP")) raw = detail::decode_webp(bytes);
    else if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) raw = detail::decode_gif(bytes);
    else if (starts_with(bytes, "II\x2A\0") || starts_with(bytes, std::string_view("MM\0\x2A", 4))) raw = detail::decode_tiff(bytes);
    else if (starts_with(bytes, "DDS ")) raw = detail::decode_dds(bytes);
    else raw = detail::decode_with_stb(bytes);
    // Only a decoder's own failure sets conclusive; when the frame check below fails, the caller's
    // value stands.
    if (!raw) {
        conclusive = raw.error().conclusive;
        return fail_with(raw.error().message);
    }

    // Both sides are read before the pixels are moved out of the raw result.
    std::uint32_t w = raw->frame.width, h = raw->frame.height;
    auto checked = make_rgba_frame(w, h, std::move(raw->frame.pixels));
    if (!checked) return std::unexpected(checked.error());

    std::uint8_t orientation = read_exif_orientation(bytes);
    RgbaFrame upright = std::move(*checked);
    // Turning into a second buffer is several times faster, the cycles of an in-place turn jump
    // around the picture; only a large picture pays that to stay within one buffer. An upright
    // picture is kept as decoded, without a copy.
    if (orientation >= 2 && orientation <= 8) {
        if (upright.pixels.size() <= kDecodeAllocationLimit / 8) upright = apply_exif_orientation(upright, orientation);
        else turn_upright_in_place(upright, orientation);
    }
    // The decoder reports the full size as stored, so a sideways picture needs the sides
    // exchanged: 4000 x 3000 with orientation 6 is reported as 3000 x 4000.
    const bool sideways = orientation >= 5 && orientation <= 8;
    std::uint32_t full_w = sideways ? raw->full_height : raw->full_width;
    std::uint32_t full_h = sideways ? raw->full_width : raw->full_height;

    std::optional<std::filesystem::path> hint;
    // image_format_label takes a path, so the bare extension is dressed up as a file name.
    if (extension) hint = std::filesystem::path("file." + strip_leading_dots(*extension));
    // The frame may be reduced here, while full_w and full_h keep the size before any reduction.
    return DecodedImage{detail::reduce_to_max_side(std::move(upright)), image_format_label(bytes, hint), full_w,
                        full_h, orientation};
}

}  // namespace

// For callers that want no other decoder tried, so the conclusive flag is dropped.
CodecResult<DecodedImage> decode_with_builtin_codec(ByteView bytes, std::optional<std::string_view> extension) {
    bool conclusive = false;
    return builtin_attempt(bytes, extension, conclusive);
}

namespace detail {

// Tries the decoders in a fixed order: camera RAW by extension, icons, content that is left to the
// built-in decoders, SVG, formats that go to the system first, and then the built-in decoders with
// the system as a last resort. Each step that returns settles the matter, so moving one changes
// which decoder sees a file.
CodecResult<DecodedImage> decode_with_all_decoders(ByteView bytes, std::optional<std::string_view> extension,
                                                   SystemStep system_loaders) {
    if (bytes.empty()) return std::unexpected(codec_error("图片文件为空，无法解码"));
    std::optional<std::filesystem::path> hint;
    if (extension) hint = std::filesystem::path("file." + strip_leading_dots(*extension));
    std::string label = image_format_label(bytes, hint);
    std::uint8_t orientation = read_exif_orientation(bytes);

    // Most RAW files are TIFF inside: the TIFF reader would find only their small preview.
    if (is_camera_raw_extension(extension)) {
        auto developed = detail::decode_camera_raw(bytes);
        if (developed) {
            // The full size is kept before the frame is moved and perhaps reduced.
            const std::uint32_t w = developed->full_width, h = developed->full_height;
            return DecodedImage{detail::reduce_to_max_side(std::move(developed->frame)), label, w, h, orientation};
        }
        // A failure that is not conclusive falls through, and the file is then judged by the
        // checks below like any other.
        if (developed.error().conclusive) return std::unexpected(codec_error(detail::text("暂无法解码 ", label, " 照片: ", developed.error().message)));
    }
    if (detail::is_ico_directory(bytes)) return detail::decode_ico(bytes, system_loaders);
    // Comes before the check of the extension, so a JPEG named ".heic" is decoded here and never
    // reaches the system's loaders.
    if (is_builtin_content(bytes)) return decode_with_builtin_codec(bytes, extension);
    if (detail::is_svg_candidate(bytes)) {
        auto svg = detail::checked_svg_text(bytes);
        if (!svg) return std::unexpected(codec_error(detail::text("暂无法解码 ", label, " 图片：", svg.error().message)));
        // The loaders receive the text that checked_svg_text returned, not the original bytes. svg
        // owns it and must outlive the call.
        auto system = system_loaders(ByteView(reinterpret_cast<const std::uint8_t*>(svg->data()), svg->size()));
        if (system) return decoded_from_system(std::move(*system), label, orientation);
        return std::unexpected(codec_error(detail::text("暂无法解码 ", label, " 图片：", system.error().message)));
    }
    if (wants_system_decoder_first(bytes, extension)) {
        auto system = system_loaders(bytes);
        if (system) return decoded_from_system(std::move(*system), label, orientation);
        // The second chance for a file the system could not read. Its error is dropped, since the
        // messages below speak of the system's answer.
        if (auto builtin = decode_with_builtin_codec(bytes, extension)) return builtin;
        if (system.error().stopped) return std::unexpected(codec_error(detail::text("暂无法解码 ", label, " 照片：", system.error().message)));
        // The label is compared because it covers both ways in: recognised content gives HEIC or
        // AVIF, and otherwise the extension gives HIF or HEIF.
        bool heif_like = label == "HIF" || label == "HEIC" || label == "HEIF" || label == "AVIF";
        return std::unexpected(codec_error(detail::text("暂无法解码 ", label, " 照片", heif_like ? kHeifHint : "")));
    }
    bool conclusive = false;
    auto builtin = builtin_attempt(bytes, extension, conclusive);
    // A conclusive failure is as final as a success: the system's loaders are not called.
    if (builtin || conclusive) return builtin;
    auto system = system_loaders(bytes);
    if (system) return decoded_from_system(std::move(*system), label, orientation);
    if (system.error().stopped) return std::unexpected(codec_error(detail::text("暂无法解码 ", label, " 图片：", system.error().message)));
    // With both attempts failed, the built-in decoder's error is reported, unless the system step
    // was stopped and its own message went out above.
    return builtin;
}

namespace {

// The search respects letter case, which is why the word lists below hold several spellings.
bool holds(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// The cause a decoder's words name, as the user is told it.
std::string_view cause_for_user(std::string_view decoder_text) {
    // The order of the tests matters, as a text may fit more than one: "too large for memory" is
    // reported as a matter of size.
    if (holds(decoder_text, {"more than the decoding limit", "too large", "too big", "exceeds"}))
        return "图片尺寸超过允许的上限";
    if (holds(decoder_text, {"memory", "Memory", "alloc"})) return "图片所需内存超过允许的上限";
    // The first letter is left off so that both "Unrecognised" and "unrecognised" match.
    if (holds(decoder_text, {"nrecognised", "nrecognized", "not recognized", "Unknown image", "unknown image",
                             "not a ", "Not a ", "unsupported", "Unsupported", "not supported"}))
        return "无法识别的图片格式";
    if (holds(decoder_text, {"too short", "ends early", "end of file", "Premature", "premature", "truncated",
                             "Truncated", "past its end", "no data", "insufficient"}))
        return "图片数据不完整";
    return "文件已损坏或格式不受支持";
}

}  // namespace

// Replaces a decoder's English wording with a short cause the user can read, and keeps a Chinese
// beginning if there is one.
std::string refusal_for_user(std::string_view label, std::string_view decoder_text) {
    // Where the decoder's own words begin: after the last non-ASCII byte of a Chinese head.
    std::size_t words = 0;
    for (std::size_t i = 0; i < decoder_text.size(); ++i)
        if (static_cast<unsigned char>(decoder_text[i]) >= 0x80) words = i + 1;
    std::string_view tail = decoder_text.substr(words);
    while (!tail.empty() && (tail.front() == ':' || tail.front() == ' ')) tail.remove_prefix(1);
    // Without Latin letters after the head there is nothing to translate: the message is already
    // meant for the user and goes back as it is.
    if (std::ranges::none_of(tail, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
        return std::string(decoder_text);
    // The user's text drops the decoder's words, so the full message is logged before they are
    // lost.
    std::fprintf(stderr, "corvane: image decode refused: %.*s\n", int(decoder_text.size()), decoder_text.data());
    std::string_view head = decoder_text.substr(0, words);
    // The colon is taken off in either width, because one is added again below.
    for (std::string_view colon : {"：", ":"})
        if (head.ends_with(colon)) head.remove_suffix(colon.size());
    while (head.ends_with(' ')) head.remove_suffix(1);
    const std::string start = head.empty() ? detail::text("暂无法解码 ", label, " 图片") : std::string(head);
    // "暂无法解码 PSD 图片：unexpected end of file" becomes "暂无法解码 PSD 图片：图片数据不完整".
    return detail::text(start, "：", cause_for_user(tail));
}

}  // namespace detail

namespace detail {

std::string format_label_for(ByteView bytes, std::optional<std::string_view> extension) {
    std::optional<std::filesystem::path> hint;
    if (extension) hint = std::filesystem::path("file." + strip_leading_dots(*extension));
    return image_format_label(bytes, hint);
}

// Reads the file and hands its bytes to the given decode function. The bytes and the extension are
// passed as views into locals, so they are valid only until this function returns.
CodecResult<DecodedImage> read_and_decode_file(const std::filesystem::path& path, DecodeRoad decode) {
    auto content = read_whole_file(path);
    if (!content) {
        return std::unexpected(codec_error(detail::text("读取图片文件 '", path.string(), "' 失败: ", content.error())));
    }
    ByteView bytes(reinterpret_cast<const std::uint8_t*>(content->data()), content->size());
    auto ext = text_extension(path);
    auto decoded = decode(bytes, ext ? std::optional<std::string_view>(*ext) : std::nullopt);
    if (!decoded) return decoded;
    // Replaces the label set during decoding with one based on the content and the file's real
    // name.
    decoded->format_label = image_format_label(bytes, path);
    return decoded;
}

}  // namespace detail

}  // namespace corvane::platform
