/*
 * Runs an MP4 screen take from start to cancel and offers it to the page as a table of commands.
 * The live session sits in `state.video_recorder`, while `state.recording_state` holds a plain
 * record of it that is also readable when no session exists. Pause, mute and the level meter work
 * through the session's atomic signals, and live state is read from those same signals over the
 * stored record. A start hides the program's windows, publishes a record that is not idle, brings
 * up border and bar, and only then starts the engine, so a cancel in between shows as an idle
 * record. Teardown must empty the recorder slot before windows are restored, because the restore
 * does nothing while a session is held.
 */
#include "commands/recording.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "corvane/media/recording_targets.h"
#include "corvane/media/screen_recorder.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/window_system.h"
#include "corvane/shell/application.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "lib/tray_menu.h"
#include "pin/pin_windows.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "windows/recording_bars.h"
#include "windows/recording_border.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"

namespace corvane::app {

using media::RecordingConfig;

namespace {

constexpr const char* kTrayIdle = "珂梵 Corvane";
constexpr const char* kTrayRecording = "珂梵 Corvane · 正在后台录屏（单击托盘显示控制栏，或按 Ctrl+Shift+R 停止）";

// Swaps the flag out under the lock and raises it afterwards. The meter thread is detached and
// owns its own share of the flag, so nothing is joined here: it notices after its current sleep,
// at most about 83 ms later. With no meter running the slot holds null and the call does nothing.
void stop_recording_aux_thread(AppState& state) {
    std::shared_ptr<std::atomic<bool>> flag;
    if (auto slot = state.recording_meter_stop.lock()) flag = std::exchange(**slot, nullptr);
    if (flag) flag->store(true);
}

// For single updates outside the meter's rhythm: the new levels after a mute switch and the zeros
// after a discard. Levels outside 0 to 1 are clamped, so 1.3 goes out as 1.0.
void send_audio_level_to_bar(float mic, float system, bool muted) {
    emit_event("recording-audio-level",
               Json{{"micLevel", std::clamp(mic, 0.0f, 1.0f)}, {"systemLevel", std::clamp(system, 0.0f, 1.0f)}, {"muted", muted}});
}

// Sends the take's levels to the recorder bar about twelve times a second while the bar is shown;
// ends with its flag, or one cycle after the take has left the recorder.
void run_audio_meter(AppState& state, std::shared_ptr<std::atomic<bool>> stop) {
    while (!stop->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(83));
        // The flag may have been raised during the sleep; checking again keeps a stopped meter
        // from sending one more level over the zeros of a discard.
        if (stop->load()) return;
        // Asked before the recorder slot is locked, so the window lookup does not happen under
        // that lock.
        const bool visible = bar_window_visible(kRecorderBarLabel);
        Json payload;
        {
            auto recorder = state.video_recorder.lock();
            if (!recorder || !(*recorder)->has_value()) return;
            // Use this reference only inside the block: once the lock is released, a stop or
            // cancel can move the session out of the slot.
            const auto& s = *(**recorder)->signals;
            // The worker ended the take itself (a write failed): it stops as a stop would, and
            // the user hears why now, not when they next press stop.
            if (s.grabs_over.load() && !s.stop.load()) {
                platform::Runtime::instance().post_to_ui([&state] {
                    if (auto* app = shell::Application::current()) (void)finish_screen_recording(*app, state);
                });
                return;
            }
            // Stands after the `grabs_over` check on purpose: with the bar hidden only the level
            // message is skipped, while a take that ended by itself is still noticed.
            if (!visible) continue;
            payload = Json{{"micLevel", std::clamp(s.mic_level.load(), 0.0f, 1.0f)},
                           {"systemLevel", std::clamp(s.system_level.load(), 0.0f, 1.0f)},
                           {"muted", s.mic_muted.load()}};
        }
        // Sent after the block has released the recorder lock, from the copied payload, and
        // addressed to the recorder bar alone.
        if (auto* app = shell::Application::current()) app->emit("recording-audio-level", payload, std::string(kRecorderBarLabel));
    }
}

// The idle status doubles as the cancel signal for a start in progress: `begin_screen_recording`
// looks for it once its engine is up.
void write_idle_state(AppState& state) {
    if (auto rec = state.recording_state.lock()) **rec = RecordingStateSnapshot{};
}


}  // namespace

