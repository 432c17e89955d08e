/*
 * Ties the in-memory settings to their file, their events and the history clean-up. A save looks
 * up the secrets first, then locks, merges, writes the file and replaces the record in memory
 * last. Pruning takes the settings lock and the history lock one after the other, never together,
 * and deletes files after both are released.
 */
#include "settings/settings_service.h"

#include <algorithm>
#include <limits>

#include "corvane/platform/clock.h"
#include "lib/events.h"
#include "settings/settings_secrets.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "windows/toast.h"

namespace corvane::app {

SettingsLocations settings_locations(const AppState& state) {
    return SettingsLocations{state.config_dir, state.data_root, state.portable_data};
}

Status persist_settings(AppState& state, const AppSettings& settings) {
    std::vector<std::filesystem::path> kept;
    // `kept` can be filled even when the write then fails, so the toasts are shown before the
    // status is returned. A portable setup writes two files and may report two copies.
    Status written = persist_settings_to(settings_locations(state), settings, &kept);
    for (const auto& copy : kept)
        show_forced_toast(state, "设置文件无法读取，已恢复默认设置",
                          "原文件已备份为 " + copy.filename().string(), "warning");
    return written;
}

void emit_settings_updated(const AppSettings& settings) { emit_event("settings-updated", json_write(settings)); }

void emit_hotkeys_updated(const std::vector<HotkeyBinding>& hotkeys) {
    emit_event("hotkeys-updated", json_write(hotkeys));
}

AppSettings load_settings_snapshot(AppState& state) {
    auto guard = state.settings.lock();
    return guard ? **guard : default_app_settings();
}

void bump_completed_capture_count(AppState& state) {
    auto guard = state.settings.lock_ignoring_poison();
    // The write's result is dropped: the new count stays in memory and goes out with the next
    // successful write.
    if (guard->completedCaptureCount < std::numeric_limits<std::uint32_t>::max()) guard->completedCaptureCount++;
    (void)persist_settings(state, *guard);
}

void keep_core_owned_fields(AppSettings& incoming, const AppSettings& stored) {
    incoming.completedCaptureCount = stored.completedCaptureCount;
    incoming.lastCaptureRegion = stored.lastCaptureRegion;
    incoming.storageLocations = stored.storageLocations;
    incoming.launchAtStartup = stored.launchAtStartup;
}

Result<SettingsSaveOutcome> store_saved_settings(AppState& state, AppSettings& saved) {
    SettingsSaveOutcome outcome;
    // Both lookups run before the settings lock is taken, so a slow credential store does not hold
    // up other users of the settings.
    const auto upload = consented_secret_present_if_answered(state, kImageUploadSecretEntry);
    const auto translation = consented_secret_present_if_answered(state, kTranslationSecretEntry);
    // 100 becomes 240 and 900 becomes 760. Clamping ahead of the comparison below means a width
    // that clamps to the stored one does not count as a change.
    saved.splitDockConfig.widthLogical = std::clamp<std::uint32_t>(saved.splitDockConfig.widthLogical, 240, 760);

    auto guard = CORVANE_TRY(state.settings.lock());
    AppSettings& stored = *guard;
    // A store that did not answer says nothing about the keys: the cards keep what they knew
    // rather than show a saved key as missing.
    outcome.imageUploadHasSecret = upload.value_or(stored.imageUpload.hasSecret);
    outcome.translationHasSecret = translation.value_or(stored.translationConfig.hasSecret);
    saved.imageUpload.hasSecret = outcome.imageUploadHasSecret;
    saved.translationConfig.hasSecret = outcome.translationHasSecret;
    keep_core_owned_fields(saved, stored);
    // Compared while `stored` still holds the old record; after the assignment below both flags
    // would be false.
    outcome.hotkeysChanged = stored.hotkeys != saved.hotkeys;
    outcome.splitDockChanged = stored.splitDockConfig != saved.splitDockConfig;
    // Written first, so a failed write leaves memory and file in agreement.
    CORVANE_TRY(persist_settings(state, saved));
    stored = saved;
    return outcome;
}

void prune_history_by_retention(AppState& state) {
    std::uint32_t days = 0;
    {
        auto guard = state.settings.lock();
        if (!guard) return;
        days = (*guard)->historyRetentionDays;
    }
    // Zero days means that history is kept without limit.
    if (days == 0) return;
    const auto now = static_cast<std::uint64_t>(platform::now_ms());
    // Widened before multiplying: 50 days are 4,320,000,000 ms, which no longer fits in 32 bits.
    const std::uint64_t span = std::uint64_t{days} * 86'400'000ull;
    // A span longer than the current time would wrap around; cutoff 0 expires nothing instead.
    const std::uint64_t cutoff = span > now ? 0 : now - span;
    std::vector<CaptureHistoryItem> removed;
    {
        auto guard = lock_history_store(state);
        if (!guard) return;
        auto& items = **guard;
        std::vector<CaptureHistoryItem> kept;
        for (auto& item : items) {
            // An item with createdAt 0 has no usable time and is kept.
            const bool expired = item.createdAt != 0 && item.createdAt < cutoff && !item.starred &&
                                 item.kind != CaptureHistoryKind::Gif && item.kind != CaptureHistoryKind::Recording;
            (expired ? removed : kept).push_back(std::move(item));
        }
        // Needed even when nothing expired: the loop has moved the items out, so returning before
        // this would leave emptied records in the store.
        items = std::move(kept);
        if (removed.empty()) return;
        if (state.history_writer) platform::schedule_json_persist(*state.history_writer);
    }
    // Works on the removed items' own copies, so the file deletion does not need the history lock.
    for (const auto& item : removed) delete_history_item_files(state, item);
    emit_event("history-updated", true);
}

}  // namespace corvane::app
