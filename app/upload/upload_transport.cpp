/*
 * Moves one object to or from the configured target over libcurl. upload_object and fetch_object
 * check the endpoint, work out the remote directory and hand over to the WebDAV, S3 or custom-host
 * routine, which builds address and headers and judges the status. Those routines all go through
 * UploadClient::send, which treats a finished exchange as a success whatever its status. The
 * content travels as an UploadBody, a rewindable source over memory or a file, so it can be hashed
 * first and sent more than once. Read errors are kept in the body, because libcurl's callbacks can
 * only report that they stopped.
 */
#include "upload/upload_transport.h"

#include <curl/curl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "corvane/platform/error_causes.h"
#include "corvane/qerb_account.h"
#include "corvane/text_utils.h"
#include "corvane/upload.h"
#include "lib/app_identity.h"

namespace corvane::app {
namespace {

CURL* as_curl(void* handle) { return static_cast<CURL*>(handle); }

// What the write callback needs of one transfer. The flag `over` lets send tell a transfer stopped
// for its size from one that libcurl ended for another reason.
struct ReplySink {
    std::string* body;
    std::uint64_t limit;
    bool* over;
};

// An answer longer than the limit ends the transfer: nothing of it is kept.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* out) {
    auto* sink = static_cast<ReplySink*>(out);
    // An answer of exactly the limit still passes: with a limit of 10 and 8 bytes held, a chunk of
    // 2 is kept and a chunk of 3 stops the transfer.
    if (sink->body->size() + size * count > sink->limit) {
        *sink->over = true;
        // Taking fewer bytes than offered makes libcurl end the transfer with a write error.
        return 0;
    }
    sink->body->append(data, size * count);
    return size * count;
}

std::size_t feed_body(char* buffer, std::size_t size, std::size_t count, void* in) {
    const auto n = static_cast<UploadBody*>(in)->read(buffer, size * count);
    // A count of 0 tells libcurl that the body has ended, so a failed read must become the abort
    // code and not 0; otherwise a cut-off body could pass for a whole one.
    return n ? *n : CURL_READFUNC_ABORT;
}

int seek_body(void* in, curl_off_t offset, int origin) {
    // libcurl only ever goes back to the start, to send the body again.
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    return static_cast<UploadBody*>(in)->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// A request whose body could not be read failed there, not on the network.
std::string request_failure(const UploadBody& body, std::string_view what, const std::string& cause) {
    if (body.read_error()) return *body.read_error();
    return std::string(what) + " (" + cause + ")";
}

// Sets the client's answer limit for one request and puts the previous one back.
class ReplyLimit {
public:
    ReplyLimit(UploadClient& client, std::uint64_t limit) : client_(client), previous_(client.reply_limit()) {
        client.set_reply_limit(limit);
    }
    // Runs on each way out of the scope, early returns included. The client is held by reference
    // and has to outlive this object.
    ~ReplyLimit() { client_.set_reply_limit(previous_); }
    ReplyLimit(const ReplyLimit&) = delete;
    ReplyLimit& operator=(const ReplyLimit&) = delete;

private:
    UploadClient& client_;
    std::uint64_t previous_;
};

std::string status_text(long code) { return http_status_text(code); }
// Redirects count as failures too: send does not follow them, so a 301 arrives here as a plain
// status.
bool is_success(long code) { return code >= 200 && code <= 299; }

std::string now_amz_date() {
    const auto now = std::chrono::system_clock::now();
    return amz_date_of_unix_seconds(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

std::vector<UploadClient::Header> basic_auth_headers(const ImageUploadConfig& config, std::string_view secret) {
    // Without a user name no Authorization header is sent, even when a secret is stored; the
    // server is then addressed anonymously.
    if (trim_white_space(config.accessKeyOrUser).empty()) return {};
    return {{"Authorization", basic_authorization(config.accessKeyOrUser, secret)}};
}

// Tries the PUT first and makes folders only when the answer suggests they are missing, so the
// usual upload into an existing folder costs one request. The returned link is built from the
// address used for the PUT and the public base URL.
Result<std::string> webdav_upload(UploadClient& client, const ImageUploadConfig& config, std::string_view secret,
                                  const std::string& endpoint, const std::string& directory,
                                  std::string_view file_name, std::string_view content_type, UploadBody& bytes) {
    const std::string key = join_object_path(directory, file_name);
    const std::string url = CORVANE_TRY(build_object_url(endpoint, directory, file_name));
    auto auth = basic_auth_headers(config, secret);
    auto put_headers = auth;
    put_headers.push_back({"Content-Type", std::string(content_type)});
    auto reply = client.send("PUT", url, put_headers, bytes);
    if (!reply) return fail(request_failure(bytes, "连接 WebDAV 服务失败，请检查网络与地址", reply.error()));
    if (reply->status == 404 || reply->status == 409) {
        // Folders are made outermost first; each answer (405 for one that exists) is ignored.
        for (const auto& folder : webdav_folder_urls(endpoint, key)) (void)client.send("MKCOL", folder, auth, {});
        // The same body can go out again because send rewinds it before each request. This second
        // answer is final: its status is judged below like that of a first PUT that needed no
        // folders.
        reply = client.send("PUT", url, put_headers, bytes);
        if (!reply) return fail(request_failure(bytes, "自动建目录后重试 WebDAV 上传失败", reply.error()));
    }
    if (!is_success(reply->status))
        return fail("WebDAV 上传失败（HTTP " + status_text(reply->status) + "），请检查目录权限与账号密码");
    return build_public_object_url(config.publicBaseUrl, url, key);
}

// Three outcomes to keep apart: an error when the server could not be reached or refused, an empty
// optional when the object is not there (404), and otherwise its content, which may be an empty
// text.
Result<std::optional<std::string>> webdav_fetch(UploadClient& client, const ImageUploadConfig& config,
                                                std::string_view secret, const std::string& endpoint,
                                                const std::string& directory, std::string_view file_name) {
    const std::string url = CORVANE_TRY(build_object_url(endpoint, directory, file_name));
    auto reply = client.send("GET", url, basic_auth_headers(config, secret), {});
    if (!reply) return fail("连接 WebDAV 读取数据失败 (" + reply.error() + ")");
    if (reply->status == 404) return std::optional<std::string>();
    if (!is_success(reply->status))
        return fail("WebDAV 拉取失败（HTTP " + status_text(reply->status) + "），请检查账号权限");
    return std::optional<std::string>(std::move(reply->body));
}

// Collects what the signature covers. The date is the current time, so each request is signed
// afresh just before it is sent.
Result<SignedS3Request> sign_for(const ImageUploadConfig& config, std::string_view secret, std::string_view method,
                                 const std::string& endpoint, const std::string& key, std::string_view content_type,
                                 std::string payload_hash) {
    S3SigningInput input;
    input.method = std::string(method);
    input.endpoint = endpoint;
    input.bucket = config.bucket;
    input.key = key;
    input.region = config.region;
    input.accessKey = config.accessKeyOrUser;
    input.secretKey = std::string(secret);
    input.contentType = std::string(content_type);
    input.payloadHash = std::move(payload_hash);
    input.amzDate = now_amz_date();
    input.pathStyle = config.pathStyle;
    return sign_s3_request(input);
}

// Date and payload hash are taken from the signed result and not computed again: a server checks
// the signature against the values it receives, and a second clock reading could already differ.
std::vector<UploadClient::Header> signed_headers(const SignedS3Request& s) {
    return {{"Authorization", s.authorization}, {"x-amz-date", s.amzDate}, {"x-amz-content-sha256", s.payloadHash}};
}

Result<std::string> s3_upload(UploadClient& client, const ImageUploadConfig& config, std::string_view secret,
                              const std::string& endpoint, const std::string& directory, std::string_view file_name,
                              std::string_view content_type, UploadBody& bytes) {
    const std::string key = join_object_path(directory, file_name);
    // The hash has to come before the signing, which covers it. For a file this means two full
    // reads, one to hash and one to send; sha256_hex leaves the file at its start again.
    std::string payload_hash = CORVANE_TRY(bytes.sha256_hex());
    const auto s = CORVANE_TRY(sign_for(config, secret, "PUT", endpoint, key, content_type, std::move(payload_hash)));
    auto headers = signed_headers(s);
    headers.push_back({"Content-Type", std::string(content_type)});
    // The address must be the one sign_s3_request returned, since host and path are part of what
    // was signed.
    const auto reply = client.send("PUT", s.url, headers, bytes);
    if (!reply) return fail(request_failure(bytes, "连接对象存储服务失败，请检查网络与服务地址", reply.error()));
    if (!is_success(reply->status))
        return fail("对象存储上传失败（HTTP " + status_text(reply->status) + "），请检查存储桶、区域与访问密钥");
    return build_public_object_url(config.publicBaseUrl, s.url, key);
}

Result<std::optional<std::string>> s3_fetch(UploadClient& client, const ImageUploadConfig& config,
                                            std::string_view secret, const std::string& endpoint,
                                            const std::string& directory, std::string_view file_name) {
    const std::string key = join_object_path(directory, file_name);
    const auto s = CORVANE_TRY(sign_for(config, secret, "GET", endpoint, key, "", sha256_hex("")));
    auto reply = client.send("GET", s.url, signed_headers(s), {});
    if (!reply) return fail("连接对象存储读取数据失败 (" + reply.error() + ")");
    // As with WebDAV, a missing object is an answer and not an error.
    if (reply->status == 404) return std::optional<std::string>();
    if (!is_success(reply->status))
        return fail("对象存储拉取失败（HTTP " + status_text(reply->status) + "），请检查存储桶与密钥");
    return std::optional<std::string>(std::move(reply->body));
}

// Posts the file as one part of a multipart form and looks for the link in the answer. The target
// directory plays no part here: the host gets the file name alone, and the public base URL is not
// used for the link.
Result<std::string> custom_upload(UploadClient& client, const ImageUploadConfig& config, std::string_view secret,
                                  const std::string& endpoint, std::string_view file_name,
                                  std::string_view content_type, UploadBody& bytes) {
    std::string field(trim_white_space(config.customFormField));
    if (field.empty()) field = "file";
    // Checked before the request, so a type that cannot be written into the form part is reported
    // as such and nothing is sent.
    if (!is_readable_mime_type(content_type))
        return fail("构建上传表单失败: 无法识别的内容类型 " + std::string(trim_white_space(content_type)));
    std::vector<UploadClient::Header> headers;
    // With no secret there is no extra header, and the configured header name is then not even
    // looked at. With one, a blank name means Authorization, and the secret is sent as the whole
    // value with no scheme put before it.
    if (!secret.empty()) {
        std::string name = CORVANE_TRY(validate_custom_header_name(config.customHeaderName));
        if (name.empty()) name = "Authorization";
        headers.push_back({std::move(name), CORVANE_TRY(validate_upload_secret_text(secret))});
    }
    // Holds until the function returns, so it covers the request below; later requests on the same
    // client get the former limit back.
    const ReplyLimit limit(client, kCustomHostAnswerLimit);
    const auto reply = client.send("POST", endpoint, headers, bytes,
                                   UploadClient::FormFile{field, std::string(file_name), std::string(content_type)});
    if (!reply) return fail(request_failure(bytes, "连接自定义图床服务失败，请检查网络与接口地址", reply.error()));
    if (!is_success(reply->status))
        return fail("自定义图床上传失败（HTTP " + status_text(reply->status) + "），请检查接口参数与鉴权密钥");
    // The loop below has no step of its own: next_utf8_char moves `pos` forward.
    std::string body;
    // Invalid UTF-8 is read as U+FFFD, as a text reader of the answer would.
    for (std::size_t pos = 0; pos < reply->body.size();) append_utf8(body, next_utf8_char(reply->body, pos));
    return find_custom_host_link(body, config.customResponsePath);
}

struct EntrySteps {
    std::string endpoint;
    std::string directory;
};

// Common start of uploading and fetching. The endpoint is trimmed before it is checked, and the
// trimmed text is what the routines use; the directory joins the configured prefix with the
// caller's folder.
Result<EntrySteps> entry_steps(const ImageUploadConfig& config, std::string_view folder) {
    EntrySteps steps{std::string(trim_white_space(config.endpoint)), join_remote_dir(config.pathPrefix, folder)};
    if (!is_valid_http_url(steps.endpoint)) return fail("云盘 / NAS 服务地址必须以 https:// 或 http:// 开头");
    if (config.provider == UploadProvider::None) return fail(std::string(kUploadPickProtocol));
    return steps;
}

}  // namespace

// Keeps a view and no copy: the bytes must outlive the body and every request made with it.
UploadBody UploadBody::of_bytes(std::string_view bytes) {
    UploadBody body;
    body.bytes_ = bytes;
    body.size_ = bytes.size();
    return body;
}

// An early return needs no clean-up, because `body` already owns the file and its destructor
// closes it.
Result<UploadBody> UploadBody::of_file(const std::filesystem::path& path) {
    UploadBody body;
    body.file_ = std::fopen(path.c_str(), "rbe");
    struct stat info {};
    // Asks the open descriptor and not the path, so the size belongs to the very file that is
    // read, even if the path is replaced meanwhile.
    if (!body.file_ || fstat(fileno(body.file_), &info) != 0) return fail(std::string(kMediaReadFailed) + std::strerror(errno));
    // A pipe or a device has no length that st_size could give, yet the length must be known
    // before sending.
    if (!S_ISREG(info.st_mode)) return fail(std::string(kMediaReadFailed) + "不是普通文件");
    // Fixed at opening: what is appended later is not sent, and a file that has become shorter
    // fails in read.
    body.size_ = static_cast<std::uint64_t>(info.st_size);
    return body;
}

UploadBody::~UploadBody() {
    if (file_) std::fclose(file_);
}
// The source gives up its file pointer, so only one of the two closes it. The read position moves
// along with it.
UploadBody::UploadBody(UploadBody&& other) noexcept
    : bytes_(other.bytes_), file_(std::exchange(other.file_, nullptr)), size_(other.size_), offset_(other.offset_),
      read_error_(std::move(other.read_error_)) {}
UploadBody& UploadBody::operator=(UploadBody&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed first, or it would leak when the pointer is replaced. The
        // self-assignment test keeps this from closing the file that is about to be taken over.
        if (file_) std::fclose(file_);
        bytes_ = other.bytes_;
        file_ = std::exchange(other.file_, nullptr);
        size_ = other.size_;
        offset_ = other.offset_;
        read_error_ = std::move(other.read_error_);
    }
    return *this;
}

// For memory the offset is the whole position; for a file the stream has to be moved as well, and
// a failure is kept in read_error_ for the caller's message.
bool UploadBody::rewind() {
    offset_ = 0;
    if (!file_) return true;
    if (std::fseek(file_, 0, SEEK_SET) == 0) return true;
    read_error_ = std::string(kMediaReadFailed) + std::strerror(errno);
    return false;
}

std::optional<std::size_t> UploadBody::read(char* out, std::size_t capacity) {
    // Never goes past the size fixed at the start: with size 10, offset 8 and a capacity of 4 it
    // yields 2 bytes, and at offset 10 it yields 0, the sign of the end.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size_ - offset_));
    if (!file_) {
        std::copy_n(bytes_.data() + offset_, n, out);
    } else if (n > 0 && std::fread(out, 1, n, file_) != n) {
        // Fewer bytes than the size promised means either a read error or a file that shrank, and
        // ferror tells which. Passing on the short count would break the length already announced
        // to the server.
        read_error_ = std::string(kMediaReadFailed) +
                      (std::ferror(file_) ? std::string(std::strerror(errno)) : std::string("文件在上传途中变短"));
        return std::nullopt;
    }
    offset_ += n;
    return n;
}

// Bytes in memory are hashed in one go without touching the position. A file is rewound, read
// through and rewound again, so any earlier position is lost.
Result<std::string> UploadBody::sha256_hex() {
    if (!file_) return corvane::sha256_hex(bytes_);
    if (!rewind()) return fail(*read_error_);
    Sha256Stream hash;
    // Chunks of 1 << 20 = 1,048,576 bytes keep memory use flat for large files: 2.5 MiB takes
    // reads of 1, 1 and 0.5 MiB, then one of 0 that ends the loop.
    std::vector<char> chunk(1 << 20);
    while (true) {
        const auto n = read(chunk.data(), chunk.size());
        if (!n) return fail(*read_error_);
        if (*n == 0) break;
        hash.update({chunk.data(), *n});
    }
    if (!rewind()) return fail(*read_error_);
    return hash.finish_hex();
}

// Peeks at the first bytes and goes back to where the body stood, so it can be called between
// reads. The result is at most as long as the body: asking 512 of a 100-byte body gives 100. A
// failed read gives an empty text.
std::string UploadBody::head(std::size_t count) {
    const auto at = offset_;
    std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_)), '\0');
    if (!rewind()) return {};
    const auto n = read(out.data(), out.size());
    out.resize(n.value_or(0));
    if (file_ && std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0) read_error_ = std::string(kMediaReadFailed) + std::strerror(errno);
    offset_ = at;
    return out;
}

