/*
 * Finds the first command-line argument that names an existing image file, accepting plain paths
 * and file URLs. Each argument is trimmed, stripped of double quotes, turned into a local path,
 * joined to the caller's folder if there is one, and then tested on disk. File URLs are
 * percent-decoded and repaired to valid UTF-8, while plain paths keep their bytes. An argument
 * that cannot be used is passed over, so the search goes on to the next.
 */
#include "corvane/shell/command_line.h"

#include <system_error>

namespace corvane::shell {
namespace {

constexpr std::string_view kFileScheme = "file://";
constexpr std::string_view kLocalhost = "localhost";

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// One UTF-8 sequence at a position: a code point, or an invalid part of `length` bytes (the
// maximal prefix of a well-formed sequence, at least one byte).
struct Decoded {
    char32_t code_point;
    std::size_t length;
    bool valid;
};

// Needs at < text.size(). A failed sequence reports only the bytes before the offending one, so
// that byte is decoded afresh: E2 82 41 gives an invalid part of two bytes, then "A".
Decoded decode_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t value = 0;
    // These bounds apply to the second byte and are narrowed for some leads: E0 and F0 to refuse
    // overlong forms, ED to refuse surrogates, F4 to refuse values above U+10FFFF. Later bytes use
    // the full continuation range again.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return {0, i, false};
        const unsigned char next = byte(at + i);
        if (next < low || next > high) return {0, i, false};
        low = 0x80, high = 0xBF;
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length, true};
}

// Keeps valid sequences; each maximal invalid part becomes one U+FFFD.
std::string repair_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Decoded d = decode_utf8(bytes, at);
        out.append(d.valid ? bytes.substr(at, d.length) : kReplacement);
        at += d.length;
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' without two hex digits after it stays as it is. Repair waits until all bytes are
// collected, because one character may span several escapes: "%C3%A9" becomes a single two-byte
// character.
std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return repair_utf8(bytes);
}

// Folds only the text, so the prefix must already be in lower case.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_utf8(text, begin);
        if (!d.valid || !is_white_space(d.code_point)) break;
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence (at most four bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        // Decoding may read past end into blanks already trimmed, so the length must match exactly
        // for the sequence to count as the last one. A stray continuation byte is invalid and
        // stops the trimming.
        const Decoded d = decode_utf8(text, start);
        if (!d.valid || d.length != end - start || !is_white_space(d.code_point)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view strip_double_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

// The error_code overload makes a failed lookup, such as a missing file, count as false instead of
// throwing. The image test runs only for regular files.
bool is_openable(const std::filesystem::path& path, const ImagePathTest& is_image_path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && is_image_path(path);
}

}  // namespace

// Text without the file scheme comes back unchanged, with its percent signs intact. For a file
// URL, null means that a host other than localhost, or no absolute path, follows the scheme.
std::optional<std::string> local_path_from_file_argument(std::string_view argument) {
    if (!starts_with_ignoring_ascii_case(argument, kFileScheme)) return std::string(argument);
    std::string_view rest = argument.substr(kFileScheme.size());
    if (starts_with_ignoring_ascii_case(rest, kLocalhost) && rest.size() > kLocalhost.size() &&
        rest[kLocalhost.size()] == '/')
        rest.remove_prefix(kLocalhost.size());
    if (!rest.starts_with('/')) return std::nullopt;
    return percent_decode(rest);
}

Result<std::string> local_path_from_url(std::string_view text) {
    const std::string_view trimmed = trim_unicode_white_space(text);
    std::optional<std::string> path = local_path_from_file_argument(trimmed);
    if (!path) return fail("file URL names a host other than this computer: " + std::string(trimmed));
    // Checked after decoding, since "%00" in a URL becomes a NUL only there, and a C file call
    // would end the path at it.
    if (path->find('\0') != std::string::npos) return fail("file path contains a NUL byte");
    return std::move(*path);
}

std::optional<std::filesystem::path> find_openable_file_argument(
    std::span<const std::string> arguments, std::optional<std::string> caller_folder,
    const ImagePathTest& is_image_path) {
    // A blank folder counts as none, so relative names then resolve against this process's working
    // directory.
    if (caller_folder && trim_unicode_white_space(*caller_folder).empty()) caller_folder.reset();
    for (const std::string& argument : arguments) {
        const std::string_view text = strip_double_quotes(trim_unicode_white_space(argument));
        // Options are skipped after the quotes are gone, so a quoted one is skipped too. A file
        // whose name starts with a dash can be passed as "./-a.png".
        if (text.empty() || text.starts_with('-')) continue;
        const Result<std::string> path_text = local_path_from_url(text);
        if (!path_text) continue;
        // A relative name from a second launch means that launch's folder, never ours.
        const std::filesystem::path path = caller_folder
                                               ? std::filesystem::path(*caller_folder) / *path_text
                                               : std::filesystem::path(*path_text);
        if (is_openable(path, is_image_path)) return path;
    }
    return std::nullopt;
}

}  // namespace corvane::shell
