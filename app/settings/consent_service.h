// Accepting and withdrawing privacy consent on the running program.
#pragma once

#include "corvane/result.h"
#include "settings/app_settings.h"
#include "settings/privacy_consent.h"

namespace corvane::app {

struct AppState;

// Under the consent lock: accepted, "2.0.0", now; privacy.json written (a failed write is not
// reported: the program behaves as consented until it exits). Then the device id is derived and
// the two hasSecret flags refreshed. Blocking. Fails with "privacy_consent lock poisoned".
Result<PrivacyConsentState> record_privacy_consent(AppState& state);

// Resets the record and privacy.json to the default. When the file cannot be written it is
// removed instead; when that fails too, the record is put back and the error returned, so the
// program never ends believing consent was withdrawn while the file still says accepted.
// A poisoned consent lock skips the reset and succeeds. Blocking.
Status reset_privacy_consent(AppState& state);

// Sets onboardingCompleted or ratingPromptDismissed, persists, returns a copy.
enum class SettingsFlag { OnboardingCompleted, RatingPromptDismissed };
Result<AppSettings> mark_settings_flag(AppState& state, SettingsFlag flag);

}  // namespace corvane::app
