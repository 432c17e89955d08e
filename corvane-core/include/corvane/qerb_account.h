// The pure pieces of the QERB account and the usage ping: proof-key values of one sign-in attempt,
// query coding, the authorisation redirect and the CSRF cookie of the direct flows, the ping's
// address rule, opt-out words and payload. No clock, randomness or network: callers hand those in.
// Every function may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvane/json.h"
#include "corvane/result.h"

namespace corvane {

inline constexpr std::string_view kQerbClientId = "corvane-desktop";
inline constexpr std::string_view kQerbScope = "openid profile email offline_access";
inline constexpr std::string_view kQerbCsrfCookie = "qerb_auth_csrf";

// One sign-in attempt's PKCE (S256) values.
struct PkceChallenge {
    std::string verifier;   // 64 characters, URL-safe Base64 of three UUIDs' 48 bytes
    std::string challenge;  // 43 characters, URL-safe Base64 of SHA-256 over the verifier text
    std::string state;      // 22 characters, URL-safe Base64 of a fourth UUID's 16 bytes
};

using UuidBytes = std::array<std::uint8_t, 16>;

// Builds the values from four fresh version-4 UUIDs, in generation order (three for the
// verifier, the fourth for the state).
PkceChallenge pkce_challenge_from(const std::array<UuidBytes, 4>& uuids);

// URL-safe Base64 without padding.
std::string base64_url_no_pad(std::span<const std::uint8_t> bytes);

// Percent-encodes every byte but A–Z a–z 0–9 - . _ ~ as %XX (upper-case hexadecimal).
std::string encode_query_component(std::string_view text);
// "+" is a space, %XX of either case a byte, a lone "%" stays; invalid UTF-8 becomes U+FFFD.
std::string decode_percent_encoding(std::string_view text);

// The authorisation code from the server's redirect address, checked against the attempt's state;
// otherwise the user-facing error text.
Result<std::string> parse_auth_redirect(std::string_view redirect_to, std::string_view expected_state);

// The CSRF token from the Set-Cookie values of one reply, in the order received; none when no
// value names a usable `qerb_auth_csrf`.
std::optional<std::string> csrf_token_from_set_cookies(std::span<const std::string> set_cookie_values);

// The standard reason phrase of an HTTP status ("404 Not Found"), or "<unknown status code>".
std::string http_status_text(long status);

// ---- the loopback callback of the browser sign-in --------------------------------------------

// What one connection to the callback listener gets. The state is tested before anything else,
// so a request without the attempt's state (any local process or page can send one) only gets the
// security page and never ends the wait.
struct LoopbackCallbackAnswer {
    enum class Kind { None, BareBadRequest, NoContent, Page };
    Kind kind = Kind::None;
    std::string status;   // "400 Bad Request", "200 OK" (Page only)
    std::string title;    // page title and message (Page only)
    std::string message;
    bool success = false;
    bool ends_wait = false;
    // When the wait ends: the code (success) or the command's error text.
    Result<std::string> outcome = std::string();
};

// Decides from the bytes of the single read of one connection.
LoopbackCallbackAnswer answer_loopback_callback(std::string_view request, std::string_view expected_state);

// The result page shown in the browser (title and message escaped).
std::string render_sign_in_result_page(std::string_view title, std::string_view message, bool success);
// The whole reply for a Kind: the head and, for a page, its body.
std::string loopback_http_response(const LoopbackCallbackAnswer& answer);

// ---- usage ping ------------------------------------------------------------------------------

// An override address the ping may use: https with a host, or http with the host exactly
// 127.0.0.1 (any port and path). Never with user information, white space or control characters,
// and the scheme is case-sensitive.
bool is_acceptable_ping_override(std::string_view url);

// True for "1", "on", "yes", "true" after trimming and lower-casing; none or another value: false.
bool is_opt_out_word(const std::optional<std::string>& value);

// 32 lower-case hexadecimal digits: the first 16 bytes of SHA-256 over a fixed salt and the
// trimmed machine device id.
std::string pseudonymous_device_id(std::string_view device_id);

struct DevicePingPayload {
    std::string appKey = "corvane";
    std::string deviceId;
    std::string appVersion;
    std::string os;
    std::string arch = "x86_64";
    std::string channel;
    std::string deviceName;
};
const RecordFields<DevicePingPayload>& json_fields(DevicePingPayload*);

// The payload for a device id and label: the label trimmed and cut to 64 characters; `platform`
// is the running platform's name ("linux"), which also names the channel ("desktop-linux").
DevicePingPayload make_device_ping_payload(std::string_view device_id, std::string_view device_label,
                                           std::string_view version, std::string_view platform);

}  // namespace corvane
