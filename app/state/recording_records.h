// The records the screen recorder shares with the page: the recording state and the active video
// session. Plain values; any thread (their AppState slots guard them).
#pragma once

#include <cstdint>
#include <string>

#include "corvane/json.h"
#include "corvane/media/recording_config.h"

namespace corvane::app {

enum class RecordingStatus { Idle, Countdown, Preparing, Recording, Paused, Stopping, Error };
constexpr auto json_enum_table(RecordingStatus*) {
    return std::to_array<std::pair<RecordingStatus, std::string_view>>({
        {RecordingStatus::Idle, "idle"},
        {RecordingStatus::Countdown, "countdown"},
        {RecordingStatus::Preparing, "preparing"},
        {RecordingStatus::Recording, "recording"},
        {RecordingStatus::Paused, "paused"},
        {RecordingStatus::Stopping, "stopping"},
        {RecordingStatus::Error, "error"},
    });
}

// The stored record of the recorder; get_recording_state lays the running take's live values over
// a copy. The default is the idle record.
struct RecordingStateSnapshot {
    RecordingStatus status = RecordingStatus::Idle;
    std::uint64_t elapsedSec = 0;
    std::uint32_t countdownSec = 0;
    media::RecordingConfig config;
    std::string outputFilePath;
    std::string errorMessage;
    std::uint64_t startedAt = 0;
    std::uint64_t markerCount = 0;
};
const RecordFields<RecordingStateSnapshot>& json_fields(RecordingStateSnapshot*);

// The open video session, as the studio sees it.
struct VideoPreviewInfo {
    std::string videoPath;
    std::string coverPath;
    std::string coverFrameId;
    std::string mediaId;
    bool hasAudio = false;
    media::RecordingCodecPreset codecPreset = media::RecordingCodecPreset::H264Mp4;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t durationMs = 0;
    std::uint64_t fileSizeBytes = 0;
    std::uint64_t createdAt = 0;
    bool transcoding = false;
    float transcodeProgress = 0;
    std::string transcodeLabel;
    bool hasTelemetry = false;
    std::uint64_t markerCount = 0;
    std::string studioProjectPath;
};
const RecordFields<VideoPreviewInfo>& json_fields(VideoPreviewInfo*);

}  // namespace corvane::app