// Takes over the handle, which the destructor frees.
UploadClient::UploadClient(void* handle, long timeout_seconds) : handle_(handle), timeout_seconds_(timeout_seconds) {}
UploadClient::~UploadClient() {
    if (handle_) curl_easy_cleanup(as_curl(handle_));
}
// A moved-from client has no handle left; it may be destroyed or assigned to, but not used to
// send.
UploadClient::UploadClient(UploadClient&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), timeout_seconds_(other.timeout_seconds_),
      reply_limit_(other.reply_limit_) {}
UploadClient& UploadClient::operator=(UploadClient&& other) noexcept {
    if (this != &other) {
        if (handle_) curl_easy_cleanup(as_curl(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
        timeout_seconds_ = other.timeout_seconds_;
        reply_limit_ = other.reply_limit_;
    }
    return *this;
}

Result<UploadClient> build_upload_http_client(long timeout_seconds) {
    // A function-local static is initialised once, even with several threads arriving together.
    // The outcome is remembered, so a failed start-up is reported on each later call without
    // another try.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return fail(std::string(kUploadClientFailed) + "libcurl 初始化失败");
    CURL* handle = curl_easy_init();
    if (!handle) return fail(std::string(kUploadClientFailed) + "libcurl 句柄创建失败");
    return UploadClient(handle, timeout_seconds);
}

Result<UploadClient::Reply> UploadClient::send(std::string_view method, const std::string& url,
                                               const std::vector<Header>& headers, std::string_view body,
                                               const std::optional<FormFile>& form) {
    UploadBody bytes = UploadBody::of_bytes(body);
    return send(method, url, headers, bytes, form);
}

// Runs one request and returns its status and content. An error here means that no complete answer
// was taken in; a 404 or 500 comes back as a normal Reply, which the caller has to judge.
Result<UploadClient::Reply> UploadClient::send(std::string_view method, const std::string& url,
                                               const std::vector<Header>& headers, UploadBody& body,
                                               const std::optional<FormFile>& form) {
    CURL* curl = as_curl(handle_);
    // Drops the options of the request before, whose method, form or body would otherwise carry
    // over. libcurl keeps its open connections through a reset, so a series such as PUT, MKCOL,
    // PUT can share one.
    curl_easy_reset(curl);
    // The body may have been hashed or sent before; without this a second PUT would start at its
    // end.
    if (!body.rewind()) return fail(body.read_error().value_or("rewind"));
    char error[CURL_ERROR_SIZE] = {};
    Reply reply;
    const std::string agent = "Corvane-Desktop/" + std::string(kVersion);
    const std::string method_text(method);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    // Bounds the whole transfer and not just the connecting, so a large body on a slow line has to
    // fit into it too.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds_);
    // Keeps libcurl from using signals for its timeouts, which do not go well with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // A redirect is handed back as its 3xx status, so body and credentials go to no address but
    // the given one.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    bool over = false;
    ReplySink sink{&reply.body, reply_limit_, &over};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_slist* list = nullptr;
    // libcurl copies each line, so the temporary text may go at once.
    for (const auto& h : headers) list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
    // A body goes at once: no "Expect: 100-continue" round trip.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_mime* mime = nullptr;
    // A form takes precedence over the method: libcurl makes it a POST, and `method` is not read
    // again.
    if (form) {
        mime = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, form->field.c_str());
        curl_mime_filename(part, form->file_name.c_str());
        curl_mime_type(part, form->content_type.c_str());
        // The part is streamed from the body through the same callbacks as a PUT, with its size
        // given up front, so a large file is not loaded into memory.
        curl_mime_data_cb(part, static_cast<curl_off_t>(body.size()), feed_body, seek_body, nullptr, &body);
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    } else if (method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, feed_body);
        curl_easy_setopt(curl, CURLOPT_READDATA, &body);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seek_body);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &body);
        // With the size known, the length can be announced at the start; it must match what
        // feed_body delivers.
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // MKCOL comes this way. The body is not attached here or for GET, so a new method that
        // carries content needs a branch of its own.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str());
    }
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // List and form are only referenced by the handle, so they must last until the transfer has
    // ended, and they are freed before the first return below.
    curl_slist_free_all(list);
    if (mime) curl_mime_free(mime);
    // Asked before the result code, because a stop by collect_body would otherwise show as a mere
    // write error. The shift turns bytes into MiB: 8,388,608 >> 20 is 8.
    if (over) return fail("远端返回内容超过 " + std::to_string(reply_limit_ >> 20) + " MiB 上限");
    if (code != CURLE_OK) {
        // The body's own error says more than the abort code that feed_body had to return in its
        // place.
        if (body.read_error()) return fail(*body.read_error());
        // A cause never shows the address's user information or query, should libcurl quote it.
        std::string cause = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
        const std::string shown = redact_url_for_display(url);
        // Goes on behind the inserted text, so the loop ends even when the redacted address still
        // contains the original one.
        for (std::size_t at = cause.find(url); at != std::string::npos; at = cause.find(url, at + shown.size()))
            cause.replace(at, url.size(), shown);
        return fail(platform::curl_failure_text(code, cause));
    }
    return reply;
}

