// Pure rules of uploads to a WebDAV server, an S3-compatible store or a custom image host: remote
// object names and their URLs, public links, the secret and header-name syntax, S3 request
// signing (Signature Version 4, single chunk), the custom host's answer paths and the status
// texts of upload messages. No I/O and no clock: the caller supplies the time. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json.h"
#include "corvane/result.h"

namespace corvane {

inline constexpr std::string_view kDefaultObjectName = "corvane_image.png";

inline constexpr std::string_view kEndpointSchemeRefused = "图床服务地址必须以 https:// 或 http:// 开头";
inline constexpr std::string_view kEndpointQueryRefused = "图床服务地址不能包含查询参数或片段标识";
inline constexpr std::string_view kEndpointHostRefused = "图床服务地址主机名格式无效";
inline constexpr std::string_view kCustomHeaderNameRefused =
    "自定义鉴权请求头名称格式无效，请仅使用英文字母、数字和连字符（如 Authorization 或 X-API-Key）";
inline constexpr std::string_view kUploadSecretRefused = "云存储/图床鉴权密钥包含无效控制字符或换行，请重新输入";
inline constexpr std::string_view kS3BucketRefused = "S3 存储桶名称无效";
inline constexpr std::string_view kS3KeysMissing = "请填写完整的 Access Key 与 Secret Key";
inline constexpr std::string_view kS3AmzDateRefused = "amz_date 格式必须为 YYYYMMDDTHHMMSSZ";
inline constexpr std::string_view kS3PayloadHashMissing = "payload_sha256_hex 不能为空";
inline constexpr std::string_view kCustomHostNoLink =
    "图床已接收文件，但未能从返回内容中提取有效地址，请检查返回字段路径配置";

// ---- remote object names ----------------------------------------------------------------------

// Drops every leading and trailing "/" and "\".
std::string trim_path_separators(std::string_view text);
// prefix/folder, each trimmed of white space and separators; either may be empty.
std::string join_remote_dir(std::string_view path_prefix, std::string_view folder);
// Splits at "/" and "\", deletes control characters, trims, and drops empty, "." and ".." pieces.
void split_path_segments(std::string_view text, std::vector<std::string>& out);
// The cleaned key "dir/…/name"; "corvane_image.png" when nothing usable is left.
std::string join_object_path(std::string_view directory, std::string_view file_name);
// Every UTF-8 byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex); a space is %20.
std::string percent_encode_unreserved(std::string_view text);
std::vector<std::string> percent_encode_segments(const std::vector<std::string>& segments);
// Walks a "/"-separated text: each call yields the next non-empty piece, encoded, or nothing.
std::optional<std::string> next_encoded_segment(std::string_view text, std::size_t& pos);
// Unicode white space, a C0 control, DEL or a C1 control.
bool contains_space_or_control(std::string_view text);

struct StorageEndpoint {
    std::string scheme;     // "http" or "https"
    std::string authority;  // lower case, without the scheme's default port
    std::vector<std::string> pathSegments;