// Applying works in one pass on the UI thread: the toast and pins are hidden outright, other
// windows get a capture exclusion. Releasing makes the same pass to recompute exclusions, then
// shows the pins that applying had put on `recording_hidden_pin_labels`. The toast is not shown
// again.
bool set_own_windows_excluded(shell::Application& app, AppState& state, bool apply) {
    const bool hid = run_on_ui([&app, &state, apply] {
        bool any = false;
        for (shell::WebWindow* window : app.windows()) {
            const std::string label = window->label();
            if (is_self_managed_window_label(label)) {
                if (!apply) continue;
                if (label == "toast" && window->is_visible()) {
                    window->hide();
                    any = true;
                } else if (label.starts_with("pin-") && window->is_visible()) {
                    window->hide();
                    auto list = state.recording_hidden_pin_labels.lock();
                    // A label already listed from an earlier apply is not added twice, so the
                    // release shows each pin once.
                    if (list && std::find((*list)->begin(), (*list)->end(), label) == (*list)->end()) (*list)->push_back(label);
                    any = true;
                }
                continue;
            }
            // The cases below override `apply` in both directions. A camera bubble with
            // `excludeFromCapture` off stays in the picture even when applying, and one with it on
            // stays excluded after the release.
            bool exclude = apply;
            if (label == "camera-bubble") {
                auto bubble = state.camera_bubble_config.lock();
                exclude = bubble && (*bubble)->excludeFromCapture;
            } else if (label == "split-dock") {
                exclude = split_dock_capture_exclusion(&state);
            } else if (is_tool_bar_window_label(label)) {
                exclude = true;
            }
            // Hidden windows are skipped only when they would be excluded, tool bars aside.
            // Lifting still reaches them, so a window hidden during the take does not keep its
            // exclusion when it is shown later.
            if (!window->is_visible() && exclude && !is_tool_bar_window_label(label)) continue;
            set_window_capture_excluded(*window, exclude);
        }
        return any;
    });
    if (apply) return hid;
    std::vector<std::string> labels;
    // Taking the whole list out under the lock means a second release finds it empty and shows
    // nothing twice.
    if (auto list = state.recording_hidden_pin_labels.lock()) labels = std::exchange(**list, {});
    // When the user has hidden all pins, the list is dropped and they stay hidden; the end of a
    // recording must not overrule that choice. The group check below does the same for a single
    // group.
    if (auto hidden = state.all_pins_hidden.lock(); hidden && **hidden) return false;
    for (const std::string& label : labels) {
        if (!is_pin_window_group_visible(state, label)) continue;
        run_on_ui([&app, &state, &label] {
            // Looked up again by label, since the pin may have been closed during the recording.
            if (shell::WebWindow* window = app.window(label)) show_pin_window_or_defer(state, *window, label);
        });
    }
    return false;
}

