// Region GIF recording: start, live state, pause, save and cancel of the one running recording,
// whose frames the GIF recorder worker grabs on its own thread.
//
// Threads: start, stop and cancel run on the runtime's worker pool and wait for the blocking pool
// (choosing the display, starting and joining the worker, copying the file); pause and the state
// query are synchronous and take two short locks. gif_state and gif_recorder are never held
// together.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane/rect_area.h"
#include "lib/command.h"
#include "state/gif_recording_records.h"

namespace corvane::shell {
class Application;
}

namespace corvane::app {

struct AppState;

inline constexpr const char* kGifRegionTooSmall = "GIF 录制选区过小（至少 16×16 像素）";
inline constexpr const char* kGifAlreadyRunning = "已有 GIF 录制正在进行，请先保存或取消";
inline constexpr const char* kNoGifRecording = "当前没有正在进行的 GIF 录制";
inline constexpr const char* kGifRecordingMessage = "正在录制区域 GIF 动图...";
inline constexpr const char* kGifLimitReached = "已达最大时长，正在准备保存 GIF…";

std::vector<CommandSpec> gif_recording_commands();

// Refuses while a recording runs (the running one is never thrown away by a start).
Result<GifRecordingState> start_gif_recording(shell::Application& app, AppState& state, const RectArea& region,
                                              std::optional<std::uint32_t> display_id,
                                              std::optional<GifRecordingConfig> config);
// Stops, saves and copies the GIF; the path of the copy. A failed save leaves the state
// "failed" with its message.
Result<std::string> finish_gif_recording(shell::Application& app, AppState& state, std::optional<std::string> target);
// Throws the running recording away (also when none runs: the state is idle afterwards).
void discard_gif_recording(shell::Application& app, AppState& state);
// The exit path: the worker stopped and its file deleted, without any window. Blocking.
void cancel_gif_recording_for_exit(AppState& state);

Result<bool> set_gif_pause_state(AppState& state, bool paused);
Result<GifRecordingState> get_gif_recording_state(AppState& state);
bool gif_recording_running(AppState& state);

}  // namespace corvane::app
