#include "lib/setup.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <span>
#include <thread>

#include "corvane/platform/crash_log.h"
#include "corvane/platform/ppocr_engine.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/capture_exclusion.h"
#include "corvane/platform/threads.h"
#include "corvane/platform/window_system.h"
#include "ocr/ocr_engine_download.h"
#include "ocr/ocr_engine_pack.h"
#include "ocr/ocr_index.h"
#include "capture/capture_flow.h"
#include "clipboard/clipboard_history.h"
#include "capture/capture_session.h"
#include "capture/scroll_capture.h"
#include "corvane/platform/recording_border.h"
#include "commands/gif_recording.h"
#include "commands/recording.h"
#include "corvane/shell/application.h"
#include "lib/events.h"
#include "lib/hotkey_registration_x11.h"
#include "lib/reached_tally.h"
#include "lib/run.h"
#include "windows/recording_bars.h"
#include "windows/toast.h"
#include "lib/single_instance_handover.h"
#include "commands/tray_start.h"
#include "lib/tray_menu.h"
#include "pin/pin_context_menu.h"
#include "corvane/shell/menu.h"
#include "qerb_telemetry/device_ping.h"
#include "settings/hotkey_registrar.h"
#include "settings/hotkey_registration.h"
#include "settings/qerb_config.h"
#include "corvane/platform/secret_store.h"
#include "settings/settings_secrets.h"
#include "settings/settings_service.h"
#include "settings/updater_config.h"
#include "settings/shell_hooks.h"
#include "state/app_secrets.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"
#include "windows/border_menu.h"
#include "photo/photo_editor_session.h"
#include "photo/photo_editor_window.h"
#include "windows/window_helpers.h"
#include "windows/window_placement.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kRecorderBarDelay = 2200ms;
// A notice at start waits until the windows of the start-up are up.
constexpr auto kStartupNoticeDelay = 2200ms;
// A toast shows for 2.2 s; the next start-up notice waits until it is gone.
constexpr auto kStartupNoticeSpacing = 2600ms;
constexpr auto kStartupFileDelay = 260ms;
// Between the main window and the editor when a start opens an image beside it, logical pixels.
constexpr int kPairGap = 16;
constexpr auto kFirstPruneDelay = 15s;
// What the tests wait for instead of the first prune's 15 s; honoured only under the test hook.
constexpr const char* kFirstPruneDelayTestSeam = "CORVANE_TEST_FIRST_PRUNE_DELAY_MS";
constexpr auto kRetentionInterval = std::chrono::seconds(21'600);
constexpr std::uint64_t kOrphanMinAgeSeconds = 600;
// The exit steps wait for workers; a step that never ends must not keep the process alive.
constexpr auto kExitStepsLimit = 10s;

std::vector<HotkeyBinding> bindings_copy(AppState& state) {
    auto settings = state.settings.lock();
    return settings ? (*settings)->hotkeys : std::vector<HotkeyBinding>{};
}

// A session that ends (SIGTERM, SIGHUP) or a Ctrl+C leaves as the exit command does: the take is
// stored and the stores written on the blocking pool while this thread goes on serving what that
// work asks of it, then the loop ends. Later signals find the exit under way; a preparation that
// never ends is cut short.
void leave_on_session_signal(shell::Application& app, AppState& state) {
    static std::atomic<bool> leaving{false};
    if (leaving.exchange(true)) return;
    prepare_and_exit(state, 0);
    platform::Runtime::instance().run_after(kExitStepsLimit, [&app] { app.exit(0); });
}

void install_feature_hooks(shell::Application& app, AppState& state) {
    ShellHooks hooks;
    hooks.show_main_window = [&app, &state]() -> Status {
        focus_main_window(app, &state);
        return ok();
    };
    hooks.request_exit = [&app](int code) { app.exit(code); };
    hooks.restart = [&app] {
        request_restart_after_exit();
        app.exit(0);
    };
    set_shell_hooks(std::move(hooks));

    ExitPreparationHooks exit_hooks;
    exit_hooks.close_native_border_window = [](AppState&) { platform::close_native_border_window(); };
    exit_hooks.remove_dock_appbar = [](AppState&) { platform::remove_dock_appbar(); };
    exit_hooks.restore_fitted_window = [](AppState&) { platform::restore_fitted_window(); };
    exit_hooks.flush_history_store = [](AppState& s) {
        if (s.history_writer) platform::flush_json_store(*s.history_writer);
    };
    exit_hooks.flush_clipboard_store = [](AppState& s) {
        if (s.clipboard_writer) platform::flush_json_store(*s.clipboard_writer);
    };
    exit_hooks.stop_active_recordings = [](AppState& s) {
        stop_scroll_capture_for_exit(s);
        stop_active_recordings(s);
        cancel_gif_recording_for_exit(s);
    };
    exit_hooks.recording_running = [](AppState& s) { return screen_recording_running(s) || gif_recording_running(s); };
    set_exit_preparation_hooks(std::move(exit_hooks));
    app.set_session_end_handler([&app, &state] { leave_on_session_signal(app, state); });

    set_later_launch_handler(
        [&app, &state](const shell::LaunchRequest& request) { handle_second_instance(app, state, request); });
    if (auto registrar = create_x11_hotkey_registrar(app, state)) set_hotkey_registrar(std::move(*registrar));
}

void start_background_threads(AppState& state, std::chrono::steady_clock::time_point next_notice_at) {
    // A thread that cannot be started is skipped without a message.
    if (auto t = platform::start_named_thread("corvane-orphan-prune",
                                              [&state, next_notice_at] { run_maintenance_loop(state, next_notice_at); }))
        t->detach();
    if (auto t = start_ocr_index_worker(state)) t->detach();
    platform::start_ppocr_reaper();
    remove_stale_ppocr_stages(state.config_dir);
    start_clipboard_watcher(state);
}

// The main window and the editor about to open on the pointer's display, both in sight: side by
// side where the display is wide enough, else the main window at the top-left corner under the
// editor at the bottom-right.
void place_main_beside_editor(shell::WebWindow& main) {
    const auto work = pointer_work_area();
    if (!work) return;
    const auto g = main.frame_geometry();
    const int scale = std::max(1, main.scale_factor());
    const auto origins = pair_origins(*work, {g.width, g.height}, {kPhotoEditorWidth * scale, kPhotoEditorHeight * scale},
                                      kPairGap * scale);
    main.move_to(origins.first.first, origins.first.second);
    plan_tool_window_origin(std::string(kPhotoEditorLabel), origins.second);
}

void act_on_command_line(shell::Application& app, AppState& state, const std::vector<std::string>& arguments) {
    std::span<const std::string> rest(arguments);
    if (!rest.empty()) rest = rest.subspan(1);
    if (auto path = find_openable_file_argument(rest, std::nullopt)) {
        // An image on the command line wins over "--minimized": the main window shows beside
        // the editor.
        if (auto* window = ensure_main_window(app)) place_main_beside_editor(*window);
        platform::Runtime::instance().run_after(kStartupFileDelay, [&app, &state, path = *path] {
            open_file_from_second_instance(app, state, path, [] { forget_planned_origin(kPhotoEditorLabel); });
        });
        return;
    }
    if (std::find(arguments.begin(), arguments.end(), kMinimizedArgument) != arguments.end()) {
        hide_main_window();
        start_tray_start_checks(state);
    }
}

}  // namespace

