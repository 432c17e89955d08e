// Carrying objects to and from the configured target over libcurl: a WebDAV server (PUT, MKCOL
// for missing folders, GET), an S3-compatible store (requests signed per call) or a custom image
// host (one multipart POST, the link read from its answer). No redirect is followed: a 3xx is the
// request's HTTP failure, so neither the body nor a credential ever reaches another host. No
// message carries a secret, an Authorization value or an endpoint's user information or query.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/result.h"
#include "settings/app_settings.h"

namespace corvane::app {

inline constexpr std::string_view kMediaReadFailed = "读取媒体文件失败: ";
inline constexpr std::string_view kUploadClientFailed = "初始化上传网络客户端失败: ";
inline constexpr std::string_view kUploadPickProtocol = "请先在「设置 → 云盘账号与 NAS」中选择存储协议";
inline constexpr std::string_view kCustomHostCannotFetch =
    "自定义 HTTP 图床仅支持单向图片上传，请使用 WebDAV 或 S3 兼容协议（云盘/NAS）同步剪贴板";

// A fetched object is at most 64 MiB; a custom host's answer (a link in JSON or text) 1 MiB.
inline constexpr std::uint64_t kFetchReplyLimit = 64ull << 20;
inline constexpr std::uint64_t kCustomHostAnswerLimit = 1ull << 20;

// What a request sends: bytes in memory, or a file read in chunks while it goes out, so a video
// is never held whole. A file's size is taken when it is opened; a file that ends early fails the
// read. Not shared between threads.
class UploadBody {
public:
    static UploadBody of_bytes(std::string_view bytes);
    // Fails with "读取媒体文件失败: " and the cause.
    static Result<UploadBody> of_file(const std::filesystem::path& path);
    ~UploadBody();
    UploadBody(UploadBody&&) noexcept;
    UploadBody& operator=(UploadBody&&) noexcept;

    std::uint64_t size() const { return size_; }
    // Back to the first byte, for a request sent again.
    bool rewind();
    // Up to `capacity` bytes; 0 at the end; none after a read error (read_error tells it).
    std::optional<std::size_t> read(char* out, std::size_t capacity);
    const std::optional<std::string>& read_error() const { return read_error_; }
    // The lower-case hex SHA-256 of the whole body (a file is read through once), rewound after.
    Result<std::string> sha256_hex();
    // The first bytes, enough to tell an image format; the body stays where it was.
    std::string head(std::size_t count);

private:
    UploadBody() = default;
    std::string_view bytes_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
    std::optional<std::string> read_error_;
};

// One libcurl handle, kept for all requests of one job so connections are reused. Not shared
// between threads.
class UploadClient {
public:
    ~UploadClient();
    UploadClient(UploadClient&&) noexcept;
    UploadClient& operator=(UploadClient&&) noexcept;

    struct Header {
        std::string name, value;
    };
    struct Reply {
        long status = 0;
        std::string body;
    };
    struct FormFile {
        std::string field, file_name, content_type;
    };
    // Fails with libcurl's description of a transport failure (no answer), or with the body's
    // read error. The body is sent from its start.
    Result<Reply> send(std::string_view method, const std::string& url, const std::vector<Header>& headers,
                       UploadBody& body, const std::optional<FormFile>& form = std::nullopt);
    Result<Reply> send(std::string_view method, const std::string& url, const std::vector<Header>& headers,
                       std::string_view body, const std::optional<FormFile>& form = std::nullopt);

    long timeout_seconds() const { return timeout_seconds_; }
    // The longest answer body kept; a longer one fails the request ("远端返回内容超过 … MiB 上限").
    std::uint64_t reply_limit() const { return reply_limit_; }
    void set_reply_limit(std::uint64_t bytes) { reply_limit_ = bytes; }

private:
    friend Result<UploadClient> build_upload_http_client(long timeout_seconds);
    UploadClient(void* handle, long timeout_seconds);
    void* handle_ = nullptr;
    long timeout_seconds_ = 30;
    std::uint64_t reply_limit_ = kFetchReplyLimit;
};

// The total time-out of each request in whole seconds, and the user agent "Corvane-Desktop/<version>".
Result<UploadClient> build_upload_http_client(long timeout_seconds);

// Stores the bytes under pathPrefix/folder/file name and returns the link to them.
Result<std::string> upload_object(UploadClient& client, const ImageUploadConfig& config, std::string_view secret,
                                  std::string_view folder, std::string_view file_name, std::string_view content_type,
                                  std::string_view bytes);

// The same with the bytes streamed from the body (for S3 hashed in a first pass over it).
Result<std::string> upload_object(UploadClient& client, const ImageUploadConfig& config, std::string_view secret,
                                  std::string_view folder, std::string_view file_name, std::string_view content_type,
                                  UploadBody& body);

// The object's bytes; none when the target answered 404.
Result<std::optional<std::string>> fetch_object(UploadClient& client, const ImageUploadConfig& config,
                                                std::string_view secret, std::string_view folder,
                                                std::string_view file_name);

// type/subtype made of HTTP token characters, optionally followed by parameters.
bool is_readable_mime_type(std::string_view content_type);

}  // namespace corvane::app
