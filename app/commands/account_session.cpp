#include "commands/account_session.h"

#include <limits>
#include <mutex>

#include "commands/account_http.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/runtime.h"
#include "corvane/qerb_account.h"
#include "corvane/shell/application.h"
#include "corvane/text_utils.h"
#include "settings/qerb_config.h"
#include "settings/settings_secrets.h"
#include "state/app_secrets.h"
#include "state/app_state.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

constexpr std::uint64_t kRenewalMarginMs = 60'000;
constexpr std::uint64_t kDefaultLifetimeMs = 900'000;

// Renewals of the one stored session run one at a time (see get_valid_account_session).
std::mutex g_refresh_mutex;

std::uint64_t now_u64() {
    const auto now = platform::now_ms();
    return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

Result<IdentityTokenResponse> parse_token_reply(const std::string& body) {
    const JsonTree j = CORVANE_TRY(parse_json_strict(body));
    IdentityTokenResponse reply;
    CORVANE_TRY(json_read(*j, reply));
    return reply;
}

std::string detail_of(const IdentityTokenResponse& reply, long status) {
    if (reply.error_description) return *reply.error_description;
    if (reply.error) return *reply.error;
    return "HTTP " + http_status_text(status);
}

std::string compact(const Json& j) { return dump_json_compact(j); }

}  // namespace

const RecordFields<IdentityTokenUser>& json_fields(IdentityTokenUser*) {
    using R = IdentityTokenUser;
    static constexpr JsonField<R> fields[] = {
        field<&R::sub>("sub"), field<&R::name>("name"), field<&R::email>("email"), field<&R::role>("role")};
    static constexpr RecordFields<R> record{"IdentityTokenUser", fields};
    return record;
}

const RecordFields<IdentityTokenResponse>& json_fields(IdentityTokenResponse*) {
    using R = IdentityTokenResponse;
    static constexpr JsonField<R> fields[] = {
        field<&R::access_token>("access_token"), field<&R::refresh_token>("refresh_token"),
        field<&R::expires_in>("expires_in"),     field<&R::user>("user"),
        field<&R::error>("error"),               field<&R::error_description>("error_description"),
    };
    static constexpr RecordFields<R> record{"IdentityTokenResponse", fields};
    return record;
}

const RecordFields<StoredQerbAccountSession>& json_fields(StoredQerbAccountSession*) {
    using R = StoredQerbAccountSession;
    static constexpr JsonField<R> fields[] = {
        field<&R::sub>("sub"),   field<&R::name>("name"),
        field<&R::email>("email"), field<&R::role>("role"),
        field<&R::accessToken>("accessToken"), field<&R::refreshToken>("refreshToken"),
        field<&R::expiresAt>("expiresAt"),
    };
    static constexpr RecordFields<R> record{"StoredQerbAccountSession", fields};
    return record;
}

const RecordFields<AccountProfile>& json_fields(AccountProfile*) {
    using R = AccountProfile;
    static constexpr JsonField<R> fields[] = {
        field<&R::loggedIn>("loggedIn"), field<&R::sub>("sub"),   field<&R::name>("name"),
        field<&R::email>("email"),       field<&R::role>("role"), field<&R::expiresAt>("expiresAt"),
    };
    static constexpr RecordFields<R> record{"AccountProfile", fields};
    return record;
}

const RecordFields<AccountSignInResult>& json_fields(AccountSignInResult*) {
    using R = AccountSignInResult;
    static constexpr JsonField<R> fields[] = {field<&R::profile>("profile"), field<&R::message>("message")};
    static constexpr RecordFields<R> record{"AccountSignInResult", fields};
    return record;
}

AccountProfile build_account_profile(const StoredQerbAccountSession& s) {
    return AccountProfile{!blank(s.sub), s.sub, s.name, s.email, s.role, s.expiresAt};
}

Status save_account_session(AppState& state, const StoredQerbAccountSession& session) {
    if (!privacy_consent_accepted(state)) return fail("请先同意隐私声明后再保存 QERB 账号凭据");
    if (auto s = store_secret(kAccountSessionSecret, compact(json_write(session))); !s)
        return fail("无法安全写入系统钥匙串: " + s.error());
    return ok();
}

std::optional<StoredQerbAccountSession> load_account_session(AppState& state) {
    if (!privacy_consent_accepted(state)) return std::nullopt;
    auto text = read_secret(kAccountSessionSecret);
    if (!text || text->empty()) return std::nullopt;
    auto j = parse_json_strict(*text);
    if (!j) return std::nullopt;
    StoredQerbAccountSession session;
    if (!json_read(**j, session) || blank(session.sub)) return std::nullopt;
    return session;
}

void clear_account_session(AppState&) { delete_secret(kAccountSessionSecret); }

Status ensure_consent_for_sign_in(AppState& state) {
    auto accepted =
        platform::await_blocking([&state]() -> Result<bool> { return privacy_consent_accepted(state); }, "");
    if (!accepted || !*accepted) return fail("请先同意隐私声明后再登录 QERB 账号");
    return ok();
}

std::string qerb_authorize_url(const std::string& challenge, const std::string& state, std::string_view redirect_uri,
                               bool prompt_login) {
    std::string url = qerb_service_config().account_auth_base + "/authorize?client_id=" +
                      encode_query_component(kQerbClientId) + "&redirect_uri=" + encode_query_component(redirect_uri) +
                      "&response_type=code&scope=" + encode_query_component(kQerbScope) +
                      "&code_challenge=" + encode_query_component(challenge) +
                      "&code_challenge_method=S256&state=" + encode_query_component(state);
    if (prompt_login) url += "&prompt=login";
    return url;
}

