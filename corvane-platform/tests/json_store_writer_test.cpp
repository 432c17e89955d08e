/*
 * Exercises the debounced store writer against real files, then the reader that accepts a store
 * file or moves it aside. In the writer tests a change is scheduled, the writer calls a callback
 * that turns the state into JSON text, and that text goes to disk, after which the test reads the
 * file back. The callbacks capture test objects by reference and the writer flushes when it is
 * destroyed, so those objects must be declared before the writer and outlive it. Failures come
 * from a fake write function, a full tmpfs in a child process, and children killed by SIGKILL.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "corvane/json.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/json_store_writer.h"

namespace corvane::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp rewrites the X characters in place, so the template has to be a writable array. Tests
// declare this first, so the folder is removed only after the writer has done its last write.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/corvane-store-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        // The error_code overload reports failure instead of throwing, which would end the process
        // if it left a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A list guarded like the real stores, whose persist callback counts and can be held.
struct CountingList {
    // Guards value and persists, which the test and the writer's thread both touch.
    std::mutex mutex;
    std::condition_variable changed;
    int value = 0;
    int persists = 0;
    // A promise can be fulfilled only once, so persist() sets it on the first call alone, and only
    // when release was set beforehand.
    std::promise<void> entered;
    std::shared_future<void> release;  // when set, the first persist waits for it

    // Counts the call and copies the value under the lock, then builds the text from the copy. A
    // call held at release therefore still returns the old state, even if value changes meanwhile.
    std::optional<std::string> persist() {
        std::unique_lock lk(mutex);
        const int now = value;
        const bool first = persists++ == 0;
        changed.notify_all();
        if (first && release.valid()) {
            // Waiting with the mutex held would deadlock: the test needs it to change value before
            // it fulfils release.
            lk.unlock();
            entered.set_value();
            release.wait();
        }
        return dump_json_compact(Json::array({now}));
    }
    // The count rises when persist() begins, before any bytes reach the disk, so a true result
    // doesn't mean the file is there yet. The predicate also covers a notification sent before the
    // wait began.
    bool wait_for_persists(int n, std::chrono::seconds limit = 10s) {
        std::unique_lock lk(mutex);
        return changed.wait_for(lk, limit, [&] { return persists >= n; });
    }
};

// Gives the first array element, so [5] gives 5. A file that can't be read gives -1 and one that
// isn't strict JSON gives -2; the tests store no negative values, so neither passes for a stored
// one.
int read_value(const fs::path& file) {
    auto text = read_file(file);
    if (!text) return -1;
    auto j = parse_json_strict(*text);
    return j ? (**j)[0].get<int>() : -2;
}

TEST(JsonStoreWriter, TenChangesInABurstGiveOneWrite) {
    TempDir dir;
    CountingList list;
    // The folder "sub" doesn't exist yet, so the write also has to create the parent.
    const fs::path target = dir.path / "sub" / "history.json";
    JsonStoreWriter writer(target, [&] { return list.persist(); });
    EXPECT_FALSE(writer.thread_started()) << "no thread before the first change";
    // Taken before the first change, so the lower bound below covers the whole wait; there is no
    // upper bound, which a busy machine could break.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 10; ++i) {
        {
            std::lock_guard lk(list.mutex);
            list.value = i;
        }
        schedule_json_persist(writer);
        std::this_thread::sleep_for(10ms);  // the burst itself, spread over ~100 ms
    }
    ASSERT_TRUE(list.wait_for_persists(1));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 340ms) << "the write waits for the debounce after the first change";
    // Must come before the file is read: the persist was counted before its write finished, and
    // flush waits for a write under way. It returns false because nothing is left to write.
    EXPECT_FALSE(writer.flush()) << "all ten changes went into the one write";
    EXPECT_EQ(writer.write_count(), 1u);
    EXPECT_EQ(read_value(target), 10);
    EXPECT_TRUE(writer.thread_started());
}

TEST(JsonStoreWriter, ChangeDuringWriteGivesOneMoreWrite) {
    TempDir dir;
    CountingList list;
    std::promise<void> release;
    // Has to be set before the writer exists, because persist() checks it on its first call.
    list.release = release.get_future().share();
    auto entered = list.entered.get_future();
    const fs::path target = dir.path / "clipboard.json";
    JsonStoreWriter writer(target, [&] { return list.persist(); }, 20ms);
    writer.schedule();
    // Once this is ready, the first persist has already copied the value 0. Changing the value
    // earlier could let the first write carry the 2, and no second one would be needed.
    ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
    {
        std::lock_guard lk(list.mutex);
        list.value = 2;
    }
    writer.schedule();
    release.set_value();
    ASSERT_TRUE(list.wait_for_persists(2));
    // The second write may still be on its way to disk; flushing waits for it.
    writer.flush();
    EXPECT_EQ(read_value(target), 2);
    std::lock_guard lk(list.mutex);
    // Checked after the flush, so a third write caused by it would show up too.
    EXPECT_EQ(list.persists, 2);
}

TEST(JsonStoreWriter, FlushWritesAtOnceAndDestructionWritesThePending) {
    TempDir dir;
    CountingList list;
    const fs::path target = dir.path / "history.json";
    {
        // With a delay of 10 s the thread's own write is not due during the test, so the file can
        // come only from flush or the destructor.
        JsonStoreWriter writer(target, [&] { return list.persist(); }, 10s);
        // No lock is needed here: nothing has been scheduled, so no thread is running yet.
        list.value = 5;
        writer.schedule();
        EXPECT_TRUE(writer.flush()) << "exit path: written although the thread still sleeps";
        EXPECT_EQ(read_value(target), 5);
        list.value = 6;
        writer.schedule();
    }
    EXPECT_EQ(read_value(target), 6) << "dropping the writer flushes";
}

TEST(JsonStoreWriter, FailedSerialisationWritesNothing) {
    TempDir dir;
    const fs::path target = dir.path / "history.json";
    JsonStoreWriter writer(target, [] { return std::optional<std::string>(); });
    writer.schedule();
    // Leaves open what flush returns when the callback yields no text; the call is there to run
    // the callback now instead of after the delay.
    EXPECT_FALSE(writer.flush() && fs::exists(target));
    EXPECT_FALSE(fs::exists(target));
}

// A disk whose writes can be made to fail with an OS error, counting the tries.
struct FailingDisk {
    // An errno value to fail with, or 0 to let writes through to the real function. Atomic because
    // the test changes it while the writer's thread may be reading it.
    std::atomic<int> error{ENOSPC};
    std::atomic<int> tries{0};
    JsonStoreWriter::WriteFile write() {
        return [this](const fs::path& path, std::string_view bytes) -> FileWritten {
            // Counts before the outcome is known, so successful writes are included.
            ++tries;
            // Loads the error once, so the code and its message agree even if the test changes it
            // at that moment.
            if (const int e = error.load()) return std::unexpected(FileWriteError{e, "write: " + std::string(std::strerror(e))});
            return write_file_atomically_detailed(path, bytes);
        };
    }
};

// What the failure handler heard, in order.
struct Told {
    std::mutex mutex;
    std::vector<int> errors;
    // The handler keeps a copy of the path but a pointer to this object, which must therefore
    // outlive the writer.
    JsonStoreWriter::WriteFailed handler(const fs::path& expected) {
        return [this, expected](const fs::path& path, const FileWriteError& e) {
            EXPECT_EQ(path, expected);
            std::lock_guard lk(mutex);
            errors.push_back(e.os_error);
        };
    }
    // Returns a copy, so a test can poll and compare it while the writer's thread appends.
    std::vector<int> heard() {
        std::lock_guard lk(mutex);
        return errors;
    }
};

// Checks the condition before the clock, so one that became true during the last sleep still
// counts. The condition runs many times and should have no side effects.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(JsonStoreWriter, AFailedWriteStaysPendingIsTriedAgainAndEachLostChangeIsTold) {
    TempDir dir;
    CountingList list;
    FailingDisk disk;
    Told told;
    const fs::path target = dir.path / "clipboard.json";
    {
        JsonStoreWriter writer(target, [&] { return list.persist(); }, 20ms, disk.write());
        // Installed before the first change, so that the first failure can't go unheard.
        writer.on_write_failure(told.handler(target));
        const auto change = [&](int v) {
            {
                std::lock_guard lk(list.mutex);
                list.value = v;
            }
            writer.schedule();
        };
        change(1);
        ASSERT_TRUE(eventually([&] { return disk.tries >= 1; }));
        ASSERT_TRUE(eventually([&] { return !told.heard().empty(); }));
        EXPECT_FALSE(writer.last_write_status());
        // The next change is tried after the usual wait and, lost too, told again (the first
        // notice may be long gone); without a change a try still comes later, and is not told.
        change(2);
        ASSERT_TRUE(eventually([&] { return disk.tries >= 2; }));
        // Only two changes were made, so four tries mean that at least two were retries.
        ASSERT_TRUE(eventually([&] { return disk.tries >= 4; })) << "no try without a change";
        EXPECT_EQ(told.heard(), (std::vector<int>{ENOSPC, ENOSPC})) << "each lost change told once, no retry told";
        EXPECT_FALSE(fs::exists(target));

        // Space again: the pending list is written with no further change.
        disk.error = 0;
        // The status is set just after the file lands.
        ASSERT_TRUE(eventually([&] { return read_value(target) == 2 && writer.last_write_status().has_value(); }));
        // Sampled only after the success was reported; the 300 ms that follow are fifteen times
        // the 20 ms delay, long enough for a stray retry to appear.
        const int tries = disk.tries;
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(disk.tries, tries) << "nothing is written again once written";

        // A new run of failures is told again, with its own cause.
        disk.error = EROFS;
        // The error is switched before this change, so its write can't slip through to the disk.
        change(3);
        ASSERT_TRUE(eventually([&] { return told.heard().size() == 3; }));
        EXPECT_EQ(told.heard()[2], EROFS);
    }
    // Dropped (the exit) while failing: it tried once more, and still nothing half-written is left.
    EXPECT_EQ(read_value(target), 2);
    // Fails on an entry other than the target, such as a temporary file left beside it.
    for (const auto& e : fs::directory_iterator(dir.path)) EXPECT_EQ(e.path(), target);
}

TEST(JsonStoreWriter, TheExitWriteTriesWhatAnEarlierWriteCouldNotStore) {
    TempDir dir;
    CountingList list;
    FailingDisk disk;
    const fs::path target = dir.path / "history.json";
    {
        JsonStoreWriter writer(target, [&] { return list.persist(); }, 10s, disk.write());
        list.value = 7;
        writer.schedule();
        // True means there was something to write, not that it was stored: the file is still
        // missing. The change stays pending, which is why the destructor has work to do.
        EXPECT_TRUE(writer.flush()) << "tried";
        EXPECT_FALSE(fs::exists(target));
        disk.error = 0;  // space freed before the exit
    }
    EXPECT_EQ(read_value(target), 7) << "the exit flush wrote the change the full disk refused";
}

// The writer on a real full filesystem: a tmpfs of 256 KiB in a mount namespace of a child process
// (CI runs as root; elsewhere the test is skipped).
TEST(JsonStoreWriter, OnARealFullDiskTheStoreIsWrittenOnceSpaceIsFree) {
    TempDir dir;
    // gtest results recorded in the child would be lost with it, so it reports by exit code. It
    // leaves through _exit, which runs no destructors, so the parent's TempDir isn't deleted from
    // the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Mounts are made private first so that the tmpfs doesn't spread to the parent's
        // namespace. It goes away with the child, leaving the parent an ordinary folder to remove.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
            ::_exit(77);
        const fs::path target = dir.path / "clipboard.json", filler = dir.path / "filler";
        {
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const std::string block(4096, 'x');
            // Runs until write returns 0 or -1, which is how the full filesystem shows itself.
            while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
        std::atomic<int> heard{0};
        int code = 0;
        {
            // The text is "[", 65,536 spaces and "1]", 65,539 bytes in all. It is too large for
            // the filled disk, fits in 256 KiB once the filler is gone, and still parses to 1.
            JsonStoreWriter writer(target, [] { return std::optional<std::string>("[" + std::string(64 << 10, ' ') + "1]"); }, 10ms);
            writer.on_write_failure([&](const fs::path&, const FileWriteError& e) { heard = e.os_error; });
            writer.schedule();
            if (!eventually([&] { return heard.load() != 0; })) code = 1;
            else if (heard != ENOSPC) code = 2;
            else if (fs::exists(target)) code = 3;
            // Nothing is scheduled after this, so the file can appear only through the writer's
            // own retry.
            fs::remove(filler);
            if (!code && !eventually([&] { return read_value(target) == 1; })) code = 4;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit; a child killed by a signal stops
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs mount allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 no failure heard, 2 not ENOSPC, 3 a file on a full disk, 4 not written once free";
}

TEST(StoreFile, UnreadableFileIsKeptAsideAndNotLoaded) {
    TempDir dir;
    const auto parse = [](std::string_view text) -> Status {
        CORVANE_TRY(parse_json_strict(text));
        return ok();
    };
    // No content means no file is created, while an empty string creates a file of zero bytes. The
    // latter is Unreadable but has nothing worth keeping, so aside is false; the blank file holds
    // two bytes and is kept.
    struct Case { const char* name; std::optional<std::string> content; StoreFileState state; bool aside; };
    const Case cases[] = {
        {"missing", std::nullopt, StoreFileState::Missing, false},
        {"empty-array", "[]", StoreFileState::Loaded, false},
        {"malformed", "[{\"id\":", StoreFileState::Unreadable, true},
        {"blank", " \n", StoreFileState::Unreadable, true},
        {"empty", "", StoreFileState::Unreadable, false},
    };
    for (const auto& c : cases) {
        const fs::path file = dir.path / c.name / "history.json";
        fs::create_directories(file.parent_path());
        if (c.content) {
            ASSERT_TRUE(write_file_atomically(file, *c.content));
        }
        const StoreFileRead read = read_store_file(file, {}, parse);
        EXPECT_EQ(read.state, c.state) << c.name;
        EXPECT_EQ(read.kept_aside.has_value(), c.aside) << c.name;
        if (c.aside) {
            EXPECT_FALSE(fs::exists(file)) << c.name;
            EXPECT_TRUE(read.kept_aside->filename().string().starts_with("history.json.corrupt-")) << c.name;
            EXPECT_EQ(*read_file(*read.kept_aside), *c.content) << "the bytes are kept as they were";
        }
    }
}

// What else may stand at a store's path. Each is refused without blocking and moved aside as it
// is, so that the next write can create the file and nothing that was there is lost.
TEST(StoreFile, EntriesThatAreNotSmallRegularFilesAreKeptAsideAndNotLoaded) {
    TempDir dir;
    // Shows whether the parser was reached, and is reset before each read.
    bool parsed = false;
    const auto parse = [&](std::string_view text) -> Status {
        parsed = true;
        CORVANE_TRY(parse_json_strict(text));
        return ok();
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        fs::file_type kept_as;
    };
    // Two entries hold valid JSON, so only their kind or size can refuse them: the link leads to
    // "[]", and the oversize file is two brackets around the maximum number of spaces, two bytes
    // over the limit.
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"link-to-dev-zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, fs::file_type::symlink},
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inner"); }, fs::file_type::directory},
        {"link-to-list", [](const fs::path& p) {
             ASSERT_TRUE(write_file_atomically(p.parent_path() / "elsewhere.json", "[]"));
             fs::create_symlink("elsewhere.json", p);
         }, fs::file_type::symlink},
        {"oversize", [](const fs::path& p) {
             ASSERT_TRUE(write_file_atomically(p, "[" + std::string(kSmallStoreFileMaxBytes, ' ') + "]"));
         }, fs::file_type::regular},
    };
    for (const auto& c : cases) {
        const fs::path file = dir.path / c.name / "pin_groups.json";
        fs::create_directories(file.parent_path());
        c.make(file);
        parsed = false;
        const StoreFileRead read = read_store_file(file, {kSmallStoreFileMaxBytes}, parse);
        EXPECT_EQ(read.state, StoreFileState::Unreadable) << c.name;
        EXPECT_FALSE(parsed) << c.name << ": refused before parsing";
        ASSERT_TRUE(read.kept_aside) << c.name;
        EXPECT_TRUE(read.kept_aside->filename().string().starts_with("pin_groups.json.corrupt-")) << c.name;
        // symlink_status doesn't follow links, so it shows that the link itself was moved and not
        // what it points to.
        EXPECT_EQ(fs::symlink_status(*read.kept_aside).type(), c.kept_as) << c.name;
        std::error_code ec;
        EXPECT_EQ(fs::symlink_status(file, ec).type(), fs::file_type::not_found) << c.name;
        EXPECT_TRUE(write_file_atomically(file, "[]")) << c.name << ": the store can be written again";
    }
}

// A child rewrites a store as fast as it can and is killed at random moments. Each state is an
// array of 256 copies of a counter, so a torn or mixed file cannot pass as a complete one.
[[noreturn]] void rewrite_forever(const fs::path& target, int from) {
    // Starts from the last value the parent read and is raised before the first write, so a new
    // child's states are higher than those already on disk.
    std::atomic<int> counter{from};
    JsonStoreWriter writer(target, [&] {
        return std::optional<std::string>(dump_json_compact(Json(std::vector<int>(256, counter.load()))));
    }, 0ms);
    for (;;) {
        counter.fetch_add(1);
        writer.schedule();
        writer.flush();
    }
}

TEST(JsonStoreWriter, SurvivesSigkillAtRandomMoments) {
    TempDir dir;
    const fs::path target = dir.path / "history.json";
    std::mt19937 rng(std::random_device{}());
    // Up to 30 ms, so some children may die before their first write and others in the middle of
    // one.
    std::uniform_int_distribution<int> delay_us(0, 30'000);
    int last = 0;
    for (int round = 0; round < 50; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The call never returns, so the child can't run on into the parent's checks.
        if (child == 0) rewrite_forever(target, last);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        kill(child, SIGKILL);
        int status = 0;
        // Reaping the child first makes sure that nothing writes to the file while it is examined.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        if (!fs::exists(target)) {
            ASSERT_EQ(last, 0) << "once written, the file never disappears";
            continue;
        }
        auto text = read_file(target);
        ASSERT_TRUE(text) << text.error();
        auto parsed = parse_json_strict(*text);
        ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.error();
        ASSERT_EQ((*parsed)->size(), 256u);
        const int value = (**parsed)[0].get<int>();
        for (const auto& v : **parsed) ASSERT_EQ(v.get<int>(), value) << "round " << round;
        // Equality is allowed: if 12 was read last, the next child first writes 13, and killing it
        // before that leaves 12 in place.
        ASSERT_GE(value, last) << "an earlier state never comes back";
        last = value;
    }
    EXPECT_GT(last, 0) << "the child managed to write at all";
}

}  // namespace
}  // namespace corvane::platform