namespace {

// Windows the start hid that the user had open; a failed start gives them back.
std::vector<std::string> visible_own_windows(shell::Application& app) {
    return run_on_ui([&app] {
        std::vector<std::string> shown;
        for (const char* label : {"main", "clipboard-popup"})
            if (shell::WebWindow* w = app.window(label); w && w->is_visible()) shown.push_back(label);
        return shown;
    });
}

void show_windows_again(shell::Application& app, const std::vector<std::string>& labels) {
    if (labels.empty()) return;
    run_on_ui([&app, &labels] {
        for (const std::string& label : labels)
            if (shell::WebWindow* w = app.window(label)) w->show();
    });
}

// The order decides when several signals hold at once: a paused take that is also capturing reads
// as Paused, and a countdown counts only while nothing is captured yet. With no signal set the
// take is still Preparing.
RecordingStatus live_status(const media::RecordingSessionSignals& s) {
    if (s.paused.load()) return RecordingStatus::Paused;
    if (s.capturing.load()) return RecordingStatus::Recording;
    if (s.countdown_left.load() > 0) return RecordingStatus::Countdown;
    return RecordingStatus::Preparing;
}

// A border only helps around a region that leaves some of its display outside.
bool recording_border_wanted(const RecordingConfig& config, const platform::DisplayInfo& display) {
    // Both sides need at least 32 pixels, the same limit the recorder bar's region uses: a region
    // of 31 by 500 gets no border.
    return config.isRegion && config.showRecordingBorder && config.region.width >= 32 && config.region.height >= 32 &&
           !media::region_covers_display(config.region, display);
}

// For a session that never reached the recorder slot. The path is copied before the session is
// moved away, and the shared holder keeps the lambda copyable. The in-flight mark is lifted only
// after the discard has finished, so housekeeping leaves the files alone until then. `state` is
// captured by reference and must outlive the task.
void discard_in_background(AppState& state, media::ScreenRecordingSession session) {
    const auto path = session.output_path;
    auto shared = std::make_shared<media::ScreenRecordingSession>(std::move(session));
    platform::Runtime::instance().spawn_blocking([shared, &state, path] {
        media::discard_recording_session(std::move(*shared));
        mark_take_in_flight(state, path, false);
    });
}

}  // namespace

const RecordFields<AudioInputDevice>& json_fields(AudioInputDevice*) {
    using D = AudioInputDevice;
    static constexpr JsonField<D> fields[] = {field<&D::id>("id"), field<&D::name>("name"), field<&D::isDefault>("isDefault")};
    static constexpr RecordFields<D> record{"AudioInputDevice", fields};
    return record;
}

std::vector<AudioInputDevice> audio_input_devices(const std::vector<media::AudioEndpoint>& sources,
                                                  std::string_view default_source) {
    std::vector<AudioInputDevice> out;
    std::size_t position = 0;
    for (const media::AudioEndpoint& source : sources) {
        if (source.monitor) continue;
        // Counted before the id check, so a microphone without an id still uses up a number. With
        // a monitor, a microphone without id and one with a blank description, the monitor is
        // skipped, the second source takes 1 and is left out, and the third is listed as
        // "Microphone #2".
        ++position;
        const auto id = media::audio_endpoint_id(source);
        if (!id) continue;
        AudioInputDevice device;
        device.id = *id;
        device.name = trim_white_space(source.description).empty() ? "Microphone #" + std::to_string(position) : source.description;
        // An empty default name marks no device, so the page can receive a list without a default.
        device.isDefault = !default_source.empty() && default_source == *id;
        out.push_back(std::move(device));
    }
    return out;
}

std::string lossy_path_text(const std::filesystem::path& path) {
    std::string text = path.string();
    if (is_valid_utf8(text)) return text;
    // Writing the string as JSON replaces invalid bytes and parsing it back drops the quoting and
    // escapes again. The result is for showing: once a byte was replaced, the text no longer names
    // the file.
    return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)).get<std::string>();
}

// Records the names of a running take's files, so housekeeping and folder moves leave them alone.
void mark_take_in_flight(AppState& state, const std::filesystem::path& video, bool in_flight) {
    // Entries are bare file names without their folder, one for the video and one for its sidecar.
    // Unmarking a name that is not listed does nothing.
    auto names = state.media_writes_in_flight.lock_ignoring_poison();
    for (const std::string& name : {video.filename().string(), media::sidecar_path_for(video).filename().string()}) {
        if (in_flight) names->insert(name);
        else if (auto it = names->find(name); it != names->end()) names->erase(it);
    }
}

media::DisplayChoice settings_display_choice(const AppSettings& settings) {
    // A negative id means no display was chosen. The upper clamp keeps the cast from wrapping:
    // 4294967296 would otherwise turn into display 0.
    if (settings.selectedDisplayId >= 0) return std::uint32_t(std::min<std::int64_t>(settings.selectedDisplayId, UINT32_MAX));
    return std::nullopt;
}

