// Matching, scoring and snippets of the capture-history search. Words of a query are split at
// Unicode white space and lower-cased with Unicode's full mapping of whole strings; an item is a
// hit when every word occurs in one of its texts. Pure functions over texts; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Unicode's full lower-case mapping of the whole text (context rules such as the final sigma
// apply). Invalid UTF-8 bytes become U+FFFD.
std::string unicode_full_lower(std::string_view text);

// Yields the query's tokens one by one, in query order: the pieces between runs of white space,
// each lower-cased as a whole. A repeated word yields a token each time.
class QueryTokenizer {
public:
    explicit QueryTokenizer(std::string_view query) : m_query(query) {}
    std::optional<std::string> next_query_token();

private:
    std::string_view m_query;
    std::size_t m_pos = 0;
};

std::vector<std::string> query_tokens(std::string_view query);

// The part of a path after its last slash or backslash; the whole path when it has neither.
std::string_view history_file_name(std::string_view path);

// The searched texts of one history item, as stored.
struct HistorySearchFields {
    std::string_view title;
    std::string_view file_name;
    std::string_view ocr_full_text;
    std::string_view ocr_preview;
};

struct HistorySearchMatch {
    std::uint32_t score = 0;
    std::string snippet;
};

// None unless every token occurs in one of the texts. Per token: 30 when it is in the recognised
// text (full or preview, once), 20 in the title, 5 in the file name, saturating. No tokens: score
// 1 with the trimmed preview as the snippet.
std::optional<HistorySearchMatch> match_history_fields(const HistorySearchFields& fields,
                                                       const std::vector<std::string>& tokens);

// The text with white-space runs collapsed to one space, cut to 36 characters either side of the
// leftmost token hit, "…" marking each cut; without a hit its first 72 characters.
std::string build_search_snippet(std::string_view text, const std::vector<std::string>& tokens);

}  // namespace corvane
