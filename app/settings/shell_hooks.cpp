#include "settings/shell_hooks.h"

#include <cstdlib>
#include <mutex>

#include "corvane/platform/runtime.h"

namespace corvane::app {
namespace {

std::mutex g_hooks_mutex;
ShellHooks g_shell_hooks;
ExitPreparationHooks g_exit_hooks;

// A failing step must not keep the later ones (or the exit) from running.
void run(const std::function<void(AppState&)>& step, AppState& state) {
    if (!step) return;
    try {
        step(state);
    } catch (...) {
    }
}

}  // namespace

ShellHooks shell_hooks() {
    std::lock_guard lock(g_hooks_mutex);
    return g_shell_hooks;
}

void set_shell_hooks(ShellHooks hooks) {
    std::lock_guard lock(g_hooks_mutex);
    g_shell_hooks = std::move(hooks);
}

ExitPreparationHooks exit_preparation_hooks() {
    std::lock_guard lock(g_hooks_mutex);
    return g_exit_hooks;
}

void set_exit_preparation_hooks(ExitPreparationHooks hooks) {
    std::lock_guard lock(g_hooks_mutex);
    g_exit_hooks = std::move(hooks);
}

void prepare_for_exit(AppState& state) {
    // A signal's preparation and the loop's own last one may overlap: the second waits, so the
    // take the first one is storing is in history before the second writes the stores.
    static std::mutex running;
    std::lock_guard one_at_a_time(running);
    auto hooks = exit_preparation_hooks();
    run(hooks.close_native_border_window, state);
    run(hooks.remove_dock_appbar, state);
    run(hooks.restore_fitted_window, state);
    run(hooks.stop_active_recordings, state);
    run(hooks.flush_history_store, state);
    run(hooks.flush_clipboard_store, state);
}

void prepare_and_exit(AppState& state, int code) {
    platform::Runtime::instance().spawn_blocking([&state, code] {
        prepare_for_exit(state);
        auto hooks = shell_hooks();
        if (hooks.request_exit) {
            hooks.request_exit(code);
        } else {
            std::exit(code);
        }
    });
}

}  // namespace corvane::app
