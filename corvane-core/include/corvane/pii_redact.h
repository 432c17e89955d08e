// The sensitive-data scanner behind automatic redaction: finds mobile numbers, resident ID and
// bank card numbers, e-mail addresses, IPv4 addresses, API tokens and money amounts in the text
// blocks of one recognition run and answers the areas to cover, with a masked preview of each.
//
// Pure: no state, no I/O, never fails (bad input finds nothing). Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/json.h"
#include "corvane/ocr_text.h"
#include "corvane/rect_area.h"

namespace corvane {

enum class SmartRedactCategory { Phone, IdCard, BankCard, Email, Ipv4, ApiToken, Amount };

constexpr auto json_enum_table(SmartRedactCategory*) {
    return std::to_array<std::pair<SmartRedactCategory, std::string_view>>({
        {SmartRedactCategory::Phone, "phone"},
        {SmartRedactCategory::IdCard, "id_card"},
        {SmartRedactCategory::BankCard, "bank_card"},
        {SmartRedactCategory::Email, "email"},
        {SmartRedactCategory::Ipv4, "ipv4"},
        {SmartRedactCategory::ApiToken, "api_token"},
        {SmartRedactCategory::Amount, "amount"},
    });
}

struct SmartRedactFinding {
    SmartRedactCategory category = SmartRedactCategory::Phone;
    std::string maskedPreview;  // first 3 characters, "****", last 3; "****" alone for 6 or fewer
    RectArea rect;              // pixels of the recognised image
    float confidence = 0.0f;

    bool operator==(const SmartRedactFinding&) const = default;
};

const RecordFields<SmartRedactFinding>& json_fields(SmartRedactFinding*);

// Reads only each block's text and bounds. Findings come block by block, in each block by start.
std::vector<SmartRedactFinding> find_sensitive_regions(std::span<const OcrTextBlock> blocks, std::uint32_t image_width,
                                                       std::uint32_t image_height);

}  // namespace corvane
