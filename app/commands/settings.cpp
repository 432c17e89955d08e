/*
 * Handles the commands for settings, hotkeys, privacy consent, updates, diagnostics and launch at
 * login. Handlers read the shared state under its locks, hand slow work to the blocking pool and
 * wait for it, then emit events so that open pages follow the change. A change is stored before it
 * is applied and announced, so a failed store returns its error with no event sent. The Chinese
 * prefixes passed to the pool go with errors from the worker itself.
 */
#include "commands/settings.h"

#include <chrono>
#include <exception>

#include "commands/split/split_dock.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/runtime.h"
#include "lib/events.h"
#include "settings/autostart.h"
#include "settings/consent_service.h"
#include "settings/hotkey_registration.h"
#include "settings/settings_service.h"
#include "settings/shell_hooks.h"
#include "settings/support_diagnostics.h"
#include "settings/update_check.h"
#include "settings/update_install.h"
#include "state/app_state.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

Json statuses_json(const std::vector<HotkeyStatus>& statuses) { return json_write(statuses); }

// ---- the record ---------------------------------------------------------------------------

CommandResult get_app_settings(AppState& state, const CommandArgs&) {
    auto guard = CORVANE_TRY(state.settings.lock());
    return json_write(*guard);
}

// Stores the whole record first, then runs just the follow-ups that the outcome's flags ask for.
// The incoming record is updated on the way, so the event and the reply carry the same final
// values.
CommandResult save_app_settings(AppState& state, const CommandArgs& args) {
    AppSettings incoming = CORVANE_TRY(args.required<AppSettings>("settings"));
    // Capturing the local record by reference works because the call waits for the worker's result
    // before this function goes on.
    auto outcome = platform::await_blocking([&state, &incoming]() -> Result<SettingsSaveOutcome> {
        return store_saved_settings(state, incoming);
    }, "保存设置线程异常: ");
    if (!outcome) return fail(outcome.error());
    if (outcome->splitDockChanged)
        if (auto* app = shell::Application::current()) apply_saved_split_dock_config(*app, state, incoming.splitDockConfig);
    if (outcome->hotkeysChanged) {
        // Applying the hotkeys again may return a list that differs from the sent one, such as one
        // with conflict messages filled in, so it replaces the list in the record. If that step
        // fails, the sent list stays and the save still succeeds, since the settings are already
        // stored.
        incoming.hotkeys = platform::await_blocking([&state]() -> Result<std::vector<HotkeyBinding>> {
                               return reapply_global_hotkeys(state);
                           }, "保存设置线程异常: ").value_or(incoming.hotkeys);
        emit_hotkeys_updated(incoming.hotkeys);
    }
    emit_settings_updated(incoming);
    // Zero days means no limit by age, so no pruning starts. Any other value starts it in the
    // background, and the reply does not wait for it.
    if (incoming.historyRetentionDays != 0)
        platform::Runtime::instance().spawn_blocking([&state] { prune_history_by_retention(state); });
    return json_write(incoming);
}

// Shared by the commands that set one flag. The worker returns the whole updated record, so pages
// get complete settings and not just the flag.
CommandResult flag_command(AppState& state, SettingsFlag flag, const char* prefix) {
    auto copy = CORVANE_TRY(platform::await_blocking([&state, flag] { return mark_settings_flag(state, flag); }, prefix));
    emit_settings_updated(copy);
    return json_write(copy);
}

// ---- hotkeys ------------------------------------------------------------------------------

// Replaces the stored list (the write comes first, so a failed write changes nothing).
Status store_hotkeys(AppState& state, std::vector<HotkeyBinding> bindings) {
    // The lock is held from the copy to the replacement, so no other holder can change the
    // settings in between and have that change overwritten. It also means that callers must not
    // hold this lock themselves.
    auto guard = CORVANE_TRY(state.settings.lock());
    AppSettings next = *guard;
    next.hotkeys = std::move(bindings);
    CORVANE_TRY(persist_settings(state, next));
    *guard = std::move(next);
    return ok();
}

// Reads the settings again instead of using the caller's list, so the events show what is stored
// once registration is over. Both go out while the lock is held; if it cannot be taken, neither is
// sent.
void emit_both_from_store(AppState& state) {
    if (auto guard = state.settings.lock()) {
        emit_hotkeys_updated((*guard)->hotkeys);
        emit_settings_updated(**guard);
    }
}

// Replaces the complete list: a binding left out of the argument is gone afterwards. The reply
// holds the registration statuses, while the bindings themselves reach the pages through the
// events.
CommandResult rebind_hotkeys(AppState& state, const CommandArgs& args) {
    auto bindings = CORVANE_TRY(args.required<std::vector<HotkeyBinding>>("bindings"));
    auto statuses = CORVANE_TRY(platform::await_blocking([&]() -> Result<std::vector<HotkeyStatus>> {
        CORVANE_TRY(store_hotkeys(state, std::move(bindings)));
        return register_global_hotkeys(state);
    }, "绑定快捷键线程异常: "));
    emit_both_from_store(state);
    return statuses_json(statuses);
}

