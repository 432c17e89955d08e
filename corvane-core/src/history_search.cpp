#include "corvane/history_search.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

#include "corvane/text_utils.h"

namespace corvane {
namespace {

constexpr std::size_t kSnippetContext = 36;
constexpr std::size_t kSnippetPlainChars = 72;
constexpr std::string_view kEllipsis = "\u2026";

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// No White_Space character lies above U+3000, so text of Chinese and most other scripts is
// answered without a property lookup.
bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c <= 0x3000 && u_isUWhiteSpace(static_cast<UChar32>(c));
}

char32_t next_char(std::string_view text, std::size_t& pos) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    return next_utf8_char(text, pos);
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_char(text, next))) break;
        begin = next;
    }
    // From the end: step back to the start of each character (past continuation bytes).
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        const char32_t c = next_char(text, pos);
        // A broken sequence decodes shorter than it looked; it is not white space either way.
        if (pos != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// One character's own full lower-case mapping, without context rules. Outside the context and
// language rules, U+0130 is the one character whose full mapping is not its simple one (Unicode's
// SpecialCasing), so the simple mapping answers every other character without building strings.
void append_char_lower(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else if (c == 0x130) {
        out.append("i\u0307");
    } else {
        append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    }
}

// The text with white-space runs collapsed to one space and trimmed, as characters: the byte
// offset of each, and the text lowered character by character with, for every lowered byte, the
// index of the character it came from.
struct CollapsedText {
    std::string text;
    std::vector<std::uint32_t> char_offsets;  // one per character, then the end
    std::string lowered;
    std::vector<std::uint32_t> lowered_source;  // one per byte of `lowered`
    std::size_t size() const { return char_offsets.size() - 1; }
};

CollapsedText collapse_and_lower(std::string_view source) {
    CollapsedText out;
    out.text.reserve(source.size());
    out.lowered.reserve(source.size());
    out.char_offsets.reserve(source.size() + 1);
    out.lowered_source.reserve(source.size());
    bool pending_space = false;
    const auto add = [&](char32_t c) {
        const auto index = static_cast<std::uint32_t>(out.char_offsets.size());
        out.char_offsets.push_back(static_cast<std::uint32_t>(out.text.size()));
        append_utf8(out.text, c);
        append_char_lower(out.lowered, c);
        out.lowered_source.resize(out.lowered.size(), index);
    };
    for (std::size_t pos = 0; pos < source.size();) {
        const char32_t c = next_char(source, pos);
        if (is_white_space(c)) {
            pending_space = !out.text.empty();
            continue;
        }
        if (pending_space) add(U' ');
        pending_space = false;
        add(c);
    }
    out.char_offsets.push_back(static_cast<std::uint32_t>(out.text.size()));
    return out;
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace

std::string unicode_full_lower(std::string_view text) {
    if (is_ascii(text)) return ascii_lower(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::optional<std::string> QueryTokenizer::next_query_token() {
    while (m_pos < m_query.size()) {
        std::size_t pos = m_pos;
        if (!is_white_space(next_utf8_char(m_query, pos))) break;
        m_pos = pos;
    }
    if (m_pos >= m_query.size()) return std::nullopt;
    const std::size_t start = m_pos;
    std::size_t end = m_pos;
    while (m_pos < m_query.size()) {
        std::size_t pos = m_pos;
        if (is_white_space(next_utf8_char(m_query, pos))) break;
        m_pos = end = pos;
    }
    return unicode_full_lower(m_query.substr(start, end - start));
}

std::vector<std::string> query_tokens(std::string_view query) {
    std::vector<std::string> tokens;
    QueryTokenizer tokenizer(query);
    while (auto token = tokenizer.next_query_token()) tokens.push_back(std::move(*token));
    return tokens;
}

std::string_view history_file_name(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<HistorySearchMatch> match_history_fields(const HistorySearchFields& fields,
                                                       const std::vector<std::string>& tokens) {
    if (tokens.empty()) return HistorySearchMatch{1, std::string(trim(fields.ocr_preview))};

    const std::string title = unicode_full_lower(fields.title);
    const std::string file_name = unicode_full_lower(fields.file_name);
    const std::string full_text = unicode_full_lower(fields.ocr_full_text);
    const std::string preview = unicode_full_lower(fields.ocr_preview);

    std::uint32_t score = 0;
    bool hit_full = false, hit_preview = false, hit_title = false;
    for (const auto& token : tokens) {
        const bool in_full = contains(full_text, token);
        const bool in_preview = contains(preview, token);
        const bool in_title = contains(title, token);
        const bool in_file = contains(file_name, token);
        if (!in_full && !in_preview && !in_title && !in_file) return std::nullopt;
        if (in_full || in_preview) score = saturating_add(score, 30);
        if (in_title) score = saturating_add(score, 20);
        if (in_file) score = saturating_add(score, 5);
        hit_full |= in_full;
        hit_preview |= in_preview;
        hit_title |= in_title;
    }

    const auto filled = [](std::string_view text) { return !trim(text).empty(); };
    std::string_view source;
    if (hit_full && filled(fields.ocr_full_text)) source = fields.ocr_full_text;
    else if (hit_preview && filled(fields.ocr_preview)) source = fields.ocr_preview;
    else if (hit_title && filled(fields.title)) source = fields.title;
    else if (filled(fields.ocr_full_text)) source = fields.ocr_full_text;
    else if (filled(fields.ocr_preview)) source = fields.ocr_preview;
    else if (filled(fields.title)) source = fields.title;
    else source = fields.file_name;
    return HistorySearchMatch{score, build_search_snippet(source, tokens)};
}

std::string build_search_snippet(std::string_view text, const std::vector<std::string>& tokens) {
    const CollapsedText collapsed = collapse_and_lower(text);
    const std::size_t n = collapsed.size();
    if (n == 0) return {};

    std::optional<std::pair<std::size_t, std::size_t>> hit;  // [start, end) in characters
    for (const auto& raw : tokens) {
        const std::string token = unicode_full_lower(trim(raw));
        if (token.empty()) continue;
        const auto at = collapsed.lowered.find(token);
        if (at == std::string::npos) continue;
        const std::size_t start = collapsed.lowered_source[at];
        const std::size_t end = std::min<std::size_t>(collapsed.lowered_source[at + token.size() - 1] + 1, n);
        if (!hit || start < hit->first) hit = {start, end};
    }
    const auto chars = [&](std::size_t from, std::size_t to) {
        const auto& o = collapsed.char_offsets;
        return std::string_view(collapsed.text).substr(o[from], o[to] - o[from]);
    };

    std::string snippet;
    if (!hit) {
        if (n <= kSnippetPlainChars) return collapsed.text;
        snippet.append(chars(0, kSnippetPlainChars));
        snippet.append(kEllipsis);
        return snippet;
    }
    const std::size_t from = hit->first > kSnippetContext ? hit->first - kSnippetContext : 0;
    const std::size_t to = std::min(n, hit->second + kSnippetContext);
    if (hit->first > kSnippetContext) snippet.append(kEllipsis);
    snippet.append(chars(from, to));
    if (to < n) snippet.append(kEllipsis);
    return snippet;
}

}  // namespace corvane
