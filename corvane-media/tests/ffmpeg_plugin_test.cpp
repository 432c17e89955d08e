// The FFmpeg plug-in against /usr/bin/ffmpeg and small fake executables (shell scripts that print
// a chosen banner, save their arguments, exit with a chosen code, sleep or crash).
#include "corvane/media/ffmpeg_plugin.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "media_fixture.h"

namespace corvane::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests rely on a working FFmpeg 5.1 at this path: its banner is matched by prefix, and the search
// tests expect it as a candidate.
const fs::path kSystemFfmpeg = "/usr/bin/ffmpeg";

// A file that cannot be opened reads as an empty string rather than an error. process_alive counts
// on this: once a process is gone its stat file is gone too, and the empty text means dead.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so the file is flushed and closed at the end of its statement, before
// the mode is set and before a caller runs it; Linux refuses to execute a file still open for
// writing. An existing file is rewritten in place and keeps its owner, and setting the mode
// explicitly makes it independent of the umask.
void write_text(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0755)) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(p, mode);
}

// value() throws when hashing fails, so a test stops there instead of comparing against an empty
// digest.
std::string sha_of(const fs::path& p) { return hash_file_sha256(p).value(); }

// Alive unless gone or a zombie; SIGKILL lands asynchronously, so a dying process is waited for
// (an orphan's zombie stays until its new parent reaps it).
bool process_alive(const std::string& pid_text) {
    const fs::path stat = "/proc/" + pid_text + "/stat";
    // 500 polls of 10 ms give a killed process up to about five seconds to disappear.
    for (int i = 0; i < 500; ++i) {
        const std::string text = read_text(stat);
        // The second field of the stat line is the program name in brackets, and it may hold
        // spaces or brackets itself, so the last ')' is the one that ends it. In "12 (sh) Z 1" the
        // state letter is two characters after that bracket.
        const auto close = text.rfind(')');
        if (text.empty() || close == std::string::npos || text.substr(close + 2, 1) == "Z") return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A fake FFmpeg: `body` runs after the "-version" banner check; padding makes it big enough for
// the digest cache (1 MiB and more).
std::string fake_script(const std::string& banner, const std::string& body, std::size_t padding = 0) {
    std::string s = "#!/bin/sh\n";
    // The banner is pasted between single quotes, so it must not contain one itself. Passing it to
    // printf as an argument of '%s\n' keeps percent signs and backslashes in it literal.
    s += "if [ \"$1\" = -version ]; then printf '%s\\n' '" + banner + "'; exit 0; fi\n";
    s += body + "\nexit 0\n";
    // The padding is a shell comment after the final exit, so it changes the size and digest of
    // the script but not what it does.
    if (padding) s += "# " + std::string(padding, 'x') + "\n";
    return s;
}

// Each test works in a folder of its own, named after the test, with the plug-in folder a few
// levels below it. PATH belongs to the whole process, so it is saved before each test and put back
// after it, which leaves tests free to change it.
class FfmpegPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = testing::temp_dir(std::string("ffplug-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before TearDown may have left, so that checks for absent
        // files start from an empty tree.
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        // The folder is named but not created: several tests check that an install makes it with
        // the right modes, or that a refused one leaves it absent.
        plugin_dir = root / "config" / "plugins" / "ffmpeg";
        // getenv gives null for an unset variable, which a std::string cannot be built from. An
        // unset PATH is therefore restored as an empty one.
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    }
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        fs::remove_all(root);
    }
    // Writes a fake under root/bin/<name>/ffmpeg and returns its path.
    fs::path fake(const std::string& name, const std::string& script) {
        // The search looks for a file called exactly "ffmpeg", so fakes are told apart by their
        // folder and not by their file name.
        fs::create_directories(root / "bin" / name);
        const fs::path p = root / "bin" / name / "ffmpeg";
        write_text(p, script);
        return p;
    }
    // Installs with the digest of the source itself, so the digest check passes. A failure is
    // recorded but does not end the calling test, and the path is returned either way.
    fs::path install(const fs::path& source) {
        auto status = install_ffmpeg_plugin_task(plugin_dir, source.string(), sha_of(source));
        EXPECT_TRUE(status) << (status ? "" : format_media_error(status.error()));
        return plugin_dir / "ffmpeg";
    }

    fs::path root, plugin_dir;
    std::string saved_path;
};

// Each refused case breaks one condition: the wrong program name, a good banner with exit code 3,
// and a banner holding the byte 0xFF, which is not valid in UTF-8. The padded case shows that
// outer spaces are trimmed and letter case is ignored when matching but kept in the result.
TEST_F(FfmpegPluginTest, VersionProbeAcceptsOnlyAnFfmpegBannerFromAProgramThatEnds) {
    EXPECT_TRUE(run_ffmpeg_version(kSystemFfmpeg).value_or("").starts_with("ffmpeg version 5.1"));
    struct Case {
        std::string name, script;
        std::optional<std::string> line;
    } cases[] = {
        {"padded", fake_script("  FFmpeg Version 9-fake  ", ""), "FFmpeg Version 9-fake"},
        {"banner", fake_script("avconv version 1", ""), std::nullopt},
        {"exit", "#!/bin/sh\necho 'ffmpeg version 1'\nexit 3\n", std::nullopt},
        {"utf8", "#!/bin/sh\nprintf 'ffmpeg version \\377\\n'\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(run_ffmpeg_version(fake(c.name, c.script)), c.line) << c.name;
}

TEST_F(FfmpegPluginTest, AHangingProbeIsKilledWithItsChildrenAtTwoSeconds) {
    const fs::path pids = root / "pids";
    // $$ is the shell and $! the sleep it started. The shell stays in wait, so both are running
    // when the limit strikes, and killing the shell alone would leave the sleep behind.
    const auto exe = fake("sleepy", "#!/bin/sh\nsleep 30 &\necho $$ $! > '" + pids.string() + "'\nwait\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_ffmpeg_version(exe), std::nullopt);
    // Two seconds for the limit and 300 ms of slack for starting, killing and reaping.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2300ms);
    std::istringstream in(read_text(pids));
    std::string shell, sleeper;
    in >> shell >> sleeper;
    // With an empty pid process_alive would read /proc/stat, find no bracket in it and report a
    // dead process, so the checks below would pass without having tested anything.
    ASSERT_FALSE(sleeper.empty());
    EXPECT_FALSE(process_alive(shell));
    EXPECT_FALSE(process_alive(sleeper));
}

TEST_F(FfmpegPluginTest, SearchTakesAbsolutePathEntriesOnceAndRunsNothingFromTheCurrentFolder) {
    const fs::path marker = root / "ran-from-cwd";
    fake("good", fake_script("ffmpeg version 7-fake", ""));
    fake("wrong", fake_script("not ffmpeg", ""));
    fs::create_directories(root / "bin" / "link");
    fs::create_symlink(root / "bin" / "good" / "ffmpeg", root / "bin" / "link" / "ffmpeg");
    fs::create_directories(root / "cwd");
    // This fake prints a valid banner and leaves a marker when run, so a search that reached it
    // would show up both in the marker and in the results.
    write_text(root / "cwd" / "ffmpeg", "#!/bin/sh\ntouch '" + marker.string() + "'\necho 'ffmpeg version x'\n");
    const auto old_cwd = fs::current_path();
    fs::current_path(root / "cwd");
    // The first three entries are ".", an empty one, which by shell custom also means the current
    // folder, and the relative "cwd". The absolute ones follow: a fake with a wrong banner, a link
    // to the good one, and the good one itself.
    const std::string path = ".::cwd:" + (root / "bin" / "wrong").string() + ":" + (root / "bin" / "link").string() + ":" +
                             (root / "bin" / "good").string();
    ::setenv("PATH", path.c_str(), 1);
    const auto found = find_system_ffmpeg();
    // Restored before the first assertion, since a failing ASSERT leaves the test at once and
    // TearDown deletes the folder the process would still be standing in.
    fs::current_path(old_cwd);

    EXPECT_FALSE(fs::exists(marker));
    // The link and its target count as one file and the wrong banner drops out, which leaves the
    // good fake and the system's. The fixed places are searched as well, so an FFmpeg in
    // /usr/local/bin, for example, would raise the count.
    ASSERT_EQ(found.size(), 2u);
    // The link comes first in PATH, yet the path reported is that of the file it resolves to.
    EXPECT_EQ(found[0].path, fs::canonical(root / "bin" / "good" / "ffmpeg").string());
    EXPECT_EQ(found[0].versionLine, "ffmpeg version 7-fake");
    EXPECT_EQ(found[0].source, "path");
    EXPECT_EQ(found[1].path, kSystemFfmpeg.string());
    EXPECT_EQ(found[1].source, "/usr/bin");
}

TEST(FfmpegSearch, PlacesComeInOrderEachWithTheNameOfWhereItIs) {
    // Writes each place as a line of "file <source>", so that one string comparison covers the
    // order, the paths and the labels. Both parameters are C strings so that null can stand for an
    // unset variable.
    const auto listed = [](const char* path, const char* home) {
        std::string out;
        for (const auto& p : ffmpeg_search_places(path, home)) out += p.file.string() + " <" + p.source + ">\n";
        return out;
    };
    // The fixed places follow those from PATH even when they repeat one: with /usr/bin in PATH,
    // /usr/bin/ffmpeg is listed twice, first as "path" and then as "/usr/bin". Merging equal files
    // is left to find_system_ffmpeg.
    const std::string fixed_head = "/usr/local/bin/ffmpeg </usr/local/bin>\n/usr/bin/ffmpeg </usr/bin>\n";
    const std::string snap = "/snap/bin/ffmpeg </snap/bin>\n";
    struct Case {
        const char* path;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/opt/a:rel:/usr/bin", "/home/u",
         "/opt/a/ffmpeg <path>\n/usr/bin/ffmpeg <path>\n" + fixed_head + "/home/u/.local/bin/ffmpeg <~/.local/bin>\n" + snap},
        // No PATH, or one of relative and empty entries only: the fixed places alone.
        {nullptr, "/root", fixed_head + "/root/.local/bin/ffmpeg <~/.local/bin>\n" + snap},
        {":.:bin", "/root", fixed_head + "/root/.local/bin/ffmpeg <~/.local/bin>\n" + snap},
        // A HOME that is unset, empty or relative names no folder of the user's.
        {"/p", nullptr, "/p/ffmpeg <path>\n" + fixed_head + snap},
        {"/p", "", "/p/ffmpeg <path>\n" + fixed_head + snap},
        {"/p", "home/u", "/p/ffmpeg <path>\n" + fixed_head + snap},
    };
    for (const auto& c : cases) EXPECT_EQ(listed(c.path, c.home), c.expected) << (c.path ? c.path : "(no PATH)");
}

TEST_F(FfmpegPluginTest, TheUsersOwnBinFolderIsSearchedUnderTheSameTrustRules) {
    const fs::path home = root / "home";
    fs::create_directories(home / ".local" / "bin");
    const fs::path own = home / ".local" / "bin" / "ffmpeg";
    write_text(own, fake_script("ffmpeg version 6-user", ""));
    // Gives one line of source and version for each candidate found, with the test's home folder
    // in place of the process's HOME. A null path stands for an unset PATH.
    const auto labels = [&](const char* path) {
        std::string out;
        for (const auto& c : find_system_ffmpeg(ffmpeg_search_places(path, home.c_str()))) out += c.source + " " + c.versionLine + "\n";
        return out;
    };
    const std::string system = "/usr/bin " + *run_ffmpeg_version(kSystemFfmpeg) + "\n";
    EXPECT_EQ(labels(nullptr), system + "~/.local/bin ffmpeg version 6-user\n");
    // Reached through PATH first, it is listed once, as PATH's.
    const std::string through_path = (home / ".local" / "bin").string();
    // The same file now matches two places, and the earlier one decides both its label and its
    // position ahead of the system's.
    EXPECT_EQ(labels(through_path.c_str()), "path ffmpeg version 6-user\n" + system);
    // One that others can write, or that someone else owns, is not offered.
    fs::permissions(own, fs::perms(0775));
    // Mode 0775 adds write permission for the group, and that alone is enough to drop the
    // candidate, although its banner is still valid.
    EXPECT_EQ(labels(nullptr), system);
    fs::permissions(own, fs::perms(0755));
    // Giving a file to another user needs root, so this test must run as root. The mode is back at
    // 0755, which leaves the foreign owner as the only reason for a refusal.
    ASSERT_EQ(::chown(own.c_str(), 4242, 4242), 0);
    EXPECT_EQ(labels(nullptr), system);
    // The process's own HOME is the one the search without arguments uses.
    ASSERT_EQ(::chown(own.c_str(), ::geteuid(), ::getegid()), 0);
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PATH", "/nowhere", 1);
    // With PATH pointing at a folder that holds no FFmpeg, just the fixed places can answer. HOME
    // is put back right after the call, before an ASSERT can end the test, because TearDown
    // restores PATH alone.
    const auto found = find_system_ffmpeg();
    ::setenv("HOME", saved_home.c_str(), 1);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].path, own.string());
    EXPECT_EQ(found[1].source, "~/.local/bin");
}

// Each file would pass but for one property: group write permission, a foreign owner, or being a
// symbolic link. Changing the owner needs root.
TEST_F(FfmpegPluginTest, ExecutablesOthersCanWriteOrOwnAreRefused) {
    const auto exe = fake("grp", fake_script("ffmpeg version 1", ""));
    fs::permissions(exe, fs::perms(0775));
    EXPECT_FALSE(open_trusted_executable(exe));
    // The banner is valid, so the missing result comes from the file's mode: the probe applies the
    // same refusal as open_trusted_executable.
    EXPECT_EQ(run_ffmpeg_version(exe), std::nullopt);
    const auto other = fake("other", fake_script("ffmpeg version 1", ""));
    ASSERT_EQ(::chown(other.c_str(), 4242, 4242), 0);
    EXPECT_FALSE(open_trusted_executable(other));
    fs::create_directories(root / "bin" / "sym");
    fs::create_symlink(kSystemFfmpeg, root / "bin" / "sym" / "ffmpeg");
    // The link is refused although the FFmpeg it points to can be probed directly. Callers have to
    // resolve links first, as the search does when it reports canonical paths.
    EXPECT_FALSE(open_trusted_executable(root / "bin" / "sym" / "ffmpeg"));
}

TEST_F(FfmpegPluginTest, NothingInstalledGivesNoneAndTheGateRefuses) {
    const auto status = get_ffmpeg_status(plugin_dir);
    EXPECT_FALSE(status.installed);
    EXPECT_EQ(status.sourceKind, "none");
    EXPECT_TRUE(status.capabilities.empty());
    // System candidates are reported even when nothing is installed.
    EXPECT_FALSE(status.detectedSystemCandidates.empty());
    const auto gate = require_ffmpeg(plugin_dir);
    ASSERT_FALSE(gate);
    // format_media_error puts the "ffmpeg plugin error: " prefix in front, while the message field
    // holds the bare text, as the check on the transcode below shows.
    EXPECT_EQ(format_media_error(gate.error()), "ffmpeg plugin error: " + std::string(kFfmpegNotInstalled));
    // The input file does not exist either, so getting the not-installed message shows that the
    // gate is checked before the input matters.
    const auto run = run_ffmpeg_transcode(plugin_dir, root / "in.mp4", root / "out.webm", "ffmpeg_webm_vp9", 10s);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, kFfmpegNotInstalled);
}

