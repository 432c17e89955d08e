// The usage ping against a recording HTTP peer on 127.0.0.1 (python3), with the real state, the
// real device id and the runtime's timers shortened through the configuration.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "qerb_telemetry/device_ping.h"
#include "settings/qerb_config.h"
#include "state/app_state.h"
#include "state_test_support.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that python3
// starts with the test's own environment.
extern char** environ;

using namespace corvane;
using namespace corvane::app;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One JSON line per request: method, path, content type, user agent, authorization, body.
const char* kRecorder = R"PY(
import http.server, json, sys
log = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_POST(self):
        n = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(n).decode('utf-8', 'replace')
        rec = {'method': 'POST', 'path': self.path, 'type': self.headers.get('Content-Type'),
               'agent': self.headers.get('User-Agent'), 'auth': self.headers.get('Authorization'),
               'cookie': self.headers.get('Cookie'), 'body': body}
        with open(log, 'a') as f: f.write(json.dumps(rec) + '\n')
        self.send_response(500); self.send_header('Content-Length', '0'); self.end_headers()
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

// One peer and one log serve the whole suite, and the log is not cleared between tests. Ping tasks
// from an earlier test may still be posting while a later one runs. Each test therefore sends to
// path prefixes of its own, such as /run1/ or /consent/, and looks only at those; a new test needs
// a new prefix.
class PingPeer : public ::testing::Test {
protected:
    // The peer binds port 0, so the kernel picks a free port, and prints the number to its
    // standard output, which is the pipe made here. The server object listens from its
    // construction, before the print, so once the port has been read a connection can no longer be
    // refused for coming too early.
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("corvane-ping-" + platform::new_uuid_hex());
        fs::create_directories(dir);
        ASSERT_TRUE(platform::write_file_atomically(dir / "peer.py", kRecorder));
        int out[2];
        ASSERT_EQ(0, pipe(out));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Carried out in the child before python3 starts: descriptor 1, where print writes,
        // becomes the pipe's write end.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string py = (dir / "peer.py").string(), log = (dir / "requests.jsonl").string();
        char* argv[] = {const_cast<char*>("python3"), py.data(), log.data(), nullptr};
        ASSERT_EQ(0, posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ));
        posix_spawn_file_actions_destroy(&actions);
        // While the parent held this end too, a peer that died before printing would leave fscanf
        // waiting forever. With it closed, fscanf meets the end of file and the assertion fails
        // instead.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        ASSERT_EQ(1, fscanf(f, "%d", &port));
        fclose(f);
    }
    // pid is still -1 when the setup stopped before the spawn, and kill(-1, ...) would signal
    // every process this user may signal, hence the check. Waiting for the peer before removing
    // the directory keeps it from writing its log there meanwhile.
    static void TearDownTestSuite() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // Requests recorded so far whose path begins with the prefix.
    static std::vector<Json> requests(const std::string& prefix) {
        std::vector<Json> out;
        // The peer creates the log with its first request, so a missing file means nothing has
        // been recorded.
        auto text = platform::read_file(dir / "requests.jsonl");
        if (!text) return out;
        std::size_t at = 0;
        while (at < text->size()) {
            auto end = text->find('\n', at);
            auto line = text->substr(at, end - at);
            at = end == std::string::npos ? text->size() : end + 1;
            auto j = Json::parse(line);
            if (j["path"].get<std::string>().starts_with(prefix)) out.push_back(j);
        }
        return out;
    }
    // Polls up to 400 times at 50 ms, about 20 seconds. It does not fail on a timeout but returns
    // what is there, which may be fewer or more than count, so callers check the result
    // themselves.
    static std::vector<Json> await_requests(const std::string& prefix, std::size_t count) {
        for (int i = 0; i < 400 && requests(prefix).size() < count; ++i) std::this_thread::sleep_for(50ms);
        return requests(prefix);
    }

    // A state that lives as long as the process: the ping task keeps it.
    AppState& new_state(bool consent) {
        // release() gives up ownership without deleting. States made within one test are built on
        // the same home directories, as two runs of one installation would be.
        auto* state = init_app_state(home.config, home.data, false).release();
        (*state->privacy_consent.lock())->accepted = consent;
        return *state;
    }

    // Each test calls this before it starts a task. The path decides where a fallback to the
    // default address would show up in the log.
    static void use_fast_timings(const std::string& default_path) {
        QerbServiceConfig c;
        c.default_ping_url = url(default_path);
        c.ping_start_delay = 0ms;
        c.ping_period = 150ms;
        set_qerb_service_config(c);
    }

    corvane::app::testing::TempHome home;
    // Static because the suite's setup and teardown are static and run once, whereas home above is
    // new for each test.
    static inline fs::path dir;
    static inline pid_t pid = -1;
    static inline int port = 0;
};

