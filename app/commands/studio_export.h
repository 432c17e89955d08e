// The studio export: a project's time line rendered onto its canvas and encoded as an MP4 (H.264,
// or HEVC where the engine has it, with AAC sound) or a looping GIF, with progress events to the
// studio window, then placed at the user's target or in the storage folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvane/json.h"
#include "corvane/video_studio.h"
#include "settings/app_settings.h"

namespace corvane::app {

struct AppState;

enum class StudioExportFormat { Mp4H264, Mp4H265, Gif };
constexpr auto json_enum_table(StudioExportFormat*) {
    using E = StudioExportFormat;
    return std::to_array<std::pair<E, std::string_view>>({{E::Mp4H264, "mp4_h264"}, {E::Mp4H265, "mp4_h265"}, {E::Gif, "gif"}});
}

enum class StudioExportResolution { Source, R720p, R1080p, R4k };
constexpr auto json_enum_table(StudioExportResolution*) {
    using E = StudioExportResolution;
    return std::to_array<std::pair<E, std::string_view>>(
        {{E::Source, "source"}, {E::R720p, "720p"}, {E::R1080p, "1080p"}, {E::R4k, "4k"}});
}

struct StudioOverlayStamp {
    std::string id;
    std::uint64_t startMs = 0;
    std::uint64_t endMs = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string pngBase64;
};
const RecordFields<StudioOverlayStamp>& json_fields(StudioOverlayStamp*);

struct StudioExportRequest {
    VideoStudioProject project;  // empty videoPath, 1920 × 1080: the export then fails on its path
    StudioExportFormat format = StudioExportFormat::Mp4H264;
    StudioExportResolution resolution = StudioExportResolution::R1080p;
    std::uint32_t fps = 30;
    std::optional<std::string> targetPath;
    bool uploadAfter = false;
    std::vector<StudioOverlayStamp> overlayStamps;
};
const RecordFields<StudioExportRequest>& json_fields(StudioExportRequest*);

struct StudioExportResult {
    std::string outputPath;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t durationMs = 0;
    std::uint64_t fileSizeBytes = 0;
    std::string uploadedUrl;
};
const RecordFields<StudioExportResult>& json_fields(StudioExportResult*);

struct StudioExportProgress {
    float percent = 0;
    std::string stage;
    std::uint64_t currentFrame = 0;
    std::uint64_t totalFrames = 0;
};
const RecordFields<StudioExportProgress>& json_fields(StudioExportProgress*);

inline constexpr const char* kStudioExportDoneStage = "导出完成";

struct StudioExportJob {
    StudioExportRequest request;
    std::filesystem::path temporary;  // transcode_tmp/studio_<32 hex>.<ext>
    AppSettings settings;
    std::function<void(const StudioExportProgress&)> progress;
};

// The whole export up to the placed file; the 100 % event follows the placement. Blocking.
Result<StudioExportResult> export_studio_project(AppState& state, const StudioExportJob& job);

// The rate and step of a GIF export and its output times over a time line of that length.
struct StudioGifPlan {
    std::uint32_t fps = 0;
    std::uint64_t step_ms = 0;
    std::vector<std::uint64_t> times;
};
StudioGifPlan plan_studio_gif(std::uint32_t requested_fps, std::uint64_t output_length_ms);

// The sound of the time line: each clip's source sound re-timed and placed at its output time,
// cut at its edges to the sample, silence in between and to the end. 48 kHz stereo s16le.
std::vector<std::uint8_t> build_studio_soundtrack(const std::vector<std::uint8_t>& source_pcm, const StudioTimeline& timeline,
                                                  const StudioAudioConfig& audio);

}  // namespace corvane::app
