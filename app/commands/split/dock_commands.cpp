// The dock's window commands and the write-back of its choices to the settings.
#include <algorithm>
#include <atomic>

#include "commands/split/split_dock.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/window_system.h"
#include "lib/reached_tally.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "windows/toast.h"

namespace corvane::app {
namespace {

// A failed write keeps the choices for this run only; the user hears of it once per run.
void warn_once_settings_unsaved(AppState& state, const std::string& error) {
    // Shared by the whole process; exchange returns the old value, so of several threads failing
    // at once just one gets past the next line.
    static std::atomic<bool> warned{false};
    if (warned.exchange(true)) return;
    show_forced_toast(state, "分屏栏设置未能保存", "重启后将恢复原来的停靠边与宽度：" + error, "warning");
}

// Writes the dock's choices into the settings and tells the views. Both callers release the dock
// lock first, so the dock and settings locks are not nested here. If the settings lock cannot be
// had, nothing is saved or announced, and the dock keeps its new values.
void store_split_dock_config(AppState& state, const SplitDockConfig& config) {
    AppSettings copy;
    {
        // Held from the copy to the assignment: a settings change made by another thread in
        // between would otherwise be overwritten by the older copy.
        auto settings = state.settings.lock();
        if (!settings) return;
        AppSettings next = **settings;
        next.splitDockConfig = config;
        if (auto saved = persist_settings(state, next); !saved) warn_once_settings_unsaved(state, saved.error());
        **settings = next;
        copy = std::move(next);
    }
    // Sent after the lock is released, from a private copy, so a listener that reads the settings
    // does not meet a held lock.
    emit_settings_updated(copy);
}

CommandResult state_result(Result<SplitDockState> s) {
    if (!s) return fail(s.error());
    return json_write(*s);
}

CommandResult get_split_dock_state(AppState& state, const CommandArgs&) { return state_result(split_dock_snapshot(state)); }

CommandResult open_or_toggle_split_dock(AppState& state, const CommandArgs& args) {
    auto edge = CORVANE_TRY(args.optional<SplitDockEdge>("edge"));
    auto display_id = CORVANE_TRY(args.optional<std::uint32_t>("displayId"));
    auto* app = CORVANE_TRY(split_application());
    return state_result(toggle_split_dock(*app, state, edge, display_id));
}

// Sets the collapsed flag outright instead of flipping it. Either value also marks the dock open,
// so collapsing a closed dock leaves it open and collapsed.
CommandResult set_split_dock_collapsed(AppState& state, const CommandArgs& args) {
    auto collapsed = CORVANE_TRY(args.required<bool>("collapsed"));
    auto* app = CORVANE_TRY(split_application());
    if (!collapsed) platform::foreground_is_taskbar();
    {
        auto s = CORVANE_TRY(state.split_dock.lock());
        s->open = true;
        s->collapsed = collapsed;
    }
    return state_result(apply_split_dock_layout(*app, state, !collapsed));
}

// Changes just the fields that were passed; an absent argument leaves its field as it was. The
// choices are saved before the layout runs, so they are kept even when the layout fails.
CommandResult update_split_dock_layout(AppState& state, const CommandArgs& args) {
    auto edge = CORVANE_TRY(args.optional<SplitDockEdge>("edge"));
    auto width = CORVANE_TRY(args.optional<std::uint32_t>("widthLogical"));
    auto reserve = CORVANE_TRY(args.optional<bool>("reserveWorkArea"));
    auto exclude = CORVANE_TRY(args.optional<bool>("excludeFromCapture"));
    auto display_id = CORVANE_TRY(args.optional<std::uint32_t>("displayId"));
    auto* app = CORVANE_TRY(split_application());
    SplitDockConfig config;
    {
        auto s = CORVANE_TRY(state.split_dock.lock());
        if (edge) s->edge = *edge;
        // The same bounds as in apply_saved_split_dock_config: 100 becomes 240, 900 becomes 760,
        // and 500 stays.
        if (width) s->widthLogical = std::clamp<std::uint32_t>(*width, 240, 760);
        if (reserve) s->reserveWorkArea = *reserve;
        if (exclude) s->excludeFromCapture = *exclude;
        if (display_id) s->displayId = *display_id;
        // Taken under the same lock as the edits, so what is saved is one consistent set,
        // including the fields this call did not touch.
        config = split_dock_config_of(*s);
    }
    store_split_dock_config(state, config);
    return state_result(apply_split_dock_layout(*app, state, true));
}

// Clears the two flags and leaves the cards, edge and width alone, so the next opening finds them
// again. The layout pass then acts on the closed state.
CommandResult close_split_dock(AppState& state, const CommandArgs&) {
    auto* app = CORVANE_TRY(split_application());
    {
        auto s = CORVANE_TRY(state.split_dock.lock());
        s->open = false;
        s->collapsed = false;
    }
    return state_result(apply_split_dock_layout(*app, state, false));
}

// Answers false, not an error, when there is nothing to fit beside: the dock is closed or
// collapsed, or the space left is too small.
CommandResult fit_active_window_beside_dock(AppState& state, const CommandArgs&) {
    RectArea remaining;
    {
        auto s = CORVANE_TRY(state.split_dock.lock());
        if (!s->open || s->collapsed) return Json(false);
        // Copied out so that the dock lock is not held while another window is being moved.
        remaining = s->remainingWorkRect;
    }
    // 200 by 160 is still accepted; 199 by 900 is refused.
    if (remaining.width < 200 || remaining.height < 160) return Json(false);
    // Unreserved, a maximised window would lie under the dock: it is taken out of maximised.
    const bool reserved = platform::appbar_state().lock_ignoring_poison()->registered;
    auto fitted = platform::await_blocking(
        [remaining, reserved]() -> Result<bool> {
            return platform::fit_window_into_rect(remaining, platform::window_system(),
                                                  reserved ? platform::FitMaximized::Remaximize
                                                           : platform::FitMaximized::Unmaximize);
        },
        "调整主窗口分屏布局异常: ");
    if (!fitted) return fail(fitted.error());
    return Json(*fitted);
}

}  // namespace

// A closed dock opens expanded. An open one flips between collapsed and expanded, unless an edge
// is given: choosing an edge shows the dock there, so it ends expanded whatever it was. This never
// closes the dock; close_split_dock does that.
Result<SplitDockState> toggle_split_dock(shell::Application& app, AppState& state, std::optional<SplitDockEdge> edge,
                                         std::optional<std::uint32_t> display_id) {
    note_reached("open_or_toggle_split_dock");
    platform::foreground_is_taskbar();
    std::optional<SplitDockConfig> config;
    {
        auto s = CORVANE_TRY(state.split_dock.lock());
        if (edge) {
            s->edge = *edge;
            // Filled in when an edge was chosen, which makes it the signal to save below. A plain
            // toggle, or a change of display alone, writes no settings.
            config = split_dock_config_of(*s);
        }
        if (display_id) s->displayId = *display_id;
        if (s->open) {
            s->collapsed = edge ? false : !s->collapsed;
        } else {
            s->open = true;
            s->collapsed = false;
        }
    }
    if (config) store_split_dock_config(state, *config);
    return apply_split_dock_layout(app, state, true);
}

// Brings the state in line after the window has gone. The effects are released first, because that
// must happen even when there is no state or its lock cannot be taken. The cards stay in the list.
void on_split_dock_window_gone(AppState* state) {
    release_split_dock_effects();
    if (!state) return;
    SplitDockState snapshot;
    {
        auto s = state->split_dock.lock();
        if (!s) return;
        (*s)->open = false;
        (*s)->collapsed = false;
        (*s)->workAreaReservedActive = false;
        snapshot = **s;
    }
    emit_split_dock_updated(snapshot);
}

// The way from settings to dock, the reverse of store_split_dock_config. It does not save, so
// applying settings cannot set off another write. The width is clamped again because the stored
// value did not have to come through update_split_dock_layout.
void apply_saved_split_dock_config(shell::Application& app, AppState& state, const SplitDockConfig& config) {
    bool open = false;
    {
        auto s = state.split_dock.lock();
        if (!s) return;
        (*s)->edge = config.edge;
        (*s)->widthLogical = std::clamp<std::uint32_t>(config.widthLogical, 240, 760);
        (*s)->reserveWorkArea = config.reserveWorkArea;
        (*s)->excludeFromCapture = config.excludeFromCapture;
        open = (*s)->open;
    }
    // A closed dock needs no layout now; the new values are used when it next opens. A layout
    // failure is dropped, as there is no caller to report it to.
    if (open) (void)apply_split_dock_layout(app, state, false);
}

// The getter alone is Sync, since it just reads a snapshot; the others run a layout pass or wait
// for window work.
std::vector<CommandSpec> split_dock_window_commands() {
    return {
        {"get_split_dock_state", CommandKind::Sync, get_split_dock_state},
        {"open_or_toggle_split_dock", CommandKind::Async, open_or_toggle_split_dock},
        {"set_split_dock_collapsed", CommandKind::Async, set_split_dock_collapsed},
        {"update_split_dock_layout", CommandKind::Async, update_split_dock_layout},
        {"close_split_dock", CommandKind::Async, close_split_dock},
        {"fit_active_window_beside_dock", CommandKind::Async, fit_active_window_beside_dock},
    };
}

}  // namespace corvane::app
