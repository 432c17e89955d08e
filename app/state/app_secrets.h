// The program's secrets in the credential store, under the application identifier. Settings carry
// only hasSecret flags; a secret never reaches a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/platform/secret_store.h"
#include "lib/app_identity.h"

namespace corvane::app {

inline constexpr std::string_view kImageUploadSecret = "dgghm_ctzsoy_dvfpho_j2";
inline constexpr std::string_view kTranslationSecret = "nwhulcrufuy_rdk_jhsmuf_c6";
inline constexpr std::string_view kAccountSessionSecret = "qerb_account_session_v1";

inline std::optional<std::string> read_secret(std::string_view entry) {
    return platform::read_secret(kApplicationIdentifier, entry);
}
inline Status store_secret(std::string_view entry, std::string_view value) {
    return platform::store_secret(kApplicationIdentifier, entry, value);
}
inline void delete_secret(std::string_view entry) { platform::delete_secret(kApplicationIdentifier, entry); }

}  // namespace corvane::app