TEST_F(PingPeer, OneCompactPostWithTheSamePseudonymInEveryRun) {
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
    use_fast_timings("/unused");
    // The blanks around the address must be trimmed for the request to reach this exact path.
    setenv("QERB_PLATFORM_PING_URL", ("  " + url("/run1/api/v1/inquiry/device-ping") + " ").c_str(), 1);
    AppState& first = new_state(true);
    run_device_ping_task(first);
    auto got = await_requests("/run1/", 2);
    ASSERT_GE(got.size(), 2u) << "the second cycle follows the period, after a 500 answer";
    const auto& r = got[0];
    EXPECT_EQ(r["path"], "/run1/api/v1/inquiry/device-ping");
    EXPECT_EQ(r["type"], "application/json");
    EXPECT_EQ(r["agent"], "Corvane-Desktop/1.10.3");
    EXPECT_TRUE(r["auth"].is_null());
    EXPECT_TRUE(r["cookie"].is_null());
    const std::string body = r["body"];
    const auto payload = Json::parse(body);
    // Parsing and dumping again gives the same bytes only if the body had no spaces and its keys
    // kept their order.
    EXPECT_EQ(body, dump_json_compact(payload)) << "compact, no white space";
    std::vector<std::string> keys;
    for (auto& [k, v] : payload.items()) keys.push_back(k);
    // Compared in the order sent, which is not alphabetical, so Json has to preserve insertion
    // order.
    EXPECT_EQ(keys, (std::vector<std::string>{"appKey", "deviceId", "appVersion", "os", "arch", "channel", "deviceName"}));
    EXPECT_EQ(payload["appKey"], "corvane");
    EXPECT_EQ(payload["os"], "linux");
    EXPECT_EQ(payload["channel"], "desktop-linux");
    EXPECT_EQ(payload["arch"], "x86_64");
    EXPECT_EQ(payload["deviceId"], pseudonymous_device_id(get_device_id(first)));
    EXPECT_NE(body.find(std::string(payload["deviceName"]).substr(0, 10)), std::string::npos);
    EXPECT_EQ(body.find(get_device_id(first)), std::string::npos) << "the machine's own id never leaves it";

    setenv("QERB_PLATFORM_PING_URL", url("/run2/api/v1/inquiry/device-ping").c_str(), 1);
    AppState& second = new_state(true);
    run_device_ping_task(second);
    auto again = await_requests("/run2/", 1);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(Json::parse(std::string(again[0]["body"]))["deviceId"], payload["deviceId"]);
}

TEST_F(PingPeer, ForeignOverrideFallsBackToTheDefaultAddress) {
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
    use_fast_timings("/default/api/v1/inquiry/device-ping");
    // The peer answers any host name; a prefix match would have sent this to it under /evil.
    setenv("QERB_PLATFORM_PING_URL", ("http://127.0.0.1@127.0.0.1:" + std::to_string(port) + "/evil").c_str(), 1);
    run_device_ping_task(new_state(true));
    // Waiting for the default address first gives the next check its meaning: by then the task has
    // chosen and sent.
    ASSERT_FALSE(await_requests("/default/", 1).empty());
    EXPECT_TRUE(requests("/evil").empty());
}

TEST_F(PingPeer, NoPingWithoutConsentUntilItIsGivenAndNoneWhenOptedOutAtStart) {
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
    use_fast_timings("/unused");
    setenv("QERB_PLATFORM_PING_URL", url("/optout/p").c_str(), 1);
    setenv("CORVANE_TELEMETRY_OPT_OUT", " YES ", 1);
    // Consent is given here, so only the opt-out can hold this task back.
    run_device_ping_task(new_state(true));
    unsetenv("CORVANE_TELEMETRY_OPT_OUT");

    setenv("QERB_PLATFORM_PING_URL", url("/consent/p").c_str(), 1);
    AppState& state = new_state(false);
    run_device_ping_task(state);
    // Several periods pass without consent.
    std::this_thread::sleep_for(1s);
    // One second spans six full periods of 150 ms.
    EXPECT_TRUE(requests("/consent/").empty());
    (*state.privacy_consent.lock())->accepted = true;
    EXPECT_FALSE(await_requests("/consent/", 1).empty()) << "the next cycle after consent sends";
    // Checked last, so that the opted-out task has had the whole consent part of the test in which
    // to send.
    EXPECT_TRUE(requests("/optout/").empty()) << "opted out at start: never, even after the variable is gone";
}

}  // namespace