namespace {

std::chrono::milliseconds first_prune_delay() {
    const char* hook = std::getenv("CORVANE_TEST_HOOK_SOCKET");
    const char* seam = std::getenv(kFirstPruneDelayTestSeam);
    if (!hook || !*hook || !seam || !*seam) return kFirstPruneDelay;
    char* end = nullptr;
    const long long ms = std::strtoll(seam, &end, 10);
    return *end == '\0' && ms >= 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kFirstPruneDelay);
}

// Earlier takes that no record names enter the history before the first prune could see them
// as leftovers; the user learns of them once the start-up's windows (and notices) are up.
void adopt_earlier_takes(AppState& state, std::chrono::steady_clock::time_point notice_at) {
    const AdoptedTakes adopted = adopt_unlisted_takes(state);
    if (adopted.recordings + adopted.gifs == 0) return;
    emit_event("history-updated", true);
    const auto [title, detail] = adopted_takes_notice(adopted);
    const auto delay = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                   notice_at - std::chrono::steady_clock::now()));
    platform::Runtime::instance().run_after(delay, [&state, title, detail] {
        show_forced_toast(state, title, detail, "success");
    });
}

}  // namespace

void run_maintenance_loop(AppState& state, std::chrono::steady_clock::time_point next_notice_at) {
    const auto started = std::chrono::steady_clock::now();
    if (registered_app_state()) adopt_earlier_takes(state, next_notice_at);
    std::this_thread::sleep_until(started + first_prune_delay());
    if (registered_app_state()) prune_orphan_media_files(state, kOrphanMinAgeSeconds);
    for (;;) {
        prune_history_by_retention(state);
        std::this_thread::sleep_for(kRetentionInterval);
    }
}

