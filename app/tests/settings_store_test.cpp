// settings.json at start-up and on save: which file is read, the merge, the settling, the
// write-back, the refused file kept aside, the order of the portable copies and the secret flags.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/store_file.h"
#include "json_filler.h"
#include "settings/settings_secrets.h"
#include "settings/settings_store.h"

using namespace corvane;
using namespace corvane::app;
using corvane::testing::filled_json;
namespace fs = std::filesystem;

namespace {

// Puts a prepared settings.json on disk, runs the start-up load or a save on it, and compares the
// returned report with what the folders then hold. Each test gets its own configuration folder and
// data root under a fresh random name, so no file carries over between tests. Tests that need the
// data root to take part set m_where.portable before the call. The hotkey merge is also tested
// directly on lists, without files.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("corvane-settings-" + platform::new_uuid_hex());
        m_where.config_dir = m_root / "config";
        m_where.data_root = m_root / "data";
        fs::create_directories(m_where.config_dir);
        fs::create_directories(m_where.data_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path config_file() const { return m_where.config_dir / kSettingsFileName; }
    fs::path data_file() const { return m_where.data_root / kSettingsFileName; }
    // A fatal assertion needs a function returning void, and it leaves put alone, not the test
    // that called it.
    static void put(const fs::path& p, const std::string& text) { ASSERT_TRUE(platform::write_file_atomically(p, text)); }
    // An unreadable file gives a marker text, so a comparison with expected contents fails with a
    // readable message instead of throwing.
    static std::string get(const fs::path& p) { return platform::read_file(p).value_or("<missing>"); }
    // Defaults to no consent and an empty lookup; the test of the secret flags is the one that
    // passes both.
    SettingsLoadReport load(bool consent = false, SecretPresence secrets = {}) {
        return load_settings_at_startup(m_where, consent, secrets);
    }
    // Names come in no fixed order and subfolders are not entered, so callers look at the number
    // of entries alone.
    std::vector<fs::path> files_in(const fs::path& dir) const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
        return out;
    }

    fs::path m_root;
    SettingsLocations m_where;
};

}  // namespace

TEST_F(SettingsStoreTest, EmptyObjectIsSettledAndRewrittenWithEveryKey) {
    put(config_file(), "{}");
    auto r = load();
    EXPECT_TRUE(r.wrote_back);
    EXPECT_FALSE(r.rejected_file);
    EXPECT_EQ(r.settings.trayLeftClickAction, TrayLeftClickAction::ShowMain);
    // Neither flag was in the file: loading turns both on, which is part of what has to be written
    // back.
    EXPECT_TRUE(r.settings.trayLeftClickExplicit);
    EXPECT_TRUE(r.settings.recordCountdownExplicit);
    EXPECT_EQ(r.settings.hotkeys, default_hotkey_bindings());
    EXPECT_EQ(get(config_file()), serialize_app_settings_file(r.settings));
}

// A stored choice counts if its own explicit flag is true. A countdown of 5 without the flag, or
// with it false, loads as 0; with the flag true it stays 5. Both flags are true after any of these
// loads, so a choice saved from then on is kept at the next start.
TEST_F(SettingsStoreTest, ExplicitFlagsDecideWhetherStoredChoicesSurvive) {
    struct Case {
        const char* text;
        TrayLeftClickAction tray;
        std::uint32_t countdown;
    };
    const Case cases[] = {
        {R"({"trayLeftClickAction": "capture"})", TrayLeftClickAction::ShowMain, 0},
        {R"({"trayLeftClickAction": "capture", "trayLeftClickExplicit": true})", TrayLeftClickAction::Capture, 0},
        {R"({"recordCountdownSeconds": 5})", TrayLeftClickAction::ShowMain, 0},
        {R"({"recordCountdownSeconds": 5, "recordCountdownExplicit": false})", TrayLeftClickAction::ShowMain, 0},
        {R"({"recordCountdownSeconds": 5, "recordCountdownExplicit": true})", TrayLeftClickAction::ShowMain, 5},
    };
    for (const auto& c : cases) {
        // Replaces whatever the previous round's load wrote back, so each case starts from its own
        // text.
        put(config_file(), c.text);
        auto r = load();
        EXPECT_EQ(r.settings.trayLeftClickAction, c.tray) << c.text;
        EXPECT_EQ(r.settings.recordCountdownSeconds, c.countdown) << c.text;
        EXPECT_TRUE(r.settings.trayLeftClickExplicit && r.settings.recordCountdownExplicit) << c.text;
    }
}

