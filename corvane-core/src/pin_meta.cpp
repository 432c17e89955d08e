/*
 * Ties the JSON keys of PinMeta and PinContextActionPayload to their struct members, with a rule
 * for each field, through one json_fields overload per type.
 */
#include "corvane/pin_meta.h"

namespace corvane {

// The pointer parameter is never read; its type picks the overload. The tables are static, so the
// returned reference outlives the call.
const RecordFields<PinMeta>& json_fields(PinMeta*) {
    using R = PinMeta;
    // Keys are spelled out apart from the member pointers, so renaming a member does not change
    // the JSON, while editing a string does. cardText is the one field not marked Required; its
    // rule is to be omitted when absent.
    static constexpr JsonField<R> fields[] = {
        field<&R::pinId>("pinId", FieldRule::Required),
        field<&R::windowLabel>("windowLabel", FieldRule::Required),
        field<&R::frameId>("frameId", FieldRule::Required),
        field<&R::x>("x", FieldRule::Required),
        field<&R::y>("y", FieldRule::Required),
        field<&R::width>("width", FieldRule::Required),
        field<&R::height>("height", FieldRule::Required),
        field<&R::originalWidth>("originalWidth", FieldRule::Required),
        field<&R::originalHeight>("originalHeight", FieldRule::Required),
        field<&R::scale>("scale", FieldRule::Required),
        field<&R::opacity>("opacity", FieldRule::Required),
        field<&R::collapsed>("collapsed", FieldRule::Required),
        field<&R::topmost>("topmost", FieldRule::Required),
        field<&R::createdAt>("createdAt", FieldRule::Required),
        field<&R::groupId>("groupId", FieldRule::Required),
        field<&R::clickThrough>("clickThrough", FieldRule::Required),
        field<&R::rotationDeg>("rotationDeg", FieldRule::Required),
        field<&R::flipHorizontal>("flipHorizontal", FieldRule::Required),
        field<&R::flipVertical>("flipVertical", FieldRule::Required),
        field<&R::grayscale>("grayscale", FieldRule::Required),
        field<&R::thumbnailMode>("thumbnailMode", FieldRule::Required),
        field<&R::locked>("locked", FieldRule::Required),
        field<&R::isTextCard>("isTextCard", FieldRule::Required),
        field<&R::cardText>("cardText", FieldRule::OmitWhenAbsent),
    };
    static constexpr RecordFields<R> record{"PinMeta", fields};
    return record;
}

// Describes the pair that parse_pin_menu_item_id produces from a menu id. Both fields are
// Required, matching the parser, which returns nothing if either part is empty.
const RecordFields<PinContextActionPayload>& json_fields(PinContextActionPayload*) {
    using R = PinContextActionPayload;
    static constexpr JsonField<R> fields[] = {
        field<&R::pinId>("pinId", FieldRule::Required),
        field<&R::action>("action", FieldRule::Required),
    };
    static constexpr RecordFields<R> record{"PinContextActionPayload", fields};
    return record;
}

}  // namespace corvane
