#include "corvane/card_numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(CardNumbers, IdCardNumbers) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"11010519491231002X", true},
        {"11010519491231002x", true},   // a lower-case check letter counts as X
        {"110105194912310021", false},  // wrong check character
        {"110105189912310025", false},  // year 1899
        {"110105210012310021", false},  // year 2100
        {"110105194913310021", false},  // month 13
        {"110105194912320021", false},  // day 32
        {"440524188001010014", false},  // year 1880 though the check character fits
        {"110105194902310018", true},   // 31 February: the day is not compared with the month
        {"11010519491231002", false},   // 17 characters
        {"11010519491231002X1", false},
        {"1101051949123100 X", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_id_card_number(c.text), c.valid) << c.text;
}

TEST(CardNumbers, BankCardNumbers) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"4111111111111111", true},       // Luhn passes, starts with 4
        {"6222021234567890128", true},    // 19 digits, Luhn passes
        {"6222020200001234565", false},   // 19 digits, Luhn fails
        {"4111111111111112", false},      // Luhn fails
        {"1111111111111117", false},      // first digit 1, though Luhn passes
        {"9111111111111110", false},      // first digit 9, though Luhn passes
        {"4444444444444444", false},      // one repeated digit
        {"411111111111111", false},       // 15 digits
        {"41111111111111111111", false},  // 20 digits
        {"4111 1111 1111 1111", false},   // separators are the caller's to remove
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_bank_card_number(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace corvane
