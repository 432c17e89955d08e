/*
 * Text handling for a clipboard history: previews, sorting into colour, link or code, detection of
 * secrets, named transforms and snippet placeholders. Input is UTF-8, so lengths shown to the user
 * count characters while most quick limits count bytes. Transforms are looked up by name and then
 * run through one dispatcher, which returns either the new text or a message for the user. The
 * date functions depend on the process's local time zone.
 */
#include "corvane/clipboard_store.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "corvane/card_numbers.h"

namespace corvane {
namespace {

constexpr std::string_view kMask = "••••••••";
constexpr std::string_view kEllipsis = "…";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool has_white_space(std::string_view text) {
    // Steps by whole characters so that white space of several bytes, such as U+3000, is found
    // too.
    for (std::size_t pos = 0; pos < text.size();)
        if (is_unicode_white_space(next_utf8_char(text, pos))) return true;
    return false;
}

std::string hex2(unsigned v) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[(v >> 4) & 0xF], digits[v & 0xF]};
}

// Reads 0 to 255 with an optional plus sign and leading zeros. Testing the limit inside the loop
// stops a long run of digits before value can overflow.
std::optional<unsigned> rgb_component(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
        if (!is_ascii_digit(c)) return std::nullopt;
        value = value * 10 + unsigned(c - '0');
        if (value > 255) return std::nullopt;
    }
    return value;
}

