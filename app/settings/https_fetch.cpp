#include "settings/https_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "lib/app_identity.h"

namespace corvane::app {
namespace {

struct Sink {
    std::string body;
    std::size_t cap = 0;
    bool overflow = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    if (sink->body.size() + n > sink->cap) {
        sink->overflow = true;
        return 0;  // stops the transfer
    }
    sink->body.append(data, n);
    return n;
}

bool is_loopback_host(std::string host) {
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host.starts_with("[") && host.ends_with("]")) host = host.substr(1, host.size() - 2);
    return host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") || host == "::1" ||
           host == "0.0.0.0" || host == "::" || host.starts_with("::ffff:127.");
}

// Refuses a connection to a loopback peer reached by name or redirect.
int check_peer(void* user, char* primary_ip, char*, int, int) {
    bool allow = *static_cast<bool*>(user);
    return (allow || !is_loopback_host(primary_ip)) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool is_acceptable_update_address(std::string_view url, bool allow_loopback) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool good = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && std::string_view(scheme) == "https" &&
                host && *host && (allow_loopback || !is_loopback_host(host));
    curl_free(scheme);
    curl_free(host);
    return good;
}

bool is_acceptable_local_service_address(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool good = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    if (good) {
        const std::string_view s(scheme), h(host);
        good = s == "https" || (s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]"));
    }
    curl_free(scheme);
    curl_free(host);
    return good;
}

Result<HttpsResponse> https_get(const HttpsRequest& request, const UpdaterConfig& config) {
    HttpsRequest get = request;
    get.method = "GET";
    get.json_body.reset();
    return https_send(get, config);
}

Result<HttpsResponse> https_send(const HttpsRequest& request, const UpdaterConfig& config) {
    const bool address_ok = request.allow_local_http ? is_acceptable_local_service_address(request.url)
                                                     : is_acceptable_update_address(request.url, config.allow_loopback);
    if (!address_ok) return fail("refused address (https required): " + request.url);
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("curl_easy_init failed");
    CURL* c = curl.get();
    Sink sink;
    sink.cap = request.max_body_bytes;
    // A local service is the user's own choice of peer; the loopback refusal guards the updater.
    bool allow_loopback = config.allow_loopback || request.allow_local_http;
    const std::string agent = "Corvane-Desktop/" + std::string(kVersion);
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    if (request.json_body) headers = curl_slist_append(headers, "Content-Type: application/json");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, curl_slist_free_all);

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.allow_local_http ? "http,https" : "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    if (request.method != "GET" && request.method != "POST")
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.json_body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.json_body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
    }
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_seconds);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, check_peer);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &allow_loopback);
    if (!config.extra_ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, config.extra_ca_file.c_str());

    CURLcode rc = curl_easy_perform(c);
    if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED)
        return fail(request.too_large_text.empty()
                        ? "response larger than " + std::to_string(request.max_body_bytes) + " bytes"
                        : request.too_large_text);
    if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
    HttpsResponse response;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    return response;
}

}  // namespace corvane::app
