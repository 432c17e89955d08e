// The studio's document and the pure rules around it: the project record and its file text, a new
// or refreshed project from what the caller read and probed, the output time line, caption times
// and blocks, and the automatic zooms. No I/O: the commands read, probe and write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/json.h"
#include "corvane/recording_telemetry.h"
#include "corvane/result.h"

namespace corvane {

// ---- enumerations ------------------------------------------------------------------------

enum class StudioBackgroundKind { Gradient, Solid, None };
enum class StudioAspectRatio { Auto, R16x9, R9x16, R4x3, R1x1, R4x5 };
enum class StudioCursorStyle { Arrow, Ring, Spotlight };
enum class StudioAnnotationKind { Arrow, Rect, Ellipse, Highlight, Blur, StepBadge, Text };
enum class StudioCaptionStyle { Pill, BoldOutline, Minimal, Karaoke };
enum class StudioVoiceEq { Natural, ClearVoice, WarmBroadcast, Bright };

constexpr auto json_enum_table(StudioBackgroundKind*) {
    using E = StudioBackgroundKind;
    return std::to_array<std::pair<E, std::string_view>>(
        {{E::Gradient, "gradient"}, {E::Solid, "solid"}, {E::None, "none"}});
}
constexpr auto json_enum_table(StudioAspectRatio*) {
    using E = StudioAspectRatio;
    return std::to_array<std::pair<E, std::string_view>>({{E::Auto, "auto"},
                                                          {E::R16x9, "16_9"},
                                                          {E::R9x16, "9_16"},
                                                          {E::R4x3, "4_3"},
                                                          {E::R1x1, "1_1"},
                                                          {E::R4x5, "4_5"}});
}
constexpr auto json_enum_table(StudioCursorStyle*) {
    using E = StudioCursorStyle;
    return std::to_array<std::pair<E, std::string_view>>(
        {{E::Arrow, "arrow"}, {E::Ring, "ring"}, {E::Spotlight, "spotlight"}});
}
constexpr auto json_enum_table(StudioAnnotationKind*) {
    using E = StudioAnnotationKind;
    return std::to_array<std::pair<E, std::string_view>>({{E::Arrow, "arrow"},
                                                          {E::Rect, "rect"},
                                                          {E::Ellipse, "ellipse"},
                                                          {E::Highlight, "highlight"},
                                                          {E::Blur, "blur"},
                                                          {E::StepBadge, "step_badge"},
                                                          {E::Text, "text"}});
}
constexpr auto json_enum_table(StudioCaptionStyle*) {
    using E = StudioCaptionStyle;
    return std::to_array<std::pair<E, std::string_view>>(
        {{E::Pill, "pill"}, {E::BoldOutline, "bold_outline"}, {E::Minimal, "minimal"}, {E::Karaoke, "karaoke"}});
}
constexpr auto json_enum_table(StudioVoiceEq*) {
    using E = StudioVoiceEq;
    return std::to_array<std::pair<E, std::string_view>>({{E::Natural, "natural"},
                                                          {E::ClearVoice, "clear_voice"},
                                                          {E::WarmBroadcast, "warm_broadcast"},
                                                          {E::Bright, "bright"}});
}

// ---- records -----------------------------------------------------------------------------

struct StudioBackgroundConfig {
    StudioBackgroundKind kind = StudioBackgroundKind::Gradient;
    std::string presetId = "ocean_dusk";
    std::string colorStart = "#1E3A8A";
    std::string colorEnd = "#0EA5E9";
    float angleDeg = 135.0f;
    std::uint32_t paddingPx = 56;
    std::uint32_t cornerRadiusPx = 18;
    float shadowStrength = 0.45f;
    StudioAspectRatio aspectRatio = StudioAspectRatio::Auto;
    bool showWindowChrome = false;
    bool operator==(const StudioBackgroundConfig&) const = default;
};

struct StudioCursorConfig {
    bool enabled = false;
    float scale = 1.35f;
    StudioCursorStyle style = StudioCursorStyle::Arrow;
    float smoothing = 0.55f;
    bool clickRipple = true;
    std::string rippleColor = "#38BDF8";
    bool hideWhenIdle = false;
    bool operator==(const StudioCursorConfig&) const = default;
};

struct StudioClipSegment {
    std::string id = "seg_0";
    std::uint64_t startMs = 0;
    std::uint64_t endMs = 0;
    float speed = 1.0f;
    bool muted = false;
    bool deleted = false;
    bool operator==(const StudioClipSegment&) const = default;
};

struct StudioZoomSegment {
    std::string id = "zoom_0";
    std::uint64_t startMs = 0;
    std::uint64_t endMs = 2000;
    float scale = 1.8f;
    float focusX = 0.5f;
    float focusY = 0.5f;
    bool autoFollow = true;
    std::uint64_t easingMs = 360;
    bool operator==(const StudioZoomSegment&) const = default;
};

struct StudioAnnotation {
    std::string id = "ann_0";
    StudioAnnotationKind kind = StudioAnnotationKind::Arrow;
    std::uint64_t startMs = 0;
    std::uint64_t endMs = 3000;
    float x = 0.35f;
    float y = 0.35f;
    float x2 = 0.55f;
    float y2 = 0.55f;
    std::string color = "#EF4444";
    float strokeWidth = 4.0f;
    std::string text;
    std::uint32_t stepNumber = 1;
    bool operator==(const StudioAnnotation&) const = default;
};

struct StudioCaptionCue {
    std::string id;
    std::uint64_t startMs = 0;
    std::uint64_t endMs = 0;
    std::string text;
    bool operator==(const StudioCaptionCue&) const = default;
};

struct StudioCaptionConfig {
    bool enabled = true;
    StudioCaptionStyle style = StudioCaptionStyle::Pill;
    std::uint32_t fontSizePx = 28;
    std::string textColor = "#FFFFFF";
    std::string bgColor = "#0F172A";
    float positionY = 0.88f;
    std::vector<StudioCaptionCue> cues;
    bool operator==(const StudioCaptionConfig&) const = default;
};

struct StudioAudioConfig {
    bool muted = false;
    float gain = 1.0f;
    StudioVoiceEq voiceEq = StudioVoiceEq::Natural;
    bool normalize = false;
    bool operator==(const StudioAudioConfig&) const = default;
};

struct VideoStudioProject {
    std::uint32_t version = 1;
    std::string videoPath;
    std::uint32_t sourceWidth = 1920;
    std::uint32_t sourceHeight = 1080;
    std::uint64_t durationMs = 0;
    StudioBackgroundConfig background;
    StudioCursorConfig cursor;
    std::vector<StudioClipSegment> segments;
    std::vector<StudioZoomSegment> zoomSegments;
    std::vector<StudioAnnotation> annotations;
    StudioCaptionConfig captions;
    StudioAudioConfig audio;
    std::vector<RecordingMarker> markers;
    RecordingTelemetrySidecar telemetry;
    bool operator==(const VideoStudioProject&) const = default;
};

const RecordFields<StudioBackgroundConfig>& json_fields(StudioBackgroundConfig*);
const RecordFields<StudioCursorConfig>& json_fields(StudioCursorConfig*);
const RecordFields<StudioClipSegment>& json_fields(StudioClipSegment*);
const RecordFields<StudioZoomSegment>& json_fields(StudioZoomSegment*);
const RecordFields<StudioAnnotation>& json_fields(StudioAnnotation*);
const RecordFields<StudioCaptionCue>& json_fields(StudioCaptionCue*);
const RecordFields<StudioCaptionConfig>& json_fields(StudioCaptionConfig*);
const RecordFields<StudioAudioConfig>& json_fields(StudioAudioConfig*);
const RecordFields<VideoStudioProject>& json_fields(VideoStudioProject*);

// ---- the project file --------------------------------------------------------------------

inline constexpr std::string_view kStudioProjectSuffix = ".corvane-studio.json";
// The largest project read. Written indented, it holds the take's telemetry (54,000 cursor samples
// of under 140 bytes: 7.6 MB) besides the edits and captions; a larger file is not ours.
inline constexpr std::uint64_t kStudioProjectFileMaxBytes = 16ull << 20;

// The video's full path with the suffix appended; the extension is kept (clip.mp4 ->
// clip.mp4.corvane-studio.json).
std::string studio_project_path(std::string_view video_path);

// Strict: only JSON white space around one object, no byte-order mark, no key twice, no null,
// integers without sign, fraction or exponent, enumerated words exactly; missing keys take the
// record's defaults and unknown keys are dropped. The first fault refuses the whole project.
Result<VideoStudioProject> parse_studio_project(std::string_view text);
Result<VideoStudioProject> parse_studio_project(const Json& value);
// A lone list of cues, by the same rules.
Result<std::vector<StudioCaptionCue>> parse_studio_caption_cues(const Json& value);

// The file text: two-space indentation, every key in table order, floats in their shortest
// single-precision form (0.45, 135.0), no final newline.
std::string serialize_studio_project(const VideoStudioProject& project);
// The same keys in the same order without white space, for command results.
std::string serialize_studio_project_compact(const VideoStudioProject& project);

// ---- load or create, without the I/O -------------------------------------------------------

// What the load command probed of the video.
struct StudioProbeFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t durationMs = 0;
};