// Returns the colour as #RRGGBB in capitals, whatever the notation, or none if the text is not a
// colour. Opacity is dropped. The text must be trimmed already.
std::optional<std::string> color_of(std::string_view t) {
    if (t.empty() || t.size() > 48 || t.find('\n') != std::string_view::npos) return std::nullopt;
    if (t.front() == '#') {
        std::string_view digits = t.substr(1);
        if (!std::all_of(digits.begin(), digits.end(), is_hex)) return std::nullopt;
        // The short form doubles each digit: #abc becomes #AABBCC.
        if (t.size() == 4) return std::string{'#', upper(digits[0]), upper(digits[0]), upper(digits[1]),
                                              upper(digits[1]), upper(digits[2]), upper(digits[2])};
        // With eight digits the last two are the opacity and are cut: #11223380 becomes #112233.
        if (t.size() == 7 || t.size() == 9) {
            std::string out = "#";
            for (char c : digits.substr(0, 6)) out.push_back(upper(c));
            return out;
        }
        return std::nullopt;
    }
    const std::string lower = ascii_lower(t);
    // open is the length of the matched opening, 5 or 4, and 0 stands for no match.
    std::size_t open = lower.starts_with("rgba(") ? 5 : lower.starts_with("rgb(") ? 4 : 0;
    if (open == 0 || !lower.ends_with(")") || lower.size() < open + 1) return std::nullopt;
    // inner and the pieces are views into lower, which must stay alive and unchanged until the
    // loop below is done.
    std::string_view inner = std::string_view(lower).substr(open, lower.size() - open - 1);
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        std::size_t comma = inner.find(',', start);
        pieces.push_back(trim_white_space(inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (pieces.size() != 3 && pieces.size() != 4) return std::nullopt;
    std::string out = "#";
    // Only the first three pieces make the result: rgb(255, 0, 16) gives #FF0010.
    for (int i = 0; i < 3; ++i) {
        auto v = rgb_component(pieces[std::size_t(i)]);
        if (!v) return std::nullopt;
        out += hex2(*v);
    }
    return out;
}

bool token_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_' || c == '.'; }

// The words of common recovery phrases have 3 to 8 lower-case letters; detect_sensitive_text
// applies this to each word.
bool is_lower_word(std::string_view w) {
    return w.size() >= 3 && w.size() <= 8 && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// ---- transforms ----

std::string crlf_to_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a carriage return only in front of a line feed; a lone one stays in the text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

// Yields at least one line, and a final line feed adds an empty one: "a\n" gives "a" and "". The
// lines are views, so text must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        std::size_t lf = text.find('\n', start);
        lines.push_back(text.substr(start, lf == std::string_view::npos ? text.npos : lf - start));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return lines;
}

std::string_view trim_end(std::string_view text) {
    // Trailing white space only: trim both ends of a copy with a sentinel-free scan.
    std::string_view both = trim_white_space(text);
    // A blank line leaves here, so the pointer difference below is taken only for a non-empty view
    // inside text.
    if (both.empty()) return {};
    // The offset of the trimmed view tells how much leading space to put back: "  ab  " has start
    // 2 and size 2, so the first 4 bytes remain.
    std::size_t start = std::size_t(both.data() - text.data());
    return text.substr(0, start + both.size());
}

std::string remove_empty_lines(std::string_view text) {
    // The copy needs a name because the split lines point into it.
    const std::string lf = crlf_to_lf(text);
    std::string out;
    for (auto line : split_lines(lf)) {
        if (trim_white_space(line).empty()) continue;
        // The separator goes in front of every kept line but the first, so the result does not end
        // in a line feed. Indentation survives, as only the end of a line is trimmed.
        if (!out.empty()) out.push_back('\n');
        out += trim_end(line);
    }
    return out;
}

bool is_cjk_char(char32_t c) {
    // Besides ideographs this covers CJK punctuation and full-width forms, so a line that ends in
    // "。" also joins without a space.
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x303F) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

char32_t first_char(std::string_view s) {
    std::size_t pos = 0;
    return s.empty() ? 0 : next_utf8_char(s, pos);
}

char32_t last_char(std::string_view s) {
    // 0 stands for no character and lies outside the ranges of is_cjk_char.
    if (s.empty()) return 0;
    // Steps back over UTF-8 continuation bytes, at most three of them, to the byte that starts the
    // last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    std::size_t pos = start;
    return next_utf8_char(s, pos);
}

bool starts_list_item(std::string_view t) {
    if (t.size() <= 1) return false;
    if (t.starts_with("- ") || t.starts_with("* ") || t.starts_with("• ")) return true;
    // The mark is searched in the whole line, not only after the first digit, so "12. item" is
    // recognised as well.
    return t.size() >= 3 && is_ascii_digit(t[0]) &&
           (t.find(". ") != std::string_view::npos || t.find("、") != std::string_view::npos);
}

// Rejoins lines that were broken by a page layout. Blank lines and list items start a new
// paragraph, other lines are glued to the current one, and paragraphs are then separated by one
// blank line.
std::string pdf_merge_lines(std::string_view text) {
    std::string lf = crlf_to_lf(text);
    // Runs after the CRLF step; otherwise each CRLF would become two breaks and look like a blank
    // line.
    std::replace(lf.begin(), lf.end(), '\r', '\n');
    std::vector<std::string> paragraphs;
    std::string current;
    auto finish = [&] {
        if (!current.empty()) paragraphs.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before reuse.
        current.clear();
    };
    for (auto line : split_lines(lf)) {
        std::string_view t = trim_white_space(line);
        if (t.empty()) {
            finish();
            continue;
        }
        // A list item closes the open paragraph even without a blank line before it.
        if (starts_list_item(t)) finish();
        if (current.empty()) {
            current = t;
        } else if (current.size() > 1 && current.back() == '-' && is_ascii_letter(current[current.size() - 2]) &&
                   is_ascii_letter(t.front())) {
            // A hyphen between two letters counts as a word break: "exam-" and "ple" become
            // "example".
            current.pop_back();
            current += t;
        } else if (is_cjk_char(last_char(current)) && is_cjk_char(first_char(t))) {
            current += t;
        } else {
            current += ' ';
            current += t;
        }
    }
    finish();
    std::string joined;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i) joined += "\n\n";
        joined += paragraphs[i];
    }
    // Spaces between two CJK characters go, judged on the joined text before any removal.
    std::vector<char32_t> chars;
    for (std::size_t pos = 0; pos < joined.size();) chars.push_back(next_utf8_char(joined, pos));
    std::string out;
    out.reserve(joined.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // Looking at chars and not at out lets both spaces in "中 文 字" go. Two spaces in a row
        // stay, because each has a space as a neighbour.
        if (chars[i] == U' ' && i > 0 && i + 1 < chars.size() && is_cjk_char(chars[i - 1]) && is_cjk_char(chars[i + 1]))
            continue;
        append_utf8(out, chars[i]);
    }
    return out;
}

