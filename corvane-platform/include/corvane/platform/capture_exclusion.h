// Our own windows that must never appear in what we grab.
//
// X11 has no per-window capture exclusion, so the shell registers the X window ids of the
// program's windows here. Callers hide them before a grab where they can (the shell's
// hide_own_windows); a window that must stay visible while we grab (a recording bar, a border) is
// kept out by the grab itself: its pixels are rebuilt from the windows beneath it.
//
// Threads: any thread. The registry is a small guarded set.
#pragma once

#include <cstdint>
#include <vector>

namespace corvane::platform {

// Registering twice is harmless; unregistering an unknown id does nothing.
void register_excluded_window(std::uint32_t window_id);
void unregister_excluded_window(std::uint32_t window_id);
// The registered ids, in registration order.
std::vector<std::uint32_t> excluded_windows();
// Bumped at every change, so a grab backend can cheaply see whether to prepare for masking.
std::uint64_t excluded_windows_generation();

}  // namespace corvane::platform
