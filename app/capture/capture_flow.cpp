/*
 * Turns a picture of a display into a capture session, at once or after a countdown.
 * begin_capture_session claims the busy flag, holds overlay input, hides the program's windows,
 * grabs under a deadline and publishes; if the grab or the publishing fails, it drops the input
 * and shows the windows again. The grab runs on the blocking pool and may use a second thread for
 * smart snap. Two pieces of shared state keep captures apart: the flag in AppState, held while a
 * flow prepares, and a count of unfinished grabs, which covers a grab that outlived its flow.
 */
#include "capture/capture_flow.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <thread>

#include "capture/capture_repeat.h"
#include "corvane/platform/ppocr_engine.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/screen_grab.h"
#include "corvane/shell/application.h"
#include "corvane/tone_curve.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "windows/app_state_access.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

// Grabs started by a flow and not yet finished, timed-out ones included.
std::atomic<int> g_grabs_in_flight{0};

// Rethrowing is the way to reach the message inside an exception_ptr. The pointer must not be
// null, as rethrowing a null one is undefined.
std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Runs fn when the scope is left, by return or by exception. Destructors are noexcept by default,
// so an fn that throws would end the program.
template <class F>
struct OnExit {
    F fn;
    ~OnExit() { fn(); }
};
template <class F>
OnExit(F) -> OnExit<F>;

}  // namespace

// Moves the lists out of the grab but leaves its image alone, so the caller can still move the
// image afterwards.
SessionFields session_fields_of_grab(CaptureGrab& grab, CaptureMode mode) {
    SessionFields fields;
    fields.display = grab.display;
    fields.screenWidthPx = grab.display.width_px;
    fields.screenHeightPx = grab.display.height_px;
    fields.mode = mode;
    fields.windowRects = std::move(grab.windowRects);
    fields.smartSnapRects = std::move(grab.smartSnapRects);
    fields.availableDisplays = std::move(grab.displays);
    return fields;
}

Result<CaptureGrab> grab_display_with_deadline(std::optional<std::uint32_t> display_id, bool tone_map,
                                               bool smart_snap, const CaptureGrabSources& sources,
                                               CaptureGrabTexts texts) {
    // Counted before the task is queued, so a grab still waiting for a pool thread already blocks
    // new claims. The guard inside the task lowers the count on success, failure and exception
    // alike.
    g_grabs_in_flight.fetch_add(1);
    // The sources are copied, but the screen and window pointers in them are not owned. They must
    // outlive the grab itself, which can be longer than this call.
    auto future = platform::Runtime::instance().run_blocking([display_id, tone_map, smart_snap, sources, texts] {
        OnExit done{[] { g_grabs_in_flight.fetch_sub(1); }};
        return grab_display_for_capture(display_id, tone_map, smart_snap, sources, texts);
    });
    // A grab past its deadline runs on; its result is dropped with the future.
    if (future.wait_for(sources.deadline) != std::future_status::ready) return fail(std::string(kCaptureTimedOut));
    try {
        // An exception thrown in the task is rethrown here and becomes an ordinary failure text.
        return future.get();
    } catch (...) {
        return fail(std::string(texts.task_failed) + describe(std::current_exception()));
    }
}

bool claim_capture_flag(AppState& state) {
    bool expected = false;
    // The exchange lets a single caller turn the flag from false to true, even when several try at
    // once.
    if (!state.capture_starting.compare_exchange_strong(expected, true)) return false;
    // The flag alone is not enough: a flow that timed out has released it while its grab still
    // runs. In that case the flag is handed back at once, so the refusal does not block later
    // claims.
    if (g_grabs_in_flight.load() > 0) {
        state.capture_starting.store(false);
        return false;
    }
    return true;
}

// Clears the flag without checking who set it, so only the flow whose claim succeeded may call
// this.
void release_capture_flag(AppState& state) { state.capture_starting.store(false); }

