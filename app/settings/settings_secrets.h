// The two secrets the settings know of. They live in the credential store, only their presence
// reaches the settings (the hasSecret flags), and they are read or stored only with consent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/result.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kImageUploadSecretEntry = "dgghm_ctzsoy_dvfpho_j2";
inline constexpr std::string_view kTranslationSecretEntry = "nwhulcrufuy_rdk_jhsmuf_c6";

// True when privacy consent is accepted (a poisoned consent lock counts as not accepted).
bool privacy_consent_accepted(AppState& state);

// The stored secret, trimmed, when consent is accepted and the store holds a non-blank text for
// the entry; otherwise nothing. A store that cannot be read counts as holding nothing.
std::optional<std::string> read_consented_secret(AppState& state, std::string_view entry);

// After a read that found nothing: fails with the stalled store's text (kSecretStoreStalled) when
// the store did not answer it, so that a key that could not be read does not pass for no key.
Status check_secret_store_answered();

// Presence only: the text is dropped at once.
bool consented_secret_present(AppState& state, std::string_view entry);
// Whether the item is there; none when the store did not answer, which says nothing about it.
std::optional<bool> consented_secret_present_if_answered(AppState& state, std::string_view entry);

}  // namespace corvane::app