std::string strip_exception_id(const std::string& what) {
    // nlohmann prefixes "[json.exception.parse_error.101] "; the user reads the rest.
    if (!what.empty() && what.front() == '[') {
        auto close = what.find("] ");
        if (close != std::string::npos) return what.substr(close + 2);
    }
    return what;
}

// Limits the depth before the text is parsed, since writing the parsed value back recurses once
// per level. Unbalanced brackets are not judged here; the parser reports them.
std::optional<std::string> nesting_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the character after a backslash, so an escaped quote does not end the string
            // and brackets inside strings are not counted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > 128) return "nesting deeper than 128 levels at byte " + std::to_string(i + 1);
        } else if (c == ']' || c == '}') --depth;
    }
    return std::nullopt;
}

// Parses and writes the value again, so the result is normalised and not just re-spaced: object
// keys come out in sorted order.
Result<std::string> json_rewrite(std::string_view text, bool pretty) {
    std::string_view t = trim_white_space(text);
    if (auto deep = nesting_too_deep(t)) return fail("不是合法 JSON：" + *deep);
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(t.begin(), t.end());
    } catch (const nlohmann::json::exception& e) {
        return fail("不是合法 JSON：" + strip_exception_id(e.what()));
    }
    try {
        // An indent of -1 puts everything on one line. The strict handler throws on invalid UTF-8,
        // which is why writing has its own catch.
        return value.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string(pretty ? "JSON 格式化失败：" : "JSON 压缩失败：") + strip_exception_id(e.what()));
    }
}

std::string icu_case(std::string_view text, bool to_upper) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
    // The root locale keeps the result the same for every user language. The length can change, as
    // ß becomes SS.
    if (to_upper) u.toUpper(icu::Locale::getRoot());
    else u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// -1 marks a character outside the alphabet, which includes '='.
int base64_value(std::string_view alphabet, char c) {
    auto at = alphabet.find(c);
    return at == std::string_view::npos ? -1 : int(at);
}

// Decodes `text` (no white space left in it); padded: '=' padding required, else none allowed.
Result<std::string> base64_decode_with(std::string_view text, std::string_view alphabet, bool padded) {
    // data_len leaves out at most two trailing '='. A third one stays in the data and is reported
    // as invalid padding.
    std::size_t data_len = text.size();
    if (padded) {
        if (text.size() % 4 != 0) return fail("invalid length " + std::to_string(text.size()));
        while (data_len > 0 && text[data_len - 1] == '=' && text.size() - data_len < 2) --data_len;
    } else if (text.size() % 4 == 1) {
        return fail("invalid length " + std::to_string(text.size()));
    }
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        int v = base64_value(alphabet, text[i]);
        if (v < 0) {
            std::string symbol = text[i] == '=' ? "'='" : "'" + std::string(1, text[i]) + "'";
            return fail((text[i] == '=' ? "invalid padding " : "invalid symbol ") + symbol + " at offset " + std::to_string(i));
        }
        // acc is not cleared between symbols. Old bits move out at the top, and only the lowest
        // bits ones still count.
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        // Each symbol brings 6 bits and a byte leaves once 8 are there. "TWE=" holds 19, 22 and 4:
        // the first two give 0x4D with 0110 left over, the third completes 0x61, so the result is
        // "Ma".
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    if (data_len % 4 == 1) return fail("invalid length " + std::to_string(data_len));
    // Leftover bits must be zero so that each byte string has just one accepted spelling: "TWF="
    // would also give "Ma" but leaves 01 and is refused.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return fail("invalid last symbol '" + std::string(1, text[data_len - 1]) + "' at offset " + std::to_string(data_len - 1));
    return out;
}