CommandResult update_hotkey_binding(AppState& state, const CommandArgs& args) {
    auto action = CORVANE_TRY(args.required<HotkeyAction>("action"));
    auto shortcut = CORVANE_TRY(args.required<std::string>("shortcut"));
    auto enabled = CORVANE_TRY(args.required<bool>("enabled"));
    auto list = CORVANE_TRY(platform::await_blocking([&]() -> Result<std::vector<HotkeyBinding>> {
        std::vector<HotkeyBinding> bindings;
        {
            // The inner block releases the lock before store_hotkeys takes it again further down.
            auto guard = CORVANE_TRY(state.settings.lock());
            bindings = guard->hotkeys;
        }
        // Changes just the first binding of this action. With bindings for A, B and B, an update
        // of B touches the second entry and leaves the third. An action that is not in the list
        // changes nothing, yet the list is still stored and applied.
        for (auto& b : bindings) {
            if (b.action != action) continue;
            b.shortcut = trim_unicode_space(shortcut);
            b.enabled = enabled;
            // The old message was about the previous shortcut, so it must not stay beside the new
            // one.
            b.conflictMessage.clear();
            break;
        }
        CORVANE_TRY(store_hotkeys(state, std::move(bindings)));
        return reapply_global_hotkeys(state);
    }, "更新快捷键线程异常: "));
    emit_hotkeys_updated(list);
    return json_write(list);
}

CommandResult reset_default_hotkeys(AppState& state, const CommandArgs&) {
    auto statuses = CORVANE_TRY(platform::await_blocking([&]() -> Result<std::vector<HotkeyStatus>> {
        CORVANE_TRY(store_hotkeys(state, default_hotkey_bindings()));
        return register_global_hotkeys(state);
    }, "重置快捷键线程异常: "));
    emit_both_from_store(state);
    return statuses_json(statuses);
}

CommandResult suspend_hotkeys(AppState& state, const CommandArgs& args) {
    auto suspend = CORVANE_TRY(args.required<bool>("suspend"));
    // Suspending and resuming share this path; the flag from the page decides which, and the 60
    // seconds are passed along in both cases.
    CORVANE_TRY(platform::await_blocking([&]() -> Status {
        suspend_global_hotkeys(state, suspend, 60s);
        return ok();
    }, "暂停快捷键线程异常: "));
    return Json(nullptr);
}

CommandResult hotkey_statuses(AppState& state, const CommandArgs&) {
    return statuses_json(CORVANE_TRY(get_hotkey_statuses(state)));
}

// ---- consent and exit ---------------------------------------------------------------------

CommandResult get_privacy_consent(AppState& state, const CommandArgs&) {
    auto guard = CORVANE_TRY(state.privacy_consent.lock());
    return json_write(*guard);
}

// When the record cannot be stored, neither the hotkeys are registered nor the event is sent, and
// the caller gets the error.
CommandResult accept_privacy_consent(AppState& state, const CommandArgs&) {
    auto record = CORVANE_TRY(platform::await_blocking([&state] {
        auto r = record_privacy_consent(state);
        // Registered before the event, so the page reads statuses of this pass.
        if (r) register_global_hotkeys(state);
        return r;
    }, "保存隐私授权线程异常: "));
    emit_event("privacy-consent-updated", json_write(record));
    return json_write(record);
}

// Synchronous: the reset takes the consent lock only; the preparation and the exit run on the
// blocking pool so that the UI thread never waits for a recording worker.
CommandResult withdraw_privacy_consent(AppState& state, const CommandArgs&) {
    CORVANE_TRY(reset_privacy_consent(state));
    prepare_and_exit(state, 0);
    return Json(nullptr);
}

CommandResult exit_application(AppState& state, const CommandArgs&) {
    prepare_and_exit(state, 0);
    return Json(nullptr);
}

// ---- updates, diagnostics, permissions ----------------------------------------------------

CommandResult check_updates(AppState&, const CommandArgs&) {
    auto config = updater_config();
    auto result = CORVANE_TRY(platform::await_blocking([config] { return check_for_updates(config); }, "检查更新线程异常: "));
    return json_write(result);
}

CommandResult install_update(AppState& state, const CommandArgs&) {
    auto config = updater_config();
    // The configuration is captured by value, so the worker has its own copy.
    auto text = CORVANE_TRY(
        platform::await_blocking([&state, config] { return install_app_update(state, config); }, "安装更新线程异常: "));
    return Json(text);
}

CommandResult support_diagnostics(AppState& state, const CommandArgs&) {
    auto text = CORVANE_TRY(platform::await_blocking([&state]() -> Result<std::string> {
        return build_diagnostics_report(state);
    }, "生成诊断报告线程异常: "));
    return Json(text);
}

