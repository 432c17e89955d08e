// A rectangle in image pixels. In JSON an object {x, y, width, height} (other keys ignored) or an
// array of exactly four numbers in that order; always written as an object.
#pragma once

#include <cstdint>

#include "corvane/json.h"

namespace corvane {

struct RectArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const RectArea&) const = default;
};

inline const RecordFields<RectArea>& json_fields(RectArea*) {
    static constexpr JsonField<RectArea> fields[] = {
        field<&RectArea::x>("x", FieldRule::Required),
        field<&RectArea::y>("y", FieldRule::Required),
        field<&RectArea::width>("width", FieldRule::Required),
        field<&RectArea::height>("height", FieldRule::Required),
    };
    static constexpr RecordFields<RectArea> record{"RectArea", fields, ArrayForm::Accepted};
    return record;
}

}  // namespace corvane