// White space is removed first, so encoded text that was wrapped over lines can be read. The
// standard alphabet with padding is tried first, then the URL alphabet without; if both fail, the
// message comes from the second.
Result<std::string> base64_decode_text(std::string_view text) {
    std::string compact;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        if (!is_unicode_white_space(next_utf8_char(text, pos))) compact.append(text.substr(start, pos - start));
    }
    auto decoded = base64_decode_with(compact, kStdAlphabet, true);
    if (!decoded) {
        decoded = base64_decode_with(compact, kUrlAlphabet, false);
        if (!decoded) return fail("Base64 解码失败：" + decoded.error());
    }
    // The clipboard entry is text, so decoded bytes that are not UTF-8 count as an error.
    if (!is_valid_utf8(*decoded)) return fail(std::string("Base64 内容不是有效 UTF-8 文本"));
    return decoded;
}

// ---- dates ----

constexpr const char* kTimestampInputError = "请输入 10/13 位时间戳或 YYYY-MM-DD HH:MM:SS 日期时间";

// Days since 1970-01-01 in the Gregorian calendar. The year is counted from March, which puts the
// leap day last. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306 and doe = 135080, and
// 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Integer division rounds towards zero, so negative years are shifted first to get the floor.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

bool valid_date(int y, int m, int d) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it serves as an index into days.
    if (m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Reads a string from left to right. digits may have moved pos even when it fails, so a caller
// gives up after a failure and does not try another form from there.
struct Cursor {
    std::string_view s;
    std::size_t pos = 0;
    bool at_end() const { return pos >= s.size(); }
    // min_n..max_n digits. A fraction of a second may run to any length: the value holds only
    // the first nine digits, as many as an int can.
    std::optional<int> digits(std::size_t min_n, std::size_t max_n) {
        std::size_t start = pos;
        int v = 0;
        for (; pos < s.size() && pos - start < max_n && is_ascii_digit(s[pos]); ++pos)
            if (pos - start < 9) v = v * 10 + (s[pos] - '0');
        if (pos - start < min_n) return std::nullopt;
        return v;
    }
    bool take(char c) {
        if (pos < s.size() && s[pos] == c) return ++pos, true;
        return false;
    }
};

struct CivilTime {
    int year, month, day, hour, minute, second;
};

// Accepts second 60 for a leap second; parse_local_form narrows this to 59. There is no test for
// negative values because Cursor reads digits only.
bool valid_time(const CivilTime& t) { return t.hour <= 23 && t.minute <= 59 && t.second <= 60 && valid_date(t.year, t.month, t.day); }

// Returns Unix seconds for a date with an explicit zone, or none if any part is missing or out of
// range.
std::optional<std::int64_t> parse_rfc3339(std::string_view t) {
    Cursor c{t};
    CivilTime v{};
    auto y = c.digits(4, 4);
    if (!y || !c.take('-')) return std::nullopt;
    auto mo = c.digits(2, 2);
    if (!mo || !c.take('-')) return std::nullopt;
    auto d = c.digits(2, 2);
    if (!d || !(c.take('T') || c.take('t') || c.take(' '))) return std::nullopt;
    auto h = c.digits(2, 2);
    if (!h || !c.take(':')) return std::nullopt;
    auto mi = c.digits(2, 2);
    if (!mi || !c.take(':')) return std::nullopt;
    auto s = c.digits(2, 2);
    if (!s) return std::nullopt;
    v = {*y, *mo, *d, *h, *mi, *s};
    if (!valid_time(v)) return std::nullopt;
    // A fraction has to be well formed but is then dropped, so 05.999 counts as 05.
    if (c.take('.') && !c.digits(1, std::string_view::npos)) return std::nullopt;
    std::int64_t offset = 0;
    // Z means an offset of 0, so there is nothing to do. Text without a zone is refused below,
    // which lets timestamp_convert try it as local time.
    if (c.take('Z') || c.take('z')) {
    } else if (!c.at_end() && (t[c.pos] == '+' || t[c.pos] == '-')) {
        int sign = t[c.pos++] == '-' ? -1 : 1;
        auto oh = c.digits(2, 2);
        if (!oh || !c.take(':')) return std::nullopt;
        auto om = c.digits(2, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset = sign * (*oh * 3600 + *om * 60);
    } else {
        return std::nullopt;
    }
    if (!c.at_end()) return std::nullopt;
    // The offset is subtracted to reach UTC: 1970-01-01T08:00:00+08:00 gives 28800 - 28800 = 0.
    // Second 60 is counted as 59.
    return days_from_civil(v.year, unsigned(v.month), unsigned(v.day)) * 86400 + v.hour * 3600 + v.minute * 60 +
           std::min(v.second, 59) - offset;
}

// Looser than the zoned form: month, day and time parts may have one digit, and several spaces may
// stand before the time.
std::optional<CivilTime> parse_local_form(std::string_view t) {
    Cursor c{t};
    auto y = c.digits(4, 4);
    if (!y || !c.take('-')) return std::nullopt;
    auto mo = c.digits(1, 2);
    if (!mo || !c.take('-')) return std::nullopt;
    auto d = c.digits(1, 2);
    if (!d || !c.take(' ')) return std::nullopt;
    while (c.take(' ')) {
    }
    auto h = c.digits(1, 2);
    if (!h || !c.take(':')) return std::nullopt;
    auto mi = c.digits(1, 2);
    if (!mi || !c.take(':')) return std::nullopt;
    auto s = c.digits(1, 2);
    if (!s || !c.at_end()) return std::nullopt;
    CivilTime v{*y, *mo, *d, *h, *mi, *s};
    if (!valid_time(v) || v.second > 59) return std::nullopt;
    return v;
}

// The one instant the local date and time names, or none when it names none or two (a
// daylight-saving change): mktime tried as standard time and as summer time, each result kept
// only when it reads back as the same wall-clock time.
std::optional<std::time_t> unique_local_instant(const CivilTime& v) {
    std::optional<std::time_t> found;
    for (int dst : {0, 1}) {
        // Built afresh on each pass because mktime rewrites the structure it is given. For the
        // same reason the result is compared with v and not with tm.
        std::tm tm{};
        tm.tm_year = v.year - 1900;
        tm.tm_mon = v.month - 1;
        tm.tm_mday = v.day;
        tm.tm_hour = v.hour;
        tm.tm_min = v.minute;
        tm.tm_sec = v.second;
        tm.tm_isdst = dst;
        std::time_t at = std::mktime(&tm);
        // -1 is both mktime's error value and a real instant, one second before 1970 in UTC. That
        // instant falls in local year 1969 or 1970, so only then is -1 examined further.
        if (at == std::time_t(-1) && !(v.year == 1969 || v.year == 1970)) continue;
        std::tm back{};
        if (!localtime_r(&at, &back)) continue;
        // A time skipped by the clock change comes back shifted and is dropped here.
        if (back.tm_year != v.year - 1900 || back.tm_mon != v.month - 1 || back.tm_mday != v.day ||
            back.tm_hour != v.hour || back.tm_min != v.minute || back.tm_sec != v.second)
            continue;
        // Both passes produced valid but different instants: the hour occurs twice, and the text
        // cannot tell which one is meant.
        if (found && *found != at) return std::nullopt;
        found = at;
    }
    return found;
}

std::optional<std::int64_t> parse_decimal(std::string_view t) {
    std::string_view digits = t;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return std::nullopt;
    // from_chars reads a minus sign but no plus sign, so a plus is cut off. A number beyond 64
    // bits gives none, like text that is no number.
    std::string_view parse = t.front() == '+' ? t.substr(1) : t;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), v);
    if (ec != std::errc() || end != parse.data() + parse.size()) return std::nullopt;
    return v;
}

