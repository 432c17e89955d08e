// The usage ping of the real program against a recording peer on 127.0.0.1: one compact POST
// after the start delay, the same pseudonymous id in every run, and none when opted out, without
// consent, or to an override address on another host.
#include <gtest/gtest.h>

#include "e2e_support.h"

using namespace corvane;
using namespace corvane::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts several instances of the program side by side and judges their usage pings by what a
// small Python peer records. Each instance gets its own path prefix on the one Recorder, so a
// logged request tells who sent it. The peer appends one JSON line per POST and posts() rereads
// the file, which makes the log the only channel between them. Absence cannot be awaited, so
// refusals are checked after the expected pings have come and a fixed time has passed.
const char* kRecorder = R"PY(
import http.server, json, sys
log, port_file = sys.argv[1], sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_POST(self):
        n = int(self.headers.get('Content-Length') or 0)
        rec = {'path': self.path, 'type': self.headers.get('Content-Type'), 'agent': self.headers.get('User-Agent'),
               'body': self.rfile.read(n).decode('utf-8', 'replace')}
        with open(log, 'a') as f: f.write(json.dumps(rec) + '\n')
        self.send_response(204); self.end_headers()
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
with open(port_file + '.tmp', 'w') as f: f.write(str(srv.server_address[1]))
import os; os.rename(port_file + '.tmp', port_file)
srv.serve_forever()
)PY";

// Runs the peer for as long as the object lives, on a port the system picks because the script
// binds to port 0. It must outlive the programs that ping it, so the test declares it before them.
struct Recorder {
    fs::path dir;
    int port = 0;
    std::unique_ptr<Child> child;
    Recorder() {
        char tmpl[] = "/tmp/corvane-ping-e2e-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::ofstream(dir / "peer.py") << kRecorder;
        child = std::make_unique<Child>(std::vector<std::string>{"python3", (dir / "peer.py").string(),
                                                                 (dir / "log.jsonl").string(), (dir / "port").string()});
        // Existence is enough here: the script writes port.tmp and renames it, so the file appears
        // under its final name with the number already in it.
        for (int i = 0; i < 400 && !fs::exists(dir / "port"); ++i) std::this_thread::sleep_for(25ms);
        port = std::stoi(read_text_file(dir / "port"));
    }
    ~Recorder() {
        child.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::vector<Json> posts(const std::string& prefix) const {
        std::vector<Json> out;
        std::istringstream lines(read_text_file(dir / "log.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            auto j = Json::parse(line);
            if (std::string(j["path"]).starts_with(prefix)) out.push_back(j);
        }
        return out;
    }
    // Returns as soon as one matching post is there, not after the full limit, so a size of 1 does
    // not yet rule out a second. On time-out the result is empty.
    std::vector<Json> await_posts(const std::string& prefix, std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (posts(prefix).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
        return posts(prefix);
    }
};

// Both the override and the default address lead to the same peer, so an override the program
// rejects shows up as a post under /default/.
ProgramOptions ping_options(const Recorder& peer, const std::string& override_url, bool consent) {
    ProgramOptions o;
    o.consent = consent;
    o.settings = Json{{"onboardingCompleted", true}};
    o.env = {{"QERB_PLATFORM_PING_URL", override_url}, {"CORVANE_TEST_QERB_PING_URL", peer.url("/default/p")}};
    return o;
}

TEST(QerbPing, OneCompactPostPerRunWithAStableIdAndNoneWhenRefused) {
    Recorder peer;
    const auto started = std::chrono::steady_clock::now();
    // Declared outside the block so that the id survives the programs in it, which are all
    // destroyed before the second run starts.
    std::optional<std::string> first_id;
    {
        Program run(ping_options(peer, peer.url("/run1/api/v1/inquiry/device-ping"), true));
        auto opted = ping_options(peer, peer.url("/optout/p"), true);
        // The spaces and capitals are deliberate: the opt-out has to be recognised in this form
        // too.
        opted.env.emplace_back("CORVANE_TELEMETRY_OPT_OUT", " YES ");
        Program opted_out(opted);
        Program no_consent(ping_options(peer, peer.url("/noconsent/p"), false));
        Program foreign(ping_options(peer, "http://127.0.0.1.evil.example:" + std::to_string(peer.port) + "/evil", true));

        auto got = peer.await_posts("/run1/", 30s);
        ASSERT_EQ(got.size(), 1u);
        const std::string body = got[0]["body"];
        const auto payload = Json::parse(body);
        EXPECT_EQ(body, payload.dump()) << "compact";
        EXPECT_EQ(got[0]["type"], "application/json");
        EXPECT_EQ(got[0]["agent"], "Corvane-Desktop/1.10.3");
        EXPECT_EQ(payload["os"], "linux");
        EXPECT_EQ(payload["channel"], "desktop-linux");
        EXPECT_EQ(std::string(payload["deviceId"]).size(), 32u);
        EXPECT_TRUE(std::string(payload["deviceName"]).starts_with("Linux x64 (")) << payload["deviceName"];
        first_id = payload["deviceId"];

        // The foreign override falls back to the default address.
        EXPECT_FALSE(peer.await_posts("/default/", 30s).empty());
        // Every program passed its start delay and one request's time-out.
        std::this_thread::sleep_until(started + 15s);
        EXPECT_TRUE(peer.posts("/optout/").empty());
        EXPECT_TRUE(peer.posts("/noconsent/").empty());
        EXPECT_TRUE(peer.posts("/evil").empty());
        EXPECT_EQ(peer.posts("/run1/").size(), 1u) << "the next ping follows 30 minutes later";
    }
    Program again(ping_options(peer, peer.url("/run2/p"), true));
    auto second = peer.await_posts("/run2/", 30s);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(Json::parse(std::string(second[0]["body"]))["deviceId"], *first_id) << "the same machine, the same id";
}

}  // namespace
