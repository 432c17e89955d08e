// Pinyin initials of Chinese text, so that typing "yh" can find 银行. The table holds the 3,755
// characters of GB2312 level 1 with the first Latin letter of their reading; it is generated at
// build time and lives in read-only data. Nothing here allocates but the output text, nothing
// fails, and every function may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The character's initial letter (lower-case ASCII); none outside U+4E00..U+9FA5 and for any
// character the table lacks.
std::optional<char> hanzi_pinyin_initial(char32_t c);

// The first 4,096 characters of the text: known Chinese characters give their letter, ASCII
// letters their lower-case form, digits themselves, each white-space character one space; every
// other character gives nothing.
std::string to_pinyin_initials(std::string_view text);

// The same, except that a few characters with two common readings (重, 行, 调 among them) give
// their second reading's letter.
std::string to_pinyin_initials_alternate(std::string_view text);

}  // namespace corvane