// A project for a video that has no readable project file yet. `sidecar` is the parsed sidecar,
// or the default record when there is none.
VideoStudioProject build_new_studio_project(std::string_view video_path, const StudioProbeFacts& probe,
                                            const RecordingTelemetrySidecar& sidecar, bool auto_zoom);

// A stored project as it is handed out: the requested path, and the sidecar's telemetry when the
// stored one has no cursor path but the sidecar now has. Nothing else is refreshed.
void refresh_stored_project(VideoStudioProject& project, std::string_view video_path,
                            const RecordingTelemetrySidecar& sidecar);

// ---- the output time line ----------------------------------------------------------------

struct StudioTimelineEntry {
    std::string id;
    std::uint64_t sourceStartMs = 0;
    std::uint64_t sourceEndMs = 0;
    std::uint64_t outputStartMs = 0;
    std::uint64_t outputEndMs = 0;
    float speed = 1.0f;
    bool muted = false;
    bool operator==(const StudioTimelineEntry&) const = default;
};

struct StudioTimeline {
    std::uint64_t durationMs = 0;        // of the source, at least 500
    std::vector<StudioTimelineEntry> entries;
    std::uint64_t outputLengthMs = 200;  // at least 200
};

// Walks the clips that play, in list order: from `cursor` on, the next clip that is not deleted
// and is longer than 20 ms; `cursor` moves past it. Nothing once the list is done.
const StudioClipSegment* next_kept_segment(const VideoStudioProject& project, std::size_t& cursor);

