#include "corvane/crash_redact.h"

#include <array>
#include <vector>

#include "corvane/text_utils.h"

namespace corvane {
namespace {

struct TokenPrefix {
    std::string_view text;
    bool ignore_case;
};

// Our own token forms, the HTTP bearer scheme, source-hosting personal tokens, AI-service keys and
// the start of a JSON web token ('{"' in base64url), in the order they are applied.
constexpr std::array<TokenPrefix, 6> kTokenPrefixes{{
    {"CORVANE1.", false},
    {"CV-", false},
    {"Bearer ", true},
    {"ghp_", false},
    {"sk-", false},
    {"eyJ", false},
}};

bool is_terminator(char32_t c) { return is_unicode_white_space(c) || c == '"' || c == '\'' || c == ',' || c == '|'; }

std::size_t find_prefix(const std::string& text, const TokenPrefix& prefix) {
    if (!prefix.ignore_case) return text.find(prefix.text);
    return ascii_lower(text).find(ascii_lower(prefix.text));
}

std::string redact_tokens(std::string text) {
    for (const auto& prefix : kTokenPrefixes) {
        for (std::size_t at; (at = find_prefix(text, prefix)) != std::string::npos;) {
            std::size_t end = at + prefix.text.size();
            for (std::size_t pos = end; pos < text.size();) {
                if (is_terminator(next_utf8_char(text, pos))) break;
                end = pos;
            }
            text.replace(at, end - at, "<redacted>");
        }
    }
    return text;
}

std::string scrub_words(std::string_view text) {
    std::string out;
    std::size_t pos = 0, word_start = std::string_view::npos;
    auto flush = [&](std::size_t word_end) {
        if (word_start == std::string_view::npos) return;
        if (!out.empty()) out.push_back(' ');
        out += redact_crash_word(text.substr(word_start, word_end - word_start));
        word_start = std::string_view::npos;
    };
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (is_unicode_white_space(next_utf8_char(text, pos))) flush(start);
        else if (word_start == std::string_view::npos) word_start = start;
    }
    flush(text.size());
    return out;
}

}  // namespace

std::string crash_text(std::string_view location, const std::optional<std::string_view>& payload) {
    std::string text = "panicked at " + std::string(location);
    if (payload) text += ":\n" + std::string(*payload);
    return text;
}

std::string redact_crash_word(std::string_view word) {
    if (word.find('@') != std::string_view::npos && word.find('.') != std::string_view::npos) return "<email>";
    if (word.starts_with("/") || (word.size() > 3 && word[1] == ':' && (word[2] == '/' || word[2] == '\\')))
        return "<path>";
    return std::string(word);
}

std::string redact_crash_text(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n') joined += " | ";
        else joined.push_back(c);
    }
    const std::string scrubbed = scrub_words(redact_tokens(std::move(joined)));
    return std::string(utf8_prefix(scrubbed, kCrashTextMaxChars));
}

std::string crash_log_entry(std::int64_t at_ms, std::string_view text) {
    return "[" + std::to_string(at_ms) + "] PANIC: " + redact_crash_text(text);
}

std::string append_crash_log_entry(std::string_view existing, std::string_view entry_line) {
    std::vector<std::string_view> lines;
    if (is_valid_utf8(existing)) {
        std::size_t start = 0;
        while (start <= existing.size()) {
            std::size_t end = existing.find('\n', start);
            if (end == std::string_view::npos) end = existing.size();
            const std::string_view line = existing.substr(start, end - start);
            if (!trim_white_space(line).empty()) lines.push_back(line);
            start = end + 1;
        }
    }
    lines.push_back(entry_line);
    const std::size_t first = lines.size() > kCrashLogMaxEntries ? lines.size() - kCrashLogMaxEntries : 0;
    std::string out;
    for (std::size_t i = first; i < lines.size(); ++i) {
        out.append(lines[i]);
        out.push_back('\n');
    }
    return out;
}

}  // namespace corvane
