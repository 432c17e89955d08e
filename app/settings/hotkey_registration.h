// Registration passes of the global shortcuts and their suspension.
//
// A pass releases every shortcut, then grabs each enabled binding in list order through the
// installed HotkeyRegistrar, writes the conflict texts back into the stored bindings and replaces
// hotkey_reports. Passes are serialised by the hotkey registration lock. Nothing is grabbed while
// privacy consent is missing. Call from a worker, never from the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "corvane/result.h"
#include "settings/app_settings.h"
#include "settings/hotkey_accelerator.h"

namespace corvane::app {

struct AppState;

inline constexpr const char* kHotkeyFormatInvalid = "快捷键格式无效 (";
inline constexpr const char* kHotkeyOccupied = "快捷键已被占用或系统保留 (";

// One pass; returns the status per binding (also stored in hotkey_reports).
std::vector<HotkeyStatus> register_global_hotkeys(AppState& state);

// A pass, then a copy of the stored bindings with their new conflict texts (empty when the
// settings lock is poisoned).
std::vector<HotkeyBinding> reapply_global_hotkeys(AppState& state);

// The statuses a pass would produce for `bindings` given the registrar's outcomes; pure.
struct HotkeyPassPlan {
    std::vector<HotkeyStatus> statuses;
    std::vector<Accelerator> wanted;
    std::vector<HotkeyAction> wanted_actions;
    std::vector<std::size_t> wanted_index;  // index into statuses of each wanted entry
};
HotkeyPassPlan plan_hotkey_pass(const std::vector<HotkeyBinding>& bindings);

// true: release every shortcut now and re-register by itself after `resume_after` unless a newer
// call came; false: a pass at once. Every call advances the generation counter.
void suspend_global_hotkeys(AppState& state, bool suspend, std::chrono::milliseconds resume_after);

// The statuses of the last pass, or, before any pass, one per stored binding reported not
// registered (with its stored conflict text).
Result<std::vector<HotkeyStatus>> get_hotkey_statuses(AppState& state);

std::uint64_t hotkey_generation();

}  // namespace corvane::app
