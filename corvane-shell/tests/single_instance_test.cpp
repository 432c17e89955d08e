/*
 * Runs the claim for one running instance against rival launches that are real processes. The
 * binary plays both parts: with the helper flag, main goes to run_helper, which claims and answers
 * through its exit code; without it the cases run. In most cases the test process is the first
 * instance through claim_here, and spawn_helper runs the same binary again as a later launch on
 * the same folder. Accepted requests reach the callback when the default main context is iterated,
 * so a case first waits for the child to exit and then calls iterate_until.
 */
#include "corvane/shell/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using corvane::shell::LaunchRequest;
using corvane::shell::SingleInstance;

namespace {

// The same for every case; the cases are kept apart by their random folder, in which the guard's
// files are this name plus ".lock" and ".sock".
constexpr char kAppId[] = "com.corvane.test";
std::string g_self;

// Helper mode of this binary: claim the session and report the outcome through the exit code
// (0 handed over, 10 first and then waiting to be killed, 1 failure).
int run_helper(const char* folder, const char* mode, int argc, char** argv) {
    // The whole argv is handed over, program path and helper flag included, and the folder is the
    // one spawn_helper changed to before the exec.
    LaunchRequest mine{{argv, argv + argc}, fs::current_path().string()};
    auto claim = SingleInstance::claim(kAppId, {{fs::path(folder)}}, mine, [](LaunchRequest) {});
    if (!claim) {
        std::fprintf(stderr, "%s\n", claim.error().c_str());
        return 1;
    }
    if (claim->handed_over()) return 0;
    // Only "hold" changes anything; "once" and "first" are labels that both fall through to 10
    // when the claim came first.
    if (std::strcmp(mode, "hold") == 0) {
        // Printed after the claim, so a parent that has read it knows the lock is held. The flush
        // matters because a piped stdout is fully buffered and the process never leaves the loop
        // below.
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    return 10;
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // the child's standard output
};

// The caller must reap the pid and close `out`. Exit codes 3 (folder change failed) and 4 (exec
// failed) differ from the helper's 0, 1 and 10, so a launch that never ran cannot pass for an
// outcome.
Child spawn_helper(const fs::path& folder, const char* mode, const fs::path& cwd,
                   std::vector<std::string> extra) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(pipe_fds[1], 1);
        if (chdir(cwd.c_str()) != 0) _exit(3);
        std::vector<std::string> args = {g_self, "--single-instance-helper", folder.string(), mode};
        args.insert(args.end(), extra.begin(), extra.end());
        // These pointers point into `args`, which must stay unchanged until execv.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(g_self.c_str(), argv.data());
        _exit(4);
    }
    // With the parent's write end closed, a read on `out` ends when the child dies instead of
    // blocking.
    close(pipe_fds[1]);
    child.out = pipe_fds[0];
    return child;
}

