// Validators of Chinese resident ID numbers and bank card numbers, shared by the redaction
// scanner, the clipboard's sensitive-entry detection and the privacy vault.
//
// Pure functions of a text; any thread.
#pragma once

#include <string_view>

namespace corvane {

// 18 characters: 17 ASCII digits and a check digit or X/x; year 1900..2099, month 1..12, day
// 1..31 (not checked against the month); the ISO 7064 MOD 11-2 check character.
bool is_valid_id_card_number(std::string_view text);

// 16 to 19 ASCII digits, not one repeated digit, first digit 2..6, passing the Luhn check.
bool is_valid_bank_card_number(std::string_view text);

}  // namespace corvane