RecordingConfig recording_config_from_settings(const AppSettings& s) {
    RecordingConfig c;
    c.videoWidth = s.recordingWidth;
    c.videoHeight = s.recordingHeight;
    c.frameRate = s.recordingFps;
    c.recordSystemAudio = s.recordingSystemAudio;
    c.recordMicrophone = s.recordingMicrophone;
    c.microphoneDeviceId = s.preferredMicDeviceId;
    c.showRecordingBorder = s.showRecordingBorder;
    c.excludeSelfFromRecording = s.excludeSelfFromRecording;
    c.codecPreset = s.videoCodecPreset;
    c.qualityPreset = s.videoQualityPreset;
    c.countdownSeconds = s.recordCountdownSeconds;
    c.workflowMode = s.recordingWorkflowMode;
    c.autoZoomEnabled = s.recordingAutoZoom;
    // The config has no empty value for the display, so "none chosen" becomes 0 here.
    // `begin_screen_recording` therefore takes its choice from `settings_display_choice`, which
    // keeps none and 0 apart.
    c.displayId = s.selectedDisplayId >= 0 ? std::uint32_t(std::min<std::int64_t>(s.selectedDisplayId, UINT32_MAX)) : 0;
    return c;
}

// Each lock ends with its `if`, so the window work below runs without holding a recorder slot. A
// caller that ends a take must have emptied its slot first, or this returns early and the windows
// stay excluded. A slot that cannot be locked counts as empty.
void restore_own_windows_if_idle(shell::Application& app, AppState& state) {
    if (auto recorder = state.video_recorder.lock(); recorder && (*recorder)->has_value()) return;
    if (auto gif = state.gif_recorder.lock(); gif && (*gif)->has_value()) return;
    state.hide_self_from_capture.store(false);
    set_own_windows_excluded(app, state, false);
}

void set_tray_recording_tooltip(bool recording) { set_tray_tooltip(recording ? kTrayRecording : kTrayIdle); }

bool screen_recording_running(AppState& state) {
    auto recorder = state.video_recorder.lock();
    return recorder && (*recorder)->has_value();
}

