/*
 * Tests the small shared building blocks: ids, the clock, error texts, atomic file writes and the
 * Runtime's threads, timers and UI queue. The file tests work in a temporary folder and count its
 * entries afterwards, which is how a leftover temporary file would be noticed. The Runtime tests
 * share one process-wide instance, so what one of them sets there must be put back for the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <filesystem>
#include <future>
#include <regex>
#include <set>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/platform_error.h"
#include "corvane/platform/runtime.h"

namespace corvane::platform {
namespace {
namespace fs = std::filesystem;

// A folder that lasts as long as the object. Permissions are given back before the removal,
// because a test may have taken away write access, and without it the entries could not be
// deleted.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/corvane-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
};

TEST(Ids, Version4FromTheRightAlphabet) {
    std::set<std::string> seen;
    // 12 + 1 + 3 + 1 + 15 = 32 digits: the version digit 4 is the 13th, and the 17th is one of 8,
    // 9, a or b.
    const std::regex hex("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
    const std::regex hyphenated("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    for (int i = 0; i < 1000; ++i) {
        auto id = new_uuid_hex();
        ASSERT_TRUE(std::regex_match(id, hex)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_TRUE(std::regex_match(new_uuid_hyphenated(), hyphenated));
    EXPECT_TRUE(new_id("cap").starts_with("cap_"));
    EXPECT_EQ(new_id("cap").size(), 4u + 32u);
}

TEST(Clock, MillisecondsSinceEpoch) {
    auto t = now_ms();
    // The range tells the unit: the same moment in seconds would lie far below it, in microseconds
    // far above.
    EXPECT_GT(t, 1'700'000'000'000);
    EXPECT_LT(t, 4'000'000'000'000);
}

TEST(PlatformErrorText, KindThenDetail) {
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((PlatformError{PlatformErrorKind::Clipboard, "busy"}).text(), "clipboard error: busy");
    EXPECT_EQ((PlatformError{PlatformErrorKind::ImageCodec, "bad"}).text(), "image codec error: bad");
}

TEST(AtomicFile, ReplacesWholeAndCreatesFolders) {
    TempDir dir;
    auto target = dir.path / "a" / "b" / "history.json";
    ASSERT_TRUE(write_file_atomically(target, "[1]"));
    ASSERT_TRUE(write_file_atomically(target, "[1,2]"));
    EXPECT_EQ(*read_file(target), "[1,2]");
    // One entry means that the target is there and no temporary file stayed beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator{}), 1);
}

TEST(AtomicFile, FailedWriteKeepsOldContentAndLeavesNoTemporary) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    TempDir dir;
    auto target = dir.path / "settings.json";
    ASSERT_TRUE(write_file_atomically(target, "old"));
    // Without write permission on the folder no temporary file can be created in it, so the write
    // fails while the old file is still untouched.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(write_file_atomically(target, "new"));
    fs::permissions(dir.path, fs::perms::owner_all);
    EXPECT_EQ(*read_file(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
}

TEST(AtomicFile, TargetThatIsAFolderFailsAndCleansUp) {
    TempDir dir;
    fs::create_directory(dir.path / "busy.json");
    // A folder with something inside cannot be replaced by a file, and an attempt to remove it as
    // if empty fails too.
    fs::create_directory(dir.path / "busy.json" / "inside");
    EXPECT_FALSE(write_file_atomically(dir.path / "busy.json", "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
}

// Permission bits only, without the file type, and of a link itself rather than its target. A
// failed lstat gives 0, which matches none of the expected modes.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The mode of the new file and of the folders the write creates, whatever the replaced file had;
// a folder that existed before keeps its own.
TEST(AtomicFile, ModesFollowTheAccess) {
    // The default modes depend on the process's umask, so it is fixed: 0666 without 022 is 0644,
    // and 0777 without 022 is 0755.
    const mode_t old_mask = ::umask(022);
    struct Case {
        FileAccess access;
        mode_t file, new_folder;
    };
    for (const Case& c : {Case{FileAccess::OwnerOnly, 0600, 0700}, Case{FileAccess::UserDefault, 0644, 0755}}) {
        TempDir dir;
        const fs::path existing = dir.path / "existing";
        fs::create_directory(existing);
        ::chmod(existing.c_str(), 0751);
        const fs::path target = existing / "new" / "deeper" / "settings.json";
        ASSERT_TRUE(write_file_atomically(target, "one", c.access));
        EXPECT_EQ(mode_of(target), c.file);
        ::chmod(target.c_str(), 0664);
        ASSERT_TRUE(write_file_atomically(target, "two", c.access));
        EXPECT_EQ(mode_of(target), c.file) << "the replaced file's mode is not carried over";
        EXPECT_EQ(mode_of(existing / "new"), c.new_folder);
        EXPECT_EQ(mode_of(existing / "new" / "deeper"), c.new_folder);
        // 0751 is neither of the modes given to new folders, so a change by the write would show.
        EXPECT_EQ(mode_of(existing), 0751u);
    }
    ::umask(old_mask);
}

TEST(AtomicFile, PrivateFoldersAreMadeOnlyWhereNothingIsInTheWay) {
    TempDir dir;
    std::ofstream(dir.path / "file") << "x";
    // The result is an error code, so true means failure: here a plain file stands where a folder
    // is needed.
    EXPECT_TRUE(create_folders(dir.path / "file" / "below", FileAccess::OwnerOnly));
    EXPECT_EQ(create_folders(dir.path / "file", FileAccess::OwnerOnly), std::errc::file_exists);
    // The trailing slash adds an empty last component, which must not count as an error.
    EXPECT_FALSE(create_folders(dir.path / "a" / "b" / "", FileAccess::OwnerOnly));
    EXPECT_TRUE(fs::is_directory(dir.path / "a" / "b"));
    EXPECT_FALSE(create_folders(dir.path / "a", FileAccess::OwnerOnly));
}

TEST(AtomicFile, TemporaryNameFollowsTheTarget) {
    const std::regex pattern("^history\\.json\\.[0-9a-f]{32}\\.tmp$");
    EXPECT_TRUE(std::regex_match(temporary_path_for("/x/history.json").filename().string(), pattern));
    const std::regex fallback("^data\\.bin\\.[0-9a-f]{32}\\.tmp$");
    // The bytes ff and fe never occur in UTF-8, so this name cannot be kept and the fixed one is
    // used.
    EXPECT_TRUE(std::regex_match(temporary_path_for(fs::path("/x/\xff\xfe.json")).filename().string(), fallback));
}

TEST(Runtime, BlockingWorkTimersAndCancel) {
    auto& rt = Runtime::instance();
    EXPECT_EQ(rt.run_blocking([] { return 41 + 1; }).get(), 42);

    // Blocking jobs that wait on each other need more than one thread.
    std::promise<void> gate;
    auto waiting = rt.run_blocking([f = gate.get_future()]() mutable { f.wait(); return 1; });
    rt.spawn_blocking([&gate] { gate.set_value(); });
    EXPECT_EQ(waiting.get(), 1);

    std::promise<int> fired;
    std::atomic<bool> cancelled_ran{false};
    auto id = rt.run_after(std::chrono::milliseconds(20), [&] { cancelled_ran = true; });
    rt.cancel(id);
    // Set for later than the cancelled timer: once this one has fired, the other would have been
    // due as well.
    rt.run_after(std::chrono::milliseconds(30), [&] { fired.set_value(7); });
    EXPECT_EQ(fired.get_future().get(), 7);
    EXPECT_FALSE(cancelled_ran);
}

// A task posted with no poster set is held and runs when one is installed; later tasks go straight
// to it. The poster here runs them inline, so the counts can be checked at once.
TEST(Runtime, UiPostsWaitForThePoster) {
    auto& rt = Runtime::instance();
    int ran = 0;
    rt.post_to_ui([&] { ran++; });
    EXPECT_EQ(ran, 0);
    rt.set_ui_poster([](Runtime::Task t) { t(); });
    EXPECT_EQ(ran, 1);
    rt.post_to_ui([&] { ran++; });
    EXPECT_EQ(ran, 2);
    rt.set_ui_poster({});
}

}  // namespace
}  // namespace corvane::platform
