#include "commands/account.h"

#include <algorithm>

#include "commands/account_browser.h"
#include "commands/account_http.h"
#include "commands/account_session.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/platform_info.h"
#include "corvane/platform/runtime.h"
#include "corvane/qerb_account.h"
#include "corvane/text_utils.h"
#include "lib/app_identity.h"
#include "settings/qerb_config.h"
#include "settings/settings_secrets.h"
#include "state/app_secrets.h"
#include "state/app_state.h"
#include "windows/toast.h"

namespace corvane::app {
namespace {

constexpr std::string_view kDirectRedirectUri = "http://127.0.0.1:18492/callback";

bool blank(std::string_view text) { return trim_white_space(text).empty(); }
std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Free-form request bodies go out with their keys in ascending byte order, at every level.
std::string sorted_compact(const Json& value) { return nlohmann::json::parse(value.dump()).dump(); }

// ---- direct sign-in and registration ------------------------------------------------------

struct DirectAuthSubmitResponse {
    std::optional<std::string> redirect_to;
    std::int32_t code = 0;
    std::optional<std::string> message;
};
[[maybe_unused]] const RecordFields<DirectAuthSubmitResponse>& json_fields(DirectAuthSubmitResponse*) {
    using R = DirectAuthSubmitResponse;
    static constexpr JsonField<R> fields[] = {
        field<&R::redirect_to>("redirect_to"), field<&R::code>("code"), field<&R::message>("message")};
    static constexpr RecordFields<R> record{"DirectAuthSubmitResponse", fields};
    return record;
}

Result<std::string> start_direct_auth_session(const AccountHttpClient& client, const PkceChallenge& pkce) {
    auto reply = send_account_request(client, {"GET", qerb_authorize_url(pkce.challenge, pkce.state, kDirectRedirectUri, true), {}, {}, {}});
    if (!reply) return fail("连接 QERB 认证中心失败，请检查网络连接 (" + reply.error() + ")");
    if (reply->status < 200 || reply->status > 299)
        return fail("QERB 认证中心暂不可用 (HTTP " + http_status_text(reply->status) + ")");
    auto token = csrf_token_from_set_cookies(reply->values("set-cookie"));
    if (!token) return fail("获取登录安全会话令牌失败，请重试");
    return *token;
}

Result<DirectAuthSubmitResponse> read_direct_auth_reply(const AccountReply& reply) {
    const JsonTree j = CORVANE_TRY(parse_json_strict(reply.body));
    DirectAuthSubmitResponse out;
    CORVANE_TRY(json_read(*j, out));
    return out;
}

struct DirectTexts {
    std::string_view endpoint, send_failed, parse_failed, refused;
};
constexpr DirectTexts kLoginTexts{"/login", "提交登录请求失败，请检查网络连接 (", "解析登录响应失败 (HTTP ",
                                  "账号或密码验证失败 (HTTP "};
constexpr DirectTexts kRegisterTexts{"/register", "提交注册请求失败，请检查网络连接 (", "解析注册响应失败 (HTTP ",
                                     "账号注册失败 (HTTP "};

// Steps after the argument checks: session, credentials, redirect, exchange. `fields` are the
// leading keys of the body (account/password or the registration's four).
Result<Json> run_direct_flow(AppState& state, Json fields, const DirectTexts& texts) {
    const PkceChallenge pkce = make_pkce_challenge();
    return platform::await_blocking([&]() -> Result<Json> {
        const auto client = CORVANE_TRY(build_direct_auth_http_client());
        const auto csrf = CORVANE_TRY(start_direct_auth_session(client, pkce));
        Json body = std::move(fields);
        body["client_id"] = kQerbClientId;
        body["redirect_uri"] = kDirectRedirectUri;
        body["state"] = pkce.state;
        body["code_challenge"] = pkce.challenge;
        body["scope"] = kQerbScope;
        body["csrf_token"] = csrf;
        AccountRequest request{"POST", qerb_service_config().account_auth_base + std::string(texts.endpoint),
                               {{"Cookie", std::string(kQerbCsrfCookie) + "=" + csrf}}, dump_json_compact(body), {}};
        auto reply = send_account_request(client, request);
        if (!reply) return fail(std::string(texts.send_failed) + reply.error() + ")");
        const std::string status = http_status_text(reply->status);
        auto parsed = read_direct_auth_reply(*reply);
        if (!parsed) return fail(std::string(texts.parse_failed) + status + "): " + parsed.error());
        if (reply->status < 200 || reply->status > 299 || parsed->code != 0) {
            if (parsed->message && !blank(*parsed->message)) return fail(*parsed->message);
            return fail(std::string(texts.refused) + status + ")");
        }
        auto redirect = non_blank_text(parsed->redirect_to);
        if (!redirect) return fail("QERB 认证中心未返回授权回调地址，请重试");
        const auto code = CORVANE_TRY(parse_auth_redirect(*redirect, pkce.state));
        auto result = CORVANE_TRY(
            exchange_authorization_code(state, code, std::string(kDirectRedirectUri), pkce.verifier, false));
        return json_write(result);
    }, "QERB 账号登录线程异常: ");
}

CommandResult login_direct(AppState& state, const CommandArgs& args) {
    const auto account = CORVANE_TRY(args.required<std::string>("account"));
    const auto password = CORVANE_TRY(args.required<std::string>("password"));
    CORVANE_TRY(ensure_consent_for_sign_in(state));
    if (blank(account)) return fail("请输入用户名、邮箱或手机号");
    if (password.empty()) return fail("请输入登录密码");
    Json fields = Json::object();
    fields["account"] = trimmed(account);
    fields["password"] = password;
    return run_direct_flow(state, std::move(fields), kLoginTexts);
}

CommandResult register_direct(AppState& state, const CommandArgs& args) {
    const auto username = CORVANE_TRY(args.required<std::string>("username"));
    const auto password = CORVANE_TRY(args.required<std::string>("password"));
    const auto email = CORVANE_TRY(args.optional<std::string>("email"));
    const auto phone = CORVANE_TRY(args.optional<std::string>("phone"));
    CORVANE_TRY(ensure_consent_for_sign_in(state));
    if (utf8_char_count(trim_white_space(username)) < 2) return fail("用户名长度至少为 2 个字符");
    if (password.size() < 6) return fail("登录密码长度至少为 6 位");
    Json fields = Json::object();
    fields["username"] = trimmed(username);
    fields["password"] = password;
    fields["email"] = trimmed(email.value_or(""));
    fields["phone"] = trimmed(phone.value_or(""));
    return run_direct_flow(state, std::move(fields), kRegisterTexts);
}

// ---- profile, sign-out, deletion ----------------------------------------------------------

CommandResult get_profile(AppState& state, const CommandArgs&) {
    auto profile = CORVANE_TRY(platform::await_blocking([&state]() -> Result<AccountProfile> {
        auto session = load_account_session(state);
        // Signed out on show, but the store only did not answer: the user hears why.
        if (!session && !check_secret_store_answered())
            show_forced_toast(state, kSecretStoreStalledTitle, kSecretStoreStalledAdvice, "warning");
        return session ? build_account_profile(*session) : AccountProfile{};
    }, "读取 QERB 账号信息线程异常: "));
    return json_write(profile);
}

CommandResult logout(AppState& state, const CommandArgs&) {
    CORVANE_TRY(platform::await_blocking([&state]() -> Status {
        clear_account_session(state);
        // A store that does not answer skips the delete: the session may well still be there.
        return check_secret_store_answered();
    }, "退出 QERB 账号线程异常: "));
    return Json(nullptr);
}

Json parse_or_empty_object(const std::string& body) {
    auto j = parse_json_strict(body);
    return j ? std::move(*j).take() : Json::object();
}

CommandResult delete_account(AppState& state, const CommandArgs& args) {
    const auto password = CORVANE_TRY(args.required<std::string>("password"));
    if (password.empty()) return fail("请输入当前登录密码以确认注销");
    return platform::await_blocking([&]() -> Result<Json> {
        const auto session = CORVANE_TRY(get_valid_account_session(state));
        const auto client = CORVANE_TRY(build_account_http_client(15));
        Json body = Json::object();
        body["confirm"] = "DELETE";
        body["password"] = password;
        AccountRequest request{"POST", qerb_service_config().account_auth_base + "/delete-account", {},
                               sorted_compact(body), session.accessToken};
        auto reply = send_account_request(client, request);
        if (!reply) return fail("连接账号服务失败 (" + reply.error() + ")");
        const Json answer = parse_or_empty_object(reply->body);
        const bool code_zero = answer.is_object() && answer.contains("code") && answer["code"].is_number_integer() &&
                               answer["code"].get<std::int64_t>() == 0;
        const bool has_message = answer.is_object() && answer.contains("message") && answer["message"].is_string();
        if (reply->status >= 200 && reply->status <= 299 && code_zero) {
            clear_account_session(state);
            return Json(has_message ? answer["message"].get<std::string>() : std::string("账号已永久注销"));
        }
        return fail(has_message ? answer["message"].get<std::string>() : std::string("注销账号失败，请核对当前密码"));
    }, "注销 QERB 账号线程异常: ");
}

// ---- feedback tickets ---------------------------------------------------------------------

struct QerbFeedbackInput {
    std::string category;
    std::uint8_t rating = 0;
    std::string title;
    std::string content;
    std::string contact;
    bool includeDiagnostics = false;
    std::optional<Json> diagnosticsSummary;
};
[[maybe_unused]] const RecordFields<QerbFeedbackInput>& json_fields(QerbFeedbackInput*) {
    using R = QerbFeedbackInput;
    constexpr FieldRule required = FieldRule::Required;
    static constexpr JsonField<R> fields[] = {
        field<&R::category>("category", required),     field<&R::rating>("rating", required),
        field<&R::title>("title", required),           field<&R::content>("content", required),
        field<&R::contact>("contact", required),       field<&R::includeDiagnostics>("includeDiagnostics", required),
        field<&R::diagnosticsSummary>("diagnosticsSummary"),
    };
    static constexpr RecordFields<R> record{"QerbFeedbackInput", fields, ArrayForm::Accepted};
    return record;
}

Json build_feedback_client_info(const std::optional<Json>& summary) {
    if (summary && !summary->is_null()) return *summary;
    return Json{{"app", "Corvane Desktop"}, {"version", kVersion}, {"os", platform::kPlatformName}, {"arch", "x86_64"}};
}

bool answer_ok(long status, const Json& answer) {
    return status >= 200 && status <= 299 && answer.is_object() && answer.contains("code") &&
           answer["code"].is_string() && answer["code"].get<std::string>() == "00000";
}

std::string message_or(const Json& answer, std::string_view fallback) {
    if (answer.is_object() && answer.contains("message") && answer["message"].is_string())
        return answer["message"].get<std::string>();
    return std::string(fallback);
}

CommandResult submit_feedback(AppState& state, const CommandArgs& args) {
    const auto input = CORVANE_TRY(args.required<QerbFeedbackInput>("input"));
    return platform::await_blocking([&]() -> Result<Json> {
        const auto session = CORVANE_TRY(get_valid_account_session(state));
        const std::string content = trimmed(input.content);
        if (utf8_char_count(content) < 4) return fail("反馈内容请至少填写 4 个字");
        const auto client = CORVANE_TRY(build_account_http_client(15));
        Json body = Json::object();
        body["app_key"] = "corvane";
        body["app_name"] = "珂梵 Corvane";
        body["app_version"] = kVersion;
        body["arch"] = "x86_64";
        body["category"] = input.category;
        body["channel"] = "desktop";
        body["contact"] = trimmed(input.contact);
        body["content"] = content;
        body["diagnostics"] = input.includeDiagnostics ? build_feedback_client_info(input.diagnosticsSummary) : Json("");
        body["os"] = platform::kPlatformName;
        body["rating"] = std::clamp<int>(input.rating, 1, 5);
        body["title"] = trimmed(input.title);
        AccountRequest request{"POST", qerb_service_config().feedback_service_base + "/submit", {},
                               sorted_compact(body), session.accessToken};
        auto reply = send_account_request(client, request);
        if (!reply) return fail("提交意见反馈失败，请检查网络连接 (" + reply.error() + ")");
        const Json answer = parse_or_empty_object(reply->body);
        if (answer_ok(reply->status, answer)) return answer;
        return fail(message_or(answer, "提交反馈失败，请确认登录状态后重试"));
    }, "提交意见反馈线程异常: ");
}

CommandResult list_feedbacks(AppState& state, const CommandArgs&) {
    return platform::await_blocking([&] { return read_my_feedbacks(state); }, "查询反馈记录线程异常: ");
}

CommandResult mark_feedback_read(AppState& state, const CommandArgs& args) {
    const auto id = CORVANE_TRY(args.optional<std::int64_t>("feedbackId"));
    const auto all = CORVANE_TRY(args.optional<bool>("all"));
    return platform::await_blocking([&]() -> Result<Json> {
        const auto session = CORVANE_TRY(get_valid_account_session(state));
        const auto client = CORVANE_TRY(build_account_http_client(12));
        Json body = Json::object();
        body["all"] = all.value_or(false);
        body["id"] = id ? Json(*id) : Json(nullptr);
        AccountRequest request{"POST", qerb_service_config().feedback_service_base + "/mark-read", {},
                               sorted_compact(body), session.accessToken};
        auto reply = send_account_request(client, request);
        if (!reply) return fail("标记已读失败 (" + reply.error() + ")");
        const Json parsed = parse_or_empty_object(reply->body);
        const bool refused_code = parsed.contains("code") && parsed["code"].is_string() &&
                                  parsed["code"].get<std::string>() != "00000";
        if (reply->status >= 200 && reply->status <= 299 && !refused_code) return Json(nullptr);
        return fail(message_or(parsed, "标记已读失败，请确认登录状态后重试"));
    }, "标记已读线程异常: ");
}

}  // namespace

PkceChallenge make_pkce_challenge() {
    std::array<UuidBytes, 4> uuids{};
    for (auto& u : uuids) {
        const std::string hex = platform::new_uuid_hex();
        for (std::size_t i = 0; i < 16; ++i) u[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    }
    return pkce_challenge_from(uuids);
}

Result<Json> read_my_feedbacks(AppState& state) {
    const auto session = CORVANE_TRY(get_valid_account_session(state));
    const auto client = CORVANE_TRY(build_account_http_client(12));
    AccountRequest request{"GET", qerb_service_config().feedback_service_base + "/mine?app_key=corvane", {}, {},
                           session.accessToken};
    auto reply = send_account_request(client, request);
    if (!reply) return fail("查询反馈记录失败 (" + reply.error() + ")");
    const Json answer = parse_or_empty_object(reply->body);
    if (answer_ok(reply->status, answer))
        return answer.contains("data") ? answer["data"] : Json{{"items", Json::array()}, {"unread_count", 0}};
    return fail(message_or(answer, "查询反馈列表失败"));
}

std::vector<CommandSpec> account_commands() {
    using K = CommandKind;
    return {
        {"login_qerb_account", K::Async, login_qerb_account},
        {"cancel_qerb_account_login", K::Sync, cancel_qerb_account_login},
        {"login_qerb_account_direct", K::Async, login_direct},
        {"register_qerb_account_direct", K::Async, register_direct},
        {"get_qerb_account_profile", K::Async, get_profile},
        {"logout_qerb_account", K::Async, logout},
        {"delete_qerb_account_direct", K::Async, delete_account},
        {"submit_qerb_feedback", K::Async, submit_feedback},
        {"list_qerb_feedbacks", K::Async, list_feedbacks},
        {"mark_qerb_feedback_read", K::Async, mark_feedback_read},
    };
}

}  // namespace corvane::app
