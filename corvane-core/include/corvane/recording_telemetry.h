// What a screen recording saw besides pixels (cursor path, left clicks, markers). The recorder
// writes it beside the video as its sidecar; the studio project embeds the same record as its
// `telemetry` and reads and writes it with the same keys in the same order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/json.h"

namespace corvane {

struct CursorSample {
    std::uint64_t tMs = 0;
    float x = 0;  // 0..1 across the recorded area
    float y = 0;
    bool pressed = false;
    // The pointer was beyond the recorded area (on another monitor, or off a region); x and y then
    // hold the nearest point of its edge. Older sidecars lack the key and read as inside.
    bool outside = false;
    bool operator==(const CursorSample&) const = default;
};

struct ClickEvent {
    std::uint64_t tMs = 0;
    float x = 0;
    float y = 0;
    std::string button;
    bool operator==(const ClickEvent&) const = default;
};

struct RecordingMarker {
    std::string id;  // "mk_<n>"
    std::uint64_t tMs = 0;
    std::string label;
    bool operator==(const RecordingMarker&) const = default;
};

struct RecordingTelemetrySidecar {
    std::uint32_t version = 1;
    std::uint32_t videoWidth = 0;
    std::uint32_t videoHeight = 0;
    std::uint64_t durationMs = 0;
    std::uint32_t fps = 30;
    std::vector<CursorSample> cursorSamples;
    std::vector<ClickEvent> clicks;
    std::vector<RecordingMarker> markers;
    bool operator==(const RecordingTelemetrySidecar&) const = default;
};

// Objects (keys in the order above, missing keys defaulted, unknown keys skipped) or arrays of the
// values in that order, as the sidecar file allows.
const RecordFields<CursorSample>& json_fields(CursorSample*);
const RecordFields<ClickEvent>& json_fields(ClickEvent*);
const RecordFields<RecordingMarker>& json_fields(RecordingMarker*);
const RecordFields<RecordingTelemetrySidecar>& json_fields(RecordingTelemetrySidecar*);

}  // namespace corvane