TEST_F(SettingsStoreTest, SettledCompleteFileIsNotRewritten) {
    auto settled = default_app_settings();
    // Loading turns this flag on, so a file with it off would differ from its settled form and be
    // rewritten.
    settled.recordCountdownExplicit = true;
    // Trailing white space does not change the parsed value, but a rewrite would drop it, so its
    // survival proves that the file was left alone.
    const std::string text = serialize_app_settings_file(settled) + "\n";  // a byte the writer would not add
    put(config_file(), text);
    auto r = load();
    EXPECT_FALSE(r.wrote_back);
    EXPECT_EQ(get(config_file()), text);
}

TEST_F(SettingsStoreTest, MissingDefaultsAreMergedAndConflictsDisabled) {
    // The second entry matches CommandOrControl+Shift+Q once its spaces are trimmed and case is
    // ignored. The user's bindings keep their places and keys; the default that collides is still
    // added, but disabled and with a message.
    std::vector<HotkeyBinding> list = {
        {HotkeyAction::Capture, "mine", "ctrl+shift+q", true, ""},  // not the qr_scan text, different case
        {HotkeyAction::ColorPicker, "picker", " commandorcontrol+shift+q ", true, ""},
    };
    merge_default_hotkeys(list);
    // Two entries of the user plus the sixteen actions they leave out.
    ASSERT_EQ(list.size(), 18u);
    EXPECT_EQ(list[0].label, "mine");
    const auto& qr = list.back();
    EXPECT_EQ(qr.action, HotkeyAction::QrScan);
    EXPECT_FALSE(qr.enabled);
    EXPECT_EQ(qr.conflictMessage, "默认快捷键与已有自定义快捷键冲突，已自动禁用，请按需手动绑定");
    // The others keep the default order and stay enabled.
    EXPECT_EQ(list[2].action, HotkeyAction::DelayCapture);
    EXPECT_TRUE(list[2].enabled);

    // A disabled binding does not hold its keys: the same accelerator with enabled set to false
    // leaves the qr_scan default, again last in the list, enabled and without a message.
    std::vector<HotkeyBinding> disabled_holder = {
        {HotkeyAction::ColorPicker, "picker", "CommandOrControl+Shift+Q", false, ""}};
    merge_default_hotkeys(disabled_holder);
    EXPECT_TRUE(disabled_holder.back().enabled);
    EXPECT_EQ(disabled_holder.back().conflictMessage, "");

    std::vector<HotkeyBinding> empty;
    // The result tells whether the list changed. An empty list receives all the defaults, and the
    // second merge below finds nothing to add.
    EXPECT_TRUE(merge_default_hotkeys(empty));
    EXPECT_EQ(empty, default_hotkey_bindings());
    EXPECT_FALSE(merge_default_hotkeys(empty));
}

