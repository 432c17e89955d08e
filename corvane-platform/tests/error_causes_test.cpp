/*
 * Checks that error codes from errno, libcurl, GIO and libav are reduced to a small set of causes,
 * and that each cause has a short text for the user. A code without a cause gives nullopt, and the
 * functions that build the user's text then turn to a fallback. The codes are passed in as
 * constants, so no request is sent and no file is touched.
 */
#include "corvane/platform/error_causes.h"

#include <curl/curl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace corvane::platform {
namespace {

using C = ErrorCause;

// Every cause reads as a short Chinese phrase: none of the libraries' English words, and no advice,
// which the message around the cause gives once ("…失败，请检查网络连接 (找不到服务器地址)").
TEST(ErrorCauses, TextsAreShortAndChinese) {
    // The causes are written out by hand, so a new one is checked here after it has been added to
    // this list.
    for (C cause : {C::NoNetwork, C::HostNotFound, C::ConnectionRefused, C::ConnectionLost, C::TimedOut,
                    C::SecureConnection, C::DiskFull, C::PermissionDenied, C::NoHandler}) {
        const std::string_view text = error_cause_text(cause);
        // The size is in bytes: a Chinese character of these texts takes three in UTF-8, so 60
        // bytes hold about 20 characters.
        EXPECT_LE(text.size(), 60u) << text;
        std::size_t latin = 0;
        // Every byte of a Chinese character in UTF-8 is 0x80 or above, so this counts ASCII
        // letters alone.
        for (unsigned char c : text) latin += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_LE(latin, 3u) << text;  // "TLS" at most
        // The word means "check", the start of the advice that belongs to the surrounding message.
        EXPECT_EQ(text.find("检查"), std::string_view::npos) << text;
    }
    EXPECT_EQ(error_cause_text(C::HostNotFound), "找不到服务器地址");
    EXPECT_EQ(error_cause_text(C::NoNetwork), "网络不可用");
    EXPECT_EQ(error_cause_text(C::DiskFull), "磁盘空间不足");
}

// Some codes share a cause: an exhausted quota counts as a full disk, a read-only file system as
// missing permission. G_IO_ERROR_NOT_SUPPORTED has no cause in general but means NoHandler when
// launching. The error domain counts too, since the same number under G_KEY_FILE_ERROR gives
// nothing. libav reports a system error as a negated errno, so the positive ENOSPC is not
// recognised.
TEST(ErrorCauses, CodesOfEachLibraryMapToTheirCause) {
    const struct {
        const char* what;
        std::optional<C> got, want;
    } cases[] = {
        {"errno ENETUNREACH", errno_cause(ENETUNREACH), C::NoNetwork},
        {"errno ECONNREFUSED", errno_cause(ECONNREFUSED), C::ConnectionRefused},
        {"errno ECONNRESET", errno_cause(ECONNRESET), C::ConnectionLost},
        {"errno ETIMEDOUT", errno_cause(ETIMEDOUT), C::TimedOut},
        {"errno ENOSPC", errno_cause(ENOSPC), C::DiskFull},
        {"errno EDQUOT", errno_cause(EDQUOT), C::DiskFull},
        {"errno EACCES", errno_cause(EACCES), C::PermissionDenied},
        {"errno EROFS", errno_cause(EROFS), C::PermissionDenied},
        {"errno ENOENT", errno_cause(ENOENT), std::nullopt},
        {"errno 0", errno_cause(0), std::nullopt},
        {"curl resolve host", curl_cause(CURLE_COULDNT_RESOLVE_HOST), C::HostNotFound},
        {"curl resolve proxy", curl_cause(CURLE_COULDNT_RESOLVE_PROXY), C::HostNotFound},
        {"curl connect", curl_cause(CURLE_COULDNT_CONNECT), C::ConnectionRefused},
        {"curl timeout", curl_cause(CURLE_OPERATION_TIMEDOUT), C::TimedOut},
        {"curl recv", curl_cause(CURLE_RECV_ERROR), C::ConnectionLost},
        {"curl ssl connect", curl_cause(CURLE_SSL_CONNECT_ERROR), C::SecureConnection},
        {"curl peer verification", curl_cause(CURLE_PEER_FAILED_VERIFICATION), C::SecureConnection},
        {"curl ok", curl_cause(CURLE_OK), std::nullopt},
        {"curl bad url", curl_cause(CURLE_URL_MALFORMAT), std::nullopt},
        {"gio host not found", gio_cause(G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND), C::HostNotFound},
        {"gio refused", gio_cause(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED), C::ConnectionRefused},
        {"gio network unreachable", gio_cause(G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE), C::NoNetwork},
        {"gio timed out", gio_cause(G_IO_ERROR, G_IO_ERROR_TIMED_OUT), C::TimedOut},
        {"gio no space", gio_cause(G_IO_ERROR, G_IO_ERROR_NO_SPACE), C::DiskFull},
        {"gio permission", gio_cause(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED), C::PermissionDenied},
        {"gio tls", gio_cause(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE), C::SecureConnection},
        {"gio resolver", gio_cause(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND), C::HostNotFound},
        {"glib file no space", gio_cause(G_FILE_ERROR, G_FILE_ERROR_NOSPC), C::DiskFull},
        {"gio not supported", gio_cause(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED), std::nullopt},
        {"launch not supported", launch_cause(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED), C::NoHandler},
        {"launch not found", launch_cause(G_IO_ERROR, G_IO_ERROR_NOT_FOUND), C::NoHandler},
        {"launch no space", launch_cause(G_IO_ERROR, G_IO_ERROR_NO_SPACE), C::DiskFull},
        {"launch other domain", launch_cause(G_KEY_FILE_ERROR, G_IO_ERROR_NOT_SUPPORTED), std::nullopt},
        {"av ENOSPC", averror_cause(-ENOSPC), C::DiskFull},
        {"av EACCES", averror_cause(-EACCES), C::PermissionDenied},
        {"av ETIMEDOUT", averror_cause(-ETIMEDOUT), C::TimedOut},
        // libav's own tags (AVERROR_EOF, AVERROR_INVALIDDATA) are not system errors.
        {"av EOF tag", averror_cause(-0x20464F45), std::nullopt},
        {"av positive", averror_cause(ENOSPC), std::nullopt},
    };
    // Every row is checked even after a mismatch, and `what` names the row that failed.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ErrorCauses, TheUserReadsTheCauseOrTheFallbackNeverTheRawText) {
    // The library's English text is passed in, but the known cause decides what the user reads.
    EXPECT_EQ(curl_failure_text(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: corvane.com"),
              "找不到服务器地址");
    // A malformed address has no cause, so a general text for failed requests replaces curl's
    // wording.
    EXPECT_EQ(curl_failure_text(CURLE_URL_MALFORMAT, "URL using bad/illegal format or missing URL"), "网络请求失败");
    // The cause's own text wins over the fallback given as the last argument.
    EXPECT_EQ(user_failure_text(C::NoHandler, "opening an address", "Operation not supported", "无法打开该链接"),
              "系统中没有可打开该链接的程序");
    // Without a cause the last argument comes back unchanged. Here the caller passes the raw text
    // itself as the fallback, so that is what appears.
    EXPECT_EQ(user_failure_text(std::nullopt, "libav", "avio_open failed: Invalid argument", "avio_open failed: Invalid argument"),
              "avio_open failed: Invalid argument");
}

}  // namespace
}  // namespace corvane::platform
