// Short Chinese causes for the failures users meet most — no network, a host that is not found, a
// refused or lost connection, a timeout, a failed secure connection, a full disk, a missing
// permission, no program for an address — read from the codes of the libraries that report them
// (errno, libcurl, GIO, libav). The libraries' own texts go to the log only.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

enum class ErrorCause {
    NoNetwork,
    HostNotFound,
    ConnectionRefused,
    ConnectionLost,
    TimedOut,
    SecureConnection,
    DiskFull,
    PermissionDenied,
    NoHandler,
};

// The text a user reads for the cause, e.g. "找不到服务器地址".
std::string_view error_cause_text(ErrorCause cause);

std::optional<ErrorCause> errno_cause(int err);
// A CURLcode.
std::optional<ErrorCause> curl_cause(int code);
// A GError's domain (its GQuark) and code.
std::optional<ErrorCause> gio_cause(std::uint32_t domain, int code);
// As gio_cause, for a failure to open an address with the desktop's default program: a GIO that
// knows no program for it says "not supported" or "not found".
std::optional<ErrorCause> launch_cause(std::uint32_t domain, int code);
// A negative libav error code (AVERROR(e) for system errors).
std::optional<ErrorCause> averror_cause(int code);

// What a user reads for a failure: the cause's text when there is one, else `fallback`. The raw
// text is written to the log (standard error) with `context`, either way.
std::string user_failure_text(std::optional<ErrorCause> cause, std::string_view context, std::string_view raw,
                              std::string_view fallback);

// A failed libcurl transfer as the user reads it; `raw` is libcurl's text for the log.
std::string curl_failure_text(int code, std::string_view raw);

}  // namespace corvane::platform