// Builds the report anew and replies with the same text it put on the clipboard. A failed
// clipboard write fails the command, so a reply with text means the copy was made.
CommandResult copy_diagnostics(AppState& state, const CommandArgs&) {
    auto text = CORVANE_TRY(platform::await_blocking([&state]() -> Result<std::string> {
        std::string report = build_diagnostics_report(state);
        auto written = platform::write_text_to_clipboard(report);
        if (!written) return fail("复制诊断信息失败: " + written.error().text());
        return report;
    }, "复制诊断信息线程异常: "));
    return Json(text);
}

CommandResult platform_permissions(AppState&, const CommandArgs&) {
    auto p = CORVANE_TRY(platform::await_blocking([]() -> Result<PlatformPermissions> {
        return probe_platform_permissions();
    }, "检查系统权限线程异常: "));
    return json_write(p);
}

CommandResult request_capture_permission(AppState&, const CommandArgs&) {
    return Json(CORVANE_TRY(platform::await_blocking([]() -> Result<bool> { return true; }, "请求录屏权限线程异常: ")));
}

// ---- launch at login, main window ---------------------------------------------------------

Result<bool> switch_autostart(AppState& state, bool enabled) {
    if (enabled) {
        auto program = current_program_path();
        if (!program) return fail("启用开机自启失败: " + program.error());
        if (auto s = enable_autostart(*program); !s) return fail("启用开机自启失败: " + s.error());
    } else if (auto s = disable_autostart(); !s) {
        return fail("关闭开机自启失败: " + s.error());
    }
    // The setting follows what the system reports, not what was asked for: if enabling seemed to
    // work but the entry reads as off, false is stored and returned. The requested value counts
    // only when the state cannot be read.
    bool actual = autostart_enabled().value_or(enabled);
    AppSettings copy;
    {
        // Without the settings lock the autostart change still stands, so its state is returned,
        // but nothing is stored or announced. The block ends before the event, which goes out from
        // the copy with the lock released.
        auto guard = state.settings.lock();
        if (!guard) return actual;
        (*guard)->launchAtStartup = actual;
        copy = **guard;
        (void)persist_settings(state, copy);
    }
    emit_settings_updated(copy);
    return actual;
}

CommandResult set_autostart_enabled(AppState& state, const CommandArgs& args) {
    auto enabled = CORVANE_TRY(args.required<bool>("enabled"));
    return Json(CORVANE_TRY(
        platform::await_blocking([&state, enabled] { return switch_autostart(state, enabled); }, "设置开机自启线程异常: ")));
}

CommandResult show_main_window(AppState&, const CommandArgs&) {
    // The hook may be unset, for which the test guards; the reply is null in either case.
    if (auto hooks = shell_hooks(); hooks.show_main_window) (void)hooks.show_main_window();
    return Json(nullptr);
}

}  // namespace

// Handlers that wait on the blocking pool are listed as Async. The Sync ones just take a lock,
// read statuses or start the exit, so a new handler that waits for a worker belongs with the Async
// rows.
std::vector<CommandSpec> settings_commands() {
    using K = CommandKind;
    return {
        {"get_app_settings", K::Sync, get_app_settings},
        {"save_app_settings", K::Async, save_app_settings},
        {"complete_onboarding", K::Async,
         [](AppState& s, const CommandArgs&) {
             return flag_command(s, SettingsFlag::OnboardingCompleted, "完成引导线程异常: ");
         }},
        {"dismiss_rating_prompt", K::Async,
         [](AppState& s, const CommandArgs&) {
             return flag_command(s, SettingsFlag::RatingPromptDismissed, "更新引导状态线程异常: ");
         }},
        {"rebind_hotkeys", K::Async, rebind_hotkeys},
        {"update_hotkey_binding", K::Async, update_hotkey_binding},
        {"reset_default_hotkeys", K::Async, reset_default_hotkeys},
        {"suspend_global_hotkeys", K::Async, suspend_hotkeys},
        {"get_hotkey_statuses", K::Sync, hotkey_statuses},
        {"get_privacy_consent", K::Sync, get_privacy_consent},
        {"accept_privacy_consent", K::Async, accept_privacy_consent},
        {"withdraw_privacy_consent", K::Sync, withdraw_privacy_consent},
        {"exit_application", K::Sync, exit_application},
        {"check_for_updates", K::Async, check_updates},
        {"install_app_update", K::Async, install_update},
        {"build_support_diagnostics", K::Async, support_diagnostics},
        {"copy_support_diagnostics", K::Async, copy_diagnostics},
        {"get_platform_permissions", K::Async, platform_permissions},
        {"request_screen_capture_permission", K::Async, request_capture_permission},
        {"set_autostart_enabled", K::Async, set_autostart_enabled},
        {"show_main_window", K::Async, show_main_window},
    };
}

}  // namespace corvane::app