std::string format_local(std::time_t at, const char* format) {
    std::tm tm{};
    localtime_r(&at, &tm);
    // Large enough for the formats used here, which need 19 bytes with a four-digit year. strftime
    // returns 0 when the text does not fit, which would give an empty string.
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Converts in both directions: a plain number becomes local date and time, and a date becomes Unix
// seconds.
Result<std::string> timestamp_convert(std::string_view text) {
    std::string_view t = trim_white_space(text);
    if (auto number = parse_decimal(t)) {
        std::int64_t seconds = *number;
        // Text of 13 or more characters is taken as milliseconds: 1700000000000 gives 1700000000.
        // Negative values round down, so -1000000000500 gives -1000000001 and not -1000000000.
        if (t.size() >= 13) seconds = *number / 1000 - (*number % 1000 < 0 ? 1 : 0);
        // Years 1 to 9999: what the four-digit form can show.
        constexpr std::int64_t kFirst = -62135596800LL, kLast = 253402300799LL;
        std::tm tm{};
        std::time_t at = std::time_t(seconds);
        // One day of slack leaves room for the zone's offset, and the local year then decides. The
        // order matters, as tm may be read only after localtime_r has succeeded.
        if (seconds < kFirst - 86400 || seconds > kLast + 86400 || !localtime_r(&at, &tm) || tm.tm_year + 1900 < 1 ||
            tm.tm_year + 1900 > 9999)
            return fail(std::string("时间戳超出有效范围"));
        return format_local(at, "%Y-%m-%d %H:%M:%S");
    }
    // The zoned form goes first because it names an exact instant. A local time that is skipped or
    // occurs twice ends in the same message as unreadable text.
    if (auto unix = parse_rfc3339(t)) return std::to_string(*unix);
    if (auto local = parse_local_form(t))
        if (auto at = unique_local_instant(*local)) return std::to_string(std::int64_t(*at));
    return fail(std::string(kTimestampInputError));
}

// Built into a new string: replacing in place moves the whole tail once per occurrence.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    if (at == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    // The search resumes behind the match in the old text, so inserted text is not expanded again.
    // from must not be empty, or copied would stop advancing and the loop would not end.
    for (; at != std::string::npos; at = text.find(from, copied)) {
        out.append(text, copied, at - copied);
        out += to;
        copied = at + from.size();
    }
    out.append(text, copied);
    text = std::move(out);
}

}  // namespace

