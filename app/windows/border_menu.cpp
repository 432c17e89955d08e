/*
 * Builds the recording border's context menu and carries out the chosen entry. A right-click posts
 * to the UI thread, where the current menu state selects the entries and an anchor window for the
 * popup. The choice comes back as an item id, is turned into an index from 0 to 8 and runs on a
 * runtime task. That task looks again at what is running, so the index acts on the present session
 * and not on the one the menu was drawn for.
 */
#include "windows/border_menu.h"

#include <gtk/gtk.h>

#include <charconv>
#include <string>

#include "capture/scroll_capture.h"
#include "commands/gif_recording.h"
#include "commands/recording.h"
#include "corvane/platform/recording_border.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "lib/events.h"
#include "pin/pin_windows.h"
#include "state/app_state.h"
#include "windows/camera_bubble.h"
#include "windows/clipboard_windows.h"
#include "windows/recording_bars.h"
#include "windows/recording_border.h"

namespace corvane::app {
namespace {

constexpr std::string_view kItemPrefix = "border_menu_";

// The prefix sets these ids apart from those of other menus that reach the same event handler.
shell::MenuElement item(int id, std::string label, bool enabled = true) {
    shell::MenuElement e{shell::MenuElement::Kind::Item, std::string(kItemPrefix) + std::to_string(id), std::move(label)};
    e.enabled = enabled;
    return e;
}

shell::MenuElement separator() { return {shell::MenuElement::Kind::Separator}; }

// A GtkMenu pops up over a window of ours that has a server-side window: the scroll HUD while a
// scrolling capture runs, else any window already realised (they may be hidden during a take).
shell::WebWindow* menu_anchor(shell::Application& app, const NativeBorderMenuState& menu) {
    // With no scroll HUD there is no fallback to another window, and the menu does not open.
    if (menu.mode == "scroll") return app.window(kScrollHudLabel);
    // The bar of the running mode is tried before the main window. The check for a GdkWindow skips
    // windows that exist but are not yet realised.
    for (const char* label : {menu.mode == "gif" ? "gif-bar" : "recorder-bar", "main"}) {
        shell::WebWindow* w = app.window(label);
        if (w && w->gtk_window() && gtk_widget_get_window(w->gtk_window())) return w;
    }
    for (shell::WebWindow* w : app.windows())
        if (w->gtk_window() && gtk_widget_get_window(w->gtk_window())) return w;
    return nullptr;
}

void open_border_menu() {
    // GTK may be touched only on the UI thread, so the whole job is posted. The menu state is read
    // inside the callback, which makes labels such as pause or resume match the moment of opening.
    shell::Application::post([] {
        auto* app = shell::Application::current();
        if (!app) return;
        const NativeBorderMenuState menu = border_menu_state();
        if (shell::WebWindow* anchor = menu_anchor(*app, menu)) (void)shell::popup_menu_at_pointer(*anchor, border_menu_elements(menu));
    });
}

// Two things can be absent, the lock and the recorder inside it; either one reads as not paused.
bool recorder_paused(AppState& state) {
    auto recorder = state.video_recorder.lock();
    return recorder && (*recorder)->has_value() && (**recorder)->signals->paused.load();
}

bool recorder_mic_muted(AppState& state) {
    auto recorder = state.video_recorder.lock();
    return recorder && (*recorder)->has_value() && (**recorder)->signals->mic_muted.load();
}

// The index is the entry's number less 1001, so case 4 belongs to entry 1005. The toggles read the
// live state instead of the label: if the take was paused elsewhere while the menu was open,
// choosing "pause" resumes it.
void run_screen_recording_action(AppState& state, int index) {
    auto* app = shell::Application::current();
    if (!app) return;
    switch (index) {
        case 0: (void)finish_screen_recording(*app, state); break;
        case 1:
            (void)set_recording_pause_state(state, !recorder_paused(state));
            emit_event("recorder-bar-updated", true);
            break;
        case 2: (void)restart_recording_take(*app, state); break;
        case 3: (void)record_recording_marker(state, std::nullopt); break;
        case 4: (void)set_recording_mic_mute_state(state, !recorder_mic_muted(state)); break;
        case 5:
            if (bar_window_visible(kRecorderBarLabel)) dismiss_recorder_bar(state);
            else (void)bring_up_recorder_bar(state);
            break;
        case 6: toggle_camera_bubble(state); break;
        case 7:
            if (floating_window_visible(*app, kTeleprompterLabel)) close_teleprompter_window(*app);
            else (void)show_teleprompter_window(*app);
            // The camera toggle syncs the border within its own show and hide functions; for the
            // teleprompter it is done here, after either branch.
            sync_recording_border(state, std::nullopt);
            break;
        case 8: discard_screen_recording(*app, state); break;
        default: break;
    }
}

bool gif_paused(AppState& state) {
    auto slot = state.gif_recorder.lock();
    return slot && (*slot)->has_value() && (**slot)->signals->paused.load();
}

// Uses the numbering of the screen recording, of which a GIF take has only 0, 1, 5 and 8; other
// indices do nothing.
void run_gif_recording_action(AppState& state, int index) {
    auto* app = shell::Application::current();
    if (!app) return;
    switch (index) {
        case 0: {
            bool direct = false;
            // Direct saving finishes the take right here. Otherwise, and also when the settings
            // cannot be read, the GIF bar is brought up and asked to stop, so finishing is left to
            // it.
            if (auto settings = state.settings.lock()) direct = (*settings)->autoSaveToDownloadDir;
            if (direct) {
                (void)finish_gif_recording(*app, state, std::nullopt);
            } else {
                (void)show_gif_bar(state, std::nullopt, std::nullopt);
                emit_event("gif-bar-request-stop", true);
            }
            break;
        }
        case 1:
            (void)set_gif_pause_state(state, !gif_paused(state));
            emit_event("gif-bar-updated", true);
            break;
        case 5:
            if (bar_window_visible(kGifBarLabel)) hide_gif_bar(state);
            else (void)show_gif_bar(state, std::nullopt, std::nullopt);
            break;
        case 8: discard_gif_recording(*app, state); break;
        default: break;
    }
}

}  // namespace

// The numbers keep their meaning across the modes: 1001 finishes, 1009 cancels, and 1002 and 1006
// are pause and bar in both recording modes. A new entry needs a number in 1001..1009 and a
// matching case in the action functions.
std::vector<shell::MenuElement> border_menu_elements(const NativeBorderMenuState& menu) {
    if (menu.mode == "scroll") return {item(1001, "完成滚动长截图并复制"), separator(), item(1009, "取消滚动长截图")};
    if (menu.mode == "gif")
        return {item(1001, "完成并保存 GIF 动图"), item(1002, menu.paused ? "恢复 GIF 录制" : "暂停 GIF 录制"),
                item(1006, menu.bar_visible ? "隐藏 GIF 控制栏（后台继续录）" : "显示 GIF 控制栏"), separator(),
                item(1009, "取消本次 GIF 录制")};
    std::vector<shell::MenuElement> out{
        item(1001, "完成并导出视频 (Ctrl+Shift+R)"),
        item(1002, menu.paused ? "恢复录制" : "暂停录制"),
        item(1003, "放弃当前片段并重新录制"),
        separator(),
        item(1004, "添加重点打点标记 (Ctrl+Shift+M)", !menu.paused),
    };
    // The microphone entry appears only when the take records one, so the entries' positions vary
    // and only their ids identify them.
    if (menu.microphone_recorded) out.push_back(item(1005, menu.microphone_muted ? "恢复麦克风收音" : "静音麦克风"));
    out.push_back(item(1006, menu.bar_visible ? "隐藏录屏悬浮条（转后台录屏）" : "显示录屏悬浮控制条"));
    out.push_back(item(1007, menu.camera_bubble_visible ? "关闭摄像头画中画" : "开启摄像头画中画"));
    out.push_back(item(1008, menu.teleprompter_visible ? "隐藏录屏隐形提词器" : "呼出录屏隐形提词器"));
    out.push_back(separator());
    out.push_back(item(1009, "取消并放弃本次录屏"));
    return out;
}

void install_border_context_menu() {
    platform::set_border_context_menu_handler([](platform::ScreenPoint) { open_border_menu(); });
}

// The task keeps a reference to state, which must therefore outlive it. Screen recording is asked
// first, then GIF, then scrolling capture, where only finish (0) and cancel (8) have an effect.
void run_border_menu_action(AppState& state, int index) {
    platform::Runtime::instance().spawn([&state, index] {
        if (screen_recording_running(state)) return run_screen_recording_action(state, index);
        if (gif_recording_running(state)) return run_gif_recording_action(state, index);
        if (!is_scroll_capture_active(state)) return;
        if (index == 0) (void)finish_scroll_capture_session(state, "copy", std::nullopt);
        if (index == 8) cancel_scroll_capture_session(state);
    });
}

bool on_border_menu_event(AppState& state, std::string_view item_id) {
    if (!item_id.starts_with(kItemPrefix)) return false;
    const std::string_view digits = item_id.substr(kItemPrefix.size());
    int id = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The digits must be used up entirely: "border_menu_1003" gives index 2, while an empty
    // number, "1003x" and "1010" are refused and left to other handlers.
    if (ec != std::errc{} || end != digits.data() + digits.size() || id < 1001 || id > 1009) return false;
    run_border_menu_action(state, id - 1001);
    return true;
}

}  // namespace corvane::app
