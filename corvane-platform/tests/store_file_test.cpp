// Reading a store file: only a regular file of bounded size is read, nothing blocks, links are
// followed only where the caller allows it, and a kept-aside copy never replaces an older one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/store_file.h"

namespace corvane::platform {
namespace {
namespace fs = std::filesystem;

// Each test builds its own directory under /tmp, and the destructor removes it with everything in
// it, even when a failed ASSERT returns from the test early.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/corvane-store-file-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        // With an error_code neither call reports a failure by throwing out of the destructor. In
        // tests without a locked.json the permissions call fails into ec and the removal still
        // runs.
        std::error_code ec;
        fs::permissions(path / "locked.json", fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
};

// What a read gave: the text, nothing (missing), or a refusal.
struct Outcome {
    enum Kind { Text, Missing, Refused } kind;
    std::string text;
};

// Flattens the nested result. The outer check has to come first, because only a successful read
// holds the optional that tells a missing file from its text.
Outcome read(const fs::path& path, StoreFileRules rules) {
    auto r = read_store_text(path, rules);
    if (!r) return {Outcome::Refused, r.error()};
    if (!*r) return {Outcome::Missing, ""};
    return {Outcome::Text, **r};
}

TEST(StoreFileRead, OnlyBoundedRegularFilesAreRead) {
    TempDir dir;
    const fs::path d = dir.path;
    ASSERT_TRUE(write_file_atomically(d / "list.json", "[1,2]"));
    // With the limit of 16 below, 16 bytes are read and 17 refused: the limit itself is still
    // allowed.
    ASSERT_TRUE(write_file_atomically(d / "exact.json", std::string(16, 'x')));
    ASSERT_TRUE(write_file_atomically(d / "over.json", std::string(17, 'x')));
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo((d / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", d / "zero.json");
    // Relative targets resolve from the link's own directory, so these stay inside the temporary
    // one.
    fs::create_symlink("fifo.json", d / "to-fifo.json");
    fs::create_symlink("list.json", d / "to-list.json");
    fs::create_symlink("nowhere.json", d / "dangling.json");
    fs::create_directories(d / "folder.json");

    const StoreFileRules refuse{16, StoreLinks::Refuse};
    const StoreFileRules follow{16, StoreLinks::FollowToRegularFile};
    struct Case {
        const char* name;
        StoreFileRules rules;
        Outcome::Kind expected;
    };
    // The dangling link shows the two rules apart: refused as a link under one, missing under the
    // other because its target is not there.
    const Case cases[] = {
        {"list.json", refuse, Outcome::Text},
        {"exact.json", refuse, Outcome::Text},
        {"over.json", refuse, Outcome::Refused},
        {"absent.json", refuse, Outcome::Missing},
        {"fifo.json", refuse, Outcome::Refused},
        {"fifo.json", follow, Outcome::Refused},
        {"zero.json", refuse, Outcome::Refused},
        {"zero.json", follow, Outcome::Refused},
        {"to-fifo.json", follow, Outcome::Refused},
        {"to-list.json", refuse, Outcome::Refused},
        {"to-list.json", follow, Outcome::Text},
        {"dangling.json", refuse, Outcome::Refused},
        {"dangling.json", follow, Outcome::Missing},
        {"folder.json", follow, Outcome::Refused},
    };
    for (const auto& c : cases) {
        const Outcome got = read(d / c.name, c.rules);
        const bool follows = c.rules.links == StoreLinks::FollowToRegularFile;
        EXPECT_EQ(got.kind, c.expected) << c.name << (follows ? " (following links): " : ": ") << got.text;
        if (got.kind == Outcome::Refused) {
            // For a link this asks for the path the caller gave: a reason naming only the target
            // fifo.json would not contain to-fifo.json.
            EXPECT_NE(got.text.find(c.name), std::string::npos) << "the reason names the file: " << got.text;
        }
    }
    EXPECT_EQ(read(d / "to-list.json", follow).text, "[1,2]");
}

TEST(StoreFileRead, AFileThatReportsNoSizeIsStillCutAtTheLimit) {
    // Kernel files are regular files of size 0 that read on: the limit holds on what is read.
    const fs::path status = "/proc/self/status";
    // Reading under a limit of 1,048,576 bytes first shows that the file is readable, so the
    // refusal at 64 comes from the limit alone.
    ASSERT_EQ(read(status, {1 << 20, StoreLinks::Refuse}).kind, Outcome::Text);
    const Outcome small = read(status, {64, StoreLinks::Refuse});
    EXPECT_EQ(small.kind, Outcome::Refused);
    EXPECT_NE(small.text.find("larger than 64 bytes"), std::string::npos) << small.text;
}

TEST(StoreFileRead, AFileWithoutReadPermissionIsRefusedNotMissing) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files of mode 000";
    TempDir dir;
    const fs::path file = dir.path / "locked.json";
    ASSERT_TRUE(write_file_atomically(file, "[]"));
    fs::permissions(file, fs::perms::none);
    EXPECT_EQ(read(file, {}).kind, Outcome::Refused);
}

TEST(StoreFileAside, KeepsWhateverIsThereAndNeverReplacesAnEarlierCopy) {
    TempDir dir;
    const fs::path file = dir.path / "settings.json";
    ASSERT_TRUE(write_file_atomically(file, "first"));
    const auto one = keep_store_aside(file, ".invalid-");
    ASSERT_TRUE(one);
    // mkfifo fails if the path exists, so its success also shows that the first call moved the
    // file away rather than copying it.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const auto two = keep_store_aside(file, ".invalid-");
    ASSERT_TRUE(two);
    EXPECT_NE(*one, *two);
    // Read only after the second call, so an overwritten first copy would show here.
    EXPECT_EQ(*read_file(*one), "first");
    // symlink_status looks at the entry without opening it, so the pipe cannot block the check.
    EXPECT_EQ(fs::symlink_status(*two).type(), fs::file_type::fifo);
    EXPECT_FALSE(keep_store_aside(file, ".invalid-")) << "nothing left to keep";
}

}  // namespace
}  // namespace corvane::platform
