// The upload transports and commands against real peers on 127.0.0.1 started here: lighttpd's
// WebDAV module behind Basic authentication, an S3 fake that recomputes every signature with
// botocore the way S3 checks it, and a receiver of multipart posts that records headers and parts.
// The secret lives in the real Secret Service of the test world.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/upload.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "lib/events.h"
#include "settings/settings_secrets.h"
#include "state/app_secrets.h"
#include "state/app_state.h"
#include "corvane/upload.h"
#include "settings/settings_service.h"
#include "upload/upload_transport.h"

extern char** environ;

using namespace corvane;
using namespace corvane::app;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAccessKey = "AKIDCORVANETEST";
constexpr const char* kS3Secret = "s3-secret/Key+9";
constexpr const char* kDavUser = "alice";
constexpr const char* kDavPassword = "dav-pass-7";

// S3 fake: checks each request's signature by recomputing it with botocore over the headers the
// request names as signed, and the payload hash against the body. Objects live in memory.
const char* kS3Fake = R"PY(
import http.server, json, sys, hashlib
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest, HTTPHeaders
from botocore.credentials import Credentials
log, access, secret = sys.argv[1], sys.argv[2], sys.argv[3]
objects = {}
class Checker(S3SigV4Auth):
    def __init__(self, creds, region, signed):
        super().__init__(creds, 's3', region); self.signed = signed
    def headers_to_sign(self, request):
        h = HTTPHeaders()
        for name in self.signed: h[name] = request.headers[name]
        return h
    def _normalize_url_path(self, path): return path
def verify(handler, body):
    auth = handler.headers.get('Authorization', '')
    if not auth.startswith('AWS4-HMAC-SHA256 '): return 'no signature'
    parts = dict(p.strip().split('=', 1) for p in auth[len('AWS4-HMAC-SHA256 '):].split(','))
    key, date, region, service, term = parts['Credential'].split('/')
    if key != access or service != 's3' or term != 'aws4_request': return 'bad credential'
    amz = handler.headers.get('x-amz-date', '')
    if not amz.startswith(date): return 'bad date'
    payload = handler.headers.get('x-amz-content-sha256', '')
    if payload != 'UNSIGNED-PAYLOAD' and payload != hashlib.sha256(body).hexdigest(): return 'bad payload hash'
    signed = parts['SignedHeaders'].split(';')
    req = AWSRequest(method=handler.command, url='http://' + handler.headers['Host'] + handler.path,
                     headers={k: v for k, v in handler.headers.items()})
    req.headers['host'] = handler.headers['Host']
    req.context['timestamp'] = amz
    c = Checker(Credentials(access, secret), region, signed)
    c._timestamp = amz
    want = c.signature(c.string_to_sign(req, c.canonical_request(req)), req)
    return None if want == parts['Signature'] else 'signature mismatch'
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def answer(self, code, data=b''):
        self.send_response(code); self.send_header('Content-Length', str(len(data))); self.end_headers()
        self.wfile.write(data)
    def handle_any(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        fault = verify(self, body)
        with open(log, 'a') as f:
            f.write(json.dumps({'method': self.command, 'host': self.headers['Host'], 'path': self.path,
                                'contentType': self.headers.get('Content-Type', ''), 'fault': fault}) + '\n')
        if fault: return self.answer(403, b'<Error><Code>SignatureDoesNotMatch</Code></Error>')
        where = self.headers['Host'] + self.path
        if self.command == 'PUT':
            objects[where] = body; return self.answer(200)
        if where not in objects: return self.answer(404, b'<Error><Code>NoSuchKey</Code></Error>')
        self.answer(200, objects[where])
    do_PUT = do_GET = handle_any
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

// Receiver of multipart posts: records the headers and every part, answers by path.
const char* kReceiver = R"PY(
import http.server, json, sys, email.parser, email.policy, urllib.parse
log, other = sys.argv[1], sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def answer(self, code, text, extra=()):
        data = text.encode()
        self.send_response(code); self.send_header('Content-Length', str(len(data)))
        for k, v in extra: self.send_header(k, v)
        self.end_headers(); self.wfile.write(data)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b'Content-Type: ' + self.headers.get('Content-Type', '').encode() + b'\r\n\r\n' + body)
        parts = []
        if msg.is_multipart():
            for p in msg.iter_parts():
                parts.append({'name': p.get_param('name', header='content-disposition'),
                              'filename': p.get_filename(), 'type': p.get_content_type(),
                              'hex': p.get_payload(decode=True).hex()})
        with open(log, 'a') as f:
            f.write(json.dumps({'path': self.path, 'headers': {k.lower(): v for k, v in self.headers.items()},
                                'parts': parts}) + '\n')
        if self.path.startswith('/json'):
            return self.answer(201, json.dumps({'data': {'url': 'https://img.example/' + urllib.parse.quote(parts[0]['filename'] if parts else '')}}))
        if self.path.startswith('/plain'): return self.answer(200, 'https://img.example/plain.png\n')
        if self.path.startswith('/full'): return self.answer(413, 'https://img.example/never.png')
        if self.path.startswith('/redirect'):
            return self.answer(307, '', [('Location', 'http://127.0.0.1:%s/json' % other)])
        self.answer(200, '<html>ok</html>')
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

