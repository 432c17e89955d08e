/*
 * Decodes, measures and cleans UTF-8 text, and builds on that to check URLs and to make and
 * recognise file names. Functions that must see whole characters step through the text with
 * next_utf8_char, which moves forward on broken input too, so their loops end. File name templates
 * are cleaned twice by sanitize_file_name: the label before it is inserted, then the expanded
 * result. Names are recognised by a loose check and by strict ones, which share the same suffix
 * and prefix tables. No state is kept between calls.
 */
#include "corvane/text_utils.h"

#include <array>
#include <cstdio>
#include <utility>

namespace corvane {
namespace {

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Pads to at least two digits and does not shorten longer values. The 16-byte buffer holds any
// 32-bit int with its sign and terminator.
std::string two_digits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// The token must not be empty, because find would then match at every position.
void replace_all(std::string& text, std::string_view token, std::string_view value) {
    std::size_t pos = 0;
    while ((pos = text.find(token, pos)) != std::string::npos) {
        text.replace(pos, token.size(), value);
        // Skipping the inserted value keeps a value that contains its own token from being
        // expanded again without end.
        pos += value.size();
    }
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The caller must ensure pos < text.size(), since the first byte is read unchecked. A valid
// character moves pos by its full length; a broken one yields U+FFFD and moves pos by exactly one
// byte, which is_valid_utf8 relies on.
char32_t next_utf8_char(std::string_view text, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    // The high bits of the lead byte give the length: 0xE2 >> 4 is 0xE, so three bytes. A stray
    // continuation byte such as 0x82 fits no pattern and gets 0.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || pos + len > text.size()) {
        pos += 1;
        return len == 1 ? b0 : 0xFFFD;
    }
    if (len == 1) {
        pos += 1;
        return b0;
    }
    // The shift leaves only the payload bits of the lead byte. For E2 82 AC the mask is 0x0F, so c
    // goes 0x2, 0x82, then 0x20AC.
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) {
            // Stepping over the lead byte alone lets the byte that broke the sequence be read next
            // as a possible start of its own.
            pos += 1;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    static constexpr std::array<char32_t, 5> min_for_len{0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by length, so its first two slots are filler. C0 80 decodes to 0, below
    // the two-byte minimum of 0x80, and is refused.
    if (c < min_for_len[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        pos += 1;
        return 0xFFFD;
    }
    pos += len;
    return c;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        char32_t c = next_utf8_char(text, pos);
        // A real U+FFFD takes three bytes; a one-byte step to U+FFFD marks a broken sequence.
        if (c == 0xFFFD && pos - start == 1) return false;
    }
    return true;
}

// Counts code points, not bytes or visible glyphs; a byte that cannot be decoded counts as one.
std::size_t utf8_char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) next_utf8_char(text, pos);
    return n;
}

// Cuts only where the decoder stops, so a valid multi-byte character is never split. The result is
// a view into the caller's buffer and must not outlive it.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) next_utf8_char(text, pos);
    return text.substr(0, pos);
}

// Inverse of the decoder, but without its range checks: the caller must pass a real code point.
// U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t pos = begin;
        if (!is_unicode_white_space(next_utf8_char(text, pos))) break;
        begin = pos;
    }
    // UTF-8 is decoded forwards, so the end is found by remembering the position after the last
    // character that is not white space. For "a b " it stops at 3; for all-blank text it stays at
    // begin and the view is empty.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        if (!is_unicode_white_space(next_utf8_char(text, pos))) end = pos;
    }
    return text.substr(begin, end - begin);
}

