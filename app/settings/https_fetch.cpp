/*
 * Performs HTTPS requests with libcurl, either collecting a size-limited body or streaming the
 * reply to handlers. Both ways check the address text first, then set the shared options, then run
 * one blocking transfer whose callbacks write into a struct on the caller's stack. A callback
 * stops the transfer by returning fewer bytes than it was given, and leaves the reason in that
 * struct. The reason is therefore read before curl's own result code, which would only report a
 * write error.
 */
#include "settings/https_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "corvane/platform/error_causes.h"
#include "lib/app_identity.h"

namespace corvane::app {
namespace {

struct Sink {
    std::string body;
    std::size_t cap = 0;
    bool overflow = false;
};

// The limit is checked before appending, so body does not grow beyond cap: with cap 10 and 8 bytes
// held, a piece of 2 fits, while a piece of 3 is refused whole.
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
    // Global initialisation is not thread-safe in every libcurl build, and curl_easy_init would do
    // it implicitly, so call_once makes concurrent first requests wait for one initialisation.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What every request of ours sets: https only (redirects too), no signals, the agent, the loopback
// check and the trust anchors. `agent` and `allow_loopback` must outlive the transfer.
void set_common_options(CURL* c, const std::string& url, const std::string& agent, bool* allow_loopback,
                        const UpdaterConfig& config) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, check_peer);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, allow_loopback);
    if (!config.extra_ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, config.extra_ca_file.c_str());
}

// State of one streamed transfer, shared by the header and data callbacks. Once stop holds a text,
// the transfer is to end and that text becomes the error.
struct Stream {
    CURL* curl = nullptr;
    const HttpsStreamHandlers* handlers = nullptr;
    bool head_seen = false;
    std::optional<std::string> stop;
};

// The final reply's head: its status and stated length, once, before its body.
bool deliver_head(Stream& s) {
    // May be called from the header callback, the data callback and after the transfer; the flag
    // makes on_head run once, and later calls just repeat whether to go on.
    if (s.head_seen) return !s.stop;
    s.head_seen = true;
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(s.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl reports -1 for an unknown length, which reaches the handler as nullopt and so differs
    // from a stated length of 0.
    if (s.handlers->on_head)
        s.stop = s.handlers->on_head(status, length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    return !s.stop;
}

std::size_t on_stream_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& s = *static_cast<Stream*>(user);
    const std::string_view line(data, size * count);
    // curl passes one header line per call; the blank line marks the end of a head, when the
    // status is known.
    if (line != "\r\n" && line != "\n") return size * count;
    long status = 0;
    curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &status);
    // Interim replies and redirects that are followed have heads of their own.
    if (status < 200 || (status >= 300 && status < 400)) return size * count;
    return deliver_head(s) ? size * count : 0;
}

std::size_t on_stream_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& s = *static_cast<Stream*>(user);
    // Covers a 3xx reply that is not followed: the header callback passed over it, so its head is
    // delivered here before the first piece.
    if (!deliver_head(s)) return 0;
    if (s.handlers->on_piece) s.stop = s.handlers->on_piece(std::string_view(data, size * count));
    return s.stop ? 0 : size * count;
}

}  // namespace

Status https_get_streaming(const HttpsStreamRequest& request, const UpdaterConfig& config,
                           const HttpsStreamHandlers& handlers) {
    if (!is_acceptable_update_address(request.url, config.allow_loopback))
        return fail("refused address (https required): " + request.url);
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("curl_easy_init failed");
    CURL* c = curl.get();
    Stream stream{c, &handlers};
    bool allow_loopback = config.allow_loopback;
    const std::string agent = "Corvane-Desktop/" + std::string(kVersion);
    set_common_options(c, request.url, agent, &allow_loopback, config);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_seconds);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_stream_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &stream);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_stream_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &stream);
    const CURLcode rc = curl_easy_perform(c);
    // An HTTP error status is not a failure at this level: a 404 reaches on_head, which can end
    // the transfer with its own text.
    if (stream.stop) return fail(*stream.stop);
    if (rc != CURLE_OK) return fail(platform::curl_failure_text(rc, curl_easy_strerror(rc)));
    // A reply without a body still has its head seen.
    if (!deliver_head(stream)) return fail(*stream.stop);
    return ok();
}

bool is_acceptable_update_address(std::string_view url, bool allow_loopback) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    // Parsed by libcurl, which also makes the request. With flags 0 no scheme is guessed, so
    // "example.com/x" is refused.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool good = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && std::string_view(scheme) == "https" &&
                host && *host && (allow_loopback || !is_loopback_host(host));
    // Reached on success and failure alike; curl_free accepts null, so a part that was not
    // obtained needs no case of its own.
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
    // Works on a copy, so the caller's request stays as it was; headers, limits and the local http
    // choice still apply.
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
    // curl_slist_append copies the text, so the temporary string may go at once. The list itself
    // is not copied by curl, and header_guard keeps it until after the transfer.
    for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    if (request.json_body) headers = curl_slist_append(headers, "Content-Type: application/json");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, curl_slist_free_all);

    set_common_options(c, request.url, agent, &allow_loopback, config);
    // A send may take plain http to a service on this machine, and may refuse redirects.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.allow_local_http ? "http,https" : "https");
    // These settings must follow set_common_options, because a later value replaces the earlier
    // one. The redirect protocols are not widened, so a redirect to plain http is refused even for
    // a local service.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    if (request.method != "GET" && request.method != "POST")
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.json_body) {
        // curl keeps only this pointer, so the request must live until the transfer ends. The
        // explicit size lets a body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.json_body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
    }
    curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_seconds);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // Refuses a reply whose stated length is too large, and on_data catches one that states none.
    // A limit of 0 means no limit to curl, yet on_data still refuses the first byte.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

    CURLcode rc = curl_easy_perform(c);
    // Both ways of exceeding the limit end in the same error, with the caller's text if one is
    // given.
    if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED)
        return fail(request.too_large_text.empty()
                        ? "response larger than " + std::to_string(request.max_body_bytes) + " bytes"
                        : request.too_large_text);
    if (rc != CURLE_OK) return fail(platform::curl_failure_text(rc, curl_easy_strerror(rc)));
    HttpsResponse response;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    return response;
}

}  // namespace corvane::app