bool accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

struct Peer {
    pid_t pid = -1;
    int port = 0;
    fs::path log;

    // A python peer that prints its port on its first line.
    void start_python(const fs::path& script, const fs::path& log_path, std::vector<std::string> extra) {
        log = log_path;
        std::vector<std::string> args = {"python3", script.string(), log.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        ASSERT_EQ(posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        ASSERT_EQ(fscanf(f, "%d", &port), 1);
        fclose(f);
    }
    void start_lighttpd(const fs::path& config, int chosen_port, const fs::path& access_log) {
        port = chosen_port;
        log = access_log;
        const std::string conf = config.string();
        const char* argv[] = {"lighttpd", "-D", "-f", conf.c_str(), nullptr};
        ASSERT_EQ(posix_spawnp(&pid, "lighttpd", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        for (int i = 0; i < 200 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(accepts(port)) << "lighttpd did not start";
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::vector<Json> records() const {
        std::vector<Json> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

std::string bytes_of(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class UploadPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("corvane-upload-" + platform::new_uuid_hex());
        fs::create_directories(dir / "root" / "dav");
        ASSERT_TRUE(platform::write_file_atomically(dir / "s3.py", kS3Fake));
        ASSERT_TRUE(platform::write_file_atomically(dir / "receiver.py", kReceiver));
        s3.start_python(dir / "s3.py", dir / "s3.log", {kAccessKey, kS3Secret});
        second.start_python(dir / "receiver.py", dir / "second.log", {"0"});
        receiver.start_python(dir / "receiver.py", dir / "receiver.log", {std::to_string(second.port)});
        ASSERT_EQ(0, std::system(("htpasswd -cbm " + (dir / "htpasswd").string() + " " + kDavUser + " " +
                                  kDavPassword + " >/dev/null 2>&1")
                                     .c_str()));
        const int port = free_port();
        std::ofstream conf(dir / "lighttpd.conf");
        conf << "server.modules = (\"mod_webdav\", \"mod_auth\", \"mod_authn_file\", \"mod_accesslog\")\n"
             << "server.document-root = \"" << (dir / "root").string() << "\"\n"
             << "server.bind = \"127.0.0.1\"\nserver.port = " << port << "\n"
             << "server.errorlog = \"" << (dir / "lighttpd.err").string() << "\"\n"
             << "accesslog.filename = \"" << (dir / "access.log").string() << "\"\n"
             << "accesslog.format = \"%m %U %>s\"\n"
             << "webdav.activate = \"enable\"\nwebdav.is-readonly = \"disable\"\n"
             << "auth.backend = \"htpasswd\"\nauth.backend.htpasswd.userfile = \"" << (dir / "htpasswd").string()
             << "\"\nauth.require = ( \"/\" => ( \"method\" => \"basic\", \"realm\" => \"dav\", \"require\" => "
                "\"valid-user\" ) )\n";
        conf.close();
        dav.start_lighttpd(dir / "lighttpd.conf", port, dir / "access.log");
        dav_seen = 0;
    }
    static void TearDownTestSuite() {
        for (auto* p : {&s3, &receiver, &second, &dav}) p->stop();
        fs::remove_all(dir);
    }
    void SetUp() override {
        for (auto* p : {&s3, &receiver, &second}) fs::remove(p->log);
        auto built = build_upload_http_client(20);
        ASSERT_TRUE(built);
        client.emplace(std::move(*built));
    }

    // lighttpd writes its access log in batches, in order: a marker request ends what came since
    // the previous marker.
    std::vector<std::string> dav_lines() {
        const std::string marker = "/mark-" + platform::new_uuid_hex();
        (void)client->send("GET", dav.url(marker), {}, {});
        for (int i = 0; i < 250; ++i) {
            auto all = dav.lines();
            for (std::size_t n = 0; n < all.size(); ++n)
                if (all[n].find(marker) != std::string::npos) {
                    std::vector<std::string> since(all.begin() + static_cast<long>(std::min(dav_seen, n)),
                                                   all.begin() + static_cast<long>(n));
                    dav_seen = n + 1;
                    return since;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the marker never reached the access log";
        return {};
    }

    static ImageUploadConfig webdav_config() {
        ImageUploadConfig c;
        c.enabled = true;
        c.provider = UploadProvider::Webdav;
        c.endpoint = dav.url("/dav");
        c.accessKeyOrUser = kDavUser;
        return c;
    }
    static ImageUploadConfig s3_config(bool path_style) {
        ImageUploadConfig c;
        c.enabled = true;
        c.provider = UploadProvider::S3Compatible;
        // *.localhost reaches the loopback without a resolver, so the bucket can be the host name.
        c.endpoint = "http://localhost:" + std::to_string(s3.port) + "/s3";
        c.bucket = "Photos";
        c.region = "cn-east-1";
        c.accessKeyOrUser = kAccessKey;
        c.pathStyle = path_style;
        return c;
    }
    static ImageUploadConfig custom_config(const std::string& path) {
        ImageUploadConfig c;
        c.enabled = true;
        c.provider = UploadProvider::CustomHttp;
        c.endpoint = receiver.url(path);
        c.customResponsePath = "";
        return c;
    }
    // A message must never carry a secret or a credential.
    static void expect_clean(const std::string& message) {
        for (const char* secret : {kS3Secret, kDavPassword, "tok-123", "Basic ", "Signature="})
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }

    static inline fs::path dir;
    static inline Peer s3, receiver, second, dav;
    static inline std::size_t dav_seen = 0;
    std::optional<UploadClient> client;
};

TEST_F(UploadPeers, WebdavMakesMissingFoldersAndStoresTheBytesExactly) {
    const std::string gif = bytes_of({'G', 'I', 'F', '8', '9', 'a', 0, 1, 0xff, 0x00, 0x3b});
    const auto link = upload_object(*client, webdav_config(), kDavPassword, "gifs", "a 1.gif", "image/gif", gif);
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(*link, dav.url("/dav/corvane/gifs/a%201.gif"));
    EXPECT_EQ(read_file(dir / "root" / "dav" / "corvane" / "gifs" / "a 1.gif"), gif);

    const auto back = fetch_object(*client, webdav_config(), kDavPassword, "gifs", "a 1.gif");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->value_or("<absent>"), gif);
    const auto missing = fetch_object(*client, webdav_config(), kDavPassword, "gifs", "none.gif");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing->has_value());

    // The folders exist now: a second object goes up with one PUT, and a public base shapes the link.
    auto config = webdav_config();
    config.publicBaseUrl = "HTTPS://Cdn.Example.com//";
    const auto second_link = upload_object(*client, config, kDavPassword, "gifs", "截图 1.png", "image/png", "png");
    ASSERT_TRUE(second_link) << second_link.error();
    EXPECT_EQ(*second_link, "HTTPS://Cdn.Example.com/corvane/gifs/%E6%88%AA%E5%9B%BE%201.png");
    EXPECT_EQ(dav_lines(), (std::vector<std::string>{"PUT /dav/corvane/gifs/a%201.gif 409", "MKCOL /dav/corvane/ 201",
                                                    "MKCOL /dav/corvane/gifs/ 201", "PUT /dav/corvane/gifs/a%201.gif 201",
                                                    "GET /dav/corvane/gifs/a%201.gif 200",
                                                    "GET /dav/corvane/gifs/none.gif 404",
                                                    "PUT /dav/corvane/gifs/%E6%88%AA%E5%9B%BE%201.png 201"}))
        << "MKCOL only after the first 409, never once the folders exist";
}

TEST_F(UploadPeers, WebdavRefusalsAreReportedWithoutTheSecret) {
    struct Case { std::string user, password, message; };
    const Case cases[] = {
        {kDavUser, "wrong", "WebDAV 上传失败（HTTP 401 Unauthorized），请检查目录权限与账号密码"},
        {"   ", kDavPassword, "WebDAV 上传失败（HTTP 401 Unauthorized），请检查目录权限与账号密码"},
    };
    for (const auto& c : cases) {
        auto config = webdav_config();
        config.accessKeyOrUser = c.user;
        const auto link = upload_object(*client, config, c.password, "", "x.png", "image/png", "x");
        ASSERT_FALSE(link);
        EXPECT_EQ(link.error(), c.message);
        expect_clean(link.error());
    }
    EXPECT_EQ(dav_lines(), (std::vector<std::string>{"PUT /dav/corvane/x.png 401", "PUT /dav/corvane/x.png 401"}))
        << "no MKCOL after a refusal";
    const auto fetched = fetch_object(*client, [] { auto c = webdav_config(); c.accessKeyOrUser = ""; return c; }(),
                                      "", "", "x.png");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), "WebDAV 拉取失败（HTTP 401 Unauthorized），请检查账号权限");

    auto closed = webdav_config();
    closed.endpoint = "http://127.0.0.1:" + std::to_string(free_port()) + "/dav";
    const auto unreachable = upload_object(*client, closed, kDavPassword, "", "x.png", "image/png", "x");
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("连接 WebDAV 服务失败，请检查网络与地址 (")) << unreachable.error();
}

TEST_F(UploadPeers, S3SignaturesHoldForBothAddressingStyles) {
    struct Case { bool path_style; std::string host, path; };
    const Case cases[] = {
        {true, "localhost:" + std::to_string(s3.port), "/s3/Photos/corvane/%E6%88%AA%E5%9B%BE%201.png"},
        {false, "photos.localhost:" + std::to_string(s3.port), "/s3/corvane/%E6%88%AA%E5%9B%BE%201.png"},
    };
    const std::string body = bytes_of({0x89, 'P', 'N', 'G', 0, 0xff});
    for (const auto& c : cases) {
        fs::remove(s3.log);
        const auto link = upload_object(*client, s3_config(c.path_style), kS3Secret, "", "截图 1.png", "image/png", body);
        ASSERT_TRUE(link) << link.error();
        EXPECT_EQ(*link, "http://" + c.host + c.path);
        const auto back = fetch_object(*client, s3_config(c.path_style), kS3Secret, "", "截图 1.png");
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->value_or("<absent>"), body);
        const auto missing = fetch_object(*client, s3_config(c.path_style), kS3Secret, "", "none.png");
        ASSERT_TRUE(missing) << missing.error();
        EXPECT_FALSE(missing->has_value());
        const auto seen = s3.records();
        ASSERT_EQ(seen.size(), 3u);
        for (const auto& r : seen) {
            EXPECT_TRUE(r["fault"].is_null()) << r.dump();
            EXPECT_EQ(r["host"], c.host);
        }
        EXPECT_EQ(seen[0]["path"], c.path);
        EXPECT_EQ(seen[0]["contentType"], "image/png");
    }
}

TEST_F(UploadPeers, S3RefusalsAndChecksBeforeTheNetwork) {
    const auto wrong = upload_object(*client, s3_config(true), "not-the-secret", "", "a.png", "image/png", "x");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "对象存储上传失败（HTTP 403 Forbidden），请检查存储桶、区域与访问密钥");
    const auto wrong_get = fetch_object(*client, s3_config(true), "not-the-secret", "", "a.png");
    ASSERT_FALSE(wrong_get);
    EXPECT_EQ(wrong_get.error(), "对象存储拉取失败（HTTP 403 Forbidden），请检查存储桶与密钥");
    expect_clean(wrong.error());

    fs::remove(s3.log);
    struct Case { void (*change)(ImageUploadConfig&); std::string secret, message; };
    const Case cases[] = {
        {[](ImageUploadConfig& c) { c.bucket = "my bucket"; }, kS3Secret, "S3 存储桶名称无效"},
        {[](ImageUploadConfig&) {}, "", "请填写完整的 Access Key 与 Secret Key"},
        {[](ImageUploadConfig& c) { c.endpoint = "http://key@localhost/"; }, kS3Secret, "云盘 / NAS 服务地址必须以 https:// 或 http:// 开头"},
        {[](ImageUploadConfig& c) { c.endpoint = "http://localhost/s3?x=1"; }, kS3Secret, "图床服务地址不能包含查询参数或片段标识"},
        {[](ImageUploadConfig& c) { c.provider = UploadProvider::None; }, kS3Secret, "请先在「设置 → 云盘账号与 NAS」中选择存储协议"},
    };
    for (const auto& c : cases) {
        auto config = s3_config(true);
        c.change(config);
        const auto link = upload_object(*client, config, c.secret, "", "a.png", "image/png", "x");
        ASSERT_FALSE(link) << c.message;
        EXPECT_EQ(link.error(), c.message);
    }
    EXPECT_TRUE(s3.records().empty()) << "refused before any request";
}

TEST_F(UploadPeers, CustomHostPostsOnePartAndReadsTheLink) {
    auto config = custom_config("/json?k=v");
    config.customFormField = "image";
    config.customHeaderName = "X-API-Key";
    const auto link = upload_object(*client, config, "  tok-123 ", "ignored", "shot 1.png", "image/png", "PNGDATA");
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(*link, "https://img.example/shot%201.png");
    auto seen = receiver.records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/json?k=v") << "the query string is the user's and goes along";
    EXPECT_EQ(seen[0]["headers"]["x-api-key"], "tok-123");
    EXPECT_FALSE(seen[0]["headers"].contains("authorization"));
    EXPECT_EQ(seen[0]["headers"]["user-agent"], "Corvane-Desktop/1.10.3");
    ASSERT_EQ(seen[0]["parts"].size(), 1u);
    EXPECT_EQ(seen[0]["parts"][0], (Json{{"name", "image"}, {"filename", "shot 1.png"}, {"type", "image/png"},
                                         {"hex", "504e4744415441"}}));

    struct Case { std::string path, secret, header; std::optional<std::string> link, message; };
    const Case cases[] = {
        {"/plain", "", "X-API-Key", "https://img.example/plain.png", std::nullopt},
        {"/plain", "tok-123", "", "https://img.example/plain.png", std::nullopt},
        {"/html", "", "", std::nullopt, std::string(kCustomHostNoLink)},
        {"/full", "", "", std::nullopt, "自定义图床上传失败（HTTP 413 Payload Too Large），请检查接口参数与鉴权密钥"},
        {"/plain", "tok\n123", "", std::nullopt, "云存储/图床鉴权密钥包含无效控制字符或换行，请重新输入"},
    };
    for (const auto& c : cases) {
        fs::remove(receiver.log);
        auto cfg = custom_config(c.path);
        cfg.customHeaderName = c.header;
        const auto got = upload_object(*client, cfg, c.secret, "", "a.png", "image/png", "x");
        if (c.link) {
            ASSERT_TRUE(got) << c.path << ": " << got.error();
            EXPECT_EQ(*got, *c.link);
            const auto headers = receiver.records().at(0)["headers"];
            if (c.secret.empty()) {
                EXPECT_FALSE(headers.contains("x-api-key") || headers.contains("authorization")) << headers.dump();
            } else {
                EXPECT_EQ(headers["authorization"], c.secret) << "no scheme word is added";
            }
        } else {
            ASSERT_FALSE(got) << c.path;
            EXPECT_EQ(got.error(), *c.message);
            expect_clean(got.error());
        }
    }
    const auto fetched = fetch_object(*client, custom_config("/json"), "", "", "a.png");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), kCustomHostCannotFetch);
    const auto bad_type = upload_object(*client, custom_config("/json"), "", "", "a.png", "image png", "x");
    ASSERT_FALSE(bad_type);
    EXPECT_TRUE(bad_type.error().starts_with("构建上传表单失败: ")) << bad_type.error();
}

