/*
 * Runs one GIF recording at a time on its own worker thread. Starting hides the application's
 * windows, picks the display, shows border and bar, launches the worker and puts its handle into
 * state.gif_recorder. Stopping or cancelling first takes the handle out of that slot under its
 * lock, so a single caller gets to join the thread. state.gif_state holds the last stored record,
 * while live counters are read from the signals shared with the worker. The commands at the end
 * check their arguments and pass on to these functions.
 */
#include "commands/gif_recording.h"

#include <filesystem>
#include <thread>

#include "commands/recording.h"
#include "corvane/media/recording_targets.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "lib/events.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "state/storage_paths.h"
#include "windows/recording_bars.h"
#include "windows/recording_border.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"

namespace corvane::app {

namespace fs = std::filesystem;

namespace {

using DisplayPick = std::pair<platform::DisplayInfo, std::vector<platform::DisplayInfo>>;

// Replaces the whole record, so fields the caller left at their defaults are reset too. If the
// lock fails, the old record stays.
void store_gif_state(AppState& state, const GifRecordingState& next) {
    if (auto s = state.gif_state.lock()) **s = next;
}

// Only the frame rate and duration come from the settings; the other fields, such as maxWidthPx,
// keep the defaults of the config type.
GifRecordingConfig config_from_settings(const AppSettings& settings) {
    GifRecordingConfig c;
    c.fps = settings.gifFps;
    c.maxDurationSec = settings.gifMaxDurationSec;
    return c;
}

// The worker's thread; its result is written before done is set, so a join sees it.
Result<GifRecorderHandle> start_worker(const fs::path& output, const RectArea& region,
                                        std::optional<std::uint32_t> display, const GifRecordingConfig& config) {
    // Both sides must reach 16: a 15 by 200 region is refused, 16 by 16 is accepted. Checked
    // before the folder is created, so a refusal leaves nothing on disk.
    if (region.width < 16 || region.height < 16) return fail(kGifRegionTooSmall);
    std::error_code ec;
    fs::create_directories(output.parent_path(), ec);
    if (ec) return fail("create gif dir failed: " + ec.message());
    GifRecorderHandle handle;
    handle.output_path = output;
    handle.signals = std::make_shared<media::GifWorkerSignals>();
    // Starts out as a failure, so a worker that throws before assigning its result still leaves an
    // error for join_worker to return.
    handle.result = std::make_shared<Result<media::GifWorkerOutput>>(fail("GIF recorder thread panicked"));
    media::GifWorkerJob job{output, display, region, config.fps, config.maxDurationSec, config.maxWidthPx, handle.signals};
    // The thread holds its own copy of the job and a share of the result, never a reference to the
    // handle, which is moved several times after this.
    handle.worker = std::thread([job, result = handle.result] {
        // An exception leaving a std::thread function would end the whole process, so it stops
        // here.
        try {
            *result = media::record_gif_worker(job);
        } catch (...) {
            job.signals->done.store(true);  // the result stays "panicked"
        }
    });
    return handle;
}

// Stops the worker and waits for it; its result, or why there is none.
Result<media::GifWorkerOutput> join_worker(GifRecorderHandle& handle) {
    // Pause is cleared before stop is raised, so a worker that sees the stop is no longer told to
    // pause. Callers have already taken the handle from the slot, so set_gif_pause_state can't
    // pause it again.
    handle.signals->paused.store(false);
    handle.signals->stop.store(true);
    // A thread can be joined once; calling join on one that is not joinable would throw.
    if (!handle.worker.joinable()) return fail("GIF recorder already stopped");
    handle.worker.join();
    return *handle.result;
}

// Takes the handle by value because the recording ends here. The file is deleted only after the
// join, when the worker can no longer be writing it; a failed delete is ignored.
void cancel_gif_recorder(GifRecorderHandle handle) {
    (void)join_worker(handle);
    std::error_code ec;
    fs::remove(handle.output_path, ec);
}

// Emptying the slot under the lock hands the recording to exactly one caller. A failed lock looks
// the same as no recording.
std::optional<GifRecorderHandle> take_handle(AppState& state) {
    auto slot = state.gif_recorder.lock();
    if (!slot) return std::nullopt;
    return std::exchange(**slot, std::nullopt);
}

// Carries what the Result's error text can't: whether a finished GIF is still on disk for the user
// to find.
struct SaveFailure {
    std::string message;
    bool file_kept = false;  // the worker's GIF is still in the gifs folder
};

// Runs inside await_blocking, since joining waits for the encoder to finish. The history item, the
// count and the Completed state are written before the copy to the target, so a failed copy still
// leaves the recording in the history when auto-save is on.
Result<std::string> save_gif(AppState& state, GifRecorderHandle handle, const AppSettings& settings,
                             const std::optional<std::string>& target, SaveFailure& failure) {
    auto done = join_worker(handle);
    if (!done) {
        failure.message = done.error();
        return fail(done.error());
    }
    std::error_code ec;
    // A size that can't be read is recorded as 0 and does not fail the save.
    const std::uint64_t size = [&] {
        const auto s = fs::file_size(done->output_path, ec);
        return ec ? std::uint64_t{0} : std::uint64_t(s);
    }();
    const std::string working = lossy_path_text(done->output_path);
    // The history item points at the working file itself, which is why that file is kept below
    // when auto-save is on.
    if (settings.autoSaveToHistory) {
        CaptureHistoryItem item;
        item.id = "gif_" + platform::new_uuid_hex();
        item.frameId = item.id;
        item.filePath = working;
        item.title = "区域 GIF 动图 (" + std::to_string(done->frame_count) + " 帧)";
        item.kind = CaptureHistoryKind::Gif;
        item.width = done->width;
        item.height = done->height;
        item.createdAt = std::uint64_t(platform::now_ms());
        item.fileSizeBytes = size;
        insert_history_item(state, std::move(item));
    }
    bump_completed_capture_count(state);
    if (auto s = state.gif_state.lock()) {
        (*s)->status = GifRecordingStatus::Completed;
        (*s)->frameCount = done->frame_count;
        (*s)->estimatedBytes = size;
        (*s)->outputPath = working;
    }
    auto copied = copy_output_to_target(done->output_path, "Gif", "gif", settings.filenameTemplate, target,
                                        images_storage_dir(state));
    // The working file is not removed on this path, hence the true; record_failed_save then turns
    // the Completed state set above into Failed.
    if (!copied) {
        failure = {copied.error(), true};
        return fail(copied.error());
    }
    // Reached only once the copy has succeeded; without a history item nothing in the history
    // refers to the working file.
    if (!settings.autoSaveToHistory) fs::remove(done->output_path, ec);
    return copied;
}

// A failed save keeps what it can and says so: the state reads "failed" with the message, which
// names the working file when the copy was what failed.
std::string record_failed_save(AppState& state, const SaveFailure& failure, const fs::path& working) {
    // Builds on the bare error: the path is added only when the worker's GIF was kept. The
    // returned text is the one stored in the state, so the toast and the command's error match it.
    std::string message = failure.message;
    if (failure.file_kept) message += "（GIF 已保留在：" + lossy_path_text(working) + "）";
    if (auto s = state.gif_state.lock()) {
        (*s)->status = GifRecordingStatus::Failed;
        (*s)->statusMessage = message;
        if (failure.file_kept) (*s)->outputPath = lossy_path_text(working);
    }
    return message;
}

}  // namespace

// Says whether the slot holds a handle, not whether frames are still being taken: a worker that
// reached its limit counts as running until it is saved or cancelled.
bool gif_recording_running(AppState& state) {
    auto slot = state.gif_recorder.lock();
    return slot && (*slot)->has_value();
}

Result<GifRecordingState> start_gif_recording(shell::Application& app, AppState& state, const RectArea& region,
                                              std::optional<std::uint32_t> display_id,
                                              std::optional<GifRecordingConfig> given) {
    // A second start would throw the running recording away; the user saves or cancels it first.
    if (gif_recording_running(state) || state.gif_starting.exchange(true)) return fail(kGifAlreadyRunning);
    // The slot stays empty until the end of this function, so gif_starting is what turns away a
    // second start in the meantime. The guard is built only after the flag was claimed, so a
    // refused start doesn't clear another's claim, and its destructor clears the flag on each
    // later return.
    struct StartingFlag {
        AppState& state;
        ~StartingFlag() { state.gif_starting.store(false); }
    } starting{state};

    HiddenOwnWindows hidden = hide_own_windows(app);
    emit_event("capture-session-cleared", true);
    const AppSettings settings = load_settings_snapshot(state);
    // A given config replaces the settings as a whole; the two are not merged field by field.
    const GifRecordingConfig config = given.value_or(config_from_settings(settings));
    const fs::path output = gifs_dir(state) / ("gif_" + platform::new_uuid_hex() + ".gif");
    if (settings.excludeSelfFromRecording) {
        state.hide_self_from_capture.store(true);
        if (set_own_windows_excluded(app, state, true)) hidden.any = true;
    }
    // Taken before the wait, so 75 ms is the least total time and not an extra delay. If hiding
    // takes 50 ms, 25 ms more are slept; if it takes 90 ms, the sleep returns at once.
    const auto waited_from = std::chrono::steady_clock::now();
    wait_for_hidden_windows(hidden);
    std::this_thread::sleep_until(waited_from + std::chrono::milliseconds(75));

    auto monitor = platform::await_blocking(
        [display_id]() -> Result<DisplayPick> { return media::pick_capture_monitor(display_id); }, "查询 GIF 目标显示器失败: ");
    // No border, bar or recording state has been set up yet, so putting the windows back is
    // enough.
    if (!monitor) {
        restore_own_windows_if_idle(app, state);
        return fail(monitor.error());
    }
    const platform::DisplayInfo& display = monitor->first;
    // With an empty display list the picked display is not relied on further down: the bar gets
    // none, and the worker gets the caller's own display_id.
    const bool listed = !monitor->second.empty();
    // A region covering the whole display gets no border; the other branch also clears one that
    // may still be showing.
    if (settings.showRecordingBorder && !media::region_covers_display(region, display)) {
        (void)show_recording_border(state, display.x, display.y, region, display.scale_factor, "gif");
    } else {
        hide_recording_border();
    }
    // Stored before the bar opens, so a state query made once the bar is up already reads
    // Recording.
    GifRecordingState record;
    record.status = GifRecordingStatus::Recording;
    record.region = region;
    record.outputPath = lossy_path_text(output);
    record.statusMessage = kGifRecordingMessage;
    store_gif_state(state, record);

    // Shared by the two failures below. Hiding the bar is left out, because in the first of them
    // the bar could not be shown.
    auto undo = [&] {
        store_gif_state(state, GifRecordingState{});
        hide_recording_border();
        restore_own_windows_if_idle(app, state);
    };
    if (auto shown = show_gif_bar(state, listed ? std::optional(display) : std::nullopt, region); !shown) {
        undo();
        return fail(shown.error());
    }
    const std::optional<std::uint32_t> worker_display = listed ? std::optional(display.display_id) : display_id;
    // Capturing by reference relies on await_blocking not returning before the lambda is done. The
    // handle owns a std::thread and can't be copied, so it travels in a shared_ptr.
    auto handle = platform::await_blocking(
        [&]() -> Result<std::shared_ptr<GifRecorderHandle>> {
            auto made = CORVANE_TRY(start_worker(output, region, worker_display, config));
            return std::make_shared<GifRecorderHandle>(std::move(made));
        },
        "启动 GIF 录制线程异常: ");
    if (!handle) {
        hide_gif_bar(state);
        undo();
        return fail(handle.error());
    }
    // From here on stop, cancel and pause can find the recording; the event follows so that
    // listeners asking for the state get live counters.
    if (auto slot = state.gif_recorder.lock()) **slot = std::move(**handle);
    emit_event("gif-bar-updated", true);
    return record;
}

Result<std::string> finish_gif_recording(shell::Application& app, AppState& state, std::optional<std::string> target) {
    std::optional<GifRecorderHandle> handle;
    {
        // The lock ends with this block, before the long wait for the encoder, so other commands
        // can still use the slot. Of two stops at once, the later finds it empty and gets
        // kNoGifRecording.
        auto slot = CORVANE_TRY(state.gif_recorder.lock());
        handle = std::exchange(*slot, std::nullopt);
    }
    if (!handle) return fail(kNoGifRecording);
    hide_gif_bar(state);
    hide_recording_border();
    const AppSettings settings = load_settings_snapshot(state);
    // Copied now because the handle is moved away on the next line, and a failed save needs the
    // path for its message.
    const fs::path working = handle->output_path;
    auto shared = std::make_shared<GifRecorderHandle>(std::move(*handle));
    // Shared with the pool task as a second way out, since the returned error holds only text.
    auto failure = std::make_shared<SaveFailure>();
    auto saved = platform::await_blocking(
        [&state, shared, settings, target, failure] { return save_gif(state, std::move(*shared), settings, target, *failure); },
        "编码 GIF 线程异常: ");
    restore_own_windows_if_idle(app, state);
    if (!saved) {
        // An empty message means save_gif did not report the failure itself, so the error from
        // await_blocking is used.
        if (failure->message.empty()) failure->message = saved.error();
        const std::string message = record_failed_save(state, *failure, working);
        emit_event("gif-bar-updated", true);
        emit_event("history-updated", true);
        show_forced_toast(state, "GIF 动图保存失败", message, "warning");
        return fail(message);
    }
    emit_event("history-updated", true);
    emit_event("gif-bar-updated", true);
    notify_corner_toast(state, "GIF 动图已导出", *saved, "success");
    return saved;
}

// Also works with nothing recording: the join is skipped, but state, bar and border are still
// reset. When there is a recording, its worker has ended and the delete has been tried before the
// state is cleared.
void discard_gif_recording(shell::Application& app, AppState& state) {
    if (auto handle = take_handle(state)) {
        auto shared = std::make_shared<GifRecorderHandle>(std::move(*handle));
        (void)platform::await_blocking(
            [shared]() -> Status {
                cancel_gif_recorder(std::move(*shared));
                return ok();
            },
            "");
    }
    store_gif_state(state, GifRecordingState{});
    hide_gif_bar(state);
    hide_recording_border();
    restore_own_windows_if_idle(app, state);
    emit_event("gif-bar-updated", true);
}

// Joins on the calling thread and touches no windows, events or stored state, unlike
// discard_gif_recording.
void cancel_gif_recording_for_exit(AppState& state) {
    if (auto handle = take_handle(state)) cancel_gif_recorder(std::move(*handle));
}

Result<bool> set_gif_pause_state(AppState& state, bool paused) {
    {
        // The signals are reached under the slot lock, so stop or cancel can't take the handle
        // away in between. With no recording the answer is false, even when a pause was asked for.
        auto slot = CORVANE_TRY(state.gif_recorder.lock());
        if (!slot->has_value()) return false;
        (*slot)->signals->paused.store(paused);
    }
    apply_recording_border_style(state, paused, "gif");
    return paused;
}

Result<GifRecordingState> get_gif_recording_state(AppState& state) {
    // Changes below go into this copy; the stored record is left alone, so each query works out
    // the live values afresh.
    GifRecordingState copy = *CORVANE_TRY(state.gif_state.lock());
    bool ended = false;
    if (auto slot = state.gif_recorder.lock(); slot && (*slot)->has_value()) {
        const auto& signals = *(**slot)->signals;
        copy.frameCount = signals.frame_count.load();
        copy.elapsedMs = signals.elapsed_ms.load();
        // Zero means the worker has no estimate yet. A Completed record keeps the real file size
        // instead.
        if (const auto e = signals.estimated_bytes.load(); e != 0 && copy.status != GifRecordingStatus::Completed)
            copy.estimatedBytes = e;
        // Stop and cancel empty the slot before signalling, so done with a handle still present
        // means the worker ended on its own. The caller sees Encoding while the recording still
        // waits to be saved or cancelled.
        if (copy.status == GifRecordingStatus::Recording && signals.done.load()) {
            copy.status = GifRecordingStatus::Encoding;
            copy.statusMessage = kGifLimitReached;
            ended = true;
        }
    }
    // Done after the slot lock is released, so the window work doesn't hold up other users of the
    // recorder.
    if (ended) hide_recording_border();
    // The encoder's own measure while it runs; once written, the file's size stays.
    if (copy.frameCount != 0 && copy.estimatedBytes == 0) copy.estimatedBytes = gif_estimated_bytes(copy.frameCount, copy.region);
    return copy;
}

// ---- the command table -----------------------------------------------------------------------

namespace {

Result<shell::Application*> current_app() {
    auto* app = shell::Application::current();
    if (!app) return fail("application not running");
    return app;
}

// Arguments and application are checked before the start, so a bad request hides no windows.
CommandResult start_gif_recording_command(AppState& state, const CommandArgs& args) {
    auto region = CORVANE_TRY(args.required<RectArea>("region"));
    auto display = CORVANE_TRY(args.optional<std::uint32_t>("displayId"));
    auto config = CORVANE_TRY(args.optional<GifRecordingConfig>("config"));
    auto* app = CORVANE_TRY(current_app());
    return json_write(CORVANE_TRY(start_gif_recording(*app, state, region, display, std::move(config))));
}

CommandResult stop_gif_recording(AppState& state, const CommandArgs& args) {
    auto target = CORVANE_TRY(args.optional<std::string>("targetPath"));
    auto* app = CORVANE_TRY(current_app());
    return Json(CORVANE_TRY(finish_gif_recording(*app, state, std::move(target))));
}

CommandResult cancel_gif_recording(AppState& state, const CommandArgs&) {
    auto* app = CORVANE_TRY(current_app());
    discard_gif_recording(*app, state);
    return Json(nullptr);
}

CommandResult set_gif_recording_paused(AppState& state, const CommandArgs& args) {
    auto paused = CORVANE_TRY(args.required<bool>("paused"));
    return Json(CORVANE_TRY(set_gif_pause_state(state, paused)));
}

CommandResult get_gif_recording_state_command(AppState& state, const CommandArgs&) {
    return json_write(CORVANE_TRY(get_gif_recording_state(state)));
}

}  // namespace

// The commands that wait for the worker or the pool are Async; pausing and reading the state only
// take short locks and are Sync.
std::vector<CommandSpec> gif_recording_commands() {
    return {
        {"start_gif_recording", CommandKind::Async, start_gif_recording_command},
        {"stop_gif_recording", CommandKind::Async, stop_gif_recording},
        {"cancel_gif_recording", CommandKind::Async, cancel_gif_recording},
        {"set_gif_recording_paused", CommandKind::Sync, set_gif_recording_paused},
        {"get_gif_recording_state", CommandKind::Sync, get_gif_recording_state_command},
    };
}

}  // namespace corvane::app
