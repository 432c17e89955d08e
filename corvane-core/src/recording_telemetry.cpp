/*
 * Maps the members of four recording telemetry records, the cursor samples, clicks, markers and
 * the sidecar, to their JSON names. Each overload returns a table built at compile time, and its
 * pointer argument serves just to select the type. All four tables also pass ArrayForm::Accepted.
 */
#include "corvane/recording_telemetry.h"

namespace corvane {

const RecordFields<CursorSample>& json_fields(CursorSample*) {
    // Static storage keeps the returned reference valid for the whole run of the program.
    static constexpr JsonField<CursorSample> fields[] = {
        field<&CursorSample::tMs>("tMs"),
        field<&CursorSample::x>("x"),
        field<&CursorSample::y>("y"),
        field<&CursorSample::pressed>("pressed"),
        field<&CursorSample::outside>("outside"),
    };
    static constexpr RecordFields<CursorSample> record{"CursorSample", fields, ArrayForm::Accepted};
    return record;
}

const RecordFields<ClickEvent>& json_fields(ClickEvent*) {
    static constexpr JsonField<ClickEvent> fields[] = {
        field<&ClickEvent::tMs>("tMs"),
        field<&ClickEvent::x>("x"),
        field<&ClickEvent::y>("y"),
        field<&ClickEvent::button>("button"),
    };
    static constexpr RecordFields<ClickEvent> record{"ClickEvent", fields, ArrayForm::Accepted};
    return record;
}

const RecordFields<RecordingMarker>& json_fields(RecordingMarker*) {
    // The quoted names are what stored JSON contains. A member can be renamed freely, but changing
    // a string breaks the match with files already written.
    static constexpr JsonField<RecordingMarker> fields[] = {
        field<&RecordingMarker::id>("id"),
        field<&RecordingMarker::tMs>("tMs"),
        field<&RecordingMarker::label>("label"),
    };
    static constexpr RecordFields<RecordingMarker> record{"RecordingMarker", fields, ArrayForm::Accepted};
    return record;
}

const RecordFields<RecordingTelemetrySidecar>& json_fields(RecordingTelemetrySidecar*) {
    using S = RecordingTelemetrySidecar;
    // A member left out of this list has no JSON name, so a new one needs an entry here too.
    static constexpr JsonField<S> fields[] = {
        field<&S::version>("version"),         field<&S::videoWidth>("videoWidth"),
        field<&S::videoHeight>("videoHeight"), field<&S::durationMs>("durationMs"),
        field<&S::fps>("fps"),                 field<&S::cursorSamples>("cursorSamples"),
        field<&S::clicks>("clicks"),           field<&S::markers>("markers"),
    };
    static constexpr RecordFields<S> record{"RecordingTelemetrySidecar", fields, ArrayForm::Accepted};
    return record;
}

}  // namespace corvane