// Parameters are left out of the test: of "image/png; q=1" only "image/png" counts, split at the
// slash into "image" and "png". Both halves must be non-empty.
bool is_readable_mime_type(std::string_view content_type) {
    const std::string_view t = trim_white_space(content_type);
    const std::string_view essence = trim_white_space(t.substr(0, t.find(';')));
    const std::size_t slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    // Borrows the header name check, as a MIME type's halves are tokens like header names. The
    // size comparison refuses inner blanks that trimming would hide: "image/ png" leaves " png", 4
    // characters against 3.
    const auto token = [](std::string_view s) { return !s.empty() && validate_custom_header_name(s).has_value() &&
                                                       trim_white_space(s).size() == s.size(); };
    return token(essence.substr(0, slash)) && token(essence.substr(slash + 1));
}

Result<std::string> upload_object(UploadClient& client, const ImageUploadConfig& config, std::string_view secret,
                                  std::string_view folder, std::string_view file_name, std::string_view content_type,
                                  std::string_view bytes) {
    UploadBody body = UploadBody::of_bytes(bytes);
    return upload_object(client, config, secret, folder, file_name, content_type, body);
}

Result<std::string> upload_object(UploadClient& client, const ImageUploadConfig& config, std::string_view secret,
                                  std::string_view folder, std::string_view file_name, std::string_view content_type,
                                  UploadBody& bytes) {
    const EntrySteps steps = CORVANE_TRY(entry_steps(config, folder));
    switch (config.provider) {
        case UploadProvider::Webdav:
            return webdav_upload(client, config, secret, steps.endpoint, steps.directory, file_name, content_type, bytes);
        case UploadProvider::S3Compatible:
            return s3_upload(client, config, secret, steps.endpoint, steps.directory, file_name, content_type, bytes);
        case UploadProvider::CustomHttp:
            return custom_upload(client, config, secret, steps.endpoint, file_name, content_type, bytes);
        // Already refused by entry_steps; leaving the switch here also gives a value outside the
        // enum an error.
        case UploadProvider::None: break;
    }
    return fail(std::string(kUploadPickProtocol));
}

// An empty optional means that the target has no such object, which callers must tell from an
// error.
Result<std::optional<std::string>> fetch_object(UploadClient& client, const ImageUploadConfig& config,
                                                std::string_view secret, std::string_view folder,
                                                std::string_view file_name) {
    const EntrySteps steps = CORVANE_TRY(entry_steps(config, folder));
    switch (config.provider) {
        case UploadProvider::Webdav:
            return webdav_fetch(client, config, secret, steps.endpoint, steps.directory, file_name);
        case UploadProvider::S3Compatible:
            return s3_fetch(client, config, secret, steps.endpoint, steps.directory, file_name);
        // Comes after entry_steps, so an invalid endpoint is reported before this.
        case UploadProvider::CustomHttp: return fail(std::string(kCustomHostCannotFetch));
        case UploadProvider::None: break;
    }
    return fail(std::string(kUploadPickProtocol));
}

}  // namespace corvane::app
