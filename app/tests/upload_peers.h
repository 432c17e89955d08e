// Real upload peers on 127.0.0.1, started once per test program: lighttpd's WebDAV module behind
// Basic authentication, an S3 fake that recomputes every signature with botocore the way S3 checks
// it, and receivers of multipart posts that record headers and parts. The fixture UploadPeers
// starts them and gives each test a fresh client.
#pragma once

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
#include "webdav_peer.h"


using namespace corvane;
using namespace corvane::app;
namespace fs = std::filesystem;

namespace {

// The tests and the peers read these same four constants: the S3 fake gets its pair as arguments,
// and lighttpd's pair goes into the htpasswd file, so a change here reaches both sides at once.
constexpr const char* kAccessKey = "AKIDCORVANETEST";
constexpr const char* kS3Secret = "s3-secret/Key+9";
constexpr const char* kDavUser = "alice";
// SetUpTestSuite pastes this and the user name into a shell command without quotes, so both have
// to stay free of spaces and shell characters.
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
                                'contentType': self.headers.get('Content-Type', ''), 'length': len(body),
                                'fault': fault}) + '\n')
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
posts = {}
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
        posts[self.path] = posts.get(self.path, 0) + 1
        # /third-…: the third post to the same path is refused
        if self.path.startswith('/third') and posts[self.path] == 3: return self.answer(403, 'no')
        if self.path.startswith('/json') or self.path.startswith('/third'):
            return self.answer(201, json.dumps({'data': {'url': 'https://img.example/' + urllib.parse.quote(parts[0]['filename'] if parts else '')}}))
        if self.path.startswith('/plain'): return self.answer(200, 'https://img.example/plain.png\n')
        if self.path.startswith('/huge'): return self.answer(200, 'https://img.example/huge.png ' + 'x' * (2 << 20))
        if self.path.startswith('/full'): return self.answer(413, 'https://img.example/never.png')
        if self.path.startswith('/redirect'):
            return self.answer(307, '', [('Location', 'http://127.0.0.1:%s/json' % other)])
        self.answer(200, '<html>ok</html>')
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

using testpeer::free_loopback_port;

// One child process with its port and log. The destructor does not stop the child, so the owner
// has to call stop(); a pid of -1 means nothing was started.
struct Peer {
    pid_t pid = -1;
    int port = 0;
    // For the python peers this holds one JSON object per line, for lighttpd the plain access log.
    // The python scripts open it afresh for each request, so a test may remove it and the next
    // request creates it again.
    fs::path log;

