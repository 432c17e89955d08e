// What a screen recording captures and how (RecordingConfig), and how the measured size of the
// target and the presets become the encoder's parameters.
//
// Pure values and functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/json.h"
#include "corvane/rect_area.h"

namespace corvane::media {

enum class RecordingTargetKind { Display, Window, Region };
enum class RecordingWorkflowMode { Studio, Instant };
enum class RecordingQualityPreset { P720, P1080, K2 };
enum class RecordingCodecPreset { H264Mp4, H265Mp4 };

constexpr auto json_enum_table(RecordingTargetKind*) {
    return std::to_array<std::pair<RecordingTargetKind, std::string_view>>(
        {{RecordingTargetKind::Display, "display"}, {RecordingTargetKind::Window, "window"}, {RecordingTargetKind::Region, "region"}});
}
constexpr auto json_enum_table(RecordingWorkflowMode*) {
    return std::to_array<std::pair<RecordingWorkflowMode, std::string_view>>(
        {{RecordingWorkflowMode::Studio, "studio"}, {RecordingWorkflowMode::Instant, "instant"}});
}
constexpr auto json_enum_table(RecordingQualityPreset*) {
    return std::to_array<std::pair<RecordingQualityPreset, std::string_view>>(
        {{RecordingQualityPreset::P720, "720p"}, {RecordingQualityPreset::P1080, "1080p"}, {RecordingQualityPreset::K2, "2k"}});
}
constexpr auto json_enum_table(RecordingCodecPreset*) {
    return std::to_array<std::pair<RecordingCodecPreset, std::string_view>>(
        {{RecordingCodecPreset::H264Mp4, "h264_mp4"}, {RecordingCodecPreset::H265Mp4, "h265_mp4"}});
}

// The defaults are those of a fresh configuration; reading JSON starts from them.
struct RecordingConfig {
    bool isRegion = false;
    RectArea region;
    std::uint32_t videoWidth = 1920;
    std::uint32_t videoHeight = 1080;
    std::uint32_t frameRate = 30;
    std::uint32_t videoBitrate = 8'000'000;
    bool recordSystemAudio = true;
    bool recordMicrophone = false;
    std::optional<std::string> microphoneDeviceId;
    bool showRecordingBorder = true;
    bool excludeSelfFromRecording = true;
    std::uint32_t displayId = 0;
    RecordingCodecPreset codecPreset = RecordingCodecPreset::H264Mp4;
    RecordingQualityPreset qualityPreset = RecordingQualityPreset::P1080;
    std::uint32_t countdownSeconds = 0;
    RecordingWorkflowMode workflowMode = RecordingWorkflowMode::Studio;
    RecordingTargetKind targetKind = RecordingTargetKind::Display;
    std::optional<std::uint32_t> targetWindowId;
    std::string targetWindowTitle;
    bool autoZoomEnabled = true;
    bool hideOsCursorForStudio = false;

    bool operator==(const RecordingConfig&) const = default;
};

// Object or array form (at most 21 values); unknown keys ignored; null accepted only for the two
// optional fields.
const RecordFields<RecordingConfig>& json_fields(RecordingConfig*);

inline RecordingConfig default_recording_config() { return {}; }

// Makes isRegion and targetKind agree: afterwards isRegion holds exactly for a "region" target. A
// "window" target without a window id keeps its kind (the engine start refuses it).
void normalize_recording_target(RecordingConfig& config);

// A present display choice and its id.
using DisplayChoice = std::optional<std::uint32_t>;

struct RecordingParams {
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    std::uint32_t fps = 30;
    std::uint32_t bit_rate = 8'000'000;
    bool hevc = false;
    bool operator==(const RecordingParams&) const = default;
};

// Output size (never enlarged, long side by quality, even, at least 16), 15..60 fps, the quality's
// bit rate (×0.65 for HEVC). videoWidth, videoHeight and videoBitrate play no part.
RecordingParams derive_recording_params(std::uint32_t source_width, std::uint32_t source_height, const RecordingConfig& config);

}  // namespace corvane::media