    bool operator==(const StorageEndpoint&) const = default;
};
const RecordFields<StorageEndpoint>& json_fields(StorageEndpoint*);

// Refuses another scheme, a query or fragment, user information and an empty or blank host.
Result<StorageEndpoint> parse_storage_endpoint(std::string_view endpoint);
// scheme://authority/<endpoint path>/<key>, every segment encoded; never ends in "/".
Result<std::string> build_object_url(std::string_view endpoint, std::string_view directory,
                                     std::string_view file_name);
// The parent folders of the key below the endpoint's own path, outermost first, each ending in
// "/": what a WebDAV server needs made before the object can be stored.
std::vector<std::string> webdav_folder_urls(std::string_view endpoint, std::string_view key);
// The link handed out: an http(s) public base without its trailing "/" plus the encoded key, or
// else (also for a base with user information) the object URL itself.
std::string build_public_object_url(std::string_view public_base, std::string_view object_url,
                                    std::string_view key);

// "Basic " + Base64(user ":" secret); the user name trimmed, the secret as given.
std::string basic_authorization(std::string_view user, std::string_view secret);
// Whether the authority of an address holds user information ("user:pass@host").
bool url_has_user_info(std::string_view url);
// scheme://host/path of an address, never its user information, query or fragment: what a
// message or a log may show of an endpoint.
std::string redact_url_for_display(std::string_view url);

// The link text of an upload: "url"/"plain"/"raw" give the bare URL, "html" an <img> tag with
// both texts escaped, anything else Markdown ![alt](url) with line breaks dropped and brackets
// turned to parentheses in the alternative text, and the URL as markdown_link_url writes it. A
// blank alternative text is "Corvane".
std::string format_upload_link(std::string_view url, std::string_view format, std::string_view alt);
// The link of a video: Markdown is a plain link [alt](url), cleaned as above; the other formats
// are format_upload_link's.
std::string format_video_link(std::string_view url, std::string_view format, std::string_view alt);
// The URL trimmed, with every space and parenthesis percent-encoded, so that a Markdown link
// ends where the URL ends.
std::string markdown_link_url(std::string_view url);

// The content type the bytes themselves announce: "image/png", "image/jpeg", "image/webp",
// "image/gif" or "image/bmp"; none for anything else.
std::optional<std::string_view> sniff_image_content_type(std::string_view bytes);

// ---- the secret and its header ----------------------------------------------------------------

// Trimmed: empty, or an HTTP token (RFC 9110). The trimmed name on success.
Result<std::string> validate_custom_header_name(std::string_view name);
// Trimmed: tab and printable ASCII only. The trimmed secret on success.
Result<std::string> validate_upload_secret_text(std::string_view secret);

// ---- S3 signing -------------------------------------------------------------------------------

struct S3SigningInput {
    std::string method;
    std::string endpoint;
    std::string bucket;
    std::string key;
    std::string region;
    std::string accessKey;
    std::string secretKey;
    std::string contentType;  // carried, never signed
    std::string payloadHash;  // lower-case hex SHA-256 of the body, or UNSIGNED-PAYLOAD
    std::string amzDate;      // YYYYMMDDTHHMMSSZ
    bool pathStyle = true;
};

struct SignedS3Request {
    std::string url;
    std::string host;
    std::string authorization;
    std::string amzDate;
    std::string payloadHash;

    bool operator==(const SignedS3Request&) const = default;
};
const RecordFields<S3SigningInput>& json_fields(S3SigningInput*);
const RecordFields<SignedS3Request>& json_fields(SignedS3Request*);

bool is_valid_amz_date(std::string_view text);
bool is_unsigned_payload_word(std::string_view text);
std::string encode_hex_lower(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
// SHA-256 over bytes handed in piece by piece (a file read in chunks). Not copyable.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void update(std::string_view bytes);
    // Lower-case hex of everything given so far; the stream is finished afterwards.
    std::string finish_hex();

private:
    void* context_ = nullptr;
};
std::string hmac_sha256(std::string_view key, std::string_view data);

// Signs with exactly the headers host, x-amz-content-sha256 and x-amz-date, an empty query and
// service "s3". The secret appears only inside the derived signing key.
Result<SignedS3Request> sign_s3_request(const S3SigningInput& input);
// "20250101T093000Z" of a Unix time in seconds (UTC).
std::string amz_date_of_unix_seconds(long long seconds);

// ---- the custom image host ---------------------------------------------------------------------

inline constexpr std::string_view kDefaultCustomAnswerPaths[] = {"url", "data.url", "data.link",
                                                                 "data.links.url", "link"};
// "data.url", "files[0].url", "files.0.url", "[1]": a non-blank string at the end, trimmed.
std::optional<std::string> lookup_json_path(const Json& value, std::string_view path);
// The link in a custom host's answer body: by the configured path (or the default paths) in
// JSON, else the trimmed body when it is an http(s) URL; otherwise the no-link message.
Result<std::string> find_custom_host_link(std::string_view body, std::string_view response_path);

}  // namespace corvane
