// One HTTPS GET with libcurl for the updater: https only (redirects too), loopback peers refused
// unless allowed, the body capped.
#pragma once

#include <cstddef>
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
};

struct HttpsResponse {
    long status = 0;
    std::string body;
};

// Errors are libcurl's description (or ours for the address and size checks). Blocking: call
// from the blocking pool.
Result<HttpsResponse> https_get(const HttpsRequest& request, const UpdaterConfig& config);

// True for an absolute https address with a host; a loopback or unspecified host only when
// `allow_loopback`.
bool is_acceptable_update_address(std::string_view url, bool allow_loopback);

}  // namespace corvane::app