namespace {

// A store that could not be read was kept aside and the program started without it: the user
// must not take the empty history for lost captures, nor the defaults for their own choices.
// One toast at a time, each after the previous one has gone. Returns when the next notice of the
// start-up may come.
std::chrono::steady_clock::time_point tell_of_set_aside_stores(AppState& state) {
    std::vector<std::pair<std::string, std::string>> notices;
    if (!state.settings_loaded) notices.emplace_back(kRefusedSettingsNoticeTitle, kRefusedSettingsNoticeDetail);
    std::string title;
    if (!state.history_loaded && !state.clipboard_loaded) title = "截图历史与剪贴板记录未能读取";
    else if (!state.history_loaded) title = "截图历史文件未能读取";
    else if (!state.clipboard_loaded) title = "剪贴板记录文件未能读取";
    if (!title.empty()) notices.emplace_back(title, "已另存为 .corrupt 备份，文件均保留");
    if (!state.sealed_clipboard_loaded) notices.emplace_back("敏感剪贴板记录未能读取", "已另存为 .corrupt 备份，文件均保留");
    if (state.sealed_clipboard_pending) notices.emplace_back(kSecretStoreStalledTitle, kSealedClipboardWaiting);
    if (!state.pin_groups_loaded) notices.emplace_back("贴图分组文件未能读取", "已另存为 .corrupt 备份，已使用默认分组");
    if (!state.color_swatches_loaded) notices.emplace_back("色板记录文件未能读取", "已另存为 .invalid 备份，文件均保留");
    if (!state.privacy_consent_loaded) notices.emplace_back("隐私授权文件未能读取", "已另存为 .corrupt 备份，需重新确认授权");
    auto delay = kStartupNoticeDelay;
    for (auto& [heading, detail] : notices) {
        platform::Runtime::instance().run_after(delay, [&state, heading, detail] {
            show_forced_toast(state, heading, detail, "warning");
        });
        delay += kStartupNoticeSpacing;
    }
    return std::chrono::steady_clock::now() + delay;
}

}  // namespace

void setup_application(shell::Application& app, const std::vector<std::string>& arguments) {
    // The loop's thread: a store that does not answer would freeze every window.
    platform::forbid_secret_store_on_this_thread();
    const auto config_dir = resolve_config_dir();
    const DataRoot data_root = resolve_data_root(config_dir);
    // Lives as long as the process: threads and tasks borrow it until the end.
    // Before the stores load, so that a failure while reading them is logged too.
    platform::install_crash_hook(crash_log_file(config_dir));
    AppState& state = *init_app_state(config_dir, data_root.path, data_root.portable).release();
    const bool consent = privacy_consent_accepted(state);
    register_app_state(&state);
    install_feature_hooks(app, state);

    const auto bindings = bindings_copy(state);
    clear_tray_shortcut_items();
    // Every chosen menu item, the tray's and the pins' alike, comes through here.
    shell::set_menu_event_handler([&app, &state](const std::string& id) {
        on_tray_menu_event(app, state, id);
        on_pin_context_menu_event(id);
        (void)on_border_menu_event(state, id);
    });
    install_border_context_menu();
    // Without a tray the program still works through its windows and hotkeys.
    (void)build_tray(app, state, bindings);

    if (auto* main = app.window("main")) disable_window_transitions(*main);
    (void)prewarm_overlay_window(app);
    app.set_test_probe([&state](std::string_view name) -> Result<Json> {
        if (name == "frame-store") return frame_store_figures(state);
        if (name == "clipboard-history") return clipboard_history_figures(state);
        // The windows our own screen grabs leave out.
        if (name == "capture-excluded") return Json(platform::excluded_windows());
        // How often the dock's and the compare's ways in were reached.
        if (name == "reached") return reached_tally();
        return fail("unknown probe");
    });
    platform::Runtime::instance().run_after(kRecorderBarDelay, [] {
        shell::Application::post([] {
            (void)prewarm_recorder_bar();
            if (auto* app = shell::Application::current()) (void)prewarm_toast_window(*app);
        });
    });
    start_background_threads(state, tell_of_set_aside_stores(state));
    apply_qerb_test_seam();
    apply_ocr_download_test_seam();
    apply_updater_test_seam();
    // Checks consent itself on every cycle: consent given later starts the pings.
    run_device_ping_task(state);

    if (consent) {
        // A pass may wait for the X server and writes settings.json: keep it off the UI thread.
        platform::Runtime::instance().spawn_blocking([&state] { (void)reapply_global_hotkeys(state); });
        act_on_command_line(app, state, arguments);
    } else {
        // The consent question is the main window's: a start for the tray shows it too.
        (void)ensure_main_window(app);
    }
}

void run_exit_steps(shell::Application&) {
    AppState* state = registered_app_state();
    if (!state) return;
    // The steps block on workers that post to this thread and wait (hiding a recording's border,
    // closing the scrolling capture's windows): they run on the blocking pool while this thread
    // goes on serving what is posted to it, for a bounded time.
    auto done = platform::Runtime::instance().run_blocking([state] { prepare_for_exit(*state); });
    const auto deadline = std::chrono::steady_clock::now() + kExitStepsLimit;
    while (done.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) done.wait_for(2ms);
    }
}

}  // namespace corvane::app
