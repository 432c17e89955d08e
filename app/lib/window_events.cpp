/*
 * Decides what happens when a window is asked to close, and cleans up when one is gone.
 * on_window_event is the entry: a close request goes to on_close_requested, whose result tells
 * whether the window stays, while a destroyed window has its pins, sessions and slots released by
 * label. Tool windows are hidden and their work is cancelled at that moment, partly in runtime
 * tasks. `state` may be null throughout, and the steps that need it are then skipped.
 */
#include "lib/window_events.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "capture/scroll_capture.h"
#include "commands/gif_recording.h"
#include "commands/recording.h"
#include "commands/split/split_compare.h"
#include "commands/split/split_dock.h"
#include "commands/studio.h"
#include "corvane/platform/runtime.h"
#include "lib/events.h"
#include "ocr/ocr_results.h"
#include "pin/pin_windows.h"
#include "commands/sop_recorder.h"
#include "photo/photo_editor_session.h"
#include "settings/settings_secrets.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

constexpr std::string_view kPageLateTitle = "窗口内容加载超时";
constexpr std::string_view kPageLateDetail = "窗口已先显示，内容可能稍后出现或保持空白";

// Tool windows that closing only hides, so they come back at once with their page.
constexpr std::array<std::string_view, 8> kHiddenOnClose = {"gif-bar",      "sop-bar",       "split-dock",
                                                            "scroll-hud",   "teleprompter",  "recorder-bar",
                                                            "camera-bubble", "clipboard-popup"};

// "main" and the studio window are not in the list because on_close_requested gives them rules of
// their own before asking here.
bool hidden_on_close(std::string_view label) {
    for (auto l : kHiddenOnClose)
        if (l == label) return true;
    return false;
}

// The page learns that the bubble is off; the saved setting stays as it is.
void turn_camera_bubble_off(AppState* state) {
    if (!state) return;
    auto config = state->camera_bubble_config.lock();
    if (!config) return;
    (*config)->enabled = false;
    // Written while the config lock is still held, so the page gets exactly the config that was
    // just switched off.
    emit_event("camera-bubble-updated", json_write(**config));
}

// True means the close was dealt with and the window is kept; false lets it close. A label with no
// rule here, such as a pin window's, gets false.
bool on_close_requested(shell::Application& app, AppState* state, shell::WebWindow& window) {
    const std::string& label = window.label();
    if (label == kStudioWindowLabel) return keep_studio_window_for_page(window);
    if (label == "main") {
        if (!main_window_hides_on_close(state)) return false;
        window.hide();
        return true;
    }
    if (!hidden_on_close(label)) return false;
    // The window disappears first; the clean-up below follows or runs as a task, so slow
    // discarding does not keep it on screen.
    window.hide();
    // Closing a recording's bar throws the recording away; closing the scroll HUD cancels its
    // capture, closing the SOP bar discards its recording, closing the dock gives its strip back.
    if (label == "camera-bubble") turn_camera_bubble_off(state);
    if ((label == "recorder-bar" || label == "gif-bar") && state) {
        // `gif` is worked out now and copied, because `label` refers into the window and may not
        // outlive this call. The task looks the application up again and gives up when there is
        // none.
        platform::Runtime::instance().spawn([state, gif = label == "gif-bar"] {
            auto* app = shell::Application::current();
            if (!app) return;
            if (gif) discard_gif_recording(*app, *state);
            else discard_screen_recording(*app, *state);
        });
    }
    // The SOP reset and the dock clean-up below are repeated when the window is destroyed, which
    // covers a window that goes without a close request. Both can therefore run twice for one
    // window.
    if (label == kSopBarLabel && state) reset_sop_recorder_on_bar_close(app, *state);
    if (label == kSplitDockLabel) on_split_dock_window_gone(state);
    if (label == "scroll-hud" && state) {
        platform::Runtime::instance().spawn([state] { cancel_scroll_capture_session(*state); });
    }
    return true;
}

// A pin window that went without its pin being closed takes its record and frame along.
void drop_pin_of_window(AppState* state, const std::string& label) {
    // Other windows pass through here too, so labels that do not belong to a pin end at once.
    if (!state || !is_pin_window_label(label)) return;
    std::optional<PinMeta> removed;
    {
        auto pins = state->pins.lock();
        if (!pins) return;
        auto it = std::find_if((*pins)->begin(), (*pins)->end(), [&](const PinMeta& p) { return p.windowLabel == label; });
        // A pin closed in the usual way has already lost its record, so its window's end releases
        // nothing and sends no event.
        if (it == (*pins)->end()) return;
        removed = *it;
        (*pins)->erase(it);
    }
    // The record is copied out and the lock released before these calls, so neither runs with the
    // pin list locked.
    release_frame_if_unreferenced(*state, removed->frameId);
    emit_event(kPinsUpdated, true);
}

}  // namespace

// Works from the label alone, as the window itself is already gone. A label that matches none of
// the tests releases nothing.
void release_state_of_destroyed_window(AppState* state, std::string_view label) {
    if (!state) return;
    drop_pin_of_window(state, std::string(label));
    if (label == kPhotoEditorLabel) forget_photo_editor_session(*state);
    if (label == kOcrResultLabel) forget_active_ocr_result(*state);
    if (label == kSplitCompareLabel) clear_split_compare_slots(*state);
}

// Without state or consent the main window really closes, so the program does not stay in the tray
// before the user has agreed. With consent but unreadable settings it hides.
bool main_window_hides_on_close(AppState* state) {
    if (!state || !privacy_consent_accepted(*state)) return false;
    auto settings = state->settings.lock();
    return settings ? (*settings)->minimizeToTrayOnClose : true;
}

bool on_window_event(shell::Application& app, AppState* state, shell::WebWindow& window,
                     const shell::WindowEvent& event) {
    // Only a close request can return true; the other kinds break out to the final false.
    switch (event.kind) {
        case shell::WindowEventKind::CloseRequested: return on_close_requested(app, state, window);
        case shell::WindowEventKind::Destroyed:
            // Runs even with a null `state`, unlike most of the clean-up that follows.
            forget_hooked_window(event.label);
            release_state_of_destroyed_window(state, event.label);
            if (state && event.label == kSopBarLabel) reset_sop_recorder_on_bar_close(app, *state);
            if (event.label == kSplitDockLabel) on_split_dock_window_gone(state);
            if (event.label == kStudioWindowLabel) forget_studio_window_close();
            break;
        case shell::WindowEventKind::Focused: refresh_window_by_label(app, event.label); break;
        case shell::WindowEventKind::WebProcessTerminated: on_webview_process_failed(window, event.process_end); break;
        case shell::WindowEventKind::PageNotCommitted:
            // The window is on screen without its page; the user learns why it may stay empty.
            if (state) show_forced_toast(*state, kPageLateTitle, kPageLateDetail, "warning");
            break;
        case shell::WindowEventKind::Unfocused: break;
    }
    return false;
}

}  // namespace corvane::app