HiddenWindows hide_windows_for_grab(std::string_view asking_window) {
    auto* app = shell::Application::current();
    if (!app) return {};
    // Held before the toast is hidden, so that none can come back before the grab.
    auto toasts = std::make_shared<ToastHold>();
    HiddenWindows out = run_on_ui([app, asking_window] {
        std::vector<std::string_view> labels = {"main", "overlay", "clipboard-popup", "toast"};
        if (!asking_window.empty() && std::find(labels.begin(), labels.end(), asking_window) == labels.end())
            labels.push_back(asking_window);
        HiddenWindows hidden;
        // Visibility is read before the hide, since afterwards it could not tell which windows to
        // bring back. The hide itself gets the full label list.
        for (std::string_view label : labels)
            if (auto* window = app->window(label); window && window->is_visible()) hidden.labels.emplace_back(label);
        hidden.hidden = hide_windows_before_grab(*app, labels);
        return hidden;
    });
    out.toasts = std::move(toasts);
    return out;
}

void show_windows_again(const HiddenWindows& hidden) {
    auto* app = shell::Application::current();
    // Nothing was visible before the grab, so nothing has to return.
    if (!app || !hidden.any()) return;
    run_on_ui([app, &hidden] {
        // The toast hides itself on its timer; a warning toast may follow anyway.
        for (const auto& label : hidden.labels)
            if (auto* window = app->window(label); window && label != kToastLabel) window->show();
        return 0;
    });
}

Result<CaptureGrab> grab_display_for_capture(std::optional<std::uint32_t> display_id, bool tone_map, bool smart_snap,
                                             const CaptureGrabSources& sources, CaptureGrabTexts texts) {
    auto& screens = sources.screens ? *sources.screens : platform::screen_source();
    auto& windows = sources.windows ? *sources.windows : platform::window_system();
    auto grabbed = platform::find_active_display(display_id, platform::CursorInGrab::Leave, screens);
    if (!grabbed) return fail(std::string(texts.grab_failed) + grabbed.error().text());
    CaptureGrab grab{std::move(grabbed->display), std::move(grabbed->frame), {}, {}, {}};
    // Must come before the detector starts, because it rewrites the pixels the detector reads.
    if (tone_map) apply_hdr_tone_map(grab.image);

    std::thread detector;
    std::exception_ptr detector_failure;
    if (smart_snap) {
        try {
            // Nothing changes the pixels while the detector reads them.
            detector = std::thread([&grab, &detector_failure] {
                // An exception that escaped a thread would end the program, so it is kept and
                // reported after the join.
                try {
                    grab.smartSnapRects = detect_smart_snap_rects(grab.image);
                } catch (...) {
                    detector_failure = std::current_exception();
                }
            });
        } catch (...) {
            return fail(std::string(texts.task_failed) + describe(std::current_exception()));
        }
    }
    const auto& d = grab.display;
    grab.windowRects = platform::list_top_level_windows(d.x, d.y, d.width_px, d.height_px, windows);
    // A failed listing leaves the display list empty and does not fail the grab.
    if (auto displays = platform::list_display_infos(screens)) grab.displays = std::move(*displays);
    // The two threads write different members of grab, so no lock is needed until here. The join
    // must precede the failure check and the return, as both touch what the detector writes.
    if (detector.joinable()) detector.join();
    if (detector_failure) return fail(std::string(texts.task_failed) + describe(detector_failure));
    return grab;
}

Result<CaptureSession> begin_capture_session(AppState& state, std::optional<CaptureMode> requested_mode,
                                             std::optional<std::uint32_t> display_id,
                                             const CaptureGrabSources& sources) {
    const CaptureMode mode = requested_mode.value_or(CaptureMode::Standard);
    const AppSettings settings = load_settings_snapshot(state);
    std::optional<std::uint32_t> display = display_id;
    // A negative setting leaves the display empty, and the grab then takes the one under the
    // cursor. An explicit display_id wins over the setting.
    if (!display && settings.selectedDisplayId >= 0) display = std::uint32_t(settings.selectedDisplayId & 0xFFFFFFFF);

    if (!claim_capture_flag(state)) {
        // Input held for this call is the preparing flow's to hand over; with none, nobody would.
        if (!state.capture_starting.load()) drop_overlay_input();
        if (auto current = copy_capture_session(state); current && *current) return **current;
        return fail(std::string(kCaptureBusy));
    }
    // Created after the claim succeeded, so a refused call cannot clear another flow's flag.
    // Locals declared later are destroyed first, so the toast hold in hidden goes before the flag
    // is released.
    OnExit release{[&state] { release_capture_flag(state); }};
    // The model engine loads while the user selects; this flow neither waits for it nor hears of it.
    if (mode == CaptureMode::Ocr && settings.ocrEngineMode != OcrEngineMode::Native)
        platform::Runtime::instance().spawn_blocking([dir = state.config_dir] { platform::preload_ppocr_engine(dir); });
    // Held from the start: a quick hand presses and drags while the frame is still being taken.
    hold_overlay_input();
    const HiddenWindows hidden = hide_windows_for_grab();
    // Without this wait the program's own windows could still be on screen and end up in the
    // picture.
    wait_for_hidden_windows(hidden.hidden);

    const bool smart_snap =
        settings.enableSmartSnap && mode != CaptureMode::RecordFullscreen && mode != CaptureMode::Eyedropper;
    auto grab = grab_display_with_deadline(display, settings.hdrToneMappingEnabled, smart_snap, sources);
    if (!grab) {
        drop_overlay_input();
        show_windows_again(hidden);
        return fail(grab.error());
    }
    SessionFields fields = session_fields_of_grab(*grab, mode);
    auto session = publish_capture_session(state, std::move(grab->image), "cap", std::move(fields));
    // Undone like a failed grab; the error itself travels back in session.
    if (!session) {
        drop_overlay_input();
        show_windows_again(hidden);
    }
    return session;
}

