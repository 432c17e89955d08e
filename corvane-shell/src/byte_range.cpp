/*
 * Turns the text of a byte-range request into one inclusive span that fits the resource, and picks
 * a content type from a file name. A range passes through trimming, a unit check and strict number
 * parsing, then ends as malformed, not satisfiable, or a span cut to the caller's limit. The
 * functions keep no state, and the returned content types are string literals, so those views
 * outlive the file name passed in.
 */
#include "corvane/shell/byte_range.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace corvane::shell {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Digits only: no sign, no blanks, no overflow past 2^64 - 1.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With v at
        // 1844674407370955161, a digit of 5 still fits and gives 2^64 - 1, while 6 is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Needs start <= end and max_answer >= 1, or the subtraction wraps. Both ends are inclusive: start
// 100, end 999 and a limit of 200 give 100 to 299.
RangeOutcome capped(std::uint64_t start, std::uint64_t end, std::uint64_t max_answer) {
    return ByteRange{start, std::min(end, saturating_add(start, max_answer - 1))};
}

}  // namespace

RangeOutcome parse_byte_range(std::string_view header_value, std::uint64_t size, std::uint64_t max_answer) {
    max_answer = std::max<std::uint64_t>(max_answer, 1);
    const std::string_view value = trim(header_value);
    const auto eq = value.find('=');
    if (eq == std::string_view::npos || !iequals(trim(value.substr(0, eq)), "bytes")) return RangeMalformed{};
    const std::string_view set = trim(value.substr(eq + 1));
    // A list of several ranges counts as malformed, because the outcome can carry just one span.
    if (set.empty() || set.find(',') != std::string_view::npos) return RangeMalformed{};
    const auto dash = set.find('-');
    if (dash == std::string_view::npos) return RangeMalformed{};
    const std::string_view first = trim(set.substr(0, dash));
    const std::string_view last = trim(set.substr(dash + 1));

    if (!first.empty()) {
        const auto start = parse_u64(first);
        if (!start) return RangeMalformed{};
        if (last.empty()) {
            // Also catches size 0, for which every start is too large, so size - 1 below cannot
            // wrap.
            if (*start >= size) return RangeNotSatisfiable{};
            return capped(*start, size - 1, max_answer);
        }
        const auto end = parse_u64(last);
        // A reversed range is malformed whatever the size, so this comes before the size check.
        if (!end || *start > *end) return RangeMalformed{};
        if (*start >= size) return RangeNotSatisfiable{};
        return capped(*start, std::min(*end, size - 1), max_answer);
    }
    if (last.empty()) return RangeMalformed{};
    const auto suffix = parse_u64(last);
    if (!suffix) return RangeMalformed{};
    if (size == 0 || *suffix == 0) return RangeNotSatisfiable{};
    // A suffix counts back from the end: "bytes=-500" on 2000 bytes starts at 1500, and a suffix
    // longer than the resource starts at 0. The limit then keeps the front of that tail.
    const std::uint64_t start = *suffix <= size ? size - *suffix : 0;
    return capped(start, size - 1, max_answer);
}

std::optional<std::string_view> known_media_content_type(std::string_view file_name) {
    const auto slash = file_name.find_last_of('/');
    // Drops the folders first, so the dot in "clips.mp4/readme" is not taken for an extension.
    const std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    const auto dot = base.find_last_of('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string ext(base.substr(dot + 1));
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (ext == "webm") return "video/webm";
    if (ext == "mov") return "video/quicktime";
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "mp4" || ext == "m4v") return "video/mp4";
    return std::nullopt;
}

std::string_view media_content_type(std::string_view file_name) {
    return known_media_content_type(file_name).value_or("video/mp4");
}

}  // namespace corvane::shell
