// One HTTPS request with libcurl for the updater, the pack download and the translation client:
// https only (redirects too), loopback peers refused unless allowed, the body capped. A request may
// instead take plain http to the local machine and follow no redirect (a service the user runs).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/result.h"
#include "settings/updater_config.h"

namespace corvane::app {

struct HttpsRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    long timeout_seconds = 8;
    std::size_t max_body_bytes = 1 << 20;
    std::string method = "GET";
    // Sent as the body with the content type application/json.
    std::optional<std::string> json_body;
    // Plain http to 127.0.0.1, localhost or [::1] is taken, and https to any host, loopback too.
    bool allow_local_http = false;
    // Off: a 3xx reply is returned as it is, so nothing the request carries reaches another host.
    bool follow_redirects = true;
    // The error of a body past `max_body_bytes`; empty gives an English default.
    std::string too_large_text;
};

struct HttpsResponse {
    long status = 0;
    std::string body;
};

// Errors are libcurl's description (or ours for the address and size checks). Blocking: call
// from the blocking pool.
Result<HttpsResponse> https_get(const HttpsRequest& request, const UpdaterConfig& config);
// The same with the request's method and body.
Result<HttpsResponse> https_send(const HttpsRequest& request, const UpdaterConfig& config);

// True for an absolute https address with a host; a loopback or unspecified host only when
// `allow_loopback`.
bool is_acceptable_update_address(std::string_view url, bool allow_loopback);
// True for https with a host, or plain http whose host is exactly 127.0.0.1, localhost or [::1].
bool is_acceptable_local_service_address(std::string_view url);

}  // namespace corvane::app