// Bytes outside A-Z stay as they are, so multi-byte characters survive and the length never
// changes. is_valid_http_url depends on that equal length.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Takes a bare extension, with or without dots: " .JPG" matches, "photo.jpg" does not. Table
// entries must be lower case because the input is lowered before comparing.
std::optional<ImageFormat> image_format_from_extension(std::string_view extension) {
    std::string_view t = trim_white_space(extension);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    static constexpr std::array<std::pair<std::string_view, ImageFormat>, 12> table{{
        {"png", ImageFormat::Png},   {"jpg", ImageFormat::Jpeg}, {"jpe", ImageFormat::Jpeg},
        {"jpeg", ImageFormat::Jpeg}, {"jfif", ImageFormat::Jpeg}, {"webp", ImageFormat::Webp},
        {"bmp", ImageFormat::Bmp},   {"dib", ImageFormat::Bmp},  {"tif", ImageFormat::Tiff},
        {"tiff", ImageFormat::Tiff}, {"ico", ImageFormat::Ico},  {"pdf", ImageFormat::Pdf},
    }};
    const std::string lower = ascii_lower(t);
    for (const auto& [ext, format] : table)
        if (lower == ext) return format;
    return std::nullopt;
}

// Working byte by byte is enough, as bytes of multi-byte characters never equal these ASCII marks.
// Text that is already escaped is escaped again: "&lt;" becomes "&amp;lt;".
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Outer white space is ignored for the check only; the caller's string keeps it.
bool is_valid_http_url(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    if (t.empty() || t.size() > 2048) return false;
    for (std::size_t pos = 0; pos < t.size();) {
        char32_t c = next_utf8_char(t, pos);
        if (is_unicode_white_space(c) || is_control(c)) return false;
    }
    const std::string lower = ascii_lower(t);
    std::size_t scheme_end;
    if (lower.starts_with("http://")) scheme_end = 7;
    else if (lower.starts_with("https://")) scheme_end = 8;
    else return false;
    // Offsets found in the lowered copy fit t as well, because lowering keeps every byte in place.
    std::string_view rest = std::string_view(t).substr(scheme_end);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Refuses user info, where the text before '@' is not the host. An '@' later in the path or
    // query is still accepted.
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host;
    // A bracketed IPv6 address contains colons itself, so it ends at ']' and not at the first ':'.
    // "[::1]:80" gives "::1".
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
        return false;
    // A colon can only reach this loop from the bracketed form, since the other branch cuts at the
    // first one. Non-ASCII host names are refused.
    for (char c : host)
        if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != ':') return false;
    return true;
}

// Tokens are case-sensitive: {MM} is the month and {mm} the minute. With the label "Full screen"
// on 5 March 2024, "{type}_{yyyyMMdd}" becomes "Full_screen_20240305".
std::string expand_filename_template(std::string_view file_template, std::string_view label, const LocalDateTime& at) {
    const std::string yyyy = std::to_string(at.year);
    const std::string MM = two_digits(at.month), dd = two_digits(at.day);
    const std::string HH = two_digits(at.hour), mm = two_digits(at.minute), ss = two_digits(at.second);
    const std::string date = yyyy + MM + dd, time = HH + mm + ss;
    std::string type = sanitize_file_name(label);
    if (type.empty()) type = "Shot";
    std::string t(trim_white_space(file_template));
    if (t.empty()) t = kDefaultFilenameTemplate;
    // The entries are views of the local strings above, so those must have their final values
    // before this point and stay unchanged during the loop.
    const std::array<std::pair<std::string_view, std::string_view>, 10> tokens{{
        {"{type}", type}, {"{yyyyMMdd}", date}, {"{HHmmss}", time}, {"{yyyy}", yyyy}, {"{MM}", MM},
        {"{dd}", dd},     {"{HH}", HH},         {"{mm}", mm},       {"{ss}", ss},     {"{seq}", "001"},
    }};
    for (const auto& [token, value] : tokens) replace_all(t, token, value);
    // The template's own text may hold forbidden characters, so the whole result is cleaned. A
    // template such as "..." is stripped to nothing and takes the fallback name below.
    std::string name = sanitize_file_name(t);
    if (!name.empty()) return name;
    return "Corvane_" + type + "_" + date + "_" + time;
}

