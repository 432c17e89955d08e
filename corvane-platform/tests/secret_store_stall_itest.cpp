// The secret store against a gnome-keyring of the test's own on a private session bus, which the
// test stops (SIGSTOP: every call is held, as by a hung daemon, while the bus still names it) and
// lets run again. The bus address is this process's own, set before the store is first used.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/platform/ids.h"
#include "corvane/platform/secret_store.h"
#include "corvane/platform/threads.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A test that is killed takes its bus and keyring with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A session bus and an unlocked gnome-keyring of the test's own.
class StoppableKeyring {
public:
    StoppableKeyring() {
        char tmpl[] = "/tmp/corvane-keyring-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        m_dir = tmpl;
        address = "unix:path=" + (m_dir / "bus").string();
        const std::vector<std::string> path = {std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
        m_bus = spawn({"dbus-daemon", "--session", "--nofork", "--address=" + address}, path);
        if (!wait_until([&] { return fs::exists(m_dir / "bus"); }, 10s)) return;
        for (const char* sub : {"data", "run"}) fs::create_directories(m_dir / sub);
        fs::permissions(m_dir / "run", fs::perms::owner_all);
        std::ofstream(m_dir / "password") << "corvane-test";  // an empty one leaves no default collection
        std::vector<std::string> env = path;
        for (const std::string& e : {"DBUS_SESSION_BUS_ADDRESS=" + address, "XDG_DATA_HOME=" + (m_dir / "data").string(),
                                     "XDG_RUNTIME_DIR=" + (m_dir / "run").string(), "HOME=" + m_dir.string()})
            env.push_back(e);
        m_daemon = spawn({"sh", "-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets <'" +
                                          (m_dir / "password").string() + "'"},
                         env);
        // Asked by owner, not by a call: a call would have the bus start another keyring.
        const std::string owner = "dbus-send --bus='" + address +
                                  "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                  "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null";
        ready = wait_until([&] { return output_of(owner).find("uint32 " + std::to_string(m_daemon)) != std::string::npos; }, 15s);
    }
    ~StoppableKeyring() {
        end(m_daemon);
        end(m_bus);
        std::error_code ec;
        if (!m_dir.empty()) fs::remove_all(m_dir, ec);
    }
    StoppableKeyring(const StoppableKeyring&) = delete;
    StoppableKeyring& operator=(const StoppableKeyring&) = delete;

    void stop() { ::kill(m_daemon, SIGSTOP); }
    void resume() { ::kill(m_daemon, SIGCONT); }

    // The item as the keyring holds it, asked by another client; empty when there is none.
    std::string held(const std::string& service, const std::string& entry) const {
        return output_of("DBUS_SESSION_BUS_ADDRESS='" + address + "' timeout 10 secret-tool lookup xdg:schema com.corvane.Secret service '" +
                         service + "' entry '" + entry + "' 2>/dev/null");
    }

    std::string address;
    bool ready = false;

private:
    fs::path m_dir;
    pid_t m_bus = -1, m_daemon = -1;
};

bool probe_running() {
    const auto names = running_thread_names();
    return std::find(names.begin(), names.end(), "corvane-keyring-probe") != names.end();
}

// One keyring for the whole program: the store's connection to the bus is made once.
class SecretStoreStall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("CORVANE_TEST_WORLD")) return;
        s_keyring = new StoppableKeyring;
        if (s_keyring->ready) ::setenv("DBUS_SESSION_BUS_ADDRESS", s_keyring->address.c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete s_keyring;
        s_keyring = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        ASSERT_TRUE(s_keyring && s_keyring->ready) << "no keyring of its own on a private bus";
    }
    void TearDown() override { set_stalled_watch_limit(kStalledWatchLimit); }

    // Stops the keyring and has a write cut off by it: the store counts as stalled then.
    void stall_with_a_cut_write(const std::string& entry, const std::string& value) {
        ASSERT_TRUE(store_secret(service, "kept", "kept-value")) << "the keyring does not take writes";
        keyring().stop();
        EXPECT_FALSE(store_secret(service, entry, value)) << "a stopped keyring took a write";
        ASSERT_TRUE(secret_store_stalled());
    }

    static StoppableKeyring& keyring() { return *s_keyring; }
    const std::string service = "com.corvane.test." + new_uuid_hex();

private:
    static inline StoppableKeyring* s_keyring = nullptr;
};

// The handler hears of the store's return with none of its locks held: it may write, read and
// replace itself, as the program's does when it seals what was pinned meanwhile.
TEST_F(SecretStoreStall, TheBackHandlerMayUseTheStoreAndReplaceItself) {
    stall_with_a_cut_write("cut", "refused-value");
    struct Heard {
        std::atomic<bool> done{false};
        std::atomic<int> later{0};
        bool stored = false;
        std::optional<std::string> read;
    };
    auto heard = std::make_shared<Heard>();
    on_secret_store_back([heard, service = service] {
        heard->stored = store_secret(service, "written-on-return", "fresh").has_value();
        heard->read = read_secret(service, "kept");
        on_secret_store_back([heard] { ++heard->later; });
        heard->done = true;
    });
    keyring().resume();
    ASSERT_TRUE(wait_until([&] { return heard->done.load(); }, 20s)) << "the handler never ended: it waits on the store";
    on_secret_store_back({});
    EXPECT_TRUE(heard->stored);
    EXPECT_EQ(heard->read, "kept-value");
    EXPECT_FALSE(secret_store_stalled());
    EXPECT_EQ(read_secret(service, "written-on-return"), "fresh");
    // The write the caller was told had failed is not in the store, whether or not it landed.
    EXPECT_TRUE(wait_until([&] { return !probe_running(); }, 30s)) << "the take-back window never closed";
    EXPECT_EQ(keyring().held(service, "cut"), "");
    EXPECT_EQ(heard->later.load(), 0);
}

// A keyring that never returns is not watched for ever: the probe ends after the limit, the
// cut-off write stays recorded, and the first call after the keyring's return takes it back before
// it answers.
TEST_F(SecretStoreStall, AStoreThatStaysStalledIsWatchedOnlyForTheLimitAndTheCutWriteIsStillTakenBack) {
    set_stalled_watch_limit(2s);
    stall_with_a_cut_write("cut-long", "refused-long");
    EXPECT_TRUE(probe_running());
    ASSERT_TRUE(wait_until([] { return !probe_running(); }, 20s)) << "the stalled keyring is watched for ever";
    EXPECT_TRUE(secret_store_stalled());
    keyring().resume();
    // The held calls are answered now; the cut-off write may land with them.
    wait_until([&] { return keyring().held(service, "cut-long") == "refused-long"; }, 5s);
    const SecretLookup looked = lookup_secret(service, "cut-long");
    EXPECT_TRUE(looked.answered) << "the call after the lapse did not ask the store";
    EXPECT_EQ(looked.value, std::nullopt);
    EXPECT_FALSE(secret_store_stalled());
    EXPECT_TRUE(wait_until([&] { return keyring().held(service, "cut-long").empty(); }, 15s))
        << "a write the caller was told had failed stayed stored";
    EXPECT_EQ(read_secret(service, "kept"), "kept-value");
}

}  // namespace
}  // namespace corvane::platform