TEST_F(FfmpegPluginTest, InstallChecksTheDigestBeforeAnythingIsKeptOrRun) {
    const fs::path marker = root / "ran";
    const auto source = fake("src", "#!/bin/sh\ntouch '" + marker.string() + "'\necho 'ffmpeg version 1'\n");
    const std::string sha = sha_of(source);
    // The first digest is well formed but wrong, and its message names both values. The others are
    // malformed: 63 characters, 65 characters, 64 with a 'g' that is no hex digit, and none at
    // all.
    struct Case {
        std::string digest, message;
    } refused[] = {
        {std::string(64, '0'), "FFmpeg SHA-256 checksum mismatch (expected " + std::string(64, '0') + ", got " + sha + ")."},
        {sha.substr(1), "expected SHA-256 must be a valid 64-character hex digest"},
        {sha + "0", "expected SHA-256 must be a valid 64-character hex digest"},
        {sha.substr(0, 63) + "g", "expected SHA-256 must be a valid 64-character hex digest"},
        {"", "expected SHA-256 must be a valid 64-character hex digest"},
    };
    for (const auto& c : refused) {
        const auto r = install_ffmpeg_plugin_task(plugin_dir, source.string(), c.digest);
        ASSERT_FALSE(r) << c.digest;
        EXPECT_EQ(format_media_error(r.error()), "ffmpeg plugin error: " + c.message);
    }
    // The path is given with spaces around it and the message quotes it without them, so it is
    // trimmed before use.
    const auto missing = install_ffmpeg_plugin_task(plugin_dir, "  " + (root / "nope").string() + " ", sha);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "source FFmpeg binary does not exist: " + (root / "nope").string());
    const auto folder = install_ffmpeg_plugin_task(plugin_dir, root.string(), sha);
    ASSERT_FALSE(folder);
    // None of the refusals above may even create the plug-in folder, and the missing marker shows
    // that the source was not run to learn its version.
    EXPECT_FALSE(fs::exists(plugin_dir));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(FfmpegPluginTest, SystemFfmpegInstalledAsThePluginVerifiesAndIsReplacedWholeOnly) {
    const auto sha = sha_of(kSystemFfmpeg);
    // Upper case and surrounding blanks are accepted in the expected digest, while the status
    // gives it back in the lower-case form that hash_file_sha256 produces.
    std::string shouted = sha;
    for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto status = install_ffmpeg_plugin_task(plugin_dir, kSystemFfmpeg.string(), "  " + shouted + "\t");
    ASSERT_TRUE(status) << format_media_error(status.error());
    EXPECT_TRUE(status->installed);
    EXPECT_TRUE(status->verified);
    EXPECT_EQ(status->sourceKind, "plugin");
    EXPECT_EQ(status->binaryPath, (plugin_dir / "ffmpeg").string());
    EXPECT_EQ(status->sha256, sha);
    EXPECT_TRUE(status->version.starts_with("ffmpeg version 5.1")) << status->version;
    EXPECT_EQ(status->capabilities, list_ffmpeg_capabilities());

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(plugin_dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    // Exactly these two files may remain, with no temporary ones.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ffmpeg", "manifest.json"}));
    EXPECT_EQ(fs::status(plugin_dir / "ffmpeg").permissions() & fs::perms::all, fs::perms(0700));
    // The folders the install made and the manifest are the user's alone too.
    for (const fs::path& folder : {plugin_dir, plugin_dir.parent_path(), plugin_dir.parent_path().parent_path()})
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700)) << folder;
    EXPECT_EQ(fs::status(plugin_dir / "manifest.json").permissions() & fs::perms::all, fs::perms(0600));
    const auto manifest = read_text(plugin_dir / "manifest.json");
    // Compares the text up to the first comma, which fixes sha256 as the first key and the indent
    // at two spaces.
    EXPECT_EQ(manifest.substr(0, manifest.find(",")), "{\n  \"sha256\": \"" + sha + "\"");
    EXPECT_TRUE(require_ffmpeg(plugin_dir));

    // A replaced plug-in is never run, not even for its version.
    const fs::path binary = plugin_dir / "ffmpeg";
    // This copy of the good binary serves twice below: to restore the plug-in, and as the source
    // of file times for touch.
    fs::copy_file(binary, root / "stamp");
    const fs::path marker = root / "ran";
    write_text(binary, "#!/bin/sh\ntouch '" + marker.string() + "'\necho 'ffmpeg version evil'\n", fs::perms(0700));
    // The version still matches the installed one although the binary now prints another banner,
    // so the status cannot have asked the replaced file.
    EXPECT_EQ(get_ffmpeg_status(plugin_dir).version, status->version);
    EXPECT_FALSE(require_ffmpeg(plugin_dir));
    EXPECT_FALSE(fs::exists(marker));

    // The same size, the same modification time: only the change time tells.
    fs::copy_file(root / "stamp", binary, fs::copy_options::overwrite_existing);
    // Putting the original bytes back is enough for the gate to open again: a failed check is not
    // remembered against the plug-in.
    ASSERT_TRUE(require_ffmpeg(plugin_dir));
    {
        // Opening for both reading and writing does not truncate, so writing one byte at offset
        // 4096 changes the content and leaves the size alone.
        std::fstream f(binary, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096);
        f.put('\x5a');
    }
    // touch -r copies the stamp's access and modification times. The change time cannot be chosen
    // this way: the kernel sets it to the present on this very call.
    ASSERT_EQ(std::system(("touch -r '" + (root / "stamp").string() + "' '" + binary.string() + "'").c_str()), 0);
    const auto changed = get_ffmpeg_status(plugin_dir);
    // A changed plug-in still counts as installed, but it loses its verified mark, its source kind
    // and its capabilities together.
    EXPECT_TRUE(changed.installed);
    EXPECT_FALSE(changed.verified);
    EXPECT_EQ(changed.sourceKind, "none");
    EXPECT_TRUE(changed.capabilities.empty());
    EXPECT_FALSE(require_ffmpeg(plugin_dir));
}

