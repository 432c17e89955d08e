/*
 * Takes a long screenshot from start to finish. Starting hides our windows and pins, starts a
 * worker on the region and stores its session in state.scroll_session; the HUD then shows beside
 * it. Progress and the auto-scroll switch use the session under the slot's lock, while cancel,
 * finish and exit take it out first. Finish stitches the image, queues its history record and runs
 * the chosen action, offering the session back to the slot if stitching or the action fails. Pins
 * hidden at the start are listed in the state and brought back when the session ends, except on
 * exit.
 */
#include "capture/scroll_capture.h"

#include <algorithm>
#include <cmath>

#include "capture/image_overlay.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/screen_repaint.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "pin/pin_windows.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/history_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"
#include "windows/recording_border.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"
#include "capture/post_capture_task.h"

namespace corvane::app {
namespace {

using SessionPtr = std::shared_ptr<ScrollSession>;

constexpr int kHudWidth = 360;
// A compositor's fade-out takes about a third of a second at its usual pace.
constexpr auto kOverlayFadeLimit = std::chrono::milliseconds(600);
constexpr int kHudHeight = 340;
constexpr std::string_view kStartFailedTitle = "启动滚动长截图失败";
constexpr std::string_view kFinishFailedTitle = "长截图未完成";

shell::Application* application() { return shell::Application::current(); }

void hide_scroll_hud() {
    auto* app = application();
    if (!app) return;
    run_on_ui([app] {
        if (auto* w = app->window(kScrollHudLabel)) w->hide();
        return 0;
    });
}

// Hides the visible pin windows and remembers them for the end of the session.
void hold_back_visible_pins(AppState& state) {
    auto* app = application();
    if (!app) return;
    run_on_ui([app, &state] {
        for (auto* w : app->windows()) {
            if (!is_pin_window_label(w->label()) || !w->is_visible()) continue;
            w->hide();
            // The list is locked on the UI thread here, so code that waits for the UI thread must
            // not hold that lock.
            if (auto labels = state.scroll_deferred_pin_labels.lock()) {
                // The list may still hold labels from a session that this one replaces; the search
                // keeps each label in it once.
                if (std::find((*labels)->begin(), (*labels)->end(), w->label()) == (*labels)->end())
                    (*labels)->push_back(w->label());
            }
        }
        return 0;
    });
}

void show_windows_again(const std::vector<std::string>& labels) {
    auto* app = application();
    if (!app || labels.empty()) return;
    run_on_ui([app, labels] {
        for (const auto& label : labels)
            if (auto* w = app->window(label)) w->show();
        return 0;
    });
}

Status ensure_scroll_hud() {
    auto* app = application();
    if (!app) return fail("scroll HUD window unavailable");
    return run_on_ui([app]() -> Status {
        // The window is created hidden on first use and found again by its label later, so calling
        // this repeatedly is cheap.
        if (!app->window(kScrollHudLabel)) {
            shell::WindowOptions o;
            o.label = std::string(kScrollHudLabel);
            o.url = "index.html?view=scroll";
            o.title = "珂梵 Corvane 滚动长截图";
            o.width = kHudWidth;
            o.height = kHudHeight;
            o.resizable = false;
            o.decorations = false;
            o.visible = false;
            o.skip_taskbar = true;
            o.always_on_top = true;
            o.background = shell::Rgba{0x0f, 0x17, 0x2a, 255};
            auto created = app->create_window(o);
            if (!created) return fail("failed to pre-warm scroll HUD window: " + created.error());
            // The HUD is on screen while the worker grabs, so it is marked to be left out of
            // captures.
            set_window_capture_excluded(**created, true);
        }
        if (!app->window(kScrollHudLabel)) return fail("scroll HUD window unavailable");
        return ok();
    });
}

void show_scroll_hud(platform::ScreenPoint at) {
    auto* app = application();
    if (!app) return;
    run_on_ui([app, at] {
        auto* w = app->window(kScrollHudLabel);
        if (!w) return 0;
        const int scale = std::max(1, w->scale_factor());
        w->move_to(at.x, at.y);
        // The constants are logical sizes: at scale 2 the window becomes 720 x 680.
        w->resize(kHudWidth * scale, kHudHeight * scale);
        // Placed again so that the final position is the requested one even if the resize shifted
        // the window.
        w->move_to(at.x, at.y);
        w->set_always_on_top(true);
        set_window_capture_excluded(*w, true);
        // Shown without activation, so that the window being scrolled can keep the focus.
        w->show_inactive();
        return 0;
    });
    emit_event(kScrollHudUpdated, true);
}

// Takes the session out of the slot; none when empty. A poisoned slot fails.
Result<SessionPtr> take_session(AppState& state) {
    auto slot = CORVANE_TRY(state.scroll_session.lock());
    // Reading and emptying are one step under the lock, so of two callers ending the session at
    // once only one receives it and the other gets null.
    return std::exchange(*slot, nullptr);
}

// Returns once the worker has been stopped on the blocking pool; a null session is accepted and
// ignored. The lambda's own pointer keeps the session alive meanwhile.
void run_stop_and_wait(SessionPtr session) {
    if (!session) return;
    (void)platform::await_blocking(
        [session]() -> Status {
            stop_scroll_session_worker(*session);
            return ok();
        },
        "");
}

// Brings back the pins and then our own windows before reporting, for every way in which a start
// fails after hiding them.
void undo_failed_start(AppState& state, const HiddenOwnWindows& hidden, const std::string& text) {
    restore_scroll_deferred_pins(state);
    show_windows_again(hidden.labels);
    show_forced_toast(state, kStartFailedTitle, text, "warning");
}

std::uint32_t max_scroll_height(AppState& state) {
    auto settings = state.settings.lock();
    // Settings that cannot be locked do not stop the capture; the limit is then 16000 pixels.
    return settings ? (*settings)->maxScrollHeightPx : 16000;
}

// The long image of a stopped session: stitched once, kept with it for a retry.
Result<std::shared_ptr<const RgbaFrame>> stitched_image(const SessionPtr& session) {
    if (session->stitched) return session->stitched;
    auto image = CORVANE_TRY(platform::await_blocking(
        [session]() -> Result<RgbaFrame> { return stitch_scroll_session(*session); }, "拼接长截图线程异常: "));
    // Held as a shared constant image, so the clipboard, file and history tasks can read the same
    // pixels without copying them.
    session->stitched = std::make_shared<const RgbaFrame>(std::move(image));
    return session->stitched;
}

Result<CaptureActionResult> pin_long_image(AppState& state, const std::shared_ptr<const RgbaFrame>& image,
                                           const AppSettings& settings) {
    auto* app = application();
    if (!app) return fail("application shell unavailable");
    std::string frame_id;
    {
        auto frames = CORVANE_TRY(lock_frame_store(state));
        // The store receives its own copy, because the session's image may be needed for a retry
        // and for the history item.
        frame_id = frames->insert_frame("scroll_pin", RgbaFrame(*image)).id;
        // Retained under the same lock as the insert, so nothing can drop the frame in between.
        // The braces then release the store before the pin window is created.
        frames->retain_frame(frame_id);
    }
    auto meta = create_pin_window(*app, state, frame_id, image->width, image->height, std::nullopt, false, std::nullopt);
    if (!meta) {
        // The pin never took the frame: drop it rather than keep a retained orphan.
        if (auto frames = state.frames->lock()) {
            (*frames)->unretain_frame(frame_id);
            (*frames)->remove_frame(frame_id);
        }
        return fail(meta.error());
    }
    if (settings.autoCopyAfterCapture) {
        (void)platform::await_blocking(
            [image]() -> Status {
                (void)platform::write_image_to_clipboard(*image);
                // A failed clipboard write is ignored: the pin already exists, so the action still
                // counts as done.
                return ok();
            },
            "");
    }
    return CaptureActionResult{"pin", true, "", frame_id, "长截图已置顶贴图", json_write(*meta)};
}

Result<CaptureActionResult> save_long_image(AppState& state, const std::shared_ptr<const RgbaFrame>& image,
                                            const AppSettings& settings, const std::optional<std::string>& target) {
    auto path = CORVANE_TRY(platform::await_blocking(
        [&state, image, settings, target]() -> Result<std::string> {
            auto saved = CORVANE_TRY(save_image_to_images_dir(*image, "Scroll", settings, target, images_storage_dir(state)));
            // Reached only after the file was saved. As with pinning, the extra copy is a
            // convenience and its failure does not undo the save.
            if (settings.autoCopyAfterCapture) (void)platform::write_image_to_clipboard(*image);
            return saved;
        },
        "保存长截图线程异常: "));
    return CaptureActionResult{"save", true, path, "", "长截图已保存至 " + path, std::nullopt};
}

Result<CaptureActionResult> annotate_long_image(AppState& state, const std::shared_ptr<const RgbaFrame>& image) {
    // The overlay takes over the frame it is given, so it gets a copy and the session's image
    // survives a failed opening.
    auto session = CORVANE_TRY(open_image_in_capture_overlay(state, RgbaFrame(*image), std::nullopt, "scroll_edit"));
    return CaptureActionResult{"annotate", true, "", session.frameId, "已在标注画布中打开长截图", std::nullopt};
}

Result<CaptureActionResult> copy_long_image(AppState& state, const std::shared_ptr<const RgbaFrame>& image) {
    CORVANE_TRY(platform::await_blocking(
        [image]() -> Status {
            // Here the clipboard is the action itself, so a failed write fails the finish, unlike
            // the optional copies when pinning or saving.
            if (auto written = platform::write_image_to_clipboard(*image); !written)
                return fail("复制长截图失败: " + written.error().text());
            return ok();
        },
        "复制长截图线程异常: "));
    notify_corner_toast(state, "滚动长截图已完成", "已复制到系统剪贴板", "success");
    return CaptureActionResult{"copy", true, "", "", "长截图已复制到系统剪贴板", std::nullopt};
}

Result<CaptureActionResult> run_finish_action(AppState& state, std::string_view action,
                                              const std::shared_ptr<const RgbaFrame>& image, const AppSettings& settings,
                                              const std::optional<std::string>& target) {
    // Case and surrounding white space do not matter: " Pin " is taken as "pin".
    const std::string normalised = ascii_lower(trim_white_space(action));
    if (normalised == "pin") return pin_long_image(state, image, settings);
    if (normalised == "save") return save_long_image(state, image, settings, target);
    if (normalised == "annotate") return annotate_long_image(state, image);
    // Any other text, the empty one included, means copying to the clipboard.
    return copy_long_image(state, image);
}

void record_long_image(AppState& state, const std::shared_ptr<const RgbaFrame>& image) {
    // The toast and uploadAllowed keep their defaults, so this job shows no toast of its own and
    // starts no upload.
    PostCaptureJob job;
    job.image = image;
    job.historyTitle = "滚动长截图 (" + std::to_string(image->width) + "×" + std::to_string(image->height) + ")";
    job.historyKind = CaptureHistoryKind::LongScreenshot;
    spawn_post_capture_task(state, std::move(job));
}

// A failed finish: the stopped session goes back into the slot (unless a new one started
// meanwhile) and the HUD shows the failure, for another finish or a cancel.
void keep_failed_session(AppState& state, SessionPtr session, const std::string& text) {
    // Set before the session is stored and the HUD shown, so the HUD's first reading already has
    // the failure text.
    if (auto p = session->shared.progress->lock()) (*p)->statusMessage = text;
    bool kept = false;
    // The test and the store happen under one lock, so a session started meanwhile cannot be
    // overwritten.
    if (auto slot = state.scroll_session.lock(); slot && !**slot) {
        **slot = session;
        kept = true;
    }
    if (!kept) {
        // Outside the slot no command could reach this session any more, so it is stopped here.
        // The HUD is left alone, as it may belong to the newer session.
        run_stop_and_wait(session);
        return;
    }
    if (ensure_scroll_hud()) show_scroll_hud(session->hudPosition);
}

}  // namespace

Result<ScrollCaptureProgress> start_scroll_capture(AppState& state, const RectArea& region,
                                                   std::optional<std::uint32_t> display_id, bool auto_scroll) {
    auto* app = application();
    if (!app) return fail("application shell unavailable");
    // Taken before the toast is hidden and handed to the session, so that none comes back over the
    // region while the worker grabs; a failed start lets it go, and its warning shows.
    auto toasts = std::make_shared<ToastHold>();
    const HiddenOwnWindows hidden = hide_own_windows(*app);
    emit_event("capture-session-cleared", true);
    hold_back_visible_pins(state);
    wait_for_hidden_windows(hidden);
    // The overlay hid itself before asking: a compositor may still be fading it out, and a first
    // frame with it would join nothing that follows.
    (void)platform::wait_for_compositor_to_settle(std::chrono::steady_clock::now() + kOverlayFadeLimit);

    ScrollStartRequest request{region, display_id, auto_scroll, max_scroll_height(state)};
    // The request is captured by reference, which holds because this call waits for the task to
    // end.
    auto started = platform::await_blocking(
        [&request, frames = state.frames] { return start_scroll_session(request, frames); },
        scroll_text::kStartTaskFailed);
    if (!started) {
        undo_failed_start(state, hidden, started.error());
        return fail(started.error());
    }
    // From here on a worker is running, so each later failure has to stop it before returning.
    SessionPtr session = started->session;
    session->toastHold = std::move(toasts);
    // Kept in the session so that a failed finish can show the HUD again in the same place.
    session->hudPosition = place_scroll_hud(started->display, started->displays, session->screenRect);

    SessionPtr older;
    {
        auto slot = state.scroll_session.lock();
        if (!slot) {
            // The new session cannot be stored, so nothing could ever stop its worker: stop it now.
            run_stop_and_wait(session);
            undo_failed_start(state, hidden, std::string(scroll_text::kSlotPoisoned));
            return fail(std::string(scroll_text::kSlotPoisoned));
        }
        // The new session goes in and the old one comes out in one step, so the slot is not empty
        // in between and the old worker stays reachable through older.
        older = std::exchange(**slot, session);
    }
    if (older) {
        // Stopped in the background without waiting, so the new capture is not held up by the old
        // one; the captured pointer keeps the old session alive until then.
        platform::Runtime::instance().spawn_blocking([older] { stop_scroll_session_worker(*older); });
    }

    const DisplayInfo& d = started->display;
    // Either branch also deals with a border left by a replaced session. A border that cannot be
    // drawn does not fail the start.
    if (region_fits_area(started->progress.region, d.width_px, d.height_px)) {
        hide_recording_border();
    } else {
        (void)show_recording_border(state, d.x, d.y, started->progress.region, d.scale_factor, "scroll");
    }

    if (auto hud = ensure_scroll_hud(); !hud) {
        // The session is already in the slot, so it is taken out again before it is stopped. A
        // cancel may have taken it first, hence the null check.
        if (auto taken = take_session(state); taken && *taken) run_stop_and_wait(*taken);
        hide_recording_border();
        undo_failed_start(state, hidden, hud.error());
        return fail(hud.error());
    }
    show_scroll_hud(session->hudPosition);
    return started->progress;
}

Result<ScrollCaptureProgress> get_scroll_progress(AppState& state) {
    auto slot = CORVANE_TRY(state.scroll_session.lock());
    // No session is a normal answer for a page that asks for progress, so it gets idle values and
    // not an error.
    if (!*slot) return idle_scroll_progress();
    return (*slot)->progress_copy();
}

Result<ScrollCaptureProgress> toggle_scroll_auto(AppState& state, bool enabled) {
    auto slot = CORVANE_TRY(state.scroll_session.lock());
    // This refers into the slot, so it is valid only while the guard above lives. The guard also
    // keeps a finish or cancel from taking the session halfway through.
    const SessionPtr& session = *slot;
    if (!session) return fail(std::string(scroll_text::kNoSession));
    // The pointer is moved before the flag is set, so that scrolling does not begin with it still
    // elsewhere. A failed move is ignored.
    if (enabled) (void)platform::set_cursor_position(session->centre.x, session->centre.y);
    session->shared.autoScroll->store(enabled);
    // The flag is already stored by now: if the progress cannot be locked, the switch still takes
    // effect and the caller only gets idle values.
    auto p = session->shared.progress->lock();
    if (!p) return idle_scroll_progress();
    (*p)->autoScrollActive = enabled;
    (*p)->statusMessage = std::string(enabled ? scroll_text::kAutoOn : scroll_text::kAutoOff);
    if (enabled) (*p)->reachedEnd = false;  // scrolling on: the title is back to stitching
    return **p;
}

void cancel_scroll_capture_session(AppState& state) {
    // The worker is stopped before the border goes and the pins return, so they do not appear
    // under a running grab. With no session the clean-up below still runs.
    if (auto taken = take_session(state); taken && *taken) run_stop_and_wait(*taken);
    hide_scroll_hud();
    hide_recording_border();
    restore_scroll_deferred_pins(state);
    emit_event(kScrollHudUpdated, true);
}

Result<CaptureActionResult> finish_scroll_capture_session(AppState& state, std::string_view action,
                                                          const std::optional<std::string>& target_path) {
    // Asked before the slot is emptied. It decides whether a failure shows a toast: a second
    // finish with nothing left returns its error quietly.
    const bool had_session = is_scroll_capture_active(state);
    auto fail_with = [&](const std::string& text) -> Result<CaptureActionResult> {
        if (had_session) show_forced_toast(state, kFinishFailedTitle, text, "warning");
        return fail(text);
    };
    // Taken out before the slow stitching, so a second finish or a cancel in the meantime finds an
    // empty slot.
    auto taken = take_session(state);
    if (!taken) return fail_with(taken.error());
    SessionPtr session = *taken;
    if (!session) return fail_with(std::string(scroll_text::kNothingToFinish));
    hide_scroll_hud();
    hide_recording_border();
    emit_event(kScrollHudUpdated, true);

    auto image = stitched_image(session);
    // Done before the result is checked, so the pins return even when stitching failed. A retry
    // finds the list empty and changes nothing.
    restore_scroll_deferred_pins(state);
    if (!image) {
        keep_failed_session(state, session, image.error());
        return fail_with(image.error());
    }
    const AppSettings settings = load_settings_snapshot(state);
    // Recorded once, whatever the action's outcome: a retry after a failed action adds no second
    // history item.
    if (!session->historyRecorded) {
        session->historyRecorded = true;
        record_long_image(state, *image);
    }
    auto done = run_finish_action(state, action, *image, settings, target_path);
    // The stitched image goes back with the session, so a retry with the same or another action
    // skips the stitching.
    if (!done) {
        keep_failed_session(state, session, done.error());
        return fail_with(done.error());
    }
    // The preview frame is dropped only after success, because a session put back after a failure
    // still refers to it.
    const std::string preview = session->progress_copy().previewFrameId;
    if (!preview.empty()) {
        if (auto frames = state.frames->lock()) (*frames)->remove_frame(preview);
    }
    return done;
}

void restore_scroll_deferred_pins(AppState& state) {
    std::vector<std::string> labels;
    {
        auto list = state.scroll_deferred_pin_labels.lock();
        if (!list) return;
        // Emptied under the lock, which is released before the UI call below. Holding it there
        // could deadlock, since hold_back_visible_pins takes the same lock on the UI thread.
        labels = std::exchange(**list, {});
    }
    if (labels.empty()) return;
    {
        auto hidden = state.all_pins_hidden.lock();
        // While all pins are hidden these stay hidden too; their labels have already left the
        // list, so a later call does not bring them back.
        if (hidden && **hidden) return;
    }
    auto* app = application();
    if (!app) return;
    run_on_ui([app, &state, labels] {
        for (const auto& label : labels) {
            // Pins of a group that is not visible are skipped, and a pin closed during the capture
            // no longer has a window to show.
            if (!is_pin_window_group_visible(state, label)) continue;
            if (auto* w = app->window(label)) show_pin_window_or_defer(state, *w, label);
        }
        return 0;
    });
}

void stop_scroll_capture_for_exit(AppState& state) {
    SessionPtr session;
    // The lock ends with this statement, so the slot is free while the worker is being stopped.
    if (auto slot = state.scroll_session.lock()) session = std::exchange(**slot, nullptr);
    // Stopped directly on the calling thread, so this needs neither the blocking pool nor any
    // window work during exit.
    if (session) stop_scroll_session_worker(*session);
}

}  // namespace corvane::app