// The order carries the logic: windows are hidden and the monitor resolved before anything is
// recorded, the record is published before the engine starts, and the session enters the slot only
// after the check for a cancel. A failure before that goes through `undo`; a cancel returns an
// idle snapshot as a success, not an error.
Result<RecordingStateSnapshot> begin_screen_recording(shell::Application& app, AppState& state,
                                                      std::optional<RecordingConfig> given) {
    // A second take would have to throw the running one away; the user stops it first instead.
    if (screen_recording_running(state) || state.recording_starting.exchange(true)) return fail(kRecordingAlreadyRunning);
    // Built only after the refusal above, so a refused call does not clear the flag of the start
    // that is under way. From here on every return clears it.
    struct StartingFlag {
        AppState& state;
        ~StartingFlag() { state.recording_starting.store(false); }
    } starting{state};

    // Must be read before `hide_own_windows`, which would leave nothing visible to remember.
    const std::vector<std::string> was_visible = visible_own_windows(app);
    HiddenOwnWindows hidden = hide_own_windows(app);
    emit_event("capture-session-cleared", true);
    const AppSettings settings = load_settings_snapshot(state);
    media::DisplayChoice choice;
    RecordingConfig config;
    if (given) {
        config = *given;
        // In a config handed in, 0 means no particular display, and the choice stays empty.
        if (config.displayId != 0) choice = config.displayId;
    } else {
        config = recording_config_from_settings(settings);
        choice = settings_display_choice(settings);
    }
    media::normalize_recording_target(config);
    // Kept after normalising, for `restart_recording_take`, which repeats the take with this
    // config.
    if (auto last = state.last_recording_config.lock()) **last = config;
    const std::filesystem::path output = recordings_dir(state) / ("rec_" + platform::new_uuid_hex() + ".mp4");

    if (config.excludeSelfFromRecording) {
        state.hide_self_from_capture.store(true);
        // Merged into `hidden.any` so that the wait below also covers a toast or pin hidden here,
        // even if `hide_own_windows` itself hid nothing.
        if (set_own_windows_excluded(app, state, true)) hidden.any = true;
    }
    if (hidden.any) wait_for_hidden_windows(hidden);
    else if (config.isRegion) std::this_thread::sleep_for(std::chrono::milliseconds(75));

    // Valid only while the session is not yet in the recorder slot, since the restore would
    // otherwise return early. It does not lift the in-flight mark; the engine failure path does
    // that itself.
    auto undo = [&] {
        hide_recorder_bar_window(state);
        hide_recording_border();
        write_idle_state(state);
        restore_own_windows_if_idle(app, state);
        show_windows_again(app, was_visible);
    };
    auto monitor = platform::await_blocking(
        [choice]() -> Result<std::pair<platform::DisplayInfo, std::vector<platform::DisplayInfo>>> {
            return media::pick_capture_monitor(choice);
        },
        "查询目标显示器信息失败: ");
    if (!monitor) {
        undo();
        return fail(monitor.error());
    }
    // An empty display list means the monitor could not be determined: the bar then gets no
    // display and the engine keeps the original choice.
    const bool monitor_known = !monitor->second.empty();

    RecordingStateSnapshot record;
    record.config = config;
    record.status = config.countdownSeconds >= 1 ? RecordingStatus::Countdown : RecordingStatus::Preparing;
    // Only the record is capped. With 15 configured seconds it shows 10 at first, while the engine
    // receives the config's own value; after the start the record takes the engine's remaining
    // count.
    record.countdownSec = std::min<std::uint32_t>(config.countdownSeconds, 10);
    record.outputFilePath = lossy_path_text(output);
    record.startedAt = std::uint64_t(platform::now_ms());
    // Has to be written before the engine starts. Its status is Countdown or Preparing, so an Idle
    // found later can only come from a reset in between.
    if (auto rec = state.recording_state.lock()) **rec = record;

    // The band lies just outside the grabbed rectangle and is kept out of every grab besides.
    const platform::DisplayInfo& display = monitor->first;
    if (recording_border_wanted(config, display)) {
        (void)show_recording_border(state, display.x, display.y, config.region, display.scale_factor, "mp4");
    } else {
        hide_recording_border();
    }

    // The bar comes up before the engine starts, so the take's first seconds are not spent on it.
    std::optional<RectArea> bar_region;
    if (config.isRegion && config.region.width >= 32 && config.region.height >= 32) bar_region = config.region;
    (void)show_recorder_bar_window(state, monitor_known ? std::optional(display) : std::nullopt, bar_region);

    // The engine gets the resolved display id in a copy; the record and the remembered config keep
    // what was asked for.
    RecordingConfig engine_config = config;
    media::DisplayChoice engine_choice = choice;
    if (monitor_known) {
        engine_config.displayId = monitor->first.display_id;
        engine_choice = monitor->first.display_id;
    }
    // Marked ahead of the engine so the files are covered from the moment they appear. After a
    // successful start the mark stays on until the take is finished or discarded.
    mark_take_in_flight(state, output, true);
    auto session = platform::await_blocking(
        [engine_config, engine_choice, output]() -> Result<std::shared_ptr<media::ScreenRecordingSession>> {
            auto started = CORVANE_TRY(media::start_recording_engine(engine_config, engine_choice, output));
            return std::make_shared<media::ScreenRecordingSession>(std::move(started));
        },
        "启动高清录屏线程异常: ");
    if (!session) {
        mark_take_in_flight(state, output, false);
        undo();
        return fail(session.error());
    }
    // A cancel that ran while the engine started left the idle record behind.
    bool cancelled = false;
    // For example, a cancel during the countdown of a starting engine finds no session in the
    // slot, resets the record and returns; this start then sees Idle and throws its own session
    // away. If the record cannot be locked, the take goes on.
    if (auto rec = state.recording_state.lock()) cancelled = (*rec)->status == RecordingStatus::Idle;
    if (cancelled) {
        discard_in_background(state, std::move(**session));
        // The steps of `undo` without the record reset, as the record is idle already.
        hide_recorder_bar_window(state);
        hide_recording_border();
        restore_own_windows_if_idle(app, state);
        show_windows_again(app, was_visible);
        return RecordingStateSnapshot{};
    }
    const auto& signals = *(*session)->signals;
    // Read anew because time passed while the engine came up: the countdown may have moved on or
    // capturing may have begun. `startedAt` is renewed for the same reason.
    record.countdownSec = signals.countdown_left.load();
    record.status = signals.capturing.load() ? RecordingStatus::Recording
                    : record.countdownSec > 0 ? RecordingStatus::Countdown
                                              : RecordingStatus::Preparing;
    record.startedAt = std::uint64_t(platform::now_ms());
    // Must come before the meter thread starts, because the meter ends for good when it finds the
    // slot empty.
    if (auto recorder = state.video_recorder.lock()) **recorder = std::move(**session);
    if (auto rec = state.recording_state.lock()) **rec = record;
    set_tray_recording_tooltip(true);
    // The slot holds a single flag, so an earlier meter has to be told to stop before its flag is
    // replaced.
    stop_recording_aux_thread(state);
    auto meter_stop = std::make_shared<std::atomic<bool>>(false);
    if (auto meter = state.recording_meter_stop.lock()) **meter = meter_stop;
    std::thread([&state, meter_stop] { run_audio_meter(state, meter_stop); }).detach();
    emit_event("recorder-bar-updated", true);
    return record;
}

