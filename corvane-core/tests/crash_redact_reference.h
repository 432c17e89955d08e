// The token rule applied the slow, literal way: for each prefix in order, replace its first
// occurrence and search again from the start. The linear redact_tokens must give the same text.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "corvane/text_utils.h"

namespace corvane::reference {

inline std::string redact_tokens_one_at_a_time(std::string text) {
    struct Prefix {
        std::string_view text;
        bool ignore_case;
    };
    constexpr std::array<Prefix, 6> kPrefixes{{
        {"CORVANE1.", false}, {"CV-", false}, {"Bearer ", true}, {"ghp_", false}, {"sk-", false}, {"eyJ", false}}};
    auto is_terminator = [](char32_t c) {
        return is_unicode_white_space(c) || c == '"' || c == '\'' || c == ',' || c == '|';
    };
    for (const auto& prefix : kPrefixes) {
        auto find = [&] {
            return prefix.ignore_case ? ascii_lower(text).find(ascii_lower(prefix.text)) : text.find(prefix.text);
        };
        for (std::size_t at; (at = find()) != std::string::npos;) {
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

}  // namespace corvane::reference
