// settings.json at start-up and on save: which file is read, the merge, the settling, the
// write-back, the refused-file copy and the secret flags.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "settings/settings_secrets.h"
#include "settings/settings_store.h"

using namespace corvane;
using namespace corvane::app;
namespace fs = std::filesystem;

namespace {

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
    static void put(const fs::path& p, const std::string& text) { ASSERT_TRUE(platform::write_file_atomically(p, text)); }
    static std::string get(const fs::path& p) { return platform::read_file(p).value_or("<missing>"); }
    SettingsLoadReport load(bool consent = false, SecretPresence secrets = {}) {
        return load_settings_at_startup(m_where, consent, secrets);
    }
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
    EXPECT_TRUE(r.settings.trayLeftClickExplicit);
    EXPECT_TRUE(r.settings.recordCountdownExplicit);
    EXPECT_EQ(r.settings.hotkeys, default_hotkey_bindings());
    EXPECT_EQ(get(config_file()), serialize_app_settings_file(r.settings));
}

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
        put(config_file(), c.text);
        auto r = load();
        EXPECT_EQ(r.settings.trayLeftClickAction, c.tray) << c.text;
        EXPECT_EQ(r.settings.recordCountdownSeconds, c.countdown) << c.text;
        EXPECT_TRUE(r.settings.trayLeftClickExplicit && r.settings.recordCountdownExplicit) << c.text;
    }
}

TEST_F(SettingsStoreTest, SettledCompleteFileIsNotRewritten) {
    auto settled = default_app_settings();
    settled.recordCountdownExplicit = true;
    const std::string text = serialize_app_settings_file(settled) + "\n";  // a byte the writer would not add
    put(config_file(), text);
    auto r = load();
    EXPECT_FALSE(r.wrote_back);
    EXPECT_EQ(get(config_file()), text);
}

TEST_F(SettingsStoreTest, MissingDefaultsAreMergedAndConflictsDisabled) {
    std::vector<HotkeyBinding> list = {
        {HotkeyAction::Capture, "mine", "ctrl+shift+q", true, ""},  // not the qr_scan text, different case
        {HotkeyAction::ColorPicker, "picker", " commandorcontrol+shift+q ", true, ""},
    };
    merge_default_hotkeys(list);
    ASSERT_EQ(list.size(), 18u);
    EXPECT_EQ(list[0].label, "mine");
    const auto& qr = list.back();
    EXPECT_EQ(qr.action, HotkeyAction::QrScan);
    EXPECT_FALSE(qr.enabled);
    EXPECT_EQ(qr.conflictMessage, "默认快捷键与已有自定义快捷键冲突，已自动禁用，请按需手动绑定");
    // The others keep the default order and stay enabled.
    EXPECT_EQ(list[2].action, HotkeyAction::DelayCapture);
    EXPECT_TRUE(list[2].enabled);

    std::vector<HotkeyBinding> disabled_holder = {
        {HotkeyAction::ColorPicker, "picker", "CommandOrControl+Shift+Q", false, ""}};
    merge_default_hotkeys(disabled_holder);
    EXPECT_TRUE(disabled_holder.back().enabled);
    EXPECT_EQ(disabled_holder.back().conflictMessage, "");

    std::vector<HotkeyBinding> empty;
    EXPECT_TRUE(merge_default_hotkeys(empty));
    EXPECT_EQ(empty, default_hotkey_bindings());
    EXPECT_FALSE(merge_default_hotkeys(empty));
}

TEST_F(SettingsStoreTest, RefusedFileStaysUntilFirstSaveWhichKeepsACopy) {
    const std::string bad = "{\"gifFps\": 10.0, \"themeMode\": \"dark\"}";
    put(config_file(), bad);
    m_where.portable = true;  // an empty data root must stay empty
    auto r = load();
    EXPECT_EQ(r.rejected_file, config_file());
    EXPECT_FALSE(r.wrote_back);
    EXPECT_EQ(r.settings.themeMode, ThemeMode::System);
    EXPECT_EQ(get(config_file()), bad);
    EXPECT_TRUE(files_in(m_where.data_root).empty());

    std::vector<fs::path> kept;
    auto settings = r.settings;
    ASSERT_TRUE(persist_settings_to(m_where, settings, &kept));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].parent_path(), m_where.config_dir);
    EXPECT_TRUE(kept[0].filename().string().starts_with("settings.json.invalid-"));
    EXPECT_EQ(get(kept[0]), bad);
    EXPECT_EQ(get(config_file()), serialize_app_settings_file(settings));

    // Only the first replacement keeps a copy.
    kept.clear();
    ASSERT_TRUE(persist_settings_to(m_where, settings, &kept));
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(files_in(m_where.config_dir).size(), 2u);
}

TEST_F(SettingsStoreTest, DataRootFileWinsOnlyWhenItIsARegularFile) {
    put(config_file(), R"({"gifFps": 12, "trayLeftClickExplicit": true, "recordCountdownExplicit": true})");
    fs::create_directories(data_file());  // a folder of that name
    m_where.portable = true;
    EXPECT_EQ(load().settings.gifFps, 12u);

    fs::remove(data_file());
    put(data_file(), R"({"gifFps": 15, "trayLeftClickExplicit": true, "recordCountdownExplicit": true})");
    EXPECT_EQ(load().settings.gifFps, 15u);
}

TEST_F(SettingsStoreTest, PortableModeCopiesIntoAnEmptyDataRootAndWritesBothOnce) {
    m_where.portable = true;
    auto settled = default_app_settings();
    settled.recordCountdownExplicit = true;
    put(config_file(), serialize_app_settings_file(settled));
    auto r = load();
    EXPECT_TRUE(r.wrote_back);
    EXPECT_EQ(get(data_file()), get(config_file()));

    // Data root equal to the configuration folder: one file, written once.
    fs::remove_all(m_where.data_root);
    m_where.data_root = m_where.config_dir;
    ASSERT_TRUE(persist_settings_to(m_where, settled));
    EXPECT_EQ(files_in(m_where.config_dir).size(), 1u);
}

TEST_F(SettingsStoreTest, FirstStartWithoutAnyFileWritesNothing) {
    m_where.portable = true;
    auto r = load();
    EXPECT_FALSE(r.wrote_back);
    EXPECT_TRUE(files_in(m_where.config_dir).empty());
    EXPECT_TRUE(files_in(m_where.data_root).empty());
}

TEST_F(SettingsStoreTest, SecretFlagsNeedConsentAndAStoredSecret) {
    put(config_file(), R"({"imageUpload": {"hasSecret": true}, "translationConfig": {"hasSecret": true}})");
    std::set<std::string> asked;
    SecretPresence only_translation = [&](std::string_view entry) {
        asked.insert(std::string(entry));
        return entry == kTranslationSecretEntry;
    };
    auto without = load(false, only_translation);
    EXPECT_FALSE(without.settings.imageUpload.hasSecret);
    EXPECT_FALSE(without.settings.translationConfig.hasSecret);
    EXPECT_TRUE(asked.empty()) << "the store must not be touched without consent";

    auto with = load(true, only_translation);
    EXPECT_FALSE(with.settings.imageUpload.hasSecret);
    EXPECT_TRUE(with.settings.translationConfig.hasSecret);
    // The flags are set after the write-back: the file still holds what it held.
    EXPECT_NE(get(config_file()).find("\"hasSecret\": true"), std::string::npos);
}

TEST_F(SettingsStoreTest, UnwritableFileIsReported) {
    fs::create_directories(config_file() / "blocker");  // a non-empty folder where the file should be
    EXPECT_FALSE(persist_settings_to(m_where, default_app_settings()));
}
