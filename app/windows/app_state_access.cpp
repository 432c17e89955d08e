/*
 * Reads single fields of the shared state through a pointer that may be null, so window and toast
 * code can run before the state exists. Locked fields are copied out, and a failed lock yields the
 * fallback.
 */
#include "windows/app_state_access.h"

#include "state/app_state.h"

namespace corvane::app {
namespace {
std::atomic<std::uint64_t> g_stateless_toast_generation{0};
}

bool state_hides_self_from_capture(const AppState* state) { return state && state->hide_self_from_capture.load(); }

const std::atomic<bool>* state_hide_self_flag(const AppState* state) { return state ? &state->hide_self_from_capture : nullptr; }

std::optional<bool> state_show_corner_toast(AppState* state) {
    if (!state) return std::nullopt;
    auto settings = state->settings.lock();
    if (!settings) return std::nullopt;
    return (*settings)->showCornerToast;
}

// Returns a reference that callers can change, so without a state, or without its counter, they
// all share the one process-wide counter.
std::atomic<std::uint64_t>& state_toast_generation(AppState* state) {
    return state && state->toast_generation ? *state->toast_generation : g_stateless_toast_generation;
}

bool state_split_dock_excludes(AppState* state) {
    if (!state) return true;
    auto dock = state->split_dock.lock();
    return dock ? (*dock)->excludeFromCapture : true;
}

}  // namespace corvane::app
