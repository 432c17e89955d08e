// The capture start flow: from a request for a capture (page, hotkey or tray) to a live capture
// session. It claims the busy flag, hides the program's own windows, grabs the display on the
// blocking pool under a 12 s deadline (tone curve and smart snap as the settings say) and
// publishes the session, which shows the overlay over that display.
//
// A failed capture shows again the windows it hid. A grab that outlived its deadline keeps
// running on the blocking pool; until it ends, every new capture is refused with the busy text,
// so two grabs never run at once.
//
// Every function here blocks its task (it waits for the grab or the countdown): call it from a
// runtime task, never from the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "capture/capture_session.h"
#include "corvane/platform/displays.h"
#include "corvane/platform/window_system.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"

namespace corvane::app {

inline constexpr auto kCaptureGrabDeadline = std::chrono::seconds(12);

inline constexpr std::string_view kCaptureBusy = "正在准备截屏画面，请稍候";
// The part of the busy text that the hotkey and tray reports recognise.
inline constexpr std::string_view kCaptureBusyMarker = "正在准备截屏画面";
inline constexpr std::string_view kCaptureTimedOut = "截屏超时，请重试（若系统显示驱动繁忙，请稍候再试）";
inline constexpr std::string_view kCaptureTaskFailed = "截屏后台线程异常: ";
inline constexpr std::string_view kCaptureGrabFailed = "截屏失败: ";
inline constexpr std::string_view kCaptureStartFailedTitle = "截屏未能启动";
inline constexpr std::string_view kRepeatFailedTitle = "重复截图未完成";

// What the grab hands to the session.
struct CaptureGrab {
    DisplayInfo display;
    RgbaFrame image;
    std::vector<CaptureWindowRect> windowRects;
    std::vector<SmartSnapRect> smartSnapRects;
    std::vector<DisplayInfo> displays;
};

// Where a grab gets its pixels and windows, and how long the flow waits for it.
struct CaptureGrabSources {
    platform::ScreenSource* screens = nullptr;    // the process-wide source when null
    platform::WindowSystem* windows = nullptr;    // the process-wide window system when null
    std::chrono::milliseconds deadline = kCaptureGrabDeadline;
};

// The prefixes of a grab's failure texts: the platform's text follows the first, the failed
// task's description the second.
struct CaptureGrabTexts {
    std::string_view grab_failed = kCaptureGrabFailed;
    std::string_view task_failed = kCaptureTaskFailed;
};

// Blocking. Grabs the display (the first when the id names none; the one under the cursor
// without an id), applies the tone curve, runs smart snap on a thread of its own while the
// windows and displays are listed, and joins it before returning.
Result<CaptureGrab> grab_display_for_capture(std::optional<std::uint32_t> display_id, bool tone_map, bool smart_snap,
                                             const CaptureGrabSources& sources = {}, CaptureGrabTexts texts = {});

// Blocking. The same grab on the blocking pool, awaited until the sources' deadline; past it the
// grab runs on (and keeps claim_capture_flag refusing) while this returns kCaptureTimedOut.
Result<CaptureGrab> grab_display_with_deadline(std::optional<std::uint32_t> display_id, bool tone_map,
                                               bool smart_snap, const CaptureGrabSources& sources,
                                               CaptureGrabTexts texts = {});

// The session fields a display grab gives, in `mode`; takes the grab's lists (not its image).
SessionFields session_fields_of_grab(CaptureGrab& grab, CaptureMode mode);

// A copy of the session already in the slot when another flow is preparing; the busy text when
// there is none. Otherwise the new session as published.
Result<CaptureSession> begin_capture_session(AppState& state, std::optional<CaptureMode> mode,
                                             std::optional<std::uint32_t> display_id,
                                             const CaptureGrabSources& sources = {});

// The countdown delay actually used: the given one (or defaultDelaySeconds) clamped to 1..30.
std::uint32_t delayed_capture_seconds(AppState& state, std::optional<std::uint32_t> delay_seconds);

// Hides the main window and the overlay, counts down with toasts one second apart, then captures.
Result<CaptureSession> run_delayed_capture(AppState& state, std::optional<std::uint32_t> delay_seconds,
                                           std::optional<CaptureMode> mode, std::optional<std::uint32_t> display_id,
                                           const CaptureGrabSources& sources = {});

void hide_main_window();

// The capture actions of the hotkeys and the tray.
struct CaptureStartOptions {
    enum class Kind { Capture, Delayed, RepeatLast };
    Kind kind = Kind::Capture;
    std::optional<CaptureMode> mode;
    std::optional<std::uint32_t> displayId;
    std::optional<std::uint32_t> delaySeconds;
};

// Starts the flow on the runtime and returns at once. A capture or repeat that fails shows the
// warning toast "截屏未能启动" / "重复截图未完成" with the reason (the busy notice shows nothing);
// a delayed capture reports nothing.
void start_capture_flow(AppState& state, CaptureStartOptions options);

// The claim on the busy flag shared by the start flow and the repeat: false when another flow
// holds it or a timed-out grab is still running.
bool claim_capture_flag(AppState& state);
void release_capture_flag(AppState& state);

// Our windows hidden before a grab, so that a failed capture can show them again.
struct HiddenWindows {
    std::vector<std::string> labels;
    HiddenOwnWindows hidden;
    // Toasts wait until the grab is over and these are let go.
    std::shared_ptr<ToastHold> toasts;
    bool any() const { return !labels.empty(); }
};
// Hides the program's own windows before a grab and, when given and visible, `asking_window` too:
// the window a grab was asked for from.
HiddenWindows hide_windows_for_grab(std::string_view asking_window = {});
void show_windows_again(const HiddenWindows& hidden);

}  // namespace corvane::app