// A given delay wins over the setting, and 3 remains only when neither can be had. Out-of-range
// values are moved to the nearest limit: 0 becomes 1 and 45 becomes 30.
std::uint32_t delayed_capture_seconds(AppState& state, std::optional<std::uint32_t> delay_seconds) {
    std::uint32_t delay = 3;
    if (delay_seconds) delay = *delay_seconds;
    else if (auto settings = state.settings.lock()) delay = (*settings)->defaultDelaySeconds;
    return std::clamp<std::uint32_t>(delay, 1, 30);
}

void hide_main_window() {
    auto* app = shell::Application::current();
    if (!app) return;
    run_on_ui([app] {
        if (auto* window = app->window("main")) {
            disable_window_transitions(*window);
            window->hide();
        }
        return 0;
    });
}

Result<CaptureSession> run_delayed_capture(AppState& state, std::optional<std::uint32_t> delay_seconds,
                                           std::optional<CaptureMode> mode, std::optional<std::uint32_t> display_id,
                                           const CaptureGrabSources& sources) {
    const std::uint32_t delay = delayed_capture_seconds(state, delay_seconds);
    hide_main_window();
    hide_overlay_window();
    auto* app = shell::Application::current();
    if (app) run_on_ui([app] {
        if (auto* popup = app->window("clipboard-popup")) popup->hide();
        return 0;
    });
    // A delay of 3 shows 3, 2 and 1 and takes about three seconds. The busy flag is not claimed
    // until the countdown is over, so another capture can start meanwhile.
    for (std::uint32_t n = delay; n >= 1; --n) {
        if (app) {
            CornerToastPayload toast{"延时截图倒计时 · " + std::to_string(n) + " 秒", "请展开目标菜单、弹窗或悬停界面",
                                     "info"};
            (void)show_toast_window(*app, state_toast_generation(&state), toast, state_hide_self_flag(&state));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (app) {
        wait_for_hidden_windows(hide_windows_before_grab(*app, {kToastLabel}));
    }
    return begin_capture_session(state, mode, display_id, sources);
}

void start_capture_flow(AppState& state, CaptureStartOptions options) {
    // The options are copied because this function returns before the task is done; state is
    // borrowed and must outlive it.
    platform::Runtime::instance().spawn([&state, options] {
        using Kind = CaptureStartOptions::Kind;
        std::optional<std::string> failure;
        std::string_view title = kCaptureStartFailedTitle;
        if (options.kind == Kind::Capture) {
            if (auto r = begin_capture_session(state, options.mode, options.displayId); !r) failure = r.error();
        } else if (options.kind == Kind::Delayed) {
            (void)run_delayed_capture(state, options.delaySeconds, options.mode, options.displayId);
        } else {
            title = kRepeatFailedTitle;
            if (auto r = repeat_last_capture_region(state, true); !r) failure = r.error();
        }
        // The busy case is recognised by its text, so kCaptureBusy must keep containing
        // kCaptureBusyMarker or a busy refusal would raise a toast.
        if (failure && failure->find(kCaptureBusyMarker) == std::string::npos)
            show_forced_toast(state, title, *failure, "warning");
    });
}

}  // namespace corvane::app
