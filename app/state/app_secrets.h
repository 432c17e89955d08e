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

// What the user is told while the credential store holds on to our calls without answering.
inline constexpr std::string_view kSecretStoreStalled = "系统密钥环无响应，请确认密钥环服务正常后重试";
inline constexpr std::string_view kSecretStoreStalledTitle = "系统密钥环无响应";
// The message's advice, under that title where a toast has room for one short line.
inline constexpr std::string_view kSecretStoreStalledAdvice = "请确认密钥环服务正常后重试";
static_assert(kSecretStoreStalled.starts_with(kSecretStoreStalledTitle) && kSecretStoreStalled.ends_with(kSecretStoreStalledAdvice));
inline constexpr std::string_view kSealedClipboardWaiting = "敏感剪贴板记录将在系统密钥环恢复响应后读取";

inline std::optional<std::string> read_secret(std::string_view entry) {
    return platform::read_secret(kApplicationIdentifier, entry);
}
inline platform::SecretLookup lookup_secret(std::string_view entry) {
    return platform::lookup_secret(kApplicationIdentifier, entry);
}
inline Status store_secret(std::string_view entry, std::string_view value) {
    auto stored = platform::store_secret(kApplicationIdentifier, entry, value);
    if (!stored && stored.error() == platform::kSecretStoreStalledError) return fail(std::string(kSecretStoreStalled));
    return stored;
}
inline void delete_secret(std::string_view entry) { platform::delete_secret(kApplicationIdentifier, entry); }

}  // namespace corvane::app
