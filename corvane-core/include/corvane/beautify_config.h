// The record that describes a beautified screenshot (gradient, padding, corners, shadow, title
// bar, canvas shape) and its nested text watermark, with their readers and writer.
//
// Command arguments and binary metadata are read by json_read (found by argument-dependent
// lookup): an object, or an array of the values in field order; unknown keys are skipped, null is
// refused for every field, and the canvas shape may also be given as {"4:3": null}. The settings
// file is stricter (objects and plain texts only): read_settings_beautify_config.
//
// Pure records; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/json.h"

namespace corvane {

enum class BeautifyAspectRatio { Auto, Ratio16x9, Ratio4x3, Ratio3x4, Ratio1x1 };

constexpr auto json_enum_table(BeautifyAspectRatio*) {
    return std::to_array<std::pair<BeautifyAspectRatio, std::string_view>>({
        {BeautifyAspectRatio::Auto, "auto"},
        {BeautifyAspectRatio::Ratio16x9, "16:9"},
        {BeautifyAspectRatio::Ratio4x3, "4:3"},
        {BeautifyAspectRatio::Ratio3x4, "3:4"},
        {BeautifyAspectRatio::Ratio1x1, "1:1"},
    });
}

// Drawn by the page (the overlay burns it into the selection); the renderer never reads it.
struct WatermarkConfig {
    bool enabled = false;
    std::string text = "珂梵 Corvane · 内部参考";
    float opacity = 0.28f;
    std::string position = "bottom_right";  // any text is kept; the page treats unknown ones as bottom_right
    std::uint32_t fontSizePx = 18;

    bool operator==(const WatermarkConfig&) const = default;
};

struct BeautifyConfig {
    bool enabled = false;
    std::string presetId = "glacier_blue";  // informational only
    std::uint32_t paddingPx = 48;
    std::uint32_t cornerRadiusPx = 14;
    std::uint32_t shadowBlurPx = 28;
    bool showWindowChrome = true;
    std::string gradientStart = "#38BDF8";  // read at render time; an unreadable colour falls back there
    std::string gradientEnd = "#2563EB";
    float angleDeg = 135.0f;
    BeautifyAspectRatio aspectRatio = BeautifyAspectRatio::Auto;
    bool autoEdgeGradient = false;
    WatermarkConfig watermark;

    bool operator==(const BeautifyConfig&) const = default;
};

BeautifyConfig default_beautify_config();
WatermarkConfig default_watermark_config();

const RecordFields<WatermarkConfig>& json_fields(WatermarkConfig*);
const RecordFields<BeautifyConfig>& json_fields(BeautifyConfig*);

// The canvas shape: one of the five texts, or an object whose single key is one of them with the
// value null. Any other text is refused with a message that names the five.
Status read_aspect_ratio(const Json& j, BeautifyAspectRatio& out);

// From a parsed value (command arguments) or from JSON text (binary metadata); same rules.
Result<BeautifyConfig> deserialize_beautify_config_value(const Json& value);
Result<BeautifyConfig> deserialize_beautify_config_json(std::string_view text);
Result<WatermarkConfig> deserialize_watermark_config_value(const Json& value);
Result<WatermarkConfig> deserialize_watermark_config_json(std::string_view text);
Result<BeautifyAspectRatio> deserialize_aspect_ratio_value(const Json& value);
Result<BeautifyAspectRatio> deserialize_aspect_ratio_json(std::string_view text);

// The settings file's form: the record and its watermark as objects, the canvas shape as a text.
Status read_settings_beautify_config(const Json& j, BeautifyConfig& out);

}  // namespace corvane