// Kept clips sorted by start (stable), cut at the duration, speeds limited to 0.25..8 (1 when not
// a number), laid end to end; no clip plays the whole source as "seg_full".
StudioTimeline build_studio_timeline(const VideoStudioProject& project, std::uint64_t probed_duration_ms);

struct StudioOutputTime {
    std::uint64_t outputMs = 0;
    float speed = 1.0f;
    bool muted = false;
};

// The output time of source time t, or nothing when t lies in a part that does not play.
std::optional<StudioOutputTime> map_source_to_output_time(const std::vector<StudioTimelineEntry>& entries,
                                                          std::uint64_t source_ms);
// The source time shown at output time u; 0 past the end.
std::uint64_t map_output_to_source_time(const std::vector<StudioTimelineEntry>& entries, std::uint64_t output_ms);

// ---- captions ----------------------------------------------------------------------------

// Walks the lines of one caption block.
class CaptionLines {
public:
    explicit CaptionLines(std::string_view block) : m_rest(block), m_done(block.empty()) {}
    // The next line that is neither blank nor the bare "WEBVTT" header, trimmed.
    std::optional<std::string_view> next_caption_line();

private:
    std::string_view m_rest;
    bool m_done;
};

// HH:MM:SS,mmm or MM:SS.mmm and the looser forms subtitle files use; nothing for an invalid time,
// one that overflows 64 bits included.
std::optional<std::uint64_t> parse_caption_timestamp(std::string_view text);
std::string format_caption_timestamp(std::uint64_t ms);

// SRT or WebVTT text into cues "cap_1", "cap_2", …; malformed blocks are skipped.
std::vector<StudioCaptionCue> parse_caption_blocks(std::string_view text);
// SRT text of the valid cues in start order; "" when none is valid.
std::string write_srt_captions(const std::vector<StudioCaptionCue>& cues);

// ---- automatic zooms ---------------------------------------------------------------------

inline constexpr float kDefaultAutoZoomScale = 1.85f;

std::vector<StudioZoomSegment> generate_auto_zoom_segments(const std::vector<ClickEvent>& clicks,
                                                           std::uint64_t duration_ms, float default_scale);

}  // namespace corvane