// Takes the session out under the lock, then waits for its files to be discarded on the blocking
// pool. Everything after that also runs when there was no session, which is how a cancel reaches a
// take that is still starting. The slot is empty by the time the windows are restored, as the
// restore requires.
void discard_screen_recording(shell::Application& app, AppState& state) {
    stop_recording_aux_thread(state);
    std::optional<media::ScreenRecordingSession> session;
    if (auto recorder = state.video_recorder.lock()) session = std::exchange(**recorder, std::nullopt);
    if (session) {
        const auto path = session->output_path;
        auto shared = std::make_shared<media::ScreenRecordingSession>(std::move(*session));
        (void)platform::await_blocking(
            [shared]() -> Status {
                media::discard_recording_session(std::move(*shared));
                return ok();
            },
            "");
        mark_take_in_flight(state, path, false);
    }
    write_idle_state(state);
    hide_recorder_bar_window(state);
    hide_recording_border();
    set_tray_recording_tooltip(false);
    restore_own_windows_if_idle(app, state);
    emit_event("recorder-bar-updated", true);
    send_audio_level_to_bar(0, 0, false);
}

Result<RecordingStateSnapshot> restart_recording_take(shell::Application& app, AppState& state) {
    // Copied before the discard, which resets the record and the config in it. If neither source
    // can be read, the config stays empty and the new take uses the settings.
    std::optional<RecordingConfig> config;
    if (auto last = state.last_recording_config.lock(); last && (*last)->has_value()) config = **last;
    else if (auto rec = state.recording_state.lock()) config = (*rec)->config;
    discard_screen_recording(app, state);
    std::this_thread::sleep_for(std::chrono::milliseconds(140));
    return begin_screen_recording(app, state, std::move(config));
}

// Starts from a copy of the stored record and, while a session exists, overlays the values that
// change during a take. The stored record itself is not updated. Elapsed time is cut to whole
// seconds: 12999 ms gives 12.
RecordingStateSnapshot get_live_recording_state(AppState& state) {
    RecordingStateSnapshot copy;
    if (auto rec = state.recording_state.lock()) copy = **rec;
    auto recorder = state.video_recorder.lock();
    if (!recorder || !(*recorder)->has_value()) return copy;
    const media::ScreenRecordingSession& session = ***recorder;
    copy.elapsedSec = session.signals->elapsed_ms.load() / 1000;
    copy.countdownSec = session.signals->countdown_left.load();
    copy.markerCount = session.marker_counter->load();
    copy.status = live_status(*session.signals);
    // The recorder bar shows this in its tip while the take goes on.
    if (const std::uint64_t dropped = session.signals->frames_dropped.load()) copy.errorMessage = media::encoder_behind_notice(dropped);
    return copy;
}

