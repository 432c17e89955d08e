/*
 * Checks how command-line arguments and file URLs become local paths, and which argument is picked
 * as the file to open. The two decoding tests are plain tables of text in and path out. The
 * OpenableFileArgument tests build a real folder for every test, because the choice depends on
 * what exists on disk and on which folder relative names start from.
 */
#include "corvane/shell/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using corvane::shell::find_openable_file_argument;
using corvane::shell::local_path_from_file_argument;
using corvane::shell::local_path_from_url;

namespace {

// Lowers ASCII letters only, so "Shot.JPG" matches ".jpg". It looks at the name alone: a folder
// called "folder.png" passes, and the finder itself has to turn it down.
bool has_image_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".png" || ext == ".jpg" || ext == ".webp";
}

// Broken escapes such as "%zz" stay as written, while decoded bytes that are not UTF-8 become
// U+FFFD: the cut-off pair E6 88 gives one such character. The host must be exactly localhost in
// either case, or absent, and a path must follow it.
TEST(LocalPathFromFileArgument, DecodesLocalAddressesAndRefusesOtherHosts) {
    struct Case {
        std::string argument;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"/home/u/a.png", "/home/u/a.png"},
        {"relative/a.png", "relative/a.png"},
        {"file:///home/u/a%20b.png", "/home/u/a b.png"},
        {"FILE:///tmp/x.png", "/tmp/x.png"},
        {"file://localhost/tmp/x.png", "/tmp/x.png"},
        {"file://LocalHost/tmp/%E6%88%AA%E5%9B%BE.png", "/tmp/截图.png"},
        {"file:///tmp/100%.png", "/tmp/100%.png"},
        {"file:///tmp/%zz%4", "/tmp/%zz%4"},
        {"file:///tmp/%FF%41.png", "/tmp/\xEF\xBF\xBD" "A.png"},
        {"file:///tmp/%E6%88.png", "/tmp/\xEF\xBF\xBD.png"},
        // A host other than localhost would be a network share.
        {"file://server/share/a.png", std::nullopt},
        {"file://localhostile/a.png", std::nullopt},
        {"file://localhost", std::nullopt},
        {"file://", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(local_path_from_file_argument(c.argument), c.expected) << c.argument;
}

// Unlike a file argument, the text here has surrounding whitespace trimmed, the ideographic space
// U+3000 included. "file:/tmp/x.png" lacks the two slashes and comes back unchanged, as a plain
// path.
TEST(LocalPathFromUrl, TrimsDecodesAndRefusesOtherHostsAndNulBytes) {
    struct Case {
        std::string text;
        std::optional<std::string> path;  // none: refused
    };
    const std::vector<Case> cases = {
        {"  file:///home/u/%E6%88%AA%E5%9B%BE%201.png\n", "/home/u/截图 1.png"},
        {"\xE3\x80\x80/tmp/x.png ", "/tmp/x.png"},
        {"FILE://LocalHost/tmp/x.png", "/tmp/x.png"},
        // No drive-letter rule here: this is an absolute path.
        {"file:///a:b/x.png", "/a:b/x.png"},
        {"file:///tmp/100%25/%zz.png", "/tmp/100%/%zz.png"},
        {"file:/tmp/x.png", "file:/tmp/x.png"},
        {"file://server/x.png", std::nullopt},
        {"file://", std::nullopt},
        {"file:///tmp/a%00.png", std::nullopt},
    };
    for (const Case& c : cases) {
        auto path = local_path_from_url(c.text);
        if (c.path) {
            // Stops here on a refusal, since the next line reads the path.
            ASSERT_TRUE(path) << c.text << ": " << path.error();
            EXPECT_EQ(*path, *c.path) << c.text;
        } else {
            EXPECT_FALSE(path) << c.text << " gave " << *path;
        }
    }
    // The message must name the cause, so a refusal for some other reason does not pass.
    EXPECT_NE(local_path_from_url("file://server/x.png").error().find("host"), std::string::npos);
    EXPECT_NE(local_path_from_url("file:///a%00").error().find("NUL"), std::string::npos);
}

class OpenableFileArgument : public testing::Test {
protected:
    void SetUp() override {
        // A random folder name keeps test processes running at the same time out of each other's
        // files.
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("corvane-cmdline-" + std::to_string(random()));
        fs::create_directories(m_dir / "caller");
        // A directory with an image's extension, to show that the name alone is not enough.
        fs::create_directories(m_dir / "folder.png");
        for (const char* name : {"a b.png", "Shot.JPG", "notes.txt", "caller/bare.webp", "截图 1.png"})
            std::ofstream(m_dir / name) << "x";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::optional<fs::path> find(std::vector<std::string> args,
                                 std::optional<std::string> caller = std::nullopt) {
        // has_image_extension is handed in as the filter, so the tests decide what counts as an
        // image.
        return find_openable_file_argument(args, std::move(caller), has_image_extension);
    }
    std::string at(const std::string& name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

TEST_F(OpenableFileArgument, PicksTheFirstArgumentNamingAnImageFile) {
    // notes.txt exists but has the wrong extension and folder.png is a directory, so Shot.JPG
    // wins, ahead of the equally good "a b.png" after it.
    EXPECT_EQ(find({"--minimized", at("notes.txt"), at("folder.png"), at("Shot.JPG"), at("a b.png")}),
              fs::path(at("Shot.JPG")));
    EXPECT_EQ(find({"  \"" + at("a b.png") + "\"\t"}), fs::path(at("a b.png")));
    // Quotes need not pair up: two in front and one behind are still stripped.
    EXPECT_EQ(find({"\"\"" + at("a b.png") + "\""}), fs::path(at("a b.png")));
    EXPECT_EQ(find({"file://" + m_dir.string() + "/%E6%88%AA%E5%9B%BE%201.png"}),
              fs::path(m_dir.string() + "/截图 1.png"));
    // U+3000 in front and the no-break space U+00A0 behind are trimmed like ordinary blanks.
    EXPECT_EQ(find({"\xE3\x80\x80" + at("a b.png") + "\xC2\xA0"}), fs::path(at("a b.png")));
}

TEST_F(OpenableFileArgument, FindsNothingWithoutAQualifyingArgument) {
    EXPECT_EQ(find({}), std::nullopt);
    EXPECT_EQ(find({"--minimized"}), std::nullopt);
    // missing.png has a fitting name but no file behind it.
    EXPECT_EQ(find({"", "   ", "\"\"", at("notes.txt"), at("folder.png"), at("missing.png")}),
              std::nullopt);
    EXPECT_EQ(find({"-" + at("a b.png")}), std::nullopt);
    EXPECT_EQ(find({"file://somehost" + at("a b.png")}), std::nullopt);
}

TEST_F(OpenableFileArgument, ResolvesRelativeNamesAgainstTheCallerFolderOnly) {
    EXPECT_EQ(find({"bare.webp"}, at("caller")), fs::path(at("caller")) / "bare.webp");
    EXPECT_EQ(find({at("a b.png")}, at("caller")), fs::path(at("a b.png")));
    // A name that exists in our own working folder but not in the caller's is not the caller's file.
    const fs::path previous = fs::current_path();
    // The working folder belongs to the whole process. The checks up to its restoration are
    // EXPECTs, which do not leave the test early, and TearDown then removes a folder nobody stands
    // in.
    fs::current_path(m_dir);
    EXPECT_EQ(find({"a b.png"}, at("caller")), std::nullopt);
    EXPECT_EQ(find({"a b.png"}), fs::path("a b.png"));
    // A blank caller folder counts as none, so the name is looked up in the working folder.
    EXPECT_EQ(find({"a b.png"}, std::string("  ")), fs::path("a b.png"));
    fs::current_path(previous);
}

}  // namespace
