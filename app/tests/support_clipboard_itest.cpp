// The support and permission commands as the page calls them: the report copied to the X
// clipboard (read back with xclip) and the Tesseract probe behind "nativeOcrAvailable".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/settings.h"
#include "gtk_test_loop.h"
#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;

// Looks commands up by name in the settings table and runs their handlers against a real AppState
// in a temporary home, then checks the results against the outside world. The clipboard test
// compares the returned report with what a separate xclip process reads back, then checks it line
// by line. The permission test builds small tessdata folders and reruns one command under changed
// environment variables. Both skip when the machine lacks what they need, so a skipped run proves
// nothing about the commands.
CommandResult call(AppState& state, std::string_view name, Json args = Json::object()) {
    // args is moved only for the row that matches, and that row returns at once, so no later pass
    // sees the emptied value. An unknown name falls through to a failed result, which the callers'
    // ASSERT_TRUE reports.
    for (auto& row : settings_commands())
        if (row.name == name) return row.handler(state, CommandArgs(std::string(name), std::move(args)));
    return fail("no such command");
}

// Only standard output is collected and the exit status is dropped, so a command that fails shows
// up as empty or short text.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline and adds no entry for a trailing one: "a\nb" and "a\nb\n" both
    // give two lines, and empty text gives none.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Restores an environment variable the probe reads when the test is done with it.
class ScopedEnv {
public:
    // The name is kept as a pointer, so it must outlive the object; string literals do.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        set(value);
    }
    ~ScopedEnv() { set(m_old); }

private:
    void set(const std::optional<std::string>& value) {
        // No value removes the variable, while an empty string sets it to empty. The permission
        // cases rely on that difference.
        if (value) setenv(m_name, value->c_str(), 1);
        else unsetenv(m_name);
    }
    const char* m_name;
    // A copy of the earlier text, since the pointer from getenv may no longer hold it after
    // setenv. It stays empty if the variable was unset, and the destructor then unsets it again.
    std::optional<std::string> m_old;
};

TEST(SupportDiagnostics, CopyPutsTheNineLinesOnTheClipboard) {
    if (!std::getenv("CORVANE_TEST_WORLD") || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test world";
    testing::TempHome home;
    auto state = init_app_state(home.config, home.data, false);
    testing::GtkTestLoop loop;
    auto copied = call(*state, "copy_support_diagnostics");
    ASSERT_TRUE(copied) << copied.error();
    const std::string report = copied->get<std::string>();
    // An X selection is handed over by the program that owns it, so a read can wait on an owner
    // that does not answer. The timeout turns such a wait into a failed comparison after ten
    // seconds.
    const std::string clip = run("timeout 10 xclip -selection clipboard -t UTF8_STRING -o");
    EXPECT_EQ(clip, report);
    const auto lines = lines_of(clip);
    // This must stop the test on a mismatch, because the loop below indexes the nine prefixes by
    // line number.
    ASSERT_EQ(lines.size(), 9u) << clip;
    const char* starts[] = {"珂梵 Corvane Desktop Diagnostics (v", "Identifier: com.corvane.corvane.desktop",
                            "Platform: linux (", "Displays: ", "Permissions: screenCapture=true, accessibility=true, nativeOcr=",
                            "Settings: theme=", "FFmpeg Optional Plugin: installed=", "Active Pins: 0",
                            "Recent Crashes: none"};
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest, such as version and theme, free.
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << "line " << i + 1 << ": " << lines[i];
    // The test world has one X screen, so the report names at least one display.
    EXPECT_NE(lines[3], "Displays: 0 (0)");
}

TEST(PlatformPermissions, OcrIsAvailableOnlyWhereTheRecogniserFindsALanguageSet) {
    testing::TempHome home;
    auto state = init_app_state(home.config, home.data, false);
    const fs::path system_tessdata = "/usr/share/tesseract-ocr/5/tessdata";
    if (!fs::exists(system_tessdata / "chi_sim.traineddata") || !fs::exists(system_tessdata / "eng.traineddata"))
        GTEST_SKIP() << "needs tesseract-ocr-chi-sim and tesseract-ocr-eng";
    const fs::path empty = home.root / "tessdata-empty";
    const fs::path english = home.root / "tessdata-eng";
    fs::create_directories(empty);
    fs::create_directories(english);
    // Each folder gets a link to a single pack, so the case using it sees exactly one language.
    fs::create_symlink(system_tessdata / "eng.traineddata", english / "eng.traineddata");
    const fs::path chinese = home.root / "tessdata-chi";
    fs::create_directories(chinese);
    fs::create_symlink(system_tessdata / "chi_sim.traineddata", chinese / "chi_sim.traineddata");

    struct Case {
        const char* what;
        std::optional<std::string> prefix;
        const char* locale;
        bool available;
    };
    const Case cases[] = {
        {"the system's language packs, Chinese locale", std::nullopt, "zh_CN.UTF-8", true},
        {"the system's language packs, English locale", std::nullopt, "en_US.UTF-8", true},
        {"an empty tessdata folder", empty.string(), "zh_CN.UTF-8", false},
        {"an empty tessdata folder, English locale", empty.string(), "en_US.UTF-8", false},
        {"English only, English locale", english.string(), "en_US.UTF-8", true},
        // English alone is a set the recogniser reads, whatever the locale.
        {"English only, Chinese locale", english.string(), "zh_CN.UTF-8", true},
        // Simplified Chinese is recognised together with English; chi_sim alone does not do.
        {"Chinese only, Chinese locale", chinese.string(), "zh_CN.UTF-8", false},
        {"Chinese only, English locale", chinese.string(), "en_US.UTF-8", false},
        // An empty prefix names no folder: the recogniser reads the system's.
        {"an empty TESSDATA_PREFIX", std::string(), "zh_CN.UTF-8", true},
    };
    // LC_ALL and LC_MESSAGES take precedence over LANG, so a value inherited from the shell would
    // hide the locale each case sets.
    ScopedEnv lc_all("LC_ALL", std::nullopt);
    ScopedEnv lc_messages("LC_MESSAGES", std::nullopt);
    // One state serves all the cases, so the answer has to follow the environment at each call: a
    // result kept from the first case (true) would fail the third (false).
    for (const Case& c : cases) {
        ScopedEnv prefix("TESSDATA_PREFIX", c.prefix);
        ScopedEnv lang("LANG", std::string(c.locale));
        auto r = call(*state, "get_platform_permissions");
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        // The whole object is compared, so an added or missing key fails as well as a wrong value.
        EXPECT_EQ(*r, (Json{{"screenCaptureGranted", true},
                            {"accessibilityGranted", true},
                            {"nativeOcrAvailable", c.available},
                            {"platformName", "linux"}}))
            << c.what;
    }
}

}  // namespace
}  // namespace corvane::app
