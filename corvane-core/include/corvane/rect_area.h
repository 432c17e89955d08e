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

inline Status json_read(const Json& j, RectArea& out) {
    RectArea r;
    CORVANE_TRY(RecordReader(j, "RectArea", ArrayForm::Accepted)
                    .required("x", r.x)
                    .required("y", r.y)
                    .required("width", r.width)
                    .required("height", r.height)
                    .finish());
    out = r;
    return ok();
}

inline Json json_write(const RectArea& r) {
    Json j = Json::object();
    j["x"] = r.x;
    j["y"] = r.y;
    j["width"] = r.width;
    j["height"] = r.height;
    return j;
}

}  // namespace corvane
