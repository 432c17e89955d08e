/*
 * Maps error codes from the system, libcurl, GLib/GIO and libav onto one small set of causes, each
 * with a sentence for the user. Each mapper returns none for a code it has no cause for, and
 * user_failure_text then uses the caller's fallback. The raw technical text goes to stderr only,
 * so the user sees the plain sentence while the detail stays available for diagnosis. launch_cause
 * and averror_cause build on the GIO and errno mappers.
 */
#include "corvane/platform/error_causes.h"

#include <curl/curl.h>
#include <gio/gio.h>

#include <cerrno>
#include <cstdio>

namespace corvane::platform {

std::string_view error_cause_text(ErrorCause cause) {
    // There is no default label, so a compiler that checks enum switches can point out a cause
    // without a sentence. The return after the switch serves values outside the enum.
    switch (cause) {
        case ErrorCause::NoNetwork: return "网络不可用";
        case ErrorCause::HostNotFound: return "找不到服务器地址";
        case ErrorCause::ConnectionRefused: return "服务器拒绝连接";
        case ErrorCause::ConnectionLost: return "网络连接中断";
        case ErrorCause::TimedOut: return "连接超时";
        case ErrorCause::SecureConnection: return "安全连接（TLS）建立失败";
        case ErrorCause::DiskFull: return "磁盘空间不足";
        case ErrorCause::PermissionDenied: return "没有访问权限";
        case ErrorCause::NoHandler: return "系统中没有可打开该链接的程序";
    }
    return "未知错误";
}

std::optional<ErrorCause> errno_cause(int err) {
    switch (err) {
        case ENETUNREACH:
        case ENETDOWN:
        case EHOSTUNREACH: return ErrorCause::NoNetwork;
        case ECONNREFUSED: return ErrorCause::ConnectionRefused;
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE: return ErrorCause::ConnectionLost;
        case ETIMEDOUT: return ErrorCause::TimedOut;
        case ENOSPC:
        case EDQUOT: return ErrorCause::DiskFull;
        case EACCES:
        case EPERM:
        // A read-only file system is told to the user as missing permission, since either way the
        // write is refused.
        case EROFS: return ErrorCause::PermissionDenied;
        default: return std::nullopt;
    }
}

std::optional<ErrorCause> curl_cause(int code) {
    switch (CURLcode(code)) {
        // A proxy whose name does not resolve gets the same sentence as an unknown server.
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return ErrorCause::HostNotFound;
        case CURLE_COULDNT_CONNECT: return ErrorCause::ConnectionRefused;
        case CURLE_OPERATION_TIMEDOUT: return ErrorCause::TimedOut;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        // A transfer that ended before the announced length counts as a lost connection.
        case CURLE_PARTIAL_FILE: return ErrorCause::ConnectionLost;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT: return ErrorCause::SecureConnection;
        default: return std::nullopt;
    }
}

// A GLib code has meaning only within its domain, so the domain is compared first. The domains are
// quarks obtained at run time, which rules them out as case labels.
std::optional<ErrorCause> gio_cause(std::uint32_t domain, int code) {
    // In the TLS and resolver domains the domain alone decides, whatever the code.
    if (domain == G_TLS_ERROR) return ErrorCause::SecureConnection;
    if (domain == G_RESOLVER_ERROR) return ErrorCause::HostNotFound;
    if (domain == G_FILE_ERROR) {
        switch (code) {
            case G_FILE_ERROR_NOSPC: return ErrorCause::DiskFull;
            case G_FILE_ERROR_ACCES:
            case G_FILE_ERROR_PERM:
            case G_FILE_ERROR_ROFS: return ErrorCause::PermissionDenied;
            default: return std::nullopt;
        }
    }
    if (domain != G_IO_ERROR) return std::nullopt;
    switch (code) {
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_UNREACHABLE: return ErrorCause::NoNetwork;
        case G_IO_ERROR_HOST_NOT_FOUND: return ErrorCause::HostNotFound;
        case G_IO_ERROR_CONNECTION_REFUSED: return ErrorCause::ConnectionRefused;
        // The two names share one value, so a separate case for the broken pipe would be a
        // duplicate label and not compile.
        case G_IO_ERROR_CONNECTION_CLOSED: return ErrorCause::ConnectionLost;  // also G_IO_ERROR_BROKEN_PIPE
        case G_IO_ERROR_TIMED_OUT: return ErrorCause::TimedOut;
        case G_IO_ERROR_NO_SPACE: return ErrorCause::DiskFull;
        case G_IO_ERROR_PERMISSION_DENIED:
        case G_IO_ERROR_READ_ONLY: return ErrorCause::PermissionDenied;
        default: return std::nullopt;
    }
}

std::optional<ErrorCause> launch_cause(std::uint32_t domain, int code) {
    // These two codes mean a missing application only while something is being launched. gio_cause
    // gives none for them, so they are tested here first.
    if (domain == G_IO_ERROR && (code == G_IO_ERROR_NOT_SUPPORTED || code == G_IO_ERROR_NOT_FOUND))
        return ErrorCause::NoHandler;
    return gio_cause(domain, code);
}

// On Linux -28 becomes errno 28, ENOSPC, and so DiskFull. Zero, positive values and libav's own
// tags give none.
std::optional<ErrorCause> averror_cause(int code) {
    // AVERROR(e) is -e for the system's errors; libav's own codes are tags far outside that range.
    if (code < 0 && code > -4096) return errno_cause(-code);
    return std::nullopt;
}

std::string user_failure_text(std::optional<ErrorCause> cause, std::string_view context, std::string_view raw,
                              std::string_view fallback) {
    // The views need not end in a zero byte, so their lengths are passed along with the pointers.
    std::fprintf(stderr, "corvane: %.*s: %.*s\n", int(context.size()), context.data(), int(raw.size()), raw.data());
    return std::string(cause ? error_cause_text(*cause) : fallback);
}

// Code 28, CURLE_OPERATION_TIMEDOUT, gives "连接超时"; a code without a cause gives the general
// network sentence.
std::string curl_failure_text(int code, std::string_view raw) {
    return user_failure_text(curl_cause(code), "libcurl", raw, "网络请求失败");
}

}  // namespace corvane::platform