TEST_F(FfmpegPluginTest, ADigestCacheKeyedOnChangeTimeSeesABigFileRewrittenAtEqualSizeAndTime) {
    // 2 << 20 is 2,097,152 bytes of padding, which puts the file well above the 1 MiB from which
    // digests are cached.
    const auto source = fake("big", fake_script("ffmpeg version 8-big", "", 2 << 20));
    const auto binary = install(source);
    // These two calls verify the file while it is intact, so a digest is there to be reused
    // wrongly if the cache key missed the rewrite below.
    EXPECT_TRUE(require_ffmpeg(plugin_dir));
    EXPECT_TRUE(get_ffmpeg_status(plugin_dir).verified);
    fs::copy_file(binary, root / "stamp");
    std::string text = read_text(binary);
    // Ten characters from the end lies inside the padding comment, so the script keeps its size,
    // its banner and its behaviour, and just the digest can reveal the change.
    text[text.size() - 10] = 'y';
    write_text(binary, text, fs::perms(0700));
    ASSERT_EQ(std::system(("touch -r '" + (root / "stamp").string() + "' '" + binary.string() + "'").c_str()), 0);
    EXPECT_FALSE(require_ffmpeg(plugin_dir));
    EXPECT_FALSE(get_ffmpeg_status(plugin_dir).verified);
}

