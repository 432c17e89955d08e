/*
 * Reduces text to lowercase pinyin initials. Both converters share one loop, which decodes a
 * character at a time and looks up its letter; the alternate one asks the short list of
 * two-reading characters first and falls back to the table. ASCII letters and digits are kept,
 * white space becomes a plain space, and whatever else has no letter is dropped.
 */
#include "corvane/pinyin_initials.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "corvane/text_utils.h"

namespace corvane {
namespace {

struct PinyinRow {
    std::uint16_t code_point;
    char letter;
};

#include "pinyin_table.inc"

struct AlternateReading {
    char32_t character;
    char letter;
};

// Characters read two ways; the letter of the reading the table does not give (or, where both
// readings share a letter, that letter).
constexpr AlternateReading kAlternateReadings[] = {
    {U'乐', 'l'}, {U'传', 'c'}, {U'单', 'd'}, {U'卡', 'k'}, {U'差', 'c'}, {U'折', 'z'},
    {U'数', 's'}, {U'查', 'c'}, {U'校', 'x'}, {U'藏', 'c'}, {U'行', 'h'}, {U'角', 'j'},
    {U'解', 'j'}, {U'调', 't'}, {U'重', 'c'}, {U'长', 'c'},
};

// Counts characters read, dropped ones included, so the result may be shorter than this; text past
// the limit is ignored.
constexpr std::size_t kMaxChars = 4096;

enum class Reading { Primary, Alternate };

std::optional<char> alternate_initial(char32_t c) {
    for (const auto& a : kAlternateReadings)
        if (a.character == c) return a.letter;
    return std::nullopt;
}

// With the alternate reading, "长A-1" gives "ca1": the list supplies c, A is lowered and the hyphen
// leaves nothing.
std::string convert(std::string_view text, Reading reading) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t read = 0; read < kMaxChars && pos < text.size(); ++read) {
        const char32_t c = next_utf8_char(text, pos);
        std::optional<char> letter;
        if (reading == Reading::Alternate) letter = alternate_initial(c);
        if (!letter) letter = hanzi_pinyin_initial(c);
        if (letter) out.push_back(*letter);
        else if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(static_cast<char>(c));
        else if (is_unicode_white_space(c)) out.push_back(' ');
    }
    return out;
}

}  // namespace

std::optional<char> hanzi_pinyin_initial(char32_t c) {
    if (c < 0x4E00 || c > 0x9FA5) return std::nullopt;
    // The search needs kPinyinRows in ascending code_point order. It yields the first row not
    // below `c`, which may belong to a later character, hence the equality test after it.
    const auto it = std::lower_bound(std::begin(kPinyinRows), std::end(kPinyinRows), c,
                                     [](const PinyinRow& row, char32_t v) { return row.code_point < v; });
    if (it == std::end(kPinyinRows) || it->code_point != c) return std::nullopt;
    return it->letter;
}

std::string to_pinyin_initials(std::string_view text) { return convert(text, Reading::Primary); }

std::string to_pinyin_initials_alternate(std::string_view text) { return convert(text, Reading::Alternate); }

}  // namespace corvane