    // A python peer that prints its port on its first line.
    void start_python(const fs::path& script, const fs::path& log_path, std::vector<std::string> extra) {
        log = log_path;
        // The scripts read sys.argv[1] as the log path and the extras from sys.argv[2] on: access
        // key and secret for the S3 fake, the port of the other receiver for the multipart one.
        std::vector<std::string> args = {"python3", script.string(), log.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // argv holds pointers into the strings of args, so args must not change from here until
        // the spawn. The closing null is how posix_spawnp finds the end.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        // The ASSERT macros return without a value, so the start functions are void and leave
        // their results in pid and port.
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe, which is where the script
        // prints its port.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        ASSERT_EQ(posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up its copy of the write end. Otherwise a child that died before
        // printing would leave fscanf waiting for ever instead of seeing the end of the stream.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        // This waits until the script has printed. It binds port 0, so the system picks a free
        // one, and prints after the server socket is listening, so a client can connect as soon as
        // the number is read.
        ASSERT_EQ(fscanf(f, "%d", &port), 1);
        fclose(f);
    }
    // Here the port is fixed in the setup before the process starts, so there is no pipe to read
    // it from.
    void start_lighttpd(const testpeer::WebdavSetup& setup) {
        port = setup.port;
        log = setup.access_log;
        pid = testpeer::start_lighttpd(setup);
        ASSERT_GT(pid, 0) << "lighttpd did not start";
    }
    void stop() {
        // The guard matters: kill() with -1 would signal every process this user may signal.
        // Waiting for the child afterwards reaps it and makes sure it no longer writes to its log.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // The python peers write a record before they answer, so once the client has its reply the
    // line is there and no waiting is needed. A log that does not exist gives an empty list, which
    // tests use as proof that no request came.
    std::vector<Json> records() const {
        std::vector<Json> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }
    // Gives the whole log from its first line; dav_lines() cuts out the part that belongs to the
    // current step.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The path is appended as it stands, so it needs its leading slash and any percent-encoding
    // already in place.
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// Taking a list keeps zero bytes in the string, where building it from a C string would stop at
// the first one.
inline std::string bytes_of(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

// A missing file reads as an empty string, so comparing with content that is not empty also proves
// that the file exists.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The peers are static and belong to a test suite. UploadCommands inherits the static functions,
// so gtest runs them again for that suite and refills the same members with new processes and a
// new folder.
class UploadPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("corvane-upload-" + platform::new_uuid_hex());
        // root/dav is the folder behind the URL path /dav. Nothing is created below it, because
        // the WebDAV tests count on their first PUT finding no parent folder.
        fs::create_directories(dir / "root" / "dav");
        ASSERT_TRUE(platform::write_file_atomically(dir / "s3.py", kS3Fake));
        ASSERT_TRUE(platform::write_file_atomically(dir / "receiver.py", kReceiver));
        s3.start_python(dir / "s3.py", dir / "s3.log", {kAccessKey, kS3Secret});
        // second has to run before receiver, which gets its port as the target of /redirect. Its
        // own argument just fills the place the script reads.
        second.start_python(dir / "receiver.py", dir / "second.log", {"0"});
        receiver.start_python(dir / "receiver.py", dir / "receiver.log", {std::to_string(second.port)});
        // -c creates the file and -b takes the password from the command line, so nothing prompts.
        // It has to exist before lighttpd starts with a configuration that names it.
        ASSERT_EQ(0, std::system(("htpasswd -cbm " + (dir / "htpasswd").string() + " " + kDavUser + " " +
                                  kDavPassword + " >/dev/null 2>&1")
                                     .c_str()));
        dav.start_lighttpd(testpeer::write_webdav_config(dir, dir / "htpasswd"));
        dav_seen = 0;
    }
    static void TearDownTestSuite() {
        // The children go first, since they still write logs into the folder that is removed next.
        for (auto* p : {&s3, &receiver, &second, &dav}) p->stop();
        fs::remove_all(dir);
    }
    void SetUp() override {
        // Each test starts with empty python logs. lighttpd's log stays, because dav_seen counts
        // its lines from the start of the suite.
        for (auto* p : {&s3, &receiver, &second}) fs::remove(p->log);
        auto built = build_upload_http_client(20);
        ASSERT_TRUE(built);
        client.emplace(std::move(*built));
    }

    // lighttpd writes its access log in batches, in order: a marker request ends what came since
    // the previous marker. A batch can take seconds to come on a loaded machine.
    std::vector<std::string> dav_lines() {
        // A fresh id per call keeps an earlier marker from matching. The reply is ignored, as the
        // request is sent just for its log line.
        const std::string marker = "/mark-" + platform::new_uuid_hex();
        (void)client->send("GET", dav.url(marker), {}, {});
        // At 20 ms a round, 1500 rounds give up after about 30 seconds.
        for (int i = 0; i < 1500; ++i) {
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
        // ADD_FAILURE records the failure without returning, so it works in a function that
        // returns a value, where ASSERT would not compile.
        ADD_FAILURE() << "the marker never reached the access log";
        return {};
    }

    // The password is no part of the configuration; tests pass it to upload_object themselves. The
    // prefix keeps its default, which shows up as /corvane in the expected paths.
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
        // The capital letter is deliberate input: path style has to keep it, while as a host name
        // the bucket is expected in lower case.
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
        // The last two entries catch a leaked Authorization header even where the credential
        // inside it is encoded or hashed.
        for (const char* secret : {kS3Secret, kDavPassword, "tok-123", "Basic ", "Signature="})
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }

    static inline fs::path dir;
    static inline Peer s3, receiver, second, dav;
    // Number of lighttpd log lines already handed out or skipped, the marker lines included.
    static inline std::size_t dav_seen = 0;
    std::optional<UploadClient> client;
};

}  // namespace