TEST_F(UploadPeers, ARedirectIsAFailureAndReachesNoOtherHost) {
    auto config = custom_config("/redirect");
    const auto got = upload_object(*client, config, "tok-123", "", "a.png", "image/png", "secret bytes");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "自定义图床上传失败（HTTP 307 Temporary Redirect），请检查接口参数与鉴权密钥");
    EXPECT_TRUE(second.records().empty()) << "neither the body nor the token went to the second host";
}

// The commands through the real keyring and the WebDAV peer.
class UploadCommands : public UploadPeers {
protected:
    void SetUp() override {
        UploadPeers::SetUp();
        if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
        root = dir / platform::new_uuid_hex();
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
        state = init_app_state(root / "config", root / "data", false);
        delete_secret(kImageUploadSecretEntry);
        set_event_listener([this](std::string_view name, const Json& payload) {
            if (name == "settings-updated") events.push_back(payload);
        });
    }
    void TearDown() override {
        delete_secret(kImageUploadSecretEntry);
        set_event_listener({});
        state.reset();
    }
    CommandResult call(std::string_view name, Json args) {
        for (auto& row : upload_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    Json dav_config_json() {
        Json c = json_write(webdav_config());
        c["endpoint"] = "  " + dav.url("/dav") + "\u3000";
        c["pathPrefix"] = " /tests/ ";
        return c;
    }
    fs::path root;
    std::unique_ptr<AppState> state;
    std::vector<Json> events;
};

TEST_F(UploadCommands, SavedSecretLivesOnlyInTheKeyringAndTheTestUploadsABlueSquare) {
    state->privacy_consent.lock_ignoring_poison()->accepted = true;
    const auto saved = call("save_image_upload_config", Json{{"config", dav_config_json()}, {"secret", "  " + std::string(kDavPassword) + "\n"}});
    ASSERT_TRUE(saved) << saved.error();
    const Json record = *saved;
    EXPECT_EQ(record["endpoint"], dav.url("/dav"));
    EXPECT_EQ(record["pathPrefix"], "/tests/");
    EXPECT_EQ(record["hasSecret"], true);
    EXPECT_EQ(read_secret(kImageUploadSecretEntry), kDavPassword);
    const std::string settings_text = read_file(root / "config" / "settings.json");
    EXPECT_EQ(settings_text.find(kDavPassword), std::string::npos);
    EXPECT_NE(settings_text.find("\"hasSecret\": true"), std::string::npos) << settings_text;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["imageUpload"], record);

    const auto tested = call("test_image_upload_config", Json::object());
    ASSERT_TRUE(tested) << tested.error();
    const Json result = *tested;
    EXPECT_EQ(result["copiedToClipboard"], false);
    EXPECT_EQ(result["provider"], "webdav");
    const std::string name = result["fileName"];
    EXPECT_TRUE(name.starts_with("Corvane_Test_") && name.ends_with(".png")) << name;
    EXPECT_EQ(result["url"], dav.url("/dav/tests/" + name));
    EXPECT_EQ(result["formattedLink"], "![Test](" + dav.url("/dav/tests/" + name) + ")");
    const std::string png = read_file(dir / "root" / "dav" / "tests" / name);
    EXPECT_EQ(result["byteSize"], png.size());
    const auto decoded = platform::decode_image_bytes(
        platform::ByteView(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, 16u);
    ASSERT_EQ(decoded->height, 16u);
    for (std::size_t i = 0; i < decoded->pixels.size(); i += 4)
        ASSERT_EQ(std::vector<std::uint8_t>(decoded->pixels.begin() + i, decoded->pixels.begin() + i + 4),
                  (std::vector<std::uint8_t>{0x08, 0x50, 0xE0, 0xFF}));

    // A blank secret keeps the stored one; a clear removes it even when a new one comes along.
    const auto kept = call("save_image_upload_config", Json{{"config", dav_config_json()}, {"secret", "   "}});
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["hasSecret"], true);
    const auto cleared = call("save_image_upload_config",
                              Json{{"config", dav_config_json()}, {"secret", "new"}, {"clearSecret", true}});
    ASSERT_TRUE(cleared);
    EXPECT_EQ((*cleared)["hasSecret"], false);
    EXPECT_FALSE(read_secret(kImageUploadSecretEntry).has_value());
    const auto refused = call("test_image_upload_config", Json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "WebDAV 上传失败（HTTP 401 Unauthorized），请检查目录权限与账号密码");
}

TEST_F(UploadCommands, SaveNormalisesAndRefusesBadInputWithoutTouchingAnything) {
    const auto defaults = call("save_image_upload_config", Json{{"config", Json::object()}});
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_EQ(*defaults, json_write(ImageUploadConfig{}));

    const auto trimmed = call("save_image_upload_config",
                              Json{{"config", {{"region", "   "}, {"customFormField", ""}, {"pathPrefix", " /a/b/ "},
                                               {"enabled", false}, {"endpoint", "ftp://nas/"}}}});
    ASSERT_TRUE(trimmed) << trimmed.error();
    EXPECT_EQ((*trimmed)["region"], "auto");
    EXPECT_EQ((*trimmed)["customFormField"], "file");
    EXPECT_EQ((*trimmed)["pathPrefix"], "/a/b/");
    events.clear();

    struct Case { Json config; std::optional<std::string> secret; std::string message; };
    const Case cases[] = {
        {{{"enabled", true}, {"endpoint", "ftp://nas/"}}, std::nullopt, "云盘 / NAS 服务地址必须以 https:// 或 http:// 开头"},
        {{{"publicBaseUrl", "cdn.example.com"}}, std::nullopt, "自定义访问域名必须以 https:// 或 http:// 开头"},
        {{{"customHeaderName", "X API"}}, std::nullopt, std::string(kCustomHeaderNameRefused)},
        {{{"customHeaderName", "X-Key:"}}, std::nullopt, std::string(kCustomHeaderNameRefused)},
        {{{"provider", "custom_http"}}, "tok\n123", std::string(kUploadSecretRefused)},
        {{{"provider", "custom_http"}}, "tökén", std::string(kUploadSecretRefused)},
        {{{"provider", "webdav"}}, "has secret", "请先同意隐私声明后再保存图床密钥"},
    };
    for (const auto& c : cases) {
        Json args{{"config", c.config}};
        if (c.secret) args["secret"] = *c.secret;
        const auto got = call("save_image_upload_config", args);
        ASSERT_FALSE(got) << c.config.dump();
        EXPECT_EQ(got.error(), c.message);
    }
    EXPECT_TRUE(events.empty()) << "nothing saved after a refusal";
    EXPECT_FALSE(read_secret(kImageUploadSecretEntry).has_value());
    EXPECT_EQ(load_settings_snapshot(*state).imageUpload.pathPrefix, "/a/b/");

    for (const char* word : {"WEBDAV", "s3"}) {
        const auto got = call("save_image_upload_config", Json{{"config", {{"provider", word}}}});
        EXPECT_FALSE(got) << word;
    }
    // Without consent a save that brings no secret still works, and reports no secret.
    const auto without = call("save_image_upload_config", Json{{"config", {{"provider", "webdav"}}}});
    ASSERT_TRUE(without);
    EXPECT_EQ((*without)["hasSecret"], false);
}

}  // namespace