std::uint64_t expiry_after(std::uint64_t now, std::optional<std::uint64_t> expires_in_seconds) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t lifetime = kDefaultLifetimeMs;
    if (expires_in_seconds) lifetime = *expires_in_seconds > max / 1000 ? max : *expires_in_seconds * 1000;
    return lifetime > max - now ? max : now + lifetime;
}

Result<AccountSignInResult> exchange_authorization_code(AppState& state, const std::string& code,
                                                        const std::string& redirect_uri, const std::string& verifier,
                                                        bool focus_main) {
    const auto client = CORVANE_TRY(build_account_http_client(12));
    Json body = Json::object();
    body["grant_type"] = "authorization_code";
    body["code"] = code;
    body["client_id"] = kQerbClientId;
    body["redirect_uri"] = redirect_uri;
    body["code_verifier"] = verifier;
    AccountRequest request{"POST", qerb_service_config().account_auth_base + "/token", {}, compact(body), {}};
    auto reply = send_account_request(client, request);
    if (!reply) return fail("连接 QERB 登录服务失败，请检查网络 (" + reply.error() + ")");
    auto parsed = parse_token_reply(reply->body);
    if (!parsed) return fail("解析 QERB 登录响应失败 (HTTP " + http_status_text(reply->status) + "): " + parsed.error());
    if (reply->status < 200 || reply->status > 299)
        return fail("QERB 账号登录失败: " + detail_of(*parsed, reply->status));
    const std::string access(trim_white_space(parsed->access_token.value_or("")));
    if (access.empty()) return fail("QERB 登录服务未返回有效凭据，请重试");
    StoredQerbAccountSession session;
    const IdentityTokenUser user = parsed->user.value_or(IdentityTokenUser{});
    if (blank(user.sub)) return fail("QERB 认证中心未返回有效账号标识");
    session.sub = user.sub;
    session.name = user.name;
    session.email = user.email;
    session.role = user.role;
    session.accessToken = access;
    session.refreshToken = std::string(trim_white_space(parsed->refresh_token.value_or("")));
    session.expiresAt = expiry_after(now_u64(), parsed->expires_in);
    CORVANE_TRY(save_account_session(state, session));
    if (focus_main) {
        shell::Application::post([&state] {
            if (auto* app = shell::Application::current()) focus_main_window(*app, &state);
        });
    }
    return AccountSignInResult{build_account_profile(session), "QERB 账号登录成功"};
}

Result<StoredQerbAccountSession> get_valid_account_session(AppState& state) {
    auto is_fresh = [](const StoredQerbAccountSession& s) {
        return !blank(s.accessToken) && s.expiresAt > now_u64() + kRenewalMarginMs;
    };
    auto session = load_account_session(state);
    if (!session) return fail("尚未登录 QERB 账号，请先点击「使用 QERB 账号登录」");
    if (is_fresh(*session)) return *session;

    // A caller that waited here finds the session its predecessor renewed.
    std::lock_guard one_renewal(g_refresh_mutex);
    session = load_account_session(state);
    if (!session) return fail("尚未登录 QERB 账号，请先点击「使用 QERB 账号登录」");
    if (is_fresh(*session)) return *session;
    if (blank(session->refreshToken)) return fail("QERB 账号登录态已过期，请重新登录");

    const auto client = CORVANE_TRY(build_account_http_client(10));
    Json body = Json::object();
    body["grant_type"] = "refresh_token";
    body["client_id"] = kQerbClientId;
    body["refresh_token"] = session->refreshToken;
    AccountRequest request{"POST", qerb_service_config().account_auth_base + "/token", {}, compact(body), {}};
    auto reply = send_account_request(client, request);
    if (!reply) return fail("刷新 QERB 账号登录态失败，请检查网络 (" + reply.error() + ")");
    const IdentityTokenResponse parsed = parse_token_reply(reply->body).value_or(IdentityTokenResponse{});
    if (reply->status < 200 || reply->status > 299) {
        if (reply->status == 400 || reply->status == 401) {
            // Another sign-in may have stored a new session meanwhile: keep that one.
            auto now_stored = load_account_session(state);
            if (now_stored && now_stored->refreshToken == session->refreshToken) clear_account_session(state);
            return fail("QERB 账号登录态已失效，请重新登录");
        }
        return fail("刷新 QERB 账号登录状态失败: " + detail_of(parsed, reply->status));
    }
    const std::string access(trim_white_space(parsed.access_token.value_or("")));
    if (access.empty()) return fail("登录服务未返回有效凭据，请重新登录");
    StoredQerbAccountSession renewed = *session;
    renewed.accessToken = access;
    if (parsed.refresh_token && !blank(*parsed.refresh_token))
        renewed.refreshToken = std::string(trim_white_space(*parsed.refresh_token));
    if (parsed.user) {
        auto take = [](std::string& mine, const std::string& theirs) {
            if (!blank(theirs)) mine = theirs;
        };
        take(renewed.sub, parsed.user->sub);
        take(renewed.name, parsed.user->name);
        take(renewed.email, parsed.user->email);
        take(renewed.role, parsed.user->role);
    }
    renewed.expiresAt = expiry_after(now_u64(), parsed.expires_in);
    CORVANE_TRY(save_account_session(state, renewed));
    return renewed;
}

}  // namespace corvane::app