std::string truncate_preview(std::string_view text, std::size_t max_chars) {
    std::string_view t = trim_white_space(text);
    if (utf8_char_count(t) <= max_chars) return std::string(t);
    // Leaves before max_chars - 1 could wrap around.
    if (max_chars == 0) return {};
    // The ellipsis counts as one of the characters: "abcdef" with a limit of 4 becomes "abc…".
    std::string out(utf8_prefix(t, max_chars - 1));
    out += kEllipsis;
    return out;
}

std::string mask_sensitive_preview(std::string_view text) {
    std::string_view t = trim_white_space(text);
    const std::size_t n = utf8_char_count(t);
    // With eight characters or fewer, the first and last four would reveal the whole text, so only
    // the mask is shown.
    if (n <= 8) return std::string(kMask);
    std::string out(utf8_prefix(t, 4));
    out += kMask;
    std::size_t pos = 0;
    // Skips to the last four characters, leaving pos on a character boundary. "abcdefghi" has n =
    // 9, so 5 are skipped and the result is "abcd••••••••fghi". The mask has a fixed width and
    // does not show how much it hides.
    for (std::size_t skipped = 0; skipped < n - 4; ++skipped) next_utf8_char(t, pos);
    out += t.substr(pos);
    return out;
}

std::uint64_t clipboard_line_count(std::string_view text) {
    std::uint64_t lines = std::uint64_t(std::count(text.begin(), text.end(), '\n')) + 1;
    // A final line feed ends its line and does not open another: "a\nb\n" counts 2. Empty text
    // counts as 1.
    if (!text.empty() && text.back() == '\n') --lines;
    return std::max<std::uint64_t>(lines, 1);
}

