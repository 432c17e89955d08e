// The settings as the running program uses them: the copy in AppState, its writes, its events,
// and the steps of the settings commands. Every function takes the settings lock for a short
// section only and never holds it across a wait.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/result.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"

namespace corvane::app {

struct AppState;

// The start-up notice when settings.json was refused and kept aside.
inline constexpr const char* kRefusedSettingsNoticeTitle = "设置文件未能读取";
inline constexpr const char* kRefusedSettingsNoticeDetail = "已另存为 .invalid 备份，已使用默认设置";

// Where settings.json lives for this state.
SettingsLocations settings_locations(const AppState& state);

// Writes settings.json (and the portable copy). The caller holds the settings lock and passes the
// record under it. A refused file replaced for the first time is kept beside it, and a warning
// toast says so once.
Status persist_settings(AppState& state, const AppSettings& settings);

// "settings-updated" with the page form; "hotkeys-updated" with the binding list.
void emit_settings_updated(const AppSettings& settings);
void emit_hotkeys_updated(const std::vector<HotkeyBinding>& hotkeys);

// A copy under the settings lock; the defaults when it is poisoned.
AppSettings load_settings_snapshot(AppState& state);

// Adds one completed capture (saturating) and persists. Uses the value even when the lock is
// poisoned.
void bump_completed_capture_count(AppState& state);

struct SettingsSaveOutcome {
    bool hotkeysChanged = false;
    bool splitDockChanged = false;
    bool imageUploadHasSecret = false;
    bool translationHasSecret = false;
};

// The storing step of save_app_settings: fresh secret flags, the dock width clamped to 240..760,
// the fields the core owns kept from the stored record, then replace and persist under the lock.
// `saved` is updated in place to the record as stored. Fails with "settings lock poisoned", or
// with the write's error, in which case the stored record stays as it was.
Result<SettingsSaveOutcome> store_saved_settings(AppState& state, AppSettings& saved);

// Fields that the core changes itself and a page's copy may hold stale: kept from `stored`.
void keep_core_owned_fields(AppSettings& incoming, const AppSettings& stored);

// Removes history captures older than historyRetentionDays (not starred, GIFs or recordings).
void prune_history_by_retention(AppState& state);

}  // namespace corvane::app
