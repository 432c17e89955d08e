// The records of a region GIF recording: what the page may ask for, the state the gif bar reads,
// and the handle of the running worker. Plain values; their AppState slots guard them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "corvane/json.h"
#include "corvane/media/gif_recorder.h"
#include "corvane/rect_area.h"

namespace corvane::app {

// A missing key takes its default; an array of up to four values in field order is read too.
// colorCount is carried only: the palette always has up to 256 colours.
struct GifRecordingConfig {
    std::uint32_t fps = 10;
    std::uint32_t maxDurationSec = 20;
    std::uint32_t maxWidthPx = 960;
    std::uint32_t colorCount = 256;
    bool operator==(const GifRecordingConfig&) const = default;
};
const RecordFields<GifRecordingConfig>& json_fields(GifRecordingConfig*);

enum class GifRecordingStatus { Idle, Recording, Encoding, Completed, Failed };
constexpr auto json_enum_table(GifRecordingStatus*) {
    return std::to_array<std::pair<GifRecordingStatus, std::string_view>>({
        {GifRecordingStatus::Idle, "idle"},
        {GifRecordingStatus::Recording, "recording"},
        {GifRecordingStatus::Encoding, "encoding"},
        {GifRecordingStatus::Completed, "completed"},
        {GifRecordingStatus::Failed, "failed"},
    });
}

// The default is the idle state.
struct GifRecordingState {
    GifRecordingStatus status = GifRecordingStatus::Idle;
    RectArea region;
    std::uint32_t frameCount = 0;
    std::uint64_t elapsedMs = 0;
    std::uint64_t estimatedBytes = 0;
    std::string outputPath;
    std::string statusMessage;
    bool operator==(const GifRecordingState&) const = default;
};
const RecordFields<GifRecordingState>& json_fields(GifRecordingState*);

// The running recording: its working file, the values shared with the worker and the thread,
// which the save or the cancel joins (then it is no longer joinable). A handle dropped with its
// worker still running stops and joins it.
struct GifRecorderHandle {
    GifRecorderHandle() = default;
    GifRecorderHandle(GifRecorderHandle&&) = default;
    GifRecorderHandle& operator=(GifRecorderHandle&&) = default;
    ~GifRecorderHandle();

    std::filesystem::path output_path;
    std::shared_ptr<media::GifWorkerSignals> signals;
    std::shared_ptr<Result<media::GifWorkerOutput>> result;  // written by the worker before it ends
    std::thread worker;
};

// Size estimate while recording: frames × max(w × h / 8, 4096), each side limited to 64..720.
std::uint64_t gif_estimated_bytes(std::uint32_t frames, const RectArea& region);

}  // namespace corvane::app