TEST_F(FfmpegPluginTest, InstallsAtOnceLeaveOneWholeVerifiedPluginAndNoTemporaryFile) {
    std::vector<fs::path> sources;
    // Four fakes with different bytes, each padded by 300,000 characters: a binary mixed from two
    // of them, or a manifest paired with another install's binary, would not match its digest.
    for (int i = 0; i < 4; ++i)
        sources.push_back(fake("c" + std::to_string(i), fake_script("ffmpeg version " + std::to_string(i), "", 300'000)));
    std::vector<std::thread> threads;
    // Each thread holds its own copy of the source path. The rest is captured by reference, which
    // holds because the threads are joined before those objects go away.
    for (const auto& src : sources)
        threads.emplace_back([&, src] { EXPECT_TRUE(install_ffmpeg_plugin_task(plugin_dir, src.string(), sha_of(src))); });
    for (auto& t : threads) t.join();
    const auto status = get_ffmpeg_status(plugin_dir);
    EXPECT_TRUE(status.verified);
    // Which install finishes last is open, so the manifest is compared with the binary on disk and
    // not with a particular source.
    EXPECT_EQ(read_ffmpeg_manifest(plugin_dir)->sha256, sha_of(plugin_dir / "ffmpeg"));
    for (const auto& e : fs::directory_iterator(plugin_dir)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(FfmpegPluginTest, ADigestMatchingFileThatIsNotFfmpegInstallsAsVerifiedCustom) {
    // The script ignores its arguments, so asking for its version yields "hello" and no banner.
    // The matching digest still lets it in, under a fixed version text.
    const auto source = fake("custom", "#!/bin/sh\necho hello\n");
    const auto binary = install(source);
    const auto status = get_ffmpeg_status(plugin_dir);
    EXPECT_TRUE(status.verified);
    EXPECT_EQ(status.version, "verified-custom");
    EXPECT_EQ(read_ffmpeg_manifest(plugin_dir)->version, "verified-custom");
    // Without the manifest there is no digest to compare with, so the binary is reported as
    // installed but not verified, and its version as unknown.
    fs::remove(plugin_dir / "manifest.json");
    const auto bare = get_ffmpeg_status(plugin_dir);
    EXPECT_TRUE(bare.installed);
    EXPECT_FALSE(bare.verified);
    EXPECT_EQ(bare.version, "unknown");
}

TEST_F(FfmpegPluginTest, EnableSystemAdoptsARealFfmpegAndRefusesOthers) {
    const auto status = enable_system_ffmpeg_task(plugin_dir, " " + kSystemFfmpeg.string() + " ");
    ASSERT_TRUE(status) << format_media_error(status.error());
    EXPECT_EQ(status->sourceKind, "system");
    EXPECT_TRUE(status->verified);
    EXPECT_EQ(status->binaryPath, fs::canonical(kSystemFfmpeg).string());
    EXPECT_EQ(status->capabilities.size(), 5u);
    EXPECT_EQ(read_ffmpeg_manifest(plugin_dir)->sourceKind, "system");

    // A second plug-in folder is used here, so that its absence afterwards shows the refusal wrote
    // nothing, and the adoption above stays untouched.
    const auto wrong = enable_system_ffmpeg_task(root / "x", fake("notff", fake_script("hello", "")).string());
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "未能验证有效的 FFmpeg 可执行文件（-version 校验未通过）");
    EXPECT_FALSE(fs::exists(root / "x"));
    const auto missing = enable_system_ffmpeg_task(plugin_dir, (root / "gone").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "指定的系统 FFmpeg 可执行文件不存在: " + (root / "gone").string());

    // The second pass finds nothing left to remove and must succeed with the same result, so
    // uninstalling can be repeated.
    for (int i = 0; i < 2; ++i) {
        const auto removed = uninstall_ffmpeg_plugin_task(plugin_dir);
        ASSERT_TRUE(removed);
        EXPECT_FALSE(removed->installed);
        EXPECT_EQ(removed->sourceKind, "none");
        EXPECT_FALSE(fs::exists(plugin_dir));
    }
}

TEST_F(FfmpegPluginTest, ARootOwnedSystemFfmpegUpdatedInPlaceIsProbedAgainAndTakesItsNewDigest) {
    const auto exe = fake("pkg", fake_script("ffmpeg version 1-pkg", ""));
    // Root ownership is what this case is about, and setting it needs root.
    ASSERT_EQ(::chown(exe.c_str(), 0, 0), 0);
    ASSERT_TRUE(enable_system_ffmpeg_task(plugin_dir, exe.string()));
    // Rewriting in place keeps root as the owner and the mode at 0755, as when a package update
    // replaces the content.
    write_text(exe, fake_script("ffmpeg version 2-pkg", ""));
    const auto status = get_ffmpeg_status(plugin_dir);
    // An installed copy whose bytes change loses its verification, but an adopted system file is
    // probed again and stays verified under its new version.
    EXPECT_TRUE(status.verified);
    EXPECT_EQ(status.sourceKind, "system");
    EXPECT_EQ(status.version, "ffmpeg version 2-pkg");
    // No call but get_ffmpeg_status came between the rewrite and this check, so reading the status
    // also stores the new digest in the manifest.
    EXPECT_EQ(read_ffmpeg_manifest(plugin_dir)->sha256, sha_of(exe));
    // Once it can be written by others it is no longer run, whatever its digest.
    fs::permissions(exe, fs::perms(0777));
    EXPECT_FALSE(require_ffmpeg(plugin_dir));
}

TEST_F(FfmpegPluginTest, ManifestsWithMissingOrRepeatedKeysCountAsNone) {
    fs::create_directories(plugin_dir);
    const std::string sha(64, 'a');
    // The first text holds the smallest set of keys that reads. The next three each leave out one
    // of them, the fifth repeats sha256, and the last gives the version as a number instead of a
    // string.
    struct Case {
        std::string text;
        bool read;
    } cases[] = {
        {R"({"sha256":")" + sha + R"(","version":"v","verified":true})", true},
        {R"({"sha256":")" + sha + R"(","verified":true})", false},
        {R"({"sha256":")" + sha + R"(","version":"v"})", false},
        {R"({"version":"v","verified":true})", false},
        {R"({"sha256":")" + sha + R"(","sha256":"b","version":"v","verified":true})", false},
        {R"({"sha256":")" + sha + R"(","version":1,"verified":true})", false},
    };
    for (const auto& c : cases) {
        write_text(plugin_dir / "manifest.json", c.text, fs::perms(0600));
        const auto m = read_ffmpeg_manifest(plugin_dir);
        EXPECT_EQ(m.has_value(), c.read) << c.text;
        if (m) {
            // None of the texts names a source kind, so a manifest without one counts as that of
            // an installed plug-in.
            EXPECT_EQ(m->sourceKind, "plugin");
        }
    }
}

// Adds nothing to the fixture; it gives the tests that run transcodes a suite name of their own.
class FfmpegRunTest : public FfmpegPluginTest {};

TEST_F(FfmpegRunTest, OutcomesOfAFakeRunBecomeTheirMessages) {
    // The last line of stderr becomes the message: none at all gives "unknown error", but a blank
    // last line gives an empty text. The missing-stream wording is matched whatever its letter
    // case, and turns into the no-audio message for the MP3 profile alone; with the WebM profile
    // the same line is passed on as it is.
    struct Case {
        std::string name, body, profile, message;
    } cases[] = {
        {"silent1", "exit 1", "compact720p_h264", "ffmpeg exited with exit code: 1: unknown error"},
        {"lines", "printf 'first\\nlast words\\n' >&2; exit 2", "compact720p_h264", "ffmpeg exited with exit code: 2: last words"},
        {"blank", "printf 'first\\n\\n' >&2; exit 2", "compact720p_h264", "ffmpeg exited with exit code: 2: "},
        {"segv", "kill -SEGV $$", "compact720p_h264", "ffmpeg exited with signal: 11: unknown error"},
        {"mp3", "echo 'Stream map 0:a MATCHES NO STREAMS.' >&2; exit 1", "ffmpeg_audio_mp3", std::string(kNoAudioTrack)},
        {"mp3b", "echo 'Output file does not contain any stream' >&2; exit 1", "ffmpeg_audio_mp3", std::string(kNoAudioTrack)},
        {"other", "echo 'Output file does not contain any stream' >&2; exit 1", "ffmpeg_webm_vp9",
         "ffmpeg exited with exit code: 1: Output file does not contain any stream"},
    };
    for (const auto& c : cases) {
        // Starts each case without a plug-in, so no binary or manifest of the case before can play
        // a part.
        fs::remove_all(plugin_dir);
        // The fake answers the version probe with a good banner and runs its body for other calls,
        // so the install succeeds and the failure appears in the transcode.
        install(fake(c.name, fake_script("ffmpeg version 1", c.body)));
        const auto r = run_ffmpeg_transcode(plugin_dir, root / "in.mp4", root / "out.mp4", c.profile, 20s);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(format_media_error(r.error()), "ffmpeg plugin error: " + c.message) << c.name;
    }
}

TEST_F(FfmpegRunTest, ArgumentsArriveOneByOneWithFileNamesThatCannotBeProtocols) {
    const fs::path saved = root / "argv";
    // The quoted "$@" keeps each argument whole, so an argument split at a space or dropped on the
    // way would change the saved lines.
    install(fake("argv", fake_script("ffmpeg version 1", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                              saved.string() + "'")));
    // The name starts like FFmpeg's concat protocol and holds a space, a semicolon and a command
    // substitution, so it would go wrong if read as a protocol or passed through a shell.
    const fs::path input = root / "concat:a b;$(touch x).mp4";
    const auto out = run_ffmpeg_transcode(plugin_dir, input, root / "out.webm", "ffmpeg_webm_vp9", 20s);
    ASSERT_TRUE(out) << format_media_error(out.error());
    const auto args = build_ffmpeg_transcode_args(input, root / "out.webm", "ffmpeg_webm_vp9").value();
    std::string expected;
    for (const auto& a : args) expected += a + "\n";
    EXPECT_EQ(read_text(saved), expected);
    // The file: prefix makes FFmpeg take all that follows as a plain path, so "concat:" is no
    // longer read as a protocol.
    EXPECT_EQ(expected.substr(0, expected.find("-c:v")), "-y\n-i\nfile:" + input.string() + "\n");
    // A shell that expanded the name would have run touch and left x in the current folder.
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(FfmpegRunTest, AHungRunIsKilledAtItsDeadlineWithItsGroup) {
    const fs::path pids = root / "pids";
    // As in the probe test, the shell waits on a sleep of its own. Both pids are saved to check
    // that the deadline ends the whole group and not just the direct child.
    install(fake("hung", fake_script("ffmpeg version 1", "sleep 60 &\necho $$ $! > '" + pids.string() + "'\nwait")));
    const auto r = run_ffmpeg_transcode(plugin_dir, root / "in.mp4", root / "o.mp4", "compact720p_h264", 500ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kFfmpegTimedOut);
    std::istringstream in(read_text(pids));
    std::string shell, sleeper;
    in >> shell >> sleeper;
    EXPECT_FALSE(process_alive(shell));
    EXPECT_FALSE(process_alive(sleeper));
    // A clip of 10,000 ms is allowed 100,000 ms of run time.
    EXPECT_EQ(ffmpeg_run_deadline(10'000), 100'000ms);
}

TEST(FfmpegArgs, TranscodeProfilesGiveTheirFixedLists) {
    const auto args = build_ffmpeg_transcode_args("/v/in.mp4", "/v/out.mp4", "target_10mb_h264").value();
    // The C++ literal "\\," reaches FFmpeg as "\,", which keeps the comma inside min() from being
    // read as the start of another filter. The height is capped at 900 without enlarging smaller
    // videos, and -2 picks a matching width that is even.
    EXPECT_EQ(args, (std::vector<std::string>{"-y", "-i", "file:/v/in.mp4", "-vf", "scale=-2:min(900\\,ih)", "-c:v", "libx264",
                                              "-preset", "veryfast", "-b:v", "1800k", "-maxrate", "2400k", "-bufsize", "3600k",
                                              "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "file:/v/out.mp4"}));
    const auto mp3 = build_ffmpeg_transcode_args("/v/in.mp4", "/v/out.mp3", "ffmpeg_audio_mp3").value();
    EXPECT_EQ(mp3, (std::vector<std::string>{"-y", "-i", "file:/v/in.mp4", "-vn", "-c:a", "libmp3lame", "-b:a", "192k",
                                             "file:/v/out.mp3"}));
    for (const char* p : {"compact720p_h264", "hevc1080p_h265", "balanced1080p_h264", "target_5mb_h264", "ffmpeg_webm_vp9"})
        EXPECT_TRUE(build_ffmpeg_transcode_args("a", "b", p)) << p;
    // An unknown profile is an error and does not fall back to a default.
    EXPECT_FALSE(build_ffmpeg_transcode_args("a", "b", "gif"));
    // A relative input is made absolute against the current folder before file: is put in front.
    // It is the third argument, after -y and -i.
    const auto relative = build_ffmpeg_transcode_args("rel.mp4", "/o.mp4", "compact720p_h264").value();
    EXPECT_EQ(relative[2], "file:" + (fs::current_path() / "rel.mp4").string());
}

TEST(FfmpegArgs, TrimArgumentsAndTempoChains) {
    using V = std::vector<std::string>;
    // With no end there is no -t argument, and at speed 1 with sound kept there is no -af, though
    // the neutral setpts filter is still written.
    const V defaults = build_ffmpeg_trim_args("/v/a.mp4", "/t/o.mp4", {0, std::nullopt, 1, true});
    EXPECT_EQ(defaults, (V{"-y", "-ss", "0.000", "-i", "file:/v/a.mp4", "-vf", "setpts=1.0000*PTS", "-c:v", "libx264",
                           "-preset", "veryfast", "-crf", "21", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart",
                           "file:/t/o.mp4"}));
    const V ranged = build_ffmpeg_trim_args("/v/a.mp4", "/t/o.mp4", {1.5, 4.25, 2, false});
    // -t takes a length and not an end position: 4.25 - 1.5 = 2.75 seconds. Both numbers are
    // written with three decimals.
    EXPECT_EQ(V(ranged.begin(), ranged.begin() + 5), (V{"-y", "-ss", "1.500", "-t", "2.750"}));
    // Speed 2 halves the timestamps, 1 / 2 = 0.5. The two -t arguments move the filter from index
    // 6 to index 8.
    EXPECT_EQ(ranged[8], "setpts=0.5000*PTS");
    EXPECT_NE(std::find(ranged.begin(), ranged.end(), "-an"), ranged.end());
    const V fast = build_ffmpeg_trim_args("/a", "/b", {0, std::nullopt, 8, true});
    EXPECT_EQ(fast[6], "setpts=0.1250*PTS");
    // Speed 8 is split into steps of at most 2: one factor of 2.0 leaves 4, another leaves 2, and
    // that remainder is written with four decimals.
    EXPECT_EQ(*(std::find(fast.begin(), fast.end(), "-af") + 1), "atempo=2.0,atempo=2.0,atempo=2.0000");
    // At 1.005 the picture is still retimed, 1 / 1.005 = 0.9950, but the speed is close enough to
    // 1 that the audio filter is left out.
    const V nearly = build_ffmpeg_trim_args("/a", "/b", {0, std::nullopt, 1.005, true});
    EXPECT_EQ(nearly[6], "setpts=0.9950*PTS");
    EXPECT_EQ(std::find(nearly.begin(), nearly.end(), "-af"), nearly.end());
    EXPECT_EQ(ffmpeg_tempo_chain(4), "atempo=2.0,atempo=2.0000");
    // Slowing down works the same way with factors of 0.5: one step leaves 0.25 / 0.5 = 0.5, which
    // ends the chain.
    EXPECT_EQ(ffmpeg_tempo_chain(0.25), "atempo=0.5,atempo=0.5000");
}

// The real FFmpeg as the plug-in on a short clip with sound and a silent one.
TEST_F(FfmpegRunTest, RealFfmpegWritesWebmAndRefusesMp3FromASilentClip) {
    install(kSystemFfmpeg);
    const fs::path sound = root / "sound.mp4", silent = root / "silent.mp4";
    testing::run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=15:duration=1 -f lavfi -i sine=duration=1 "
              "-c:v libx264 -c:a aac -shortest '" + sound.string() + "'");
    testing::run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=15:duration=1 -c:v libx264 '" + silent.string() + "'");
    // The clips are made by commands whose results are not looked at, so their presence is checked
    // before anything depends on them.
    ASSERT_TRUE(fs::exists(sound) && fs::exists(silent));

    const auto webm = run_ffmpeg_transcode(plugin_dir, sound, root / "out.webm", "ffmpeg_webm_vp9", ffmpeg_run_deadline(1000));
    ASSERT_TRUE(webm) << format_media_error(webm.error());
    // The probe lists one line per stream, video first, so this checks both codecs and their
    // order.
    EXPECT_EQ(testing::probe(root / "out.webm", "-show_entries stream=codec_name"), "codec_name=vp9\ncodec_name=opus\n");

    // Here the wording that leads to the no-audio message comes from the real program, where
    // OutcomesOfAFakeRunBecomeTheirMessages imitates it with echo.
    const auto mp3 = run_ffmpeg_transcode(plugin_dir, silent, root / "out.mp3", "ffmpeg_audio_mp3", ffmpeg_run_deadline(1000));
    ASSERT_FALSE(mp3);
    EXPECT_EQ(format_media_error(mp3.error()), "ffmpeg plugin error: " + std::string(kNoAudioTrack));
}

}  // namespace
}  // namespace corvane::media
