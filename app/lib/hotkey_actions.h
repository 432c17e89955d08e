// The one runner of the 18 hotkey actions, shared by the global shortcuts, the tray menu and the
// tray icon. Every action runs as a task on the asynchronous runtime behind the privacy-consent
// gate: without consent it only brings the main window forward.
#pragma once

#include <string_view>

#include "capture/capture_flow.h"
#include "corvane/result.h"
#include "settings/app_settings.h"

namespace corvane::shell {
class Application;
}

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kRegionRecordingFailedTitle = "区域录屏未能启动";
inline constexpr std::string_view kMarkerWithoutRecordingTitle = "录屏打点标记";
inline constexpr std::string_view kMarkerWithoutRecordingText =
    "请先开始录屏，录屏过程中按此快捷键可随时标记重点时间点";

// Starts hotkey_action_task and returns at once. Any thread; the state must outlive the task.
void run_hotkey_action(shell::Application& app, AppState& state, HotkeyAction action);

// The consent gate, then the action's table row. Runs on a runtime worker.
void hotkey_action_task(shell::Application& app, AppState& state, HotkeyAction action);

// A failure whose text does not carry the capture-busy notice becomes a forced warning toast with
// the title and the text as subtitle; success shows nothing. Any thread.
void report_action_failure(AppState& state, std::string_view title, const Status& result);

// Behind the consent gate: brings the main window forward and asks its page to open the recording
// set-up ("open-studio-recorder" with {"targetKind": target_kind}, to "main" only). Any thread.
void open_studio_recorder(shell::Application& app, AppState& state, std::string_view target_kind);

// The consent gate of the actions: true when consent is given; otherwise the main window comes
// forward and false is returned. A consent lock that cannot be taken counts as not given.
bool pass_consent_gate(shell::Application& app, AppState& state);

}  // namespace corvane::app