// The first match wins: colour, then link, then code. Text that fits none of them gets the default
// class.
ClipboardTextClass classify_clipboard_text(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    if (auto color = color_of(t)) return {ClipboardTextKind::Color, std::move(color)};
    if (t.size() >= 10 && t.size() <= 2048 && (t.starts_with("https://") || t.starts_with("http://")) && !has_white_space(t))
        return {ClipboardTextKind::Link, std::nullopt};
    static constexpr std::array<std::string_view, 10> kMarkers = {"function ", "const ", "import ", "fn ", "pub ",
                                                                  "class ",    "SELECT ", "def ",    "=>", "::"};
    bool sign = std::any_of(kMarkers.begin(), kMarkers.end(), [&](std::string_view m) { return t.find(m) != t.npos; }) ||
                (t.starts_with("<") && t.find("</") != t.npos) ||
                (t.starts_with("[") && t.ends_with("]") && t.find('{') != t.npos) ||
                (t.starts_with("{") && t.ends_with("}") && t.find(':') != t.npos);
    // A short single line is not called code even with a marker in it: "std::string" has 11 bytes
    // and stays in the default class.
    if (sign && !(clipboard_line_count(t) < 2 && t.size() < 24)) return {ClipboardTextKind::Code, std::nullopt};
    return {};
}

// Returns the kind of secret found, or none. The tests run from the most specific to the loosest,
// and the first hit decides.
std::optional<std::string_view> detect_sensitive_text(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    if (t.empty()) return std::nullopt;
    if (t.find("-----BEGIN ") != t.npos && t.find("PRIVATE KEY-----") != t.npos) return kSensitivePrivateKey;
    static constexpr std::array<std::string_view, 9> kPrefixes = {"sk-",  "ghp_",  "gho_",  "github_pat_", "AKIA",
                                                                  "AIza", "xoxb-", "xoxp-", "Bearer "};
    for (std::string_view prefix : kPrefixes) {
        std::size_t at = t.find(prefix);
        if (at == t.npos) continue;
        std::size_t n = 0;
        for (std::size_t i = at + prefix.size(); i < t.size() && token_char(t[i]); ++i) ++n;
        // Requiring 14 token characters after the prefix keeps ordinary words out: "task-list"
        // contains "sk-" but only 4 characters follow.
        if (n >= 14) return kSensitiveApiKey;
    }
    if (t.size() <= 32) {
        // Separators are dropped so that numbers written in groups match. The limit of 32 bytes
        // above keeps longer prose from being squeezed into a number.
        std::string alnum;
        for (char c : t)
            if (is_ascii_letter(c) || is_ascii_digit(c)) alnum.push_back(c);
        // An 18-digit string could pass both tests; the identity number takes precedence.
        if (is_valid_id_card_number(alnum)) return kSensitiveIdCard;
        if (is_valid_bank_card_number(alnum)) return kSensitiveBankCard;
    }
    // A recovery phrase is expected on a single line.
    if (t.find('\n') != t.npos) return std::nullopt;
    std::vector<std::string_view> words;
    // npos means that the scan stands between words; any other value is where the current word
    // begins.
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < t.size();) {
        const std::size_t before = pos;
        if (is_unicode_white_space(next_utf8_char(t, pos))) {
            if (start != std::string_view::npos) words.push_back(t.substr(start, before - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = before;
        }
    }
    // The last word has no white space after it to close it, as t is trimmed.
    if (start != std::string_view::npos) words.push_back(t.substr(start));
    if (!std::all_of(words.begin(), words.end(), is_lower_word)) return std::nullopt;
    const std::size_t count = words.size();
    // All words must have passed the letter test; the count then separates a phrase from an
    // ordinary lower-case sentence.
    if (count == 12 || count == 24) return kSensitiveMnemonic;
    return std::nullopt;
}

std::uint32_t clipboard_list_limit(std::uint32_t max_items) {
    // 0 means that no limit was given. Other values are pulled into range: 5 becomes 20 and 5000
    // becomes 1000.
    if (max_items == 0) return kClipboardDefaultLimit;
    return std::clamp<std::uint32_t>(max_items, 20, 1000);
}

std::optional<ClipboardTransform> clipboard_transform_from_name(std::string_view name) {
    static constexpr std::pair<std::string_view, ClipboardTransform> kNames[] = {
        {"plain_text", ClipboardTransform::PlainText},
        {"pdf_merge_lines", ClipboardTransform::PdfMergeLines},
        {"json_pretty", ClipboardTransform::JsonPretty},
        {"json_minify", ClipboardTransform::JsonMinify},
        {"remove_empty_lines", ClipboardTransform::RemoveEmptyLines},
        {"uppercase", ClipboardTransform::Uppercase},
        {"lowercase", ClipboardTransform::Lowercase},
        {"base64_decode", ClipboardTransform::Base64Decode},
        {"base64_encode", ClipboardTransform::Base64Encode},
        {"timestamp_convert", ClipboardTransform::TimestampConvert},
    };
    // Names must match exactly, including case; an unknown one gives none.
    for (const auto& [n, t] : kNames)
        if (n == name) return t;
    return std::nullopt;
}

// The trimmed view points into a temporary that lives until the end of the expression, so it must
// be copied into a string right here.
std::string plain_clipboard_text(std::string_view text) { return std::string(trim_white_space(crlf_to_lf(text))); }

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char matters where char is signed: a byte such as 0xE4 would
        // otherwise be extended with ones and spoil the other bits.
        std::uint32_t n = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
        out.push_back(kStdAlphabet[(n >> 18) & 63]);
        out.push_back(kStdAlphabet[(n >> 12) & 63]);
        // Missing input bytes show as '=': "Ma" packs to three symbols and gives "TWE=".
        out.push_back(i + 1 < bytes.size() ? kStdAlphabet[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kStdAlphabet[n & 63] : '=');
    }
    return out;
}

