// The few fields of the shared state that the window helpers and toasts read. Each reader gives
// the documented fallback when there is no state yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace corvane::app {

struct AppState;

bool state_hides_self_from_capture(const AppState* state);  // false without state
// showCornerToast; none when the settings cannot be read.
std::optional<bool> state_show_corner_toast(AppState* state);
// The shared toast counter; a process-wide one before the state exists.
std::atomic<std::uint64_t>& state_toast_generation(AppState* state);
const std::atomic<bool>* state_hide_self_flag(const AppState* state);
// The split dock's excludeFromCapture; true without state or when it cannot be read.
bool state_split_dock_excludes(AppState* state);

}  // namespace corvane::app