std::string sanitize_file_name(std::string_view text) {
    static constexpr std::string_view forbidden = "<>:\"/\\|?*";
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_utf8_char(text, pos);
        // The c < 128 test must come before the cast, which would otherwise cut a large code point
        // down to an unrelated char.
        const bool bad = (c < 128 && forbidden.find(static_cast<char>(c)) != std::string_view::npos) ||
                         is_control(c) || is_unicode_white_space(c);
        if (bad) {
            // A run of bad characters becomes one underscore, and none is written at the start.
            // "a<>: b." turns into "a_b." here and "a_b" after stripping.
            if (!out.empty() && out.back() != '_') out.push_back('_');
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    const auto strip = [](char c) { return c == ' ' || c == '.' || c == '_'; };
    std::size_t b = 0, e = out.size();
    while (b < e && strip(out[b])) ++b;
    while (e > b && strip(out[e - 1])) --e;
    // The limit of 96 counts characters, so the name can take more bytes than that.
    return std::string(utf8_prefix(std::string_view(out).substr(b, e - b), 96));
}

// Blank text becomes nullopt; other text is returned with its outer white space intact.
std::optional<std::string> non_blank_text(const std::optional<std::string>& text) {
    if (!text || trim_white_space(*text).empty()) return std::nullopt;
    return text;
}

namespace {

// The name checks stop at the first match in these two tables. That is sound while no suffix ends
// with another and no prefix starts with another, so keep this true when adding entries.
constexpr std::array<std::string_view, 8> kMediaSuffixes{".png", ".jpg", ".jpeg", ".webp",
                                                         ".gif", ".mp4", ".webm", ".mp3"};
constexpr std::array<std::string_view, 10> kMediaPrefixes{"hist_", "rec_", "gif_", "vgif_",  "seggif_",
                                                          "cov_",  "cb_",  "tx_",  "trim_", "studio_"};
constexpr std::size_t kUuidHexDigits = 32;

// Returns true for empty text, so callers check the length themselves.
bool is_lower_hex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// The loose check: it ignores case and outer white space, and wants at least 8 characters between
// prefix and suffix. "rec_12345678.MP4" passes, "rec_1234567.mp4" does not. The final loop admits
// no dots or path separators.
bool is_managed_media_file_name(std::string_view name) {
    const auto& suffixes = kMediaSuffixes;
    const auto& prefixes = kMediaPrefixes;
    const std::string lower = ascii_lower(trim_white_space(name));
    std::string_view rest = lower;
    bool matched = false;
    for (auto suffix : suffixes) {
        if (rest.ends_with(suffix)) {
            rest.remove_suffix(suffix.size());
            matched = true;
            break;
        }
    }
    if (!matched) return false;
    matched = false;
    for (auto prefix : prefixes) {
        if (rest.starts_with(prefix)) {
            rest.remove_prefix(prefix.size());
            matched = true;
            break;
        }
    }
    if (!matched || rest.size() < 8) return false;
    for (char c : rest)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
    return true;
}

bool is_generated_id(std::string_view id) {
    // The minimum of 34 is one tag character, the underscore and 32 hex digits. Testing it first
    // keeps the subtractions from wrapping and guarantees that tag.front() exists.
    if (id.size() < kUuidHexDigits + 2 || !is_lower_hex(id.substr(id.size() - kUuidHexDigits))) return false;
    const std::string_view tag = id.substr(0, id.size() - kUuidHexDigits - 1);
    if (id[tag.size()] != '_' || tag.front() < 'a' || tag.front() > 'z') return false;
    for (char c : tag)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// The strict check: no trimming or lowering, and exactly 32 lower-case hex digits after the
// prefix.
bool is_generated_media_file_name(std::string_view name) {
    for (std::string_view suffix : kMediaSuffixes) {
        if (!name.ends_with(suffix)) continue;
        const std::string_view stem = name.substr(0, name.size() - suffix.size());
        for (std::string_view prefix : kMediaPrefixes)
            if (stem.starts_with(prefix))
                return stem.size() == prefix.size() + kUuidHexDigits && is_lower_hex(stem.substr(prefix.size()));
        return false;
    }
    return false;
}

// A ".jpg" name may carry any generated id as its stem, even with a tag missing from the prefix
// table; otherwise the strict media rule decides.
bool is_generated_thumbnail_file_name(std::string_view name) {
    constexpr std::string_view kCached = ".jpg";
    if (name.ends_with(kCached) && is_generated_id(name.substr(0, name.size() - kCached.size()))) return true;
    return is_generated_media_file_name(name);
}

}  // namespace corvane