Result<std::string> apply_text_transform(std::string_view text, ClipboardTransform transform) {
    switch (transform) {
        case ClipboardTransform::PlainText: return plain_clipboard_text(text);
        case ClipboardTransform::PdfMergeLines: return pdf_merge_lines(text);
        case ClipboardTransform::JsonPretty: return json_rewrite(text, true);
        case ClipboardTransform::JsonMinify: return json_rewrite(text, false);
        case ClipboardTransform::RemoveEmptyLines: return remove_empty_lines(text);
        case ClipboardTransform::Uppercase: return icu_case(text, true);
        case ClipboardTransform::Lowercase: return icu_case(text, false);
        case ClipboardTransform::Base64Decode: return base64_decode_text(text);
        case ClipboardTransform::Base64Encode: return base64_encode(text);
        case ClipboardTransform::TimestampConvert: return timestamp_convert(text);
    }
    // Reached only by a value outside the enum; the text then comes back unchanged.
    return std::string(text);
}

// Every placeholder is filled from the same now, so date and time in one snippet agree even around
// midnight.
std::string expand_snippet_template(std::string_view text, std::time_t now) {
    if (text.find("{{") == std::string_view::npos) return std::string(text);
    static constexpr std::array<std::string_view, 7> kWeekdays = {"星期日", "星期一", "星期二", "星期三",
                                                                  "星期四", "星期五", "星期六"};
    std::tm tm{};
    localtime_r(&now, &tm);
    std::string out(text);
    // The closing braces are part of the search text, so {{date}} does not match the start of
    // {{datetime}}.
    replace_all(out, "{{date}}", format_local(now, "%Y-%m-%d"));
    replace_all(out, "{{time}}", format_local(now, "%H:%M:%S"));
    replace_all(out, "{{datetime}}", format_local(now, "%Y-%m-%d %H:%M:%S"));
    // tm_wday counts from Sunday as 0, the order of the table.
    replace_all(out, "{{weekday}}", kWeekdays[std::size_t(tm.tm_wday) % 7]);
    replace_all(out, "{{timestamp}}", std::to_string(std::int64_t(now)));
    return out;
}

std::string expand_snippet_template(std::string_view text) { return expand_snippet_template(text, std::time(nullptr)); }

}  // namespace corvane
