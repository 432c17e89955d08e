/*
 * Describes the beautify and watermark settings as tables of JSON keys and reads them from JSON in
 * two ways. The general way goes from text through a strict parse to a JSON value and then to the
 * record, and takes an aspect ratio as a string or as a map with one entry. The settings way
 * starts from a parsed value, first refuses some of those shapes, and then hands over to the same
 * json_read.
 */
#include "corvane/beautify_config.h"

namespace corvane {

BeautifyConfig default_beautify_config() { return BeautifyConfig{}; }
WatermarkConfig default_watermark_config() { return WatermarkConfig{}; }

// The unnamed pointer only selects the overload for its record type. The table is static, so the
// returned reference stays valid for the whole run.
const RecordFields<WatermarkConfig>& json_fields(WatermarkConfig*) {
    using R = WatermarkConfig;
    static constexpr JsonField<R> fields[] = {
        field<&R::enabled>("enabled"),
        field<&R::text>("text"),
        field<&R::opacity>("opacity"),
        field<&R::position>("position"),
        field<&R::fontSizePx>("fontSizePx"),
    };
    static constexpr RecordFields<R> record{"WatermarkConfig", fields, ArrayForm::Accepted};
    return record;
}

const RecordFields<BeautifyConfig>& json_fields(BeautifyConfig*) {
    using R = BeautifyConfig;
    // aspectRatio names its own reader, read_aspect_ratio, because it may arrive in two JSON
    // shapes. The keys are the stored format, so renaming one changes which documents can be read.
    static constexpr JsonField<R> fields[] = {
        field<&R::enabled>("enabled"),
        field<&R::presetId>("presetId"),
        field<&R::paddingPx>("paddingPx"),
        field<&R::cornerRadiusPx>("cornerRadiusPx"),
        field<&R::shadowBlurPx>("shadowBlurPx"),
        field<&R::showWindowChrome>("showWindowChrome"),
        field<&R::gradientStart>("gradientStart"),
        field<&R::gradientEnd>("gradientEnd"),
        field<&R::angleDeg>("angleDeg"),
        field<&R::aspectRatio, read_aspect_ratio>("aspectRatio"),
        field<&R::autoEdgeGradient>("autoEdgeGradient"),
        field<&R::watermark>("watermark"),
    };
    static constexpr RecordFields<R> record{"BeautifyConfig", fields, ArrayForm::Accepted};
    return record;
}

namespace {

Status read_aspect_ratio_text(const std::string& text, BeautifyAspectRatio& out) {
    if (auto v = enum_from_name<BeautifyAspectRatio>(text)) {
        out = *v;
        return ok();
    }
    // The list of accepted names is built from the enum table, so a new variant shows up in the
    // message by itself. out is untouched on this path.
    std::string names;
    for (const auto& [value, name] : json_enum_table(static_cast<BeautifyAspectRatio*>(nullptr)))
        names += (names.empty() ? "`" : ", `") + std::string(name) + "`";
    return fail("unknown variant `" + text + "`, expected one of " + names);
}

template <class T>
Result<T> read_value(const Json& value) {
    // Starts from the default record. A failed read returns the error in its place, so a
    // half-filled record does not reach the caller.
    T out{};
    CORVANE_TRY(json_read(value, out));
    return out;
}

Status refuse_field(std::string_view record, std::string key, const Json& value, std::string expected) {
    return fail(record_fault_text(RecordFault{RecordFault::Kind::BadValue, record, std::move(key),
                                              "invalid type: " + json_type_name(value) + ", expected " +
                                                  std::move(expected)}));
}

}  // namespace

// Accepts the variant name as a string or as the single key of a map whose value is null. The size
// is tested before begin() is used, so an empty map falls through to the error below.
Status read_aspect_ratio(const Json& j, BeautifyAspectRatio& out) {
    if (j.is_string()) return read_aspect_ratio_text(j.get_ref<const std::string&>(), out);
    if (j.is_object() && j.size() == 1 && j.begin().value().is_null())
        return read_aspect_ratio_text(j.begin().key(), out);
    if (j.is_object()) return fail("invalid value: map, expected a single variant name with the value null");
    return fail("invalid type: " + json_type_name(j) + ", expected string or map");
}

Result<BeautifyConfig> deserialize_beautify_config_value(const Json& value) { return read_value<BeautifyConfig>(value); }
Result<WatermarkConfig> deserialize_watermark_config_value(const Json& value) {
    return read_value<WatermarkConfig>(value);
}
Result<BeautifyAspectRatio> deserialize_aspect_ratio_value(const Json& value) {
    BeautifyAspectRatio out{};
    CORVANE_TRY(read_aspect_ratio(value, out));
    return out;
}
Result<BeautifyConfig> deserialize_beautify_config_json(std::string_view text) {
    // A syntax error returns here, before any field is looked at.
    return deserialize_beautify_config_value(*CORVANE_TRY(parse_json_strict(text)));
}
Result<WatermarkConfig> deserialize_watermark_config_json(std::string_view text) {
    return deserialize_watermark_config_value(*CORVANE_TRY(parse_json_strict(text)));
}
Result<BeautifyAspectRatio> deserialize_aspect_ratio_json(std::string_view text) {
    return deserialize_aspect_ratio_value(*CORVANE_TRY(parse_json_strict(text)));
}

// Stricter than the general reader: an aspect ratio in map form, which read_aspect_ratio would
// take, is refused here, and a watermark must be an object.
Status read_settings_beautify_config(const Json& j, BeautifyConfig& out) {
    if (!j.is_object())
        return fail(record_fault_text(RecordFault{RecordFault::Kind::NotRecord, "BeautifyConfig", {}, json_type_name(j)}));
    // A missing key is no fault at this point; only a key that is present with the wrong type is
    // refused.
    if (auto it = j.find("aspectRatio"); it != j.end() && !it->is_string())
        return refuse_field("BeautifyConfig", "aspectRatio", *it, "a string");
    if (auto it = j.find("watermark"); it != j.end() && !it->is_object())
        return refuse_field("BeautifyConfig", "watermark", *it, "struct WatermarkConfig");
    return json_read(j, out);
}

}  // namespace corvane
