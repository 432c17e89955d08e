#include "commands/account_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "corvane/platform/error_causes.h"
#include "corvane/text_utils.h"
#include "lib/app_identity.h"
#include "settings/https_fetch.h"

namespace corvane::app {
namespace {

constexpr int kMaxRedirects = 5;
constexpr std::size_t kMaxBody = 4 << 20;

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

Url parse_url(std::string_view text) {
    Url u(curl_url(), curl_url_cleanup);
    if (u && curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) u.reset();
    return u;
}

std::optional<std::string> url_part(const Url& u, CURLUPart part, unsigned flags = 0) {
    char* v = nullptr;
    if (!u || curl_url_get(u.get(), part, &v, flags) != CURLUE_OK || !v) return std::nullopt;
    std::string out(v);
    curl_free(v);
    return out;
}

struct Collected {
    AccountReply reply;
    bool overflow = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* c = static_cast<Collected*>(user);
    const std::size_t n = size * count;
    if (c->reply.body.size() + n > kMaxBody) {
        c->overflow = true;
        return 0;
    }
    c->reply.body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* c = static_cast<Collected*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        c->reply.headers.clear();  // a new response (after 100 Continue)
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name = ascii_lower(line.substr(0, colon));
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    c->reply.headers.emplace_back(std::move(name), std::string(value));
    return n;
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<AccountReply> send_once(const AccountHttpClient& client, const AccountRequest& request) {
    if (!is_acceptable_update_address(request.url, client.allow_loopback))
        return fail("refused address (https required)");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("curl_easy_init failed");
    CURL* c = curl.get();
    Collected collected;
    const std::string agent = "Corvane-Desktop/" + std::string(kVersion);
    curl_slist* list = nullptr;
    for (const auto& [k, v] : request.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
    if (request.body) list = curl_slist_append(list, "Content-Type: application/json");
    // The token goes in this one header and nowhere else; libcurl's verbose output stays off.
    if (request.bearer_token) list = curl_slist_append(list, ("Authorization: Bearer " + *request.bearer_token).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, client.timeout_seconds);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &collected);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    if (!client.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, client.ca_file.c_str());

    const CURLcode rc = curl_easy_perform(c);
    if (collected.overflow) return fail("response larger than " + std::to_string(kMaxBody) + " bytes");
    if (rc != CURLE_OK) return fail(platform::curl_failure_text(rc, *error ? error : curl_easy_strerror(rc)));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &collected.reply.status);
    return std::move(collected.reply);
}

Result<AccountHttpClient> build_client(long timeout, RedirectPolicy redirects) {
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), curl_easy_cleanup);
    if (!probe) return fail("初始化网络客户端失败: curl_easy_init failed");
    const QerbServiceConfig config = qerb_service_config();
    return AccountHttpClient{timeout, redirects, config.allow_loopback, config.extra_ca_file};
}

}  // namespace

std::vector<std::string> AccountReply::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
        if (k == name) out.push_back(v);
    return out;
}

Result<AccountHttpClient> build_account_http_client(unsigned long long timeout_seconds) {
    return build_client(static_cast<long>(timeout_seconds), RedirectPolicy::SameHostHttps);
}

Result<AccountHttpClient> build_direct_auth_http_client() { return build_client(12, RedirectPolicy::Never); }

bool is_followable_redirect(std::string_view from, std::string_view to) {
    const Url a = parse_url(from), b = parse_url(to);
    if (!a || !b) return false;
    const auto scheme = url_part(b, CURLUPART_SCHEME);
    const auto ha = url_part(a, CURLUPART_HOST), hb = url_part(b, CURLUPART_HOST);
    const auto pa = url_part(a, CURLUPART_PORT, CURLU_DEFAULT_PORT), pb = url_part(b, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    return scheme == "https" && !url_part(b, CURLUPART_USER) && ha && hb && ascii_iequals(*ha, *hb) && pa == pb;
}

Result<AccountReply> send_account_request(const AccountHttpClient& client, const AccountRequest& request) {
    AccountRequest current = request;
    for (int hop = 0;; ++hop) {
        auto reply = CORVANE_TRY(send_once(client, current));
        const bool redirect = reply.status == 301 || reply.status == 302 || reply.status == 303 ||
                              reply.status == 307 || reply.status == 308;
        const auto location = reply.values("location");
        if (client.redirects == RedirectPolicy::Never || !redirect || location.empty() || hop >= kMaxRedirects)
            return reply;
        // Resolve the target against the current address.
        Url next = parse_url(current.url);
        if (!next || curl_url_set(next.get(), CURLUPART_URL, location.front().c_str(), CURLU_DEFAULT_SCHEME) != CURLUE_OK)
            return reply;
        const auto target = url_part(next, CURLUPART_URL);
        // A password or bearer must never follow a redirect to another host or to plain http.
        if (!target || !is_followable_redirect(current.url, *target)) return reply;
        current.url = *target;
        if (reply.status == 303 || ((reply.status == 301 || reply.status == 302) && current.method == "POST")) {
            current.method = "GET";
            current.body.reset();
        }
    }
}

}  // namespace corvane::app
