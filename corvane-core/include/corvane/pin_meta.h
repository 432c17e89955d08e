// The record of one pinned image (or text note card) and its window. Pins live in memory only;
// the JSON form is what commands answer and what "pin-updated" carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvane/json.h"

namespace corvane {

struct PinMeta {
    std::string pinId;        // "pin_" + 32 hex digits of a v4 UUID
    std::string windowLabel;  // "pin-" + the first 10 of them
    std::string frameId;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;  // normal state (neither collapsed nor thumbnail), physical pixels
    std::uint32_t height = 0;
    std::uint32_t originalWidth = 1;
    std::uint32_t originalHeight = 1;
    double scale = 1.0;
    double opacity = 1.0;
    bool collapsed = false;
    bool topmost = true;
    std::uint64_t createdAt = 0;
    std::string groupId = "default";
    bool clickThrough = false;
    std::int32_t rotationDeg = 0;
    bool flipHorizontal = false;
    bool flipVertical = false;
    bool grayscale = false;
    bool thumbnailMode = false;
    bool locked = false;
    bool isTextCard = false;
    std::optional<std::string> cardText;  // left out of the JSON when absent

    bool operator==(const PinMeta&) const = default;
};

const RecordFields<PinMeta>& json_fields(PinMeta*);

// The payload of "pin-context-action".
struct PinContextActionPayload {
    std::string pinId;
    std::string action;

    bool operator==(const PinContextActionPayload&) const = default;
};

const RecordFields<PinContextActionPayload>& json_fields(PinContextActionPayload*);

}  // namespace corvane
