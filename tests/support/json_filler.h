// Store files built to a size from one repeated element, for the tests of the readers' budgets:
// head + unit, unit, … + tail, with as many units as keep it within `bytes`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::testing {

inline std::string filled_json(std::string_view head, std::string_view unit, std::string_view tail, std::size_t bytes) {
    std::string text(head);
    text.reserve(bytes);
    for (bool first = true; text.size() + unit.size() + 1 + tail.size() <= bytes; first = false) {
        if (!first) text += ',';
        text += unit;
    }
    return text + std::string(tail);
}

}  // namespace corvane::testing
