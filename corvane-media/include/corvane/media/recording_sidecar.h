// The recording sidecar: what a screen recording saw besides pixels (cursor, left clicks, markers),
// kept beside the video as "<video file name>.corvane-rec.json".
//
// Pure functions except write_recording_sidecar (file I/O); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/guarded.h"
#include "corvane/json.h"

namespace corvane::media {

struct CursorSample {
    std::uint64_t tMs = 0;
    float x = 0;  // 0..1 across the recorded area
    float y = 0;
    bool pressed = false;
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

const RecordFields<CursorSample>& json_fields(CursorSample*);
const RecordFields<ClickEvent>& json_fields(ClickEvent*);
const RecordFields<RecordingMarker>& json_fields(RecordingMarker*);
const RecordFields<RecordingTelemetrySidecar>& json_fields(RecordingTelemetrySidecar*);

inline constexpr std::string_view kSidecarSuffix = ".corvane-rec.json";
inline constexpr std::string_view kStudioProjectSuffix = ".corvane-studio.json";

// The video's full path with the suffix appended (the extension is kept).
std::filesystem::path sidecar_path_for(const std::filesystem::path& video);

// Compact JSON: keys in declaration order, floats in their shortest exact form ("0.5", "1.0"),
// non-finite floats as null.
std::string serialize_recording_sidecar(const RecordingTelemetrySidecar& sidecar);
std::string serialize_recording_marker(const RecordingMarker& marker);
std::string serialize_recording_markers(const std::vector<RecordingMarker>& markers);

// Strict: one value, duplicate keys refused, unknown keys skipped, missing keys defaulted; the
// records also read from arrays of their values in order.
Result<RecordingTelemetrySidecar> parse_recording_sidecar(std::string_view bytes);

using SharedMarkers = Guarded<std::vector<RecordingMarker>>;

// Copies the markers (none when their lock is poisoned) and writes the sidecar beside the video,
// atomically, so a reader never sees half a file. Failures are returned for logging only.
Status write_recording_sidecar(std::vector<CursorSample> samples, std::vector<ClickEvent> clicks,
                               const std::filesystem::path& video, std::uint32_t width, std::uint32_t height,
                               std::uint64_t duration_ms, std::uint32_t fps, SharedMarkers& markers);

}  // namespace corvane::media
