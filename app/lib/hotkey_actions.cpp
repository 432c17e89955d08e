#include "lib/hotkey_actions.h"

#include <string>

#include "capture/capture_flow.h"
#include "capture/capture_session.h"
#include "capture/scroll_capture.h"
#include "lib/events.h"
#include "pin/pin_windows.h"
#include "commands/clipboard.h"
#include "commands/gif_recording.h"
#include "commands/pin.h"
#include "commands/recording.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "settings/settings_secrets.h"
#include "commands/split/split_dock.h"
#include "state/app_state.h"
#include "windows/clipboard_windows.h"
#include "windows/recording_border.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

RecordingMode recording_mode(AppState& state) {
    auto settings = state.settings.lock();
    return settings ? (*settings)->recordingMode : RecordingMode::Fullscreen;
}

void start_region_recording_selection(AppState& state) {
    start_capture_flow(state, {CaptureStartOptions::Kind::Capture, CaptureMode::RecordRegion, {}, {}});
}

// The finish reports its own failure (the "录屏保存失败" toast).
void run_record_screen(shell::Application& app, AppState& state) {
    if (screen_recording_running(state)) {
        (void)finish_screen_recording(app, state);
        return;
    }
    if (recording_mode(state) == RecordingMode::Region) return start_region_recording_selection(state);
    open_studio_recorder(app, state, "display");
}

void run_record_region(shell::Application& app, AppState& state) {
    if (screen_recording_running(state)) {
        (void)finish_screen_recording(app, state);
        return;
    }
    start_region_recording_selection(state);
}

// During a GIF recording the key saves it: at once without a dialog, else through the bar's page.
void run_gif_capture(shell::Application& app, AppState& state) {
    if (!gif_recording_running(state)) {
        start_capture_flow(state, {CaptureStartOptions::Kind::Capture, CaptureMode::GifRegion, {}, {}});
        return;
    }
    bool direct = false;
    if (auto settings = state.settings.lock()) direct = (*settings)->autoSaveToDownloadDir;
    if (direct) (void)finish_gif_recording(app, state, std::nullopt);
    else emit_event("gif-bar-request-stop", true);
}

void run_recording_marker(shell::Application& app, AppState& state) {
    if (screen_recording_running(state)) {
        (void)record_recording_marker(state, std::nullopt);
        return;
    }
    notify_corner_toast(app, state, kMarkerWithoutRecordingTitle, kMarkerWithoutRecordingText, "info");
}

// The same key shows the window and hides it again.
void toggle_clipboard_popup(shell::Application& app, AppState& state) {
    if (floating_window_visible(app, kClipboardPopupLabel)) return close_clipboard_popup_window(app);
    report_action_failure(state, "没能打开剪贴板历史", show_clipboard_popup_window(app, &state));
}

void toggle_teleprompter(shell::Application& app, AppState& state) {
    if (!floating_window_visible(app, kTeleprompterLabel))
        return report_action_failure(state, "没能打开录屏隐形提词器", show_teleprompter_window(app));
    close_teleprompter_window(app);
    sync_recording_border(state, std::nullopt);
}

}  // namespace

bool pass_consent_gate(shell::Application& app, AppState& state) {
    if (privacy_consent_accepted(state)) return true;
    focus_main_window(app, &state);
    return false;
}

void run_hotkey_action(shell::Application& app, AppState& state, HotkeyAction action) {
    // Held here, on the key's own turn of the loop: a drag given right after the key would reach
    // the desktop before the capture task runs.
    if (action == HotkeyAction::Capture && privacy_consent_accepted(state)) hold_overlay_input();
    platform::Runtime::instance().spawn([&app, &state, action] { hotkey_action_task(app, state, action); });
}

void hotkey_action_task(shell::Application& app, AppState& state, HotkeyAction action) {
    if (!pass_consent_gate(app, state)) {
        if (action == HotkeyAction::Capture) drop_overlay_input();
        return;
    }
    using Kind = CaptureStartOptions::Kind;
    switch (action) {
        // The capture flow reports its own failures ("截屏未能启动", the busy notice excepted).
        case HotkeyAction::Capture: return start_capture_flow(state, {Kind::Capture, CaptureMode::Standard, {}, {}});
        case HotkeyAction::DelayCapture: return start_capture_flow(state, {Kind::Delayed, std::nullopt, {}, {}});
        case HotkeyAction::RepeatLastCapture: return start_capture_flow(state, {Kind::RepeatLast, std::nullopt, {}, {}});
        case HotkeyAction::OcrCapture: return start_capture_flow(state, {Kind::Capture, CaptureMode::Ocr, {}, {}});
        case HotkeyAction::ColorPicker: return start_capture_flow(state, {Kind::Capture, CaptureMode::Eyedropper, {}, {}});
        case HotkeyAction::QrScan: return start_capture_flow(state, {Kind::Capture, CaptureMode::QrScan, {}, {}});
        case HotkeyAction::ScrollCapture:
            // While a session runs the same key finishes it (copying the long image).
            if (is_scroll_capture_active(state)) {
                (void)finish_scroll_capture_session(state, "copy", std::nullopt);
                return;
            }
            return start_capture_flow(state, {Kind::Capture, CaptureMode::Scroll, {}, {}});
        case HotkeyAction::RecordScreen: return run_record_screen(app, state);
        case HotkeyAction::RecordRegion: return run_record_region(app, state);
        case HotkeyAction::RecordingMarker: return run_recording_marker(app, state);
        case HotkeyAction::GifCapture: return run_gif_capture(app, state);
        case HotkeyAction::PinClipboard: {
            auto pinned = pin_clipboard_contents(app, state);
            report_action_failure(state, "没能贴出剪贴板内容", pinned ? ok() : Status(fail(pinned.error())));
            return;
        }
        case HotkeyAction::ToggleAllPins: (void)toggle_all_pins_hidden(app, state); return;
        case HotkeyAction::ToggleClickThrough: (void)clear_all_pins_click_through(app, state); return;
        // The pop shows its own toasts; nothing more is said of a failure here.
        case HotkeyAction::PasteStackNext: (void)pop_next_queued_entry(state, system_clipboard_sink()); return;
        case HotkeyAction::ClipboardHistory: return toggle_clipboard_popup(app, state);
        case HotkeyAction::ToggleTeleprompter: return toggle_teleprompter(app, state);
        case HotkeyAction::ToggleSplitDock: {
            auto toggled = toggle_split_dock(app, state, std::nullopt, std::nullopt);
            report_action_failure(state, "没能打开侧边分屏停靠栏", toggled ? ok() : Status(fail(toggled.error())));
            return;
        }
        default:
            // The feature is not part of the program yet; the main window is where the user
            // finds what there is.
            focus_main_window(app, &state);
            return;
    }
}

void report_action_failure(AppState& state, std::string_view title, const Status& result) {
    if (result) return;
    if (result.error().find(kCaptureBusyMarker) != std::string::npos) return;
    show_forced_toast(state, title, result.error(), "warning");
}

void open_studio_recorder(shell::Application& app, AppState& state, std::string_view target_kind) {
    if (!pass_consent_gate(app, state)) return;
    focus_main_window(app, &state);
    // Posted after the focus request, so the page is shown when the event reaches it; a main
    // window made by that request hears it once its page has loaded.
    shell::Application::post([&app, kind = std::string(target_kind)] {
        emit_once_heard(app, "main", "open-studio-recorder", Json{{"targetKind", kind}});
    });
}

}  // namespace corvane::app
