// Which shell operations each window's page may call.
#include "lib/shell_access_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane/platform/ids.h"

namespace corvane::app {
namespace {

// Checks the shell access table against fixed examples: window calls by operation, label and page
// ownership, web addresses by scheme, file reads by real location, and label patterns on their
// own. The table tests run rows of input and expected verdict through the check functions. The
// file tests share a fixture that builds real folders and a symbolic link, since the verdict
// depends on where a path leads on disk.
TEST(ShellAccess, GrantsByWindowLabel) {
    const auto table = build_shell_access_table();
    struct Case {
        const char* operation;
        const char* label;
        // The label alone does not grant a call: with false here, even main is expected to be
        // refused.
        bool own_page;
        bool allowed;
    };
    // The pin rows fix the label rule: the hyphen and lower case both count, and nothing needs to
    // follow the hyphen.
    const Case cases[] = {
        {"window:start_dragging", "main", true, true},
        {"window:hide", "main", true, true},
        {"window:set_always_on_top", "main", true, true},
        {"window:set_title", "main", true, true},
        {"event:listen", "main", true, true},
        {"dialog:open", "photo-editor", true, true},
        {"window:set_focus", "pin-3f2a", true, true},
        {"window:set_focus", "pin-", true, true},
        {"window:set_focus", "pin3f2a", true, false},
        {"window:set_focus", "Pin-3f2a", true, false},
        {"window:set_focus", "settings", true, false},
        {"window:set_focus", "main", false, false},  // not our page
        {"window:center", "main", true, false},
        {"window:unminimize", "toast", true, false},
        {"window:set_resizable", "main", true, false},
        {"window:set_content_protected", "main", true, false},
        {"webview:create_webview_window", "main", true, false},
        {"fs:write_file", "main", true, false},
        {"fs:remove", "main", true, false},
        {"fs:mkdir", "main", true, true},
        {"", "main", true, false},
    };
    for (const auto& c : cases) {
        auto r = check_shell_call(table, c.operation, c.label, c.own_page);
        EXPECT_EQ(r.has_value(), c.allowed) << c.operation << " from " << c.label;
        if (!r) {
            // A refusal has to name the operation. For the empty operation find returns 0, so that
            // row proves just the refusal.
            EXPECT_NE(r.error().find(c.operation), std::string::npos) << r.error();
        }
    }
    EXPECT_FALSE(table.checks_app_commands);
}

TEST(ShellAccess, OpensOnlyWebMailAndPhoneAddresses) {
    const auto table = build_shell_access_table();
    struct Case {
        const char* url;
        bool allowed;
    };
    // The scheme is compared without regard to case, but needs its colon, and a leading space is
    // not trimmed away.
    const Case cases[] = {
        {"https://corvane.com/download", true}, {"http://192.168.1.9:8080/x", true}, {"HTTPS://Example.org", true},
        {"mailto:support@corvane.com", true},   {"tel:+861234", true},               {"file:///etc/passwd", false},
        {"corvane://localhost/frame/1", false}, {"javascript:alert(1)", false},      {"ftp://host/", false},
        {"https", false},                       {"", false},                          {" https://x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_open_url(table, c.url).has_value(), c.allowed) << c.url;
}

class FileReadScope : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps parallel runs apart, so the remove_all in TearDown cannot delete
        // another run's folders.
        m_root = std::filesystem::temp_directory_path() / ("corvane-scope-" + platform::new_uuid_hex());
        m_folders = {(m_root / "config").string(), (m_root / "data").string(), (m_root / "local").string(),
                     (m_root / "cache").string(), (m_root / "log").string()};
        for (const auto& d : {m_folders.config, m_folders.data, m_folders.local_data, m_folders.cache, m_folders.log})
            std::filesystem::create_directories(d);
        std::filesystem::create_directories(m_root / "local" / "EBWebView" / "Default");
        std::filesystem::create_directories(m_root / "documents");
        std::ofstream(m_root / "documents" / "secret.txt") << "x";
        // By its text data/link lies inside an app folder, while its target lies outside, so
        // comparing path text alone would wrongly accept it.
        std::filesystem::create_symlink(m_root / "documents", m_root / "data" / "link");
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    bool readable(const std::filesystem::path& p) const {
        return check_file_read_path(m_table, m_folders, p.string()).has_value();
    }

    std::filesystem::path m_root;
    AppFolders m_folders;
    ShellAccessTable m_table = build_shell_access_table();
};

TEST_F(FileReadScope, CoversTheAppFoldersAndWhatIsBelowThem) {
    EXPECT_TRUE(readable(m_root / "config"));
    EXPECT_TRUE(readable(m_root / "config/"));
    EXPECT_TRUE(readable(m_root / "local" / "settings.json"));
    // Neither this file nor its parent folders exist: a path is judged by its place, not by its
    // presence.
    EXPECT_TRUE(readable(m_root / "data" / "a" / "b" / "c.png"));
    EXPECT_TRUE(readable(m_root / "log" / "x.log"));
    // The folder itself passes; what lies below it is refused in the next test.
    EXPECT_TRUE(readable(m_root / "local" / "EBWebView"));
}

TEST_F(FileReadScope, RefusesTheWebViewDataAndEverythingOutside) {
    EXPECT_FALSE(readable(m_root / "local" / "EBWebView" / "Default" / "Cookies"));
    EXPECT_FALSE(readable(m_root / "documents" / "secret.txt"));
    // Shares the leading text of config but is a different folder, so matching must go by whole
    // path components.
    EXPECT_FALSE(readable(m_root / "config-other" / "x"));
    EXPECT_FALSE(readable("relative/config/x"));
    EXPECT_FALSE(readable(""));
}

TEST_F(FileReadScope, SeesThroughDotDotAndSymbolicLinks) {
    EXPECT_FALSE(readable(m_root / "data" / ".." / "documents" / "secret.txt"));
    EXPECT_FALSE(readable(m_root / "data" / "link" / "secret.txt"));
    // The missing folder x is cancelled by the dot-dot, which leaves a path inside EBWebView.
    EXPECT_FALSE(readable(m_root / "local" / "x" / ".." / "EBWebView" / "Default" / "Cookies"));
    EXPECT_TRUE(readable(m_root / "data" / "x" / ".." / "y.json"));
}

TEST(WindowPatterns, MatchLabelsExactlyOrByPrefix) {
    EXPECT_TRUE(window_pattern_matches("pin-*", "pin-abc"));
    // The hyphen belongs to the prefix, so pin without it does not match.
    EXPECT_FALSE(window_pattern_matches("pin-*", "pin"));
    EXPECT_TRUE(window_pattern_matches("main", "main"));
    EXPECT_FALSE(window_pattern_matches("main", "main2"));
    EXPECT_FALSE(window_pattern_matches("main", "Main"));
}

}  // namespace
}  // namespace corvane::app