// A child ended by a signal gives -1, which matches no expected exit code.
int wait_exit_code(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("corvane-si-" + std::to_string(random()));
        fs::create_directories(m_dir / "run");
        fs::create_directories(m_dir / "elsewhere");
        ::chmod((m_dir / "run").c_str(), 0700);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The callback keeps `received` and the fixture by pointer, so both must outlive the claim;
    // the cases declare the vector first for that reason.
    corvane::Result<SingleInstance::Claim> claim_here(std::vector<LaunchRequest>* received) {
        return SingleInstance::claim(kAppId, {{m_dir / "run"}}, LaunchRequest{{"self"}, "/"},
                                     [received, this](LaunchRequest request) {
                                         // True only if the calling thread owns the default
                                         // context, as it does inside iterate_until; a call from
                                         // another thread would store false.
                                         m_on_main_thread = g_main_context_is_owner(nullptr);
                                         received->push_back(std::move(request));
                                     });
    }

    // Iterates the default main context until `done` holds (bounded so a fault cannot hang).
    template <class F>
    void iterate_until(F done) {
        // Running out of time is not reported here, so each caller checks the outcome itself.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < give_up)
            g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    fs::path m_dir;
    bool m_on_main_thread = false;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsOverArgumentsAndFolderThenEnds) {
    std::vector<LaunchRequest> received;
    auto first = claim_here(&received);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_FALSE(first->handed_over());

    const auto started = std::chrono::steady_clock::now();
    // The space shows that arguments are not split, and the last one is not valid UTF-8, so it
    // must travel as raw bytes.
    Child later = spawn_helper(m_dir / "run", "once", m_dir / "elsewhere", {"shot 1.png", "--minimized", "\xff\xfe"});
    // This thread sits in waitpid and iterates nothing, so the later launch must get its answer
    // without the main loop's help.
    EXPECT_EQ(wait_exit_code(later.pid), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    close(later.out);

    iterate_until([&] { return !received.empty(); });
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(m_on_main_thread);
    EXPECT_EQ(received[0].working_folder, (m_dir / "elsewhere").string());
    const std::vector<std::string> expected = {g_self, "--single-instance-helper", (m_dir / "run").string(),
                                               "once", "shot 1.png", "--minimized", "\xff\xfe"};
    EXPECT_EQ(received[0].arguments, expected);
}

TEST_F(SingleInstanceTest, TakesOverFromACrashedFirstProcess) {
    Child holder = spawn_helper(m_dir / "run", "hold", m_dir, {});
    char ready[6] = {};
    // Five bytes leave the newline unread, and the zeroed sixth byte ends the string for the
    // comparison.
    ASSERT_EQ(read(holder.out, ready, 5), 5);
    ASSERT_STREQ(ready, "ready");
    kill(holder.pid, SIGKILL);
    // Reaping comes before the new claim, so that the dead holder's files, and its lock with them,
    // are surely closed.
    wait_exit_code(holder.pid);
    close(holder.out);
    ASSERT_TRUE(fs::exists(m_dir / "run" / (std::string(kAppId) + ".sock")));  // left behind

    std::vector<LaunchRequest> received;
    auto first = claim_here(&received);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_FALSE(first->handed_over());
    // A hand-over that succeeds now proves that the stale socket file was replaced by one that is
    // listened on.
    Child later = spawn_helper(m_dir / "run", "once", m_dir, {"x"});
    EXPECT_EQ(wait_exit_code(later.pid), 0);
    close(later.out);
    iterate_until([&] { return !received.empty(); });
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(SingleInstanceTest, EndingTheFirstFreesTheSessionAndDropsQueuedHandOvers) {
    std::vector<LaunchRequest> received;
    {
        auto first = claim_here(&received);
        ASSERT_TRUE(first.has_value()) << first.error();
        Child later = spawn_helper(m_dir / "run", "once", m_dir, {"queued"});
        EXPECT_EQ(wait_exit_code(later.pid), 0);
        close(later.out);
    }  // the hand-over is still queued on the main context
    // Would run a hand-over still waiting on the context, which would then show up in `received`.
    iterate_until([] { return !g_main_context_pending(nullptr); });
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(fs::exists(m_dir / "run" / (std::string(kAppId) + ".sock")));

    Child next = spawn_helper(m_dir / "run", "first", m_dir, {});
    EXPECT_EQ(wait_exit_code(next.pid), 10);
    close(next.out);
}

TEST_F(SingleInstanceTest, GarbageOnTheSocketIsIgnored) {
    std::vector<LaunchRequest> received;
    auto first = claim_here(&received);
    ASSERT_TRUE(first.has_value()) << first.error();
    // Gives the number's four bytes in the machine's own order. In the fourth message below the
    // header promises 3 bytes, but its items hold 1 + 5 = 6; the fifth promises 9 and holds 2.
    const auto u32 = [](std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); };
    // Besides noise: well-formed headers whose items then disagree with the byte count they gave.
    const std::string junks[] = {std::string("hello"), std::string("CVN1\xff\xff\xff\xff", 8), std::string(),
                                 "CVN2" + u32(2) + u32(3) + u32(1) + "a" + u32(5) + "bcdef",
                                 "CVN2" + u32(1) + u32(9) + u32(2) + "ab"};
    for (const std::string& junk : junks) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (*first).guard->socket_path().c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
        // Ends the sending direction only, so the instance sees the end of the message while the
        // reply can still be read.
        shutdown(fd, SHUT_WR);
        std::string reply;
        char chunk[16];
        // Reads until the instance closes its end, so each message is dealt with before the next
        // is sent.
        for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) reply.append(chunk, std::size_t(got));
        EXPECT_EQ(reply.find('k'), std::string::npos) << "no acknowledgement for " << junk.size() << " bytes";
        close(fd);
    }
    Child later = spawn_helper(m_dir / "run", "once", m_dir, {"after-junk"});
    EXPECT_EQ(wait_exit_code(later.pid), 0);
    close(later.out);
    iterate_until([&] { return !received.empty(); });
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments.back(), "after-junk");
}

TEST_F(SingleInstanceTest, AHolderThatNeverAnswersIsReportedNotWaitedOnForever) {
    // A process that holds the lock but does not listen: the same lock taken on another open file.
    const fs::path lock_path = m_dir / "run" / (std::string(kAppId) + ".lock");
    // A flock lock belongs to the open file, not the process, so it shuts out the guard's own open
    // of this path even within one process.
    int lock = open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    std::vector<LaunchRequest> received;
    auto claim = claim_here(&received);
    ASSERT_FALSE(claim.has_value());
    EXPECT_EQ(claim.error(), corvane::shell::kInstanceNotAnsweringText);
    close(lock);
}

}  // namespace

int main(int argc, char** argv) {
    // An absolute path, because spawn_helper changes folder before the exec and a relative one
    // would no longer resolve.
    g_self = fs::canonical("/proc/self/exe").string();
    // Decided before GoogleTest sees the arguments, since it removes the flags it knows and the
    // helper must hand over its argv unchanged. Four is the flag's minimum: program, flag, folder
    // and mode.
    if (argc >= 4 && std::strcmp(argv[1], "--single-instance-helper") == 0)
        return run_helper(argv[2], argv[3], argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
