/*
 * Puts the consent check in front of the credential store: each lookup here tests consent first
 * and returns without asking the store when it is missing. Stored text is trimmed, and blank text
 * counts as no secret.
 */
#include "settings/settings_secrets.h"

#include "corvane/platform/secret_store.h"
#include "settings/hotkey_accelerator.h"
#include "state/app_secrets.h"
#include "state/app_state.h"

namespace corvane::app {

bool privacy_consent_accepted(AppState& state) {
    auto guard = state.privacy_consent.lock();
    return guard && (*guard)->accepted;
}

std::optional<std::string> read_consented_secret(AppState& state, std::string_view entry) {
    if (!privacy_consent_accepted(state)) return std::nullopt;
    auto secret = app::read_secret(entry);
    if (!secret) return std::nullopt;
    std::string trimmed = trim_unicode_space(*secret);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

Status check_secret_store_answered() {
    if (platform::secret_store_stalled()) return fail(std::string(kSecretStoreStalled));
    return ok();
}

bool consented_secret_present(AppState& state, std::string_view entry) {
    return read_consented_secret(state, entry).has_value();
}

std::optional<bool> consented_secret_present_if_answered(AppState& state, std::string_view entry) {
    // Without consent the answer is a definite false, not "unknown", so a caller that falls back
    // to an older flag on no answer does not do so here.
    if (!privacy_consent_accepted(state)) return false;
    const auto found = lookup_secret(entry);
    if (!found.answered) return std::nullopt;
    return found.value && !trim_unicode_space(*found.value).empty();
}

}  // namespace corvane::app
