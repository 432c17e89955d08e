// Carrying objects to and from the configured target over libcurl: a WebDAV server (PUT, MKCOL
// for missing folders, GET), an S3-compatible store (requests signed per call) or a custom image
// host (one multipart POST, the link read from its answer). No redirect is followed: a 3xx is the
// request's HTTP failure, so neither the body nor a credential ever reaches another host. No
// message carries a secret, an Authorization value or an endpoint's user information or query.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/result.h"
#include "settings/app_settings.h"

namespace corvane::app {

inline constexpr std::string_view kUploadClientFailed = "初始化上传网络客户端失败: ";
inline constexpr std::string_view kUploadPickProtocol = "请先在「设置 → 云盘账号与 NAS」中选择存储协议";
inline constexpr std::string_view kCustomHostCannotFetch =
    "自定义 HTTP 图床仅支持单向图片上传，请使用 WebDAV 或 S3 兼容协议（云盘/NAS）同步剪贴板";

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
    // Fails with libcurl's description of a transport failure (no answer).
    Result<Reply> send(std::string_view method, const std::string& url, const std::vector<Header>& headers,
                       std::string_view body, const std::optional<FormFile>& form = std::nullopt);

    long timeout_seconds() const { return timeout_seconds_; }

private:
    friend Result<UploadClient> build_upload_http_client(long timeout_seconds);
    UploadClient(void* handle, long timeout_seconds);
    void* handle_ = nullptr;
    long timeout_seconds_ = 30;
};

// The total time-out of each request in whole seconds, and the user agent "Corvane-Desktop/<version>".
Result<UploadClient> build_upload_http_client(long timeout_seconds);

// Stores the bytes under pathPrefix/folder/file name and returns the link to them.
Result<std::string> upload_object(UploadClient& client, const ImageUploadConfig& config, std::string_view secret,
                                  std::string_view folder, std::string_view file_name, std::string_view content_type,
                                  std::string_view bytes);

// The object's bytes; none when the target answered 404.
Result<std::optional<std::string>> fetch_object(UploadClient& client, const ImageUploadConfig& config,
                                                std::string_view secret, std::string_view folder,
                                                std::string_view file_name);

// type/subtype made of HTTP token characters, optionally followed by parameters.
bool is_readable_mime_type(std::string_view content_type);

}  // namespace corvane::app
