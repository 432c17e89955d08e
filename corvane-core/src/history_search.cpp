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

// Appends the character's lowering; most characters (Chinese, lower-case Latin) lower to
// themselves, and their bytes are copied as they are.
// U+3000..U+A63F (CJK, kana, Yi, Lisu, Vai) and the Hangul syllables hold no cased character.
void append_lowered(std::string& out, std::string_view bytes, char32_t c) {
    const bool caseless = (c >= 0x3000 && c < 0xA640) || (c >= 0xAC00 && c <= 0xD7A3);
    const bool unchanged = c < 0x80 ? !(c >= 'A' && c <= 'Z')
                                    : caseless || (c != 0x130 && u_tolower(static_cast<UChar32>(c)) == static_cast<UChar32>(c));
    if (unchanged) out.append(bytes);
    else append_char_lower(out, c);
}

// The bytes a character read at [at, pos) stands for: a broken byte reads as U+FFFD.
std::string_view char_bytes(std::string_view text, std::size_t at, std::size_t pos, char32_t c) {
    if (c == 0xFFFD && pos - at == 1) return "\uFFFD";
    return text.substr(at, pos - at);
}

// The text with white-space runs collapsed to one space and trimmed, built as far as it is asked
// for: the byte offset of each character, and the text lowered character by character with, for
// every lowered byte, the index of the character it came from. A snippet needs only the text up
// to its window, so long texts are not read past it.
class CollapsedText {
public:
    explicit CollapsedText(std::string_view source) : m_source(source) { m_offsets.push_back(0); }

    // Adds up to `count` more characters; false once the text is used up.
    bool grow(std::size_t count) {
        for (std::size_t added = 0; added < count;) {
            if (m_pos >= m_source.size()) return false;
            const std::size_t at = m_pos;
            const char32_t c = next_char(m_source, m_pos);
            if (is_white_space(c)) {
                m_pending_space = !m_text.empty();
                continue;
            }
            if (m_pending_space) {
                add(" ", U' ');
                ++added;
            }
            m_pending_space = false;
            add(char_bytes(m_source, at, m_pos, c), c);
            ++added;
        }
        return true;
    }
    void grow_to(std::size_t chars) {
        if (size() < chars) grow(chars - size());
    }

    std::size_t size() const { return m_offsets.size() - 1; }
    const std::string& lowered() const { return m_lowered; }
    std::size_t source_of_lowered_byte(std::size_t byte) const { return m_lowered_source[byte]; }
    std::string_view chars(std::size_t from, std::size_t to) const {
        return std::string_view(m_text).substr(m_offsets[from], m_offsets[to] - m_offsets[from]);
    }

private:
    void add(std::string_view bytes, char32_t c) {
        const auto index = static_cast<std::uint32_t>(size());
        m_text.append(bytes);
        m_offsets.push_back(static_cast<std::uint32_t>(m_text.size()));
        append_lowered(m_lowered, bytes, c);
        m_lowered_source.resize(m_lowered.size(), index);
    }

    std::string_view m_source;
    std::size_t m_pos = 0;
    bool m_pending_space = false;
    std::string m_text;
    std::vector<std::uint32_t> m_offsets;  // one per character, then the end
    std::string m_lowered;
    std::vector<std::uint32_t> m_lowered_source;  // one per byte of m_lowered
};

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace

namespace {

// The end of the run from `pos` of bytes that lower to themselves: ASCII other than capitals, and
// whole three-byte sequences of U+3000..U+9FFF (lead bytes 0xE3..0xE9, every such sequence with
// two continuation bytes being valid), which hold no cased character. Recognised Chinese text is
// mostly such runs, copied at once instead of character by character.
std::size_t unchanged_run_end(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    while (pos < text.size()) {
        const unsigned char b = byte(pos);
        if (b < 0x80) {
            if (b >= 'A' && b <= 'Z') break;
            ++pos;
        } else if (b >= 0xE3 && b <= 0xE9 && pos + 2 < text.size() && (byte(pos + 1) & 0xC0) == 0x80 &&
                   (byte(pos + 2) & 0xC0) == 0x80) {
            pos += 3;
        } else {
            break;
        }
    }
    return pos;
}

}  // namespace

std::string unicode_full_lower(std::string_view text) {
    if (is_ascii(text)) return ascii_lower(text);
    // Without a capital sigma (the one mapping that depends on its neighbours) the whole-string
    // mapping is each character's own mapping; ICU then only needs to see texts that hold one.
    std::string out;
    out.reserve(text.size());
    bool has_sigma = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t run_end = unchanged_run_end(text, pos);
        out.append(text.substr(pos, run_end - pos));
        pos = run_end;
        if (pos >= text.size()) break;
        const std::size_t at = pos;
        const char32_t c = next_char(text, pos);
        if (c == 0x3A3) {
            has_sigma = true;
            break;
        }
        append_lowered(out, char_bytes(text, at, pos, c), c);
    }
    if (!has_sigma) return out;
    out.clear();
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
    std::vector<std::string> wanted;
    std::size_t longest = 0;
    for (const auto& raw : tokens) {
        std::string token = unicode_full_lower(trim(raw));
        if (token.empty()) continue;
        longest = std::max(longest, token.size());
        wanted.push_back(std::move(token));
    }

    // Grow the text until the leftmost hit is certain: every token that could start at or before
    // the best start found so far lies wholly inside the text built (one character lowers to at
    // most a few bytes, hence the slack).
    constexpr std::size_t kChunk = 256, kSlack = 8;
    CollapsedText collapsed(text);
    std::vector<std::size_t> found(wanted.size(), std::string::npos);
    std::vector<std::size_t> searched(wanted.size(), 0);
    constexpr std::size_t kNone = std::string::npos;
    std::size_t best = kNone;  // index into wanted
    for (bool more = true; more;) {
        more = collapsed.grow(kChunk);
        const std::string& lowered = collapsed.lowered();
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (found[i] != std::string::npos) continue;
            found[i] = lowered.find(wanted[i], searched[i]);
            // The next search starts where an occurrence crossing the current end could begin.
            if (lowered.size() >= wanted[i].size()) searched[i] = lowered.size() - wanted[i].size() + 1;
        }
        best = kNone;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (found[i] == std::string::npos) continue;
            if (best == kNone || collapsed.source_of_lowered_byte(found[i]) < collapsed.source_of_lowered_byte(found[best]))
                best = i;
        }
        if (best != kNone && lowered.size() >= found[best] + longest + kSlack) break;
    }
    if (collapsed.size() == 0) return {};

    std::string snippet;
    if (best == kNone) {
        if (collapsed.size() <= kSnippetPlainChars) return std::string(collapsed.chars(0, collapsed.size()));
        snippet.append(collapsed.chars(0, kSnippetPlainChars));
        snippet.append(kEllipsis);
        return snippet;
    }
    const std::size_t start = collapsed.source_of_lowered_byte(found[best]);
    const std::size_t end = collapsed.source_of_lowered_byte(found[best] + wanted[best].size() - 1) + 1;
    // One character past the window tells whether the text goes on.
    collapsed.grow_to(end + kSnippetContext + 1);
    const std::size_t n = collapsed.size();
    const std::size_t from = start > kSnippetContext ? start - kSnippetContext : 0;
    const std::size_t to = std::min(n, end + kSnippetContext);
    if (start > kSnippetContext) snippet.append(kEllipsis);
    snippet.append(collapsed.chars(from, to));
    if (to < n) snippet.append(kEllipsis);
    return snippet;
}

}  // namespace corvane