// Whatever makes settings.json unusable, the program starts on the defaults, the file is kept
// aside as it was before anything can replace it, and the report says so (the user is told).
TEST_F(SettingsStoreTest, RefusedFileIsKeptAsideBeforeAnyWrite) {
    // The inner lambda copies the text, because the parameter is gone by the time a case's make
    // runs.
    const auto text_file = [](std::string text) {
        return [text](const fs::path& p) { put(p, text); };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        fs::file_type kept_as;
        // No value means that the contents are not compared, as for a folder or a fifo. That
        // differs from an empty string, which requires the kept file to be empty.
        std::optional<std::string> kept_text;
    };
    // Several texts carry a valid "dark" next to the fault, so a loader that kept the readable
    // part would miss the expected default theme. The number 10.0 is refused although its value is
    // whole. The oversized file is an object of blanks, two bytes over the cap with its braces, so
    // its size is what rules it out.
    std::vector<Case> cases = {
        {"wrong number type", text_file(R"({"gifFps": 10.0, "themeMode": "dark"})"), fs::file_type::regular,
         R"({"gifFps": 10.0, "themeMode": "dark"})"},
        {"truncated", text_file(R"({"themeMode": "dark", "gifFps)"), fs::file_type::regular,
         R"({"themeMode": "dark", "gifFps)"},
        {"byte order mark", text_file("\xEF\xBB\xBF{\"themeMode\": \"dark\"}"), fs::file_type::regular,
         "\xEF\xBB\xBF{\"themeMode\": \"dark\"}"},
        {"duplicate key", text_file(R"({"themeMode": "dark", "themeMode": "light"})"), fs::file_type::regular,
         R"({"themeMode": "dark", "themeMode": "light"})"},
        {"enum out of list", text_file(R"({"themeMode": "purple"})"), fs::file_type::regular, R"({"themeMode": "purple"})"},
        {"empty", text_file(""), fs::file_type::regular, ""},
        // Read failures: what mode 000 gives an ordinary user, provoked in ways that hold for root too.
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inner"); }, fs::file_type::directory, {}},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo, {}},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, fs::file_type::symlink, {}},
        // Its tree would take 19 times the file's size.
        {"empty objects under an unknown key", text_file(filled_json(R"({"x":[)", "{}", "]}", 256 << 10)),
         fs::file_type::regular, filled_json(R"({"x":[)", "{}", "]}", 256 << 10)},
        {"larger than its cap",
         [](const fs::path& p) { put(p, "{" + std::string(platform::kSettingsFileMaxBytes, ' ') + "}"); },
         fs::file_type::regular, {}},
    };
    // Root reads files whatever their mode, so for root this file would load normally and the case
    // would fail.
    if (::geteuid() != 0)
        cases.push_back({"mode 000", [](const fs::path& p) {
                             // The text goes in first, while the file can still be written; the
                             // permissions are taken away afterwards.
                             put(p, R"({"themeMode": "dark"})");
                             fs::permissions(p, fs::perms::none);
                         }, fs::file_type::regular, {}});
    for (const auto& c : cases) {
        // Both folders are emptied each round, otherwise files kept from earlier cases would upset
        // the count of two at the end. Removing a link does not touch its target.
        for (const auto& folder : {m_where.config_dir, m_where.data_root}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        // In portable mode an accepted file is copied into an empty data root, so finding nothing
        // there shows that the refused one was not passed on.
        m_where.portable = true;  // an empty data root must stay empty
        c.make(config_file());
        auto r = load();
        EXPECT_EQ(r.rejected_file, config_file()) << c.name;
        EXPECT_FALSE(r.wrote_back) << c.name;
        EXPECT_EQ(r.settings.themeMode, ThemeMode::System) << c.name;
        EXPECT_TRUE(files_in(m_where.data_root).empty()) << c.name;
        // Fatal, because the lines below dereference the path.
        ASSERT_TRUE(r.kept_aside) << c.name;
        EXPECT_EQ(r.kept_aside->parent_path(), m_where.config_dir) << c.name;
        EXPECT_TRUE(r.kept_aside->filename().string().starts_with("settings.json.invalid-")) << c.name;
        // symlink_status looks at the entry itself. Following the link to /dev/zero would report a
        // character device instead of a symlink.
        EXPECT_EQ(fs::symlink_status(*r.kept_aside).type(), c.kept_as) << c.name;
        if (c.kept_text) {
            EXPECT_EQ(get(*r.kept_aside), *c.kept_text) << c.name;
        }

        // The first save writes a new file and leaves the kept one alone.
        ASSERT_TRUE(persist_settings_to(m_where, r.settings)) << c.name;
        EXPECT_EQ(get(config_file()), serialize_app_settings_file(r.settings)) << c.name;
        EXPECT_EQ(fs::symlink_status(*r.kept_aside).type(), c.kept_as) << c.name;
        // Exactly the new settings.json and the kept entry: no temporary file stays behind, and
        // the save does not set aside a second copy.
        EXPECT_EQ(files_in(m_where.config_dir).size(), 2u) << c.name;
    }
}

// settings.json kept among dotfiles and linked here is read through the link.
TEST_F(SettingsStoreTest, LinkToARegularFileIsFollowed) {
    const fs::path dotfile = m_root / "dotfiles" / "corvane-settings.json";
    put(dotfile, R"({"gifFps": 12, "trayLeftClickExplicit": true, "recordCountdownExplicit": true})");
    // The /dev/zero case above is also a link and is refused, so what decides is the target, not
    // the link.
    fs::create_symlink(dotfile, config_file());
    auto r = load();
    EXPECT_FALSE(r.rejected_file);
    EXPECT_EQ(r.settings.gifFps, 12u);
}

// Start-up reads the data root's copy when there is one, so a save cut short between the two
// writes must not leave that copy the older: it is written first.
TEST_F(SettingsStoreTest, PortableSaveWritesTheCopyStartUpReadsFirst) {
    m_where.portable = true;
    // Non-blocking, so that the read loop below ends with an error once the queue is empty instead
    // of waiting for further events.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // IN_MOVED_TO is raised when a file is renamed into the folder, the moment a finished copy
    // appears under its final name. Both watches share one queue, which keeps the order across the
    // two folders, and both must exist before the save.
    const int data_wd = ::inotify_add_watch(watch, m_where.data_root.c_str(), IN_MOVED_TO);
    const int config_wd = ::inotify_add_watch(watch, m_where.config_dir.c_str(), IN_MOVED_TO);
    auto settings = default_app_settings();
    ASSERT_TRUE(persist_settings_to(m_where, settings));
    std::vector<int> order;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            // An event without a name has len 0, and other names, such as those of temporary
            // files, are not part of the order.
            if (e->len && std::string(e->name) == kSettingsFileName) order.push_back(e->wd);
            // Records vary in length: the fixed header is followed by len bytes holding the name
            // and its padding. A step of the header size alone would land inside the name.
            p += sizeof(inotify_event) + e->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(order, (std::vector<int>{data_wd, config_wd}));
    EXPECT_EQ(get(data_file()), get(config_file()));
}

TEST_F(SettingsStoreTest, DataRootFileWinsOnlyWhenItIsARegularFile) {
    put(config_file(), R"({"gifFps": 12, "trayLeftClickExplicit": true, "recordCountdownExplicit": true})");
    fs::create_directories(data_file());  // a folder of that name
    m_where.portable = true;
    // A folder named settings.json in the data root does not count as a copy, so the value 12 from
    // the configuration folder is used.
    EXPECT_EQ(load().settings.gifFps, 12u);

    // remove deletes a folder only if it is empty, and the name must be free before a regular file
    // can take it.
    fs::remove(data_file());
    put(data_file(), R"({"gifFps": 15, "trayLeftClickExplicit": true, "recordCountdownExplicit": true})");
    // The configuration folder still has a usable file, yet the data root's 15 wins.
    EXPECT_EQ(load().settings.gifFps, 15u);
}

TEST_F(SettingsStoreTest, PortableModeCopiesIntoAnEmptyDataRootAndWritesBothOnce) {
    m_where.portable = true;
    auto settled = default_app_settings();
    settled.recordCountdownExplicit = true;
    put(config_file(), serialize_app_settings_file(settled));
    auto r = load();
    // A settled file gives no reason for a rewrite by itself; here the data root without a copy
    // does.
    EXPECT_TRUE(r.wrote_back);
    EXPECT_EQ(get(data_file()), get(config_file()));

    // Data root equal to the configuration folder: one file, written once.
    fs::remove_all(m_where.data_root);
    // With both locations the same, a save must neither fail nor leave a second file.
    m_where.data_root = m_where.config_dir;
    ASSERT_TRUE(persist_settings_to(m_where, settled));
    EXPECT_EQ(files_in(m_where.config_dir).size(), 1u);
}

// Defaults that came from no file are not saved, even in portable mode, where a file found in the
// configuration folder would be copied.
TEST_F(SettingsStoreTest, FirstStartWithoutAnyFileWritesNothing) {
    m_where.portable = true;
    auto r = load();
    EXPECT_FALSE(r.wrote_back);
    EXPECT_TRUE(files_in(m_where.config_dir).empty());
    EXPECT_TRUE(files_in(m_where.data_root).empty());
}

TEST_F(SettingsStoreTest, SecretFlagsNeedConsentAndAStoredSecret) {
    // The file claims both secrets, so a false flag after loading shows that the stored claim is
    // not believed.
    put(config_file(), R"({"imageUpload": {"hasSecret": true}, "translationConfig": {"hasSecret": true}})");
    std::set<std::string> asked;
    // Records each entry it is asked about, which lets the test tell "not asked" from "asked and
    // absent".
    SecretPresence only_translation = [&](std::string_view entry) {
        asked.insert(std::string(entry));
        return entry == kTranslationSecretEntry;
    };
    auto without = load(false, only_translation);
    EXPECT_FALSE(without.settings.imageUpload.hasSecret);
    EXPECT_FALSE(without.settings.translationConfig.hasSecret);
    EXPECT_TRUE(asked.empty()) << "the store must not be touched without consent";

    auto with = load(true, only_translation);
    // Consent alone is not enough: the lookup answers false for this entry, which overrides the
    // true in the file.
    EXPECT_FALSE(with.settings.imageUpload.hasSecret);
    EXPECT_TRUE(with.settings.translationConfig.hasSecret);
    // The flags are set after the write-back: the file still holds what it held.
    EXPECT_NE(get(config_file()).find("\"hasSecret\": true"), std::string::npos);
}

TEST_F(SettingsStoreTest, UnwritableFileIsReported) {
    // A file cannot take the place of a folder whoever runs the test, whereas root would ignore a
    // read-only mode.
    fs::create_directories(config_file() / "blocker");  // a non-empty folder where the file should be
    EXPECT_FALSE(persist_settings_to(m_where, default_app_settings()));
}