Result<media::RecordingMarker> record_recording_marker(AppState& state, std::optional<std::string> label) {
    media::RecordingMarker marker;
    {
        auto recorder = CORVANE_TRY(state.video_recorder.lock());
        if (!recorder->has_value()) return fail(kNoMarkerSession);
        const media::ScreenRecordingSession& session = **recorder;
        marker.tMs = session.signals->elapsed_ms.load();
        // The counter rises for labelled markers too, so numbers follow the order in the take:
        // after a first marker named by the user, an unlabelled second one gets id "mk_2" and the
        // number 2 in its label. A label of only white space counts as none.
        const std::uint64_t n = session.marker_counter->fetch_add(1) + 1;
        const std::string_view trimmed = label ? trim_white_space(*label) : std::string_view{};
        marker.label = trimmed.empty() ? "重点标记 #" + std::to_string(n) : std::string(trimmed);
        marker.id = "mk_" + std::to_string(n);
        if (auto markers = session.signals->markers.lock()) (*markers)->push_back(marker);
    }
    // Done after the recorder lock is released, so the two slots are not held together. The count
    // stops at the maximum instead of wrapping to 0.
    if (auto rec = state.recording_state.lock()) (*rec)->markerCount = (*rec)->markerCount == UINT64_MAX ? UINT64_MAX : (*rec)->markerCount + 1;
    emit_event("recording-marker-added", json_write(marker));
    char seconds[32];
    // One decimal for the toast: 12345 ms reads "12.3". The marker itself keeps the milliseconds.
    std::snprintf(seconds, sizeof seconds, "%.1f", double(marker.tMs) / 1000.0);
    notify_corner_toast(state, "已标记 · " + marker.label, std::string("时间点 ") + seconds + "s（停止录屏后可在演播室一键跳转）", "info");
    return marker;
}

// The session's flag is what the recording obeys; border and stored record follow it. Without a
// session it fails before touching either of them.
Result<RecordingStateSnapshot> set_recording_pause_state(AppState& state, bool paused) {
    if (auto recorder = state.video_recorder.lock()) {
        if (!(*recorder)->has_value()) return fail(kNoRecordingSession);
        (**recorder)->signals->paused.store(paused);
    }
    apply_recording_border_style(state, paused, "mp4");
    auto rec = CORVANE_TRY(state.recording_state.lock());
    rec->status = paused ? RecordingStatus::Paused : RecordingStatus::Recording;
    return *rec;
}

Result<bool> set_recording_mic_mute_state(AppState& state, bool muted) {
    float mic = 0, system = 0;
    {
        auto recorder = CORVANE_TRY(state.video_recorder.lock());
        if (!recorder->has_value()) return fail(kNoRecordingSession);
        auto& signals = *(*recorder)->signals;
        signals.mic_muted.store(muted);
        // Zeroed at once so the bar's microphone level drops with the click and not at the next
        // meter tick. The system level is left as it is.
        if (muted) signals.mic_level.store(0);
        mic = signals.mic_level.load();
        system = signals.system_level.load();
    }
    send_audio_level_to_bar(mic, system, muted);
    sync_recording_border(state, "mp4");
    return muted;
}

// ---- the command table -----------------------------------------------------------------------

