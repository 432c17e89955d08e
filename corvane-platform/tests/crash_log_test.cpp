/*
 * Tests the crash log by really crashing: a forked child installs the hook and dies, while the
 * parent collects its stderr and exit status and then reads the log the child left. Other tests
 * write entries directly in the test process. Throughout, the log is expected to hold at most ten
 * lines with the newest last, one entry per crash, and tokens, paths and mail addresses replaced
 * by placeholders in old lines as well as new ones.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/crash_log.h"

namespace corvane::platform {
namespace {
namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/corvane-crash-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A file that cannot be read gives no lines. Text after the last line feed is not returned but
// fails the check below: for "a\nb" the scan stops at 2 while the size is 3.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> out;
    auto text = read_file(file);
    if (!text) return out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text->substr(start, nl - start));
    EXPECT_EQ(start, text->size()) << "the file ends with a line feed";
    return out;
}

struct ChildOutcome {
    // The raw value from waitpid, to be taken apart with WIFSIGNALED, WTERMSIG and the like.
    int status = 0;
    std::string stderr_text;
};

// Runs body in a forked child with the crash hook installed (unless `install` is false); collects
// its stderr.
template <class F>
ChildOutcome run_crashing_child(const fs::path& log, F body, bool install = true) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Redirected before the hook is installed, so whatever the hook prints reaches the parent.
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        // Installed only after the fork: the test process keeps its own signal and terminate
        // handlers.
        if (install) install_crash_hook(log);
        body();
        // _exit skips destructors and exit handlers, so a child that survives neither removes the
        // parent's temporary folder nor goes on with the remaining tests.
        _exit(0);
    }
    // While the parent held a write end of its own, read would never report the end of the data.
    close(pipe_fds[1]);
    ChildOutcome out;
    char buf[4096];
    // The pipe is emptied before waitpid, since a child blocked on a full pipe would never end.
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) out.stderr_text.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    waitpid(child, &out.status, 0);
    return out;
}

TEST(CrashHook, UncaughtExceptionLeavesOnlyTheRedactedText) {
    TempDir dir;
    const fs::path log = dir.path / "crash_log.txt";
    ASSERT_TRUE(write_file_atomically(log, "[1] PANIC: earlier\n"));
    auto outcome = run_crashing_child(log, [] {
        // An exception that leaves a thread's function calls std::terminate, which by default
        // aborts; the join therefore never returns.
        std::thread([] { throw std::runtime_error("upload failed: Bearer s3cr3t-t0ken for a@b.cn"); }).join();
    });
    ASSERT_TRUE(WIFSIGNALED(outcome.status));
    EXPECT_EQ(WTERMSIG(outcome.status), SIGABRT);
    EXPECT_EQ(outcome.stderr_text.find("s3cr3t"), std::string::npos) << outcome.stderr_text;
    EXPECT_NE(outcome.stderr_text.find("<redacted>"), std::string::npos) << outcome.stderr_text;
    const auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 2u) << "one entry: the abort that follows adds no second one";
    EXPECT_EQ(lines[0], "[1] PANIC: earlier");
    EXPECT_TRUE(lines[1].ends_with("PANIC: panicked at std::terminate: | upload failed: <redacted> for <email>"))
        << lines[1];
}

TEST(CrashHook, FatalSignalWritesAnEntryAndStillEndsTheProcess) {
    TempDir dir;
    const fs::path log = dir.path / "crash_log.txt";
    std::string old;
    // Ten entries with blank lines between them. With the new one there are eleven, so [0] drops
    // out, and the blank lines do not count towards the ten.
    for (int i = 0; i < 10; ++i) old += "[" + std::to_string(i) + "] PANIC: old\n\n";
    ASSERT_TRUE(write_file_atomically(log, old));
    auto outcome = run_crashing_child(log, [] { raise(SIGSEGV); });
    ASSERT_TRUE(WIFSIGNALED(outcome.status)) << "the previous disposition still ends the process";
    // A sanitizer's handler, when it was there first, reports and aborts.
    EXPECT_TRUE(WTERMSIG(outcome.status) == SIGSEGV || WTERMSIG(outcome.status) == SIGABRT);
    const auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "[1] PANIC: old");
    EXPECT_TRUE(lines[9].ends_with("] PANIC: panicked at signal handler: fatal signal SIGSEGV")) << lines[9];
    EXPECT_TRUE(lines[9].starts_with("[1")) << lines[9];
}

TEST(CrashHook, OldLinesAreRedactedBeforeAnyCrashCopiesThem) {
    TempDir dir;
    const fs::path log = dir.path / "crash_log.txt";
    ASSERT_TRUE(write_file_atomically(log, "[1] PANIC: upload for bob@example.com with Bearer abc\n"
                                           "[2] PANIC: 读取图片文件 '/home/bob/My Pictures/x.png' 失败\n"));
    auto outcome = run_crashing_child(log, [] { raise(SIGSEGV); });
    ASSERT_TRUE(WIFSIGNALED(outcome.status));
    const auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[1] PANIC: upload for <email> with <redacted>");
    // The path contains a space and is still replaced as a whole, up to the closing quote.
    EXPECT_EQ(lines[1], "[2] PANIC: 读取图片文件 '<path>' 失败");
    EXPECT_TRUE(lines[2].ends_with("] PANIC: panicked at signal handler: fatal signal SIGSEGV")) << lines[2];
}

TEST(CrashHook, FatalSignalKeepsTheNewestLinesOfALongLogAndRepairsBadBytes) {
    TempDir dir;
    const fs::path log = dir.path / "crash_log.txt";
    // Written after the hook is installed, as another process might: more than the signal path
    // reads at once, the newest lines last, one of them not UTF-8.
    std::string old;
    // Over 200 KiB of long lines that must all disappear: the 8 newest, the one with the bad byte
    // and the crash's own entry make ten.
    for (int i = 0; old.size() < 200 * 1024; ++i) old += "[" + std::to_string(i) + "] PANIC: " + std::string(300, 'x') + "\n";
    for (int i = 0; i < 8; ++i) old += "[90" + std::to_string(i) + "] PANIC: newest\n";
    old += "[999] PANIC: bad \xff byte\n";
    auto outcome = run_crashing_child(log, [&] {
        // Exit code 3 is not a signal, so a failed preparation is caught by the WIFSIGNALED check.
        if (!write_file_atomically(log, old)) _exit(3);
        raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(outcome.status));
    const auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 10u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(lines[std::size_t(i)], "[90" + std::to_string(i) + "] PANIC: newest");
    EXPECT_EQ(lines[8], "[999] PANIC: bad \uFFFD byte");
    EXPECT_TRUE(lines[9].ends_with("] PANIC: panicked at signal handler: fatal signal SIGSEGV")) << lines[9];
}

// Opening a FIFO to read normally blocks until a writer comes. A hook that did so would hang the
// child, and the parent with it, as it waits for the child's stderr to close.
TEST(CrashHook, ALogThatIsAFifoIsReplacedWithoutWaitingForAWriter) {
    TempDir dir;
    const fs::path log = dir.path / "crash_log.txt";
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    auto outcome = run_crashing_child(log, [] { raise(SIGSEGV); });
    ASSERT_TRUE(WIFSIGNALED(outcome.status));
    const auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("] PANIC: panicked at signal handler: fatal signal SIGSEGV")) << lines[0];
}

TEST(CrashLog, WritingAnEntryRedactsTheOldLines) {
    TempDir dir;
    const fs::path log = dir.path / "crash_log.txt";
    ASSERT_TRUE(write_file_atomically(log, "[1] PANIC: key sk-abc in ~/notes.txt\n"));
    ASSERT_TRUE(write_crash_log_entry(log, "boom at file:///home/bob/x.png", 2));
    // The last argument becomes the number in brackets, which lets the whole line be compared.
    EXPECT_EQ(lines_of(log), (std::vector<std::string>{"[1] PANIC: key <redacted> in <path>", "[2] PANIC: boom at <path>"}));

    // Of a log of several megabytes only the end is read; its newest lines stay.
    std::string big;
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += "[" + std::to_string(i) + "] PANIC: " + std::string(200, 'x') + "\n";
    big += "[77] PANIC: newest old line\n";
    ASSERT_TRUE(write_file_atomically(log, big));
    ASSERT_TRUE(write_crash_log_entry(log, "after", 78));
    const auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[8], "[77] PANIC: newest old line");
    EXPECT_EQ(lines[9], "[78] PANIC: after");
}

TEST(CrashLog, ConcurrentWritersLoseNoEntry) {
    TempDir dir;
    const fs::path log = dir.path / "crash_log.txt";
    std::vector<std::thread> threads;
    // Four threads with two entries each make 8, below the limit of ten, so a missing line can
    // only be a lost write and not a trimmed one.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2; ++i)
                EXPECT_TRUE(write_crash_log_entry(log, "thread " + std::to_string(t * 10 + i), 1000 + t));
        });
    for (auto& t : threads) t.join();
    const auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 8u);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 2; ++i) {
            // The numbers are 0, 1, 10, 11 and so on to 31. Comparing from "PANIC: thread " on
            // keeps 1 from also matching the end of 11.
            const std::string want = "PANIC: thread " + std::to_string(t * 10 + i);
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.ends_with(want); }), 1)
                << want;
        }
    for (const auto& entry : fs::directory_iterator(dir.path))
        EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << "no temporary file left behind";
}

// Before the hook is installed a recorded crash writes no log anywhere (not in the working folder),
// prints nothing and runs no restore; once installed, the next one is the log's only entry.
TEST(CrashLog, RecordCrashBeforeInstallIsQuiet) {
    TempDir dir;
    // The folder "later" is not created yet, so before the hook is installed the directory must be
    // completely empty.
    const fs::path log = dir.path / "later" / "crash_log.txt";
    const auto outcome = run_crashing_child(log, [&] {
        // Made the working folder so that a log written to a relative path would be found by the
        // check below.
        if (chdir(dir.path.c_str()) != 0) _exit(2);
        int restores = 0;
        // Registered before the hook exists and kept: it runs for the second crash, not for the
        // first.
        set_crash_screen_restore([&restores] { ++restores; });
        record_crash("before the hook at /home/bob/x.png");
        std::error_code ec;
        if (restores != 0 || fs::directory_iterator(dir.path, ec) != fs::directory_iterator()) _exit(3);
        fs::create_directories(log.parent_path());
        install_crash_hook(log);
        record_crash("after the hook");
        // The installation false is passed here because the body installs the hook itself, between
        // the two records.
        if (restores != 1) _exit(4);
    }, false);
    // A normal exit shows that record_crash returns to its caller and does not end the process.
    ASSERT_TRUE(WIFEXITED(outcome.status));
    EXPECT_EQ(WEXITSTATUS(outcome.status), 0) << "3: something was written before the hook; 4: the restore did not run once";
    EXPECT_EQ(outcome.stderr_text.find("before the hook"), std::string::npos) << outcome.stderr_text;
    const auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("] PANIC: after the hook")) << lines[0];
}

}  // namespace
}  // namespace corvane::platform
