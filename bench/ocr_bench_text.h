// What the OCR benches compare a reading with: the interface shots of tests/fixtures/ocr/ui and
// their drawn text, and a text's characters without white space (engines place spaces differently).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "corvane/text_utils.h"

namespace corvane::bench {

inline const std::filesystem::path kOcrShots = std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/fixtures/ocr/ui";

inline std::u32string characters(std::string_view text) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = next_utf8_char(text, pos);
        if (c != U' ' && c != U'\n' && c != U'\t' && c != U'\r' && c != U'\f' && c != 0x3000) out += c;
    }
    return out;
}

}  // namespace corvane::bench
