// The studio's commands: the active video session and its window, the project file beside the
// video, automatic zooms and captions, and the export of the edited video.
//
// Threads: the session slot is taken alone, for a copy or a swap; probing, decoding and file work
// run on the blocking pool with no lock held.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/video_studio.h"
#include "lib/command.h"
#include "state/recording_records.h"

namespace corvane::shell {
class Application;
class WebWindow;
}

namespace corvane::app {

struct AppState;

inline constexpr const char* kNoActiveVideoSession = "当前没有打开的视频导出会话";
inline constexpr const char* kStudioWindowLabel = "video-preview";
inline constexpr const char* kStudioWindowTitle = "珂梵 Corvane 演播室视频工作台";

std::vector<CommandSpec> studio_commands();

// The given path when it names an existing regular file (trimmed), else the session's video.
Result<std::string> resolve_active_video_path(AppState& state, std::optional<std::string_view> given);

// Finds, probes and registers the video and makes it the active session (cover frame, sidecar
// counts, media id). Blocking.
Result<VideoPreviewInfo> open_video_session(AppState& state, std::string_view video_path);

// Opens or brings forward the studio window. Any thread.
Status open_studio_window(shell::Application& app, AppState& state);

// The window manager asks to close the studio window. Unless the close was decided already (the
// close command), a page that listens is told with "studio-close-requested" and the window stays:
// the page saves and then closes through the close command, or keeps the window while it is
// busy. True keeps the window. Without a page, or with one that does not answer within a few
// seconds, the window closes as any window. UI thread.
bool keep_studio_window_for_page(shell::WebWindow& window);
// The studio window is gone: no close is pending any more. UI thread.
void forget_studio_window_close();

// hasTelemetry and markerCount from the sidecar beside the video; false and 0 without a readable one.
void summarize_recording_sidecar(const std::filesystem::path& video, VideoPreviewInfo& info);

// The stored project, or a new one from the probe and the sidecar (not written). Blocking.
Result<VideoStudioProject> load_or_create_studio_project(const std::filesystem::path& video, bool auto_zoom);

// Writes the project beside its (existing) video through a temporary file; a project file that
// no longer reads as one is first kept as "<name>.invalid-<ms>". The path written, as text.
// Blocking.
Result<std::string> store_studio_project_file(AppState& state, const VideoStudioProject& project);

}  // namespace corvane::app
