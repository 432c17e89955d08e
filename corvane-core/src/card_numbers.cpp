/*
 * Checks whether a string has the form of an 18-character identity number or of a bank card number
 * with 16 to 19 digits. Cheap tests on length, characters and ranges come first, and a checksum
 * decides last. Separators are not skipped, so callers must strip them beforehand.
 */
#include "corvane/card_numbers.h"

#include <algorithm>
#include <cstddef>

namespace corvane {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The caller must have checked that the range lies inside text and holds digits only.
int digits_value(std::string_view text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

}  // namespace

bool is_valid_id_card_number(std::string_view text) {
    if (text.size() != 18) return false;
    // The first 17 characters must be digits before the date and the weighted sum read them; only
    // the last may be an X.
    if (!std::all_of(text.begin(), text.begin() + 17, is_digit)) return false;
    const char last = text[17] == 'x' ? 'X' : text[17];
    if (!is_digit(last) && last != 'X') return false;
    // The birth date sits at offsets 6 to 13 as year, month and day.
    const int year = digits_value(text, 6, 4);
    const int month = digits_value(text, 10, 2);
    const int day = digits_value(text, 12, 2);
    if (year < 1900 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static constexpr char kCheck[11] = {'1', '0', 'X', '9', '8', '7', '6', '5', '4', '3', '2'};
    int sum = 0;
    for (std::size_t i = 0; i < 17; ++i) sum += (text[i] - '0') * kWeights[i];
    // The remainder picks the expected last character: a remainder of 2 asks for X, 0 asks for 1.
    return kCheck[sum % 11] == last;
}

bool is_valid_bank_card_number(std::string_view text) {
    if (text.size() < 16 || text.size() > 19) return false;
    if (!std::all_of(text.begin(), text.end(), is_digit)) return false;
    // A run of one repeated digit is refused whatever its checksum.
    if (std::all_of(text.begin(), text.end(), [&](char c) { return c == text.front(); })) return false;
    if (text.front() < '2' || text.front() > '6') return false;
    int sum = 0;
    // The Luhn check counts from the right and leaves the last digit undoubled. A doubled value
    // above 9 loses 9, which equals adding its two digits: 7 becomes 14 and then 5.
    bool doubled = false;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        int d = *it - '0';
        if (doubled) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

}  // namespace corvane