namespace {

// Turns a missing application into an error result, so the handlers below can pass it on before
// they touch any recording state.
Result<shell::Application*> current_app() {
    auto* app = shell::Application::current();
    if (!app) return fail("application not running");
    return app;
}

CommandResult start_screen_recording(AppState& state, const CommandArgs& args) {
    // An absent config stays empty here and makes the start fall back to the settings.
    auto config = CORVANE_TRY(args.optional<RecordingConfig>("config"));
    auto* app = CORVANE_TRY(current_app());
    auto record = CORVANE_TRY(begin_screen_recording(*app, state, std::move(config)));
    return json_write(record);
}

CommandResult list_recordable_windows(AppState&, const CommandArgs&) {
    auto list = CORVANE_TRY(platform::await_blocking(
        []() -> Result<std::vector<platform::RecordableWindowInfo>> { return platform::list_recordable_windows(); },
        "枚举可录制窗口线程异常: "));
    Json out = Json::array();
    for (const auto& w : list) out.push_back(json_write(w));
    return out;
}

CommandResult list_audio_input_devices(AppState&, const CommandArgs&) {
    auto list = CORVANE_TRY(platform::await_blocking(
        []() -> Result<std::vector<AudioInputDevice>> {
            return audio_input_devices(media::list_audio_sources(), media::default_audio_source_name());
        },
        "枚举音频设备线程异常: "));
    Json out = Json::array();
    for (const auto& d : list) out.push_back(json_write(d));
    return out;
}

CommandResult add_recording_marker(AppState& state, const CommandArgs& args) {
    auto label = CORVANE_TRY(args.optional<std::string>("label"));
    return json_write(CORVANE_TRY(record_recording_marker(state, std::move(label))));
}

CommandResult stop_screen_recording(AppState& state, const CommandArgs&) {
    auto* app = CORVANE_TRY(current_app());
    return json_write(CORVANE_TRY(finish_screen_recording(*app, state)));
}

CommandResult cancel_screen_recording(AppState& state, const CommandArgs&) {
    auto* app = CORVANE_TRY(current_app());
    // Answers null whether or not a take was running, so the page may cancel at any time.
    discard_screen_recording(*app, state);
    return Json(nullptr);
}

CommandResult restart_screen_recording(AppState& state, const CommandArgs&) {
    auto* app = CORVANE_TRY(current_app());
    return json_write(CORVANE_TRY(restart_recording_take(*app, state)));
}

CommandResult get_recording_state(AppState& state, const CommandArgs&) {
    // The lock is taken only to report its failure, which `get_live_recording_state` would hide
    // behind a default snapshot. It is released at the end of this statement, before that function
    // locks the same slot.
    if (auto rec = state.recording_state.lock(); !rec) return fail(rec.error());
    return json_write(get_live_recording_state(state));
}

CommandResult pause_or_resume_recording(AppState& state, const CommandArgs& args) {
    auto paused = CORVANE_TRY(args.required<bool>("paused"));
    return json_write(CORVANE_TRY(set_recording_pause_state(state, paused)));
}

CommandResult set_recording_mic_muted(AppState& state, const CommandArgs& args) {
    auto muted = CORVANE_TRY(args.required<bool>("muted"));
    return Json(CORVANE_TRY(set_recording_mic_mute_state(state, muted)));
}

CommandResult hide_recorder_bar(AppState& state, const CommandArgs&) {
    dismiss_recorder_bar(state);
    return Json(nullptr);
}

CommandResult show_recorder_bar(AppState& state, const CommandArgs&) { return Json(CORVANE_TRY(bring_up_recorder_bar(state))); }

}  // namespace

// Handlers that wait on the blocking pool must stay Async: a Sync command runs on the UI thread
// and would freeze it for the length of the wait.
std::vector<CommandSpec> recording_commands() {
    return {
        {"start_screen_recording", CommandKind::Async, start_screen_recording},
        {"list_recordable_windows", CommandKind::Async, list_recordable_windows},
        {"list_audio_input_devices", CommandKind::Async, list_audio_input_devices},
        {"add_recording_marker", CommandKind::Sync, add_recording_marker},
        {"stop_screen_recording", CommandKind::Async, stop_screen_recording},
        {"cancel_screen_recording", CommandKind::Async, cancel_screen_recording},
        {"restart_screen_recording", CommandKind::Async, restart_screen_recording},
        {"get_recording_state", CommandKind::Async, get_recording_state},
        {"pause_or_resume_recording", CommandKind::Sync, pause_or_resume_recording},
        {"set_recording_mic_muted", CommandKind::Sync, set_recording_mic_muted},
        {"hide_recorder_bar", CommandKind::Sync, hide_recorder_bar},
        {"show_recorder_bar", CommandKind::Sync, show_recorder_bar},
    };
}

}  // namespace corvane::app
