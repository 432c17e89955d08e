// The two HTTP clients of the QERB account (libcurl with the system CAs): the account client,
// which follows a redirect only to https on the same host, and the direct-flow client, which
// follows none. Every Set-Cookie of the final reply is kept. A bearer token travels only in the
// Authorization header, which is never logged (nothing here logs).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/result.h"
#include "settings/qerb_config.h"

namespace corvane::app {

enum class RedirectPolicy { SameHostHttps, Never };

struct AccountHttpClient {
    long timeout_seconds = 12;
    RedirectPolicy redirects = RedirectPolicy::SameHostHttps;
    bool allow_loopback = false;
    std::string ca_file;
};

struct AccountRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // sent as application/json
    std::optional<std::string> bearer_token;
};

struct AccountReply {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order received
    std::string body;
    std::vector<std::string> values(std::string_view name) const;
};

// Builds a client from the configuration in force. "初始化网络客户端失败: …" when libcurl cannot start.
Result<AccountHttpClient> build_account_http_client(unsigned long long timeout_seconds);
Result<AccountHttpClient> build_direct_auth_http_client();

// Sends the request; the error is libcurl's description of a failed transfer (or the refusal of
// an address that is not https). Blocking: call from the blocking pool.
Result<AccountReply> send_account_request(const AccountHttpClient& client, const AccountRequest& request);

// True when a redirect from `from` to the absolute `to` may be followed: https on the same host
// and port.
bool is_followable_redirect(std::string_view from, std::string_view to);

}  // namespace corvane::app
