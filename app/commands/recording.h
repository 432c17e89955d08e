// Screen recording into MP4: start, live state, pause, mute, markers, stop, cancel and restart,
// and the window list the page offers as targets.
//
// Threads: the asynchronous commands run on the runtime's worker pool and join the recording
// worker on the blocking pool; the synchronous ones (markers, pause, mute) run on the UI thread.
// Every AppState slot is taken alone, for a copy or a swap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/media/audio_capture.h"
#include "corvane/media/recording_config.h"
#include "corvane/media/recording_sidecar.h"
#include "corvane/rgba_frame.h"
#include "lib/command.h"
#include "settings/app_settings.h"
#include "state/recording_records.h"
#include "windows/toast.h"

namespace corvane::shell {
class Application;
}

namespace corvane::app {

struct AppState;

inline constexpr const char* kNoRecordingSession = "当前没有正在进行的录屏会话";
inline constexpr const char* kRecordingAlreadyRunning = "已有录屏正在进行，请先结束当前录屏";
inline constexpr const char* kNoMarkerSession = "当前没有正在进行的录屏会话，无法打点标记";
inline constexpr const char* kRecordingSaveFailedTitle = "录屏保存失败";

std::vector<CommandSpec> recording_commands();

// What the end of a take tells the user of the frames its encoder could not keep up with, when
// the recorder bar that shows them during the take was not on screen at its end (hidden to the
// background, or never shown): the bar's notice as a warning toast, its title and subtitle the
// two halves of the notice at its colon. Nothing for a take that lost no frame or whose bar was
// shown.
std::optional<CornerToastPayload> dropped_frames_toast(std::uint64_t frames_dropped, bool bar_shown);

// A microphone the page offers: the source name as id, its description as name.
struct AudioInputDevice {
    std::string id;
    std::string name;
    bool isDefault = false;
    bool operator==(const AudioInputDevice&) const = default;
};
const RecordFields<AudioInputDevice>& json_fields(AudioInputDevice*);

// The microphones among the sound server's sources, in its order: monitors of outputs and sources
// without a name are left out; a blank description becomes "Microphone #" and the position.
std::vector<AudioInputDevice> audio_input_devices(const std::vector<media::AudioEndpoint>& sources,
                                                  std::string_view default_source);

// A take's cover: its frame at 500 ms (the last frame of a shorter video), at most 960 wide, and
// the "cov_….png" written of it in the covers folder (path empty when the write failed). None
// when no frame decodes. Blocking.
struct TakeCover {
    std::string path;
    RgbaFrame frame;
};
std::optional<TakeCover> write_take_cover(AppState& state, const std::filesystem::path& video);

// What the start-up entered into history of earlier takes that no record named.
struct AdoptedTakes {
    std::size_t recordings = 0;
    std::size_t gifs = 0;
    std::uint64_t duration_ms = 0;
};
// Enters into history, each as an item of its own, every take in the recordings folder
// ("rec_….mp4") and GIF in the gifs folder ("gif_….gif") that nothing names: what a crash, a kill,
// a logout or a failed save left behind. The file stays where it is; a recording gets a cover as a
// stored take does. A file that does not read as video is left alone. Nothing when the history
// did not load. Blocking; the maintenance thread, before its first prune.
AdoptedTakes adopt_unlisted_takes(AppState& state);
// The notice of what adopt_unlisted_takes entered: title and detail.
std::pair<std::string, std::string> adopted_takes_notice(const AdoptedTakes& adopted);

// A path as text, any byte that is not UTF-8 shown as U+FFFD.
std::string lossy_path_text(const std::filesystem::path& path);

// The config read from the page (object, array or null) and the settings' one otherwise.
media::RecordingConfig recording_config_from_settings(const AppSettings& settings);
media::DisplayChoice settings_display_choice(const AppSettings& settings);

// Starts a take; refuses while one runs or starts. Worker thread.
Result<RecordingStateSnapshot> begin_screen_recording(shell::Application& app, AppState& state,
                                                      std::optional<media::RecordingConfig> config);
// Throws the current take away (video and sidecar). Never fails; worker thread.
void discard_screen_recording(shell::Application& app, AppState& state);
// Stops, stores and hands on the take. Worker thread.
Result<VideoPreviewInfo> finish_screen_recording(shell::Application& app, AppState& state);
Result<RecordingStateSnapshot> restart_recording_take(shell::Application& app, AppState& state);

bool screen_recording_running(AppState& state);
// Names a running take's video and sidecar as files being written (or no longer), so housekeeping
// and folder moves leave them alone until the history item names them.
void mark_take_in_flight(AppState& state, const std::filesystem::path& video, bool in_flight);
// Hides or lets through the program's windows for a recording that keeps them out of the
// picture (tool bars always stay out; the bubble and the dock by their settings). Returns
// whether applying hid the toast or a pin. Worker thread.
bool set_own_windows_excluded(shell::Application& app, AppState& state, bool apply);
// Lifts the keep-out rule of a take once no screen or GIF recorder runs (clears hide_self_from_capture, shows
// the pins it hid). Worker thread.
void restore_own_windows_if_idle(shell::Application& app, AppState& state);
Result<media::RecordingMarker> record_recording_marker(AppState& state, std::optional<std::string> label);
Result<RecordingStateSnapshot> set_recording_pause_state(AppState& state, bool paused);
Result<bool> set_recording_mic_mute_state(AppState& state, bool muted);
RecordingStateSnapshot get_live_recording_state(AppState& state);

// The exit path: the take is finalised and stored (history item, cover) without any window.
// Blocking.
void stop_active_recordings(AppState& state);

// The tray icon's tooltip while a take runs and after. Any thread.
void set_tray_recording_tooltip(bool recording);

// Copies a finished media file to the user's target (or the export folder under the name
// template) through a temporary file and a rename; refuses to copy a file onto itself.
Result<std::string> copy_output_to_target(const std::filesystem::path& source, std::string_view type_word,
                                          std::string_view extension, std::string_view file_template,
                                          const std::optional<std::string>& target, const std::filesystem::path& folder);

// "{base} ({width}×{height})" with the window title, else the workflow's word.
std::string recording_history_title(std::string_view window_title, media::RecordingWorkflowMode workflow,
                                    std::uint32_t width, std::uint32_t height);

}  // namespace corvane::app
