// The QERB account session: the token endpoint's reply, the session kept only in the Secret
// Service entry `qerb_account_session_v1`, the page's profile, the code exchange and the renewal.
// Every function here blocks (D-Bus, network): call from the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvane/json.h"
#include "corvane/result.h"

namespace corvane::app {

struct AppState;

struct IdentityTokenUser {
    std::string sub, name, email, role;
};
const RecordFields<IdentityTokenUser>& json_fields(IdentityTokenUser*);

struct IdentityTokenResponse {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<IdentityTokenUser> user;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};
const RecordFields<IdentityTokenResponse>& json_fields(IdentityTokenResponse*);

struct StoredQerbAccountSession {
    std::string sub, name, email, role;
    std::string accessToken;
    std::string refreshToken;
    std::uint64_t expiresAt = 0;
};
const RecordFields<StoredQerbAccountSession>& json_fields(StoredQerbAccountSession*);

// What the page learns of the signed-in user; never a token.
struct AccountProfile {
    bool loggedIn = false;
    std::string sub, name, email, role;
    std::uint64_t expiresAt = 0;
};
const RecordFields<AccountProfile>& json_fields(AccountProfile*);

struct AccountSignInResult {
    AccountProfile profile;
    std::string message;
};
const RecordFields<AccountSignInResult>& json_fields(AccountSignInResult*);

AccountProfile build_account_profile(const StoredQerbAccountSession& session);

// The session entry; both refuse or yield none without privacy consent.
Status save_account_session(AppState& state, const StoredQerbAccountSession& session);
std::optional<StoredQerbAccountSession> load_account_session(AppState& state);
void clear_account_session(AppState& state);

// Refuses a sign-in without privacy consent: "请先同意隐私声明后再登录 QERB 账号".
Status ensure_consent_for_sign_in(AppState& state);

// "<account_auth_base>/authorize?…" for one attempt; the direct flows add prompt=login.
std::string qerb_authorize_url(const std::string& challenge, const std::string& state, std::string_view redirect_uri,
                               bool prompt_login);

// now + seconds × 1000, saturating at the largest u64.
std::uint64_t expiry_after(std::uint64_t now, std::optional<std::uint64_t> expires_in_seconds);

// Exchanges a code at "<account_auth_base>/token" and stores the session; `focus_main` brings the
// main window forward afterwards.
Result<AccountSignInResult> exchange_authorization_code(AppState& state, const std::string& code,
                                                        const std::string& redirect_uri, const std::string& verifier,
                                                        bool focus_main);

// A session whose access token is usable, renewed when it expires within 60 s. One renewal runs
// at a time: callers that find the session due while another renews wait for it and take its
// result, so a rotating refresh token is never sent twice. A refused renewal removes the session
// only while the store still holds the refused token.
Result<StoredQerbAccountSession> get_valid_account_session(AppState& state);

}  // namespace corvane::app
