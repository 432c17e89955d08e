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
#include "corvane/recording_telemetry.h"

namespace corvane::media {

// The records are the core's: the studio project embeds the same record as its `telemetry`.
using corvane::ClickEvent;
using corvane::CursorSample;
using corvane::RecordingMarker;
using corvane::RecordingTelemetrySidecar;

inline constexpr std::string_view kSidecarSuffix = ".corvane-rec.json";

// The largest sidecar read. The recorder keeps at most 54,000 cursor samples and 1,024 clicks, each
// under 90 bytes at the longest numbers: 4.9 MB, with room for the markers; a larger file is not ours.
inline constexpr std::uint64_t kSidecarFileMaxBytes = 8ull << 20;

// The video's full path with the suffix appended (the extension is kept).
std::filesystem::path sidecar_path_for(const std::filesystem::path& video);

// Compact JSON: keys in declaration order, floats in their shortest exact form ("0.5", "1.0"),
// non-finite floats as null; a sample's "outside" only when it is true.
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
