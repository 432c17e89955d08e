// The single-instance guard where its usual place is spoiled: every launch runs as its own
// process with the folders the program would pick from its environment, and the test counts who
// became the one running instance.
#include "corvane/shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using corvane::shell::LaunchRequest;
using corvane::shell::SingleInstance;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody
std::string g_self;

// Helper modes of this binary (argv: self --guard-helper <app_id> <mode> [arguments…]).
//   once:  claims; exit 0 handed over, 10 first, 1 failure (its text on standard error).
//   serve: claims; when first prints "first", then one line "got <last argument>" per later
//          launch until SIGTERM.
int run_helper(const std::string& app_id, const std::string& mode, int argc, char** argv) {
    LaunchRequest mine{{argv, argv + argc}, fs::current_path().string()};
    auto claim = SingleInstance::claim(app_id, {}, mine, [](LaunchRequest request) {
        std::printf("got %s\n", request.arguments.empty() ? "" : request.arguments.back().c_str());
        std::fflush(stdout);
    });
    if (!claim) {
        std::fprintf(stderr, "%s\n", claim.error().c_str());
        return 1;
    }
    if (claim->handed_over()) return 0;
    if (mode != "serve") return 10;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop);
    std::printf("first\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}

// One launch: its exit code, standard output and standard error.
class Launch {
public:
    Launch(const std::vector<std::string>& env, const std::string& app_id, const std::string& mode,
           const std::vector<std::string>& extra) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            std::vector<std::string> args = {g_self, "--guard-helper", app_id, mode};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv, envp;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            std::vector<std::string> env_copy = env;
            for (auto& e : env_copy) envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(g_self.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~Launch() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
        ::close(m_err);
    }

    // The exit code; a launch that has not ended within 20 s is killed and reports -1.
    int exit_code() {
        int status = 0;
        for (int i = 0; i < 2000 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
        if (::waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The next line of standard output, or nothing when none comes within 20 s.
    std::optional<std::string> next_line() {
        for (;;) {
            if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 20'000) <= 0) return std::nullopt;
            char chunk[512];
            const ssize_t got = ::read(m_out, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Everything written to standard error (after the launch ended).
    std::string error_text() {
        std::string text;
        char chunk[4096];
        for (ssize_t got; (got = ::read(m_err, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
        return text;
    }

    void terminate() {
        ::kill(m_pid, SIGTERM);
        exit_code();
    }

private:
    pid_t m_pid = -1;
    int m_out = -1, m_err = -1;
    std::string m_buffer;
};

class SingleInstanceGuard : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        const std::string tag = std::to_string(random());
        m_app_id = "com.corvane.guardtest-" + tag;
        m_dir = fs::temp_directory_path() / ("corvane-guard-" + tag);
        for (const char* sub : {"run", "cache", "home"}) fs::create_directories(m_dir / sub);
        ::chmod((m_dir / "run").c_str(), 0700);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        fs::remove_all(shared_tmp_folder(), ec);
    }

    // The folder a session without XDG_RUNTIME_DIR uses first: shared /tmp, so another user can
    // take its name.
    fs::path shared_tmp_folder() const { return fs::path("/tmp") / (m_app_id + "-" + std::to_string(::geteuid())); }
    fs::path runtime_socket() const { return m_dir / "run" / (m_app_id + ".sock"); }

    std::vector<std::string> env(bool with_runtime_dir) const {
        std::vector<std::string> out = {"HOME=" + (m_dir / "home").string(), "XDG_CACHE_HOME=" + (m_dir / "cache").string()};
        if (with_runtime_dir) out.push_back("XDG_RUNTIME_DIR=" + (m_dir / "run").string());
        // A sanitizer build's options reach the launches too.
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(keep)) out.push_back(std::string(keep) + "=" + value);
        return out;
    }

    // A folder where we would make ours, made first by another user, as they may in /tmp.
    static void make_foreign_folder(const fs::path& path) {
        fs::create_directories(path);
        ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0) << std::strerror(errno);
        ::chmod(path.c_str(), 0700);
    }

    static void skip_unless_root() {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder another user owns";
    }

    // Starts the first instance and checks that `launches` later ones all hand over to it.
    void expect_one_instance(bool with_runtime_dir, int launches) {
        Launch first(env(with_runtime_dir), m_app_id, "serve", {});
        ASSERT_EQ(first.next_line(), std::optional<std::string>("first")) << first.error_text();
        for (int i = 0; i < launches; ++i) {
            const std::string mark = "launch-" + std::to_string(i);
            Launch later(env(with_runtime_dir), m_app_id, "once", {mark});
            EXPECT_EQ(later.exit_code(), 0) << later.error_text();
            EXPECT_EQ(first.next_line(), std::optional<std::string>("got " + mark));
        }
        first.terminate();
    }

    std::string m_app_id;
    fs::path m_dir;
};

TEST_F(SingleInstanceGuard, ASocketPathTakenByAFolderStillGivesOneInstance) {
    fs::create_directories(runtime_socket());
    expect_one_instance(true, 2);
    EXPECT_TRUE(fs::is_directory(runtime_socket())) << "what sat there is left alone";
}

TEST_F(SingleInstanceGuard, ARepairedRuntimeFolderDoesNotStartASecondInstance) {
    // The first instance lives in the fallback; once the socket path is free again a later launch
    // must still find it there instead of claiming the runtime folder for itself.
    fs::create_directories(runtime_socket());
    Launch first(env(true), m_app_id, "serve", {});
    ASSERT_EQ(first.next_line(), std::optional<std::string>("first")) << first.error_text();
    fs::remove(runtime_socket());
    Launch later(env(true), m_app_id, "once", {"after-repair"});
    EXPECT_EQ(later.exit_code(), 0) << later.error_text();
    EXPECT_EQ(first.next_line(), std::optional<std::string>("got after-repair"));
    first.terminate();
}

TEST_F(SingleInstanceGuard, AForeignOwnedTmpFolderIsPassedOverForAPrivateOne) {
    skip_unless_root();
    make_foreign_folder(shared_tmp_folder());
    expect_one_instance(false, 2);
    struct stat info {};
    ASSERT_EQ(::lstat(shared_tmp_folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherUser);
    EXPECT_TRUE(fs::is_empty(shared_tmp_folder())) << "nothing of ours goes into another user's folder";
    const fs::path fallback = m_dir / "cache" / m_app_id;
    ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceGuard, WithNoPrivateFolderAtAllTheLaunchEndsWithAClearText) {
    skip_unless_root();
    make_foreign_folder(shared_tmp_folder());
    make_foreign_folder(m_dir / "cache" / m_app_id);
    Launch launch(env(false), m_app_id, "once", {});
    EXPECT_EQ(launch.exit_code(), 1);
    const std::string text = launch.error_text();
    EXPECT_NE(text.find(corvane::shell::kNoPrivateFolderText), std::string::npos) << text;
    EXPECT_NE(text.find(shared_tmp_folder().string()), std::string::npos) << "names the folders: " << text;
}

TEST_F(SingleInstanceGuard, OversizeArgumentsAreRefusedByAResponsiveInstanceAndSaySo) {
    Launch first(env(true), m_app_id, "serve", {});
    ASSERT_EQ(first.next_line(), std::optional<std::string>("first")) << first.error_text();
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"too many arguments", std::vector<std::string>(5000, "a.png")},
        {"too many bytes", std::vector<std::string>(10, std::string(120 * 1024, 'x'))},
    };
    for (const Case& c : cases) {
        Launch later(env(true), m_app_id, "once", c.arguments);
        EXPECT_EQ(later.exit_code(), 1) << c.what;
        const std::string text = later.error_text();
        EXPECT_NE(text.find(corvane::shell::kLaunchTooLargeText), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(text.find(corvane::shell::kInstanceNotAnsweringText), std::string::npos) << c.what << ": " << text;
    }
    // Nothing of the refused launches arrived, and the instance still takes the next one.
    Launch next(env(true), m_app_id, "once", {"small"});
    EXPECT_EQ(next.exit_code(), 0) << next.error_text();
    EXPECT_EQ(first.next_line(), std::optional<std::string>("got small"));
    first.terminate();
}

}  // namespace

int main(int argc, char** argv) {
    g_self = fs::canonical("/proc/self/exe").string();
    if (argc >= 4 && std::strcmp(argv[1], "--guard-helper") == 0) return run_helper(argv[2], argv[3], argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
