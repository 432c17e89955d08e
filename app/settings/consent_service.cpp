/*
 * Records and withdraws privacy consent and sets one-way flags in the settings. Each operation
 * changes the copy in AppState under its lock and then stores it. Accepting and flagging go on
 * after a failed write, whereas withdrawal falls back to deleting the file and reports an error if
 * that fails too.
 */
#include "settings/consent_service.h"

#include <system_error>

#include "corvane/platform/clock.h"
#include "settings/settings_secrets.h"
#include "settings/settings_service.h"
#include "state/app_state.h"

namespace corvane::app {

Result<PrivacyConsentState> record_privacy_consent(AppState& state) {
    const auto now = static_cast<std::uint64_t>(platform::now_ms());
    PrivacyConsentState accepted{true, kPrivacyNoticeVersion, now};
    {
        // The inner scope releases the consent lock before the device id and secret calls below.
        auto guard = CORVANE_TRY(state.privacy_consent.lock());
        *guard = accepted;
        (void)save_privacy_consent(state.config_dir, accepted);
    }
    (void)get_device_id(state);
    // Both lookups finish before the settings lock is taken, so it is held only for the two
    // assignments.
    const bool upload = consented_secret_present(state, kImageUploadSecretEntry);
    const bool translation = consented_secret_present(state, kTranslationSecretEntry);
    if (auto settings = state.settings.lock()) {
        (*settings)->imageUpload.hasSecret = upload;
        (*settings)->translationConfig.hasSecret = translation;
    }
    return accepted;
}

Status reset_privacy_consent(AppState& state) {
    auto guard = state.privacy_consent.lock();
    if (!guard) return ok();
    // Kept so that memory can return to the old consent when the file can be neither rewritten nor
    // removed.
    const PrivacyConsentState previous = **guard;
    **guard = default_privacy_consent();
    auto written = save_privacy_consent(state.config_dir, **guard);
    if (written) return ok();
    // A missing file reads as not accepted at the next start, which is what withdrawing means.
    std::error_code ec;
    const auto file = state.config_dir / kPrivacyConsentFileName;
    // remove returns false without an error for a missing file, hence the second test.
    if (std::filesystem::remove(file, ec) || (!ec && !std::filesystem::exists(file, ec))) return ok();
    **guard = previous;
    return fail("撤回隐私授权失败，授权记录无法写入: " + written.error());
}

Result<AppSettings> mark_settings_flag(AppState& state, SettingsFlag flag) {
    auto guard = CORVANE_TRY(state.settings.lock());
    AppSettings next = *guard;
    if (flag == SettingsFlag::OnboardingCompleted) {
        next.onboardingCompleted = true;
    } else {
        next.ratingPromptDismissed = true;
    }
    *guard = next;
    // Not reported: the flag holds in memory and the next successful write stores it.
    (void)persist_settings(state, next);
    return next;
}

}  // namespace corvane::app
