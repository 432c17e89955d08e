// The settings commands on a real AppState in a temporary folder: what they store, write, emit
// and report, including the failures that must not pass as success.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "commands/settings.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "lib/events.h"
#include "settings/autostart.h"
#include "settings/consent_service.h"
#include "settings/hotkey_registrar.h"
#include "settings/hotkey_registration.h"
#include "settings/settings_service.h"
#include "settings/shell_hooks.h"
#include "state/app_state.h"

using namespace corvane;
using namespace corvane::app;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Grabs like a desktop would: refuses what is listed as occupied, remembers what it holds.
class RecordingRegistrar : public HotkeyRegistrar {
public:
    // Returns one outcome per wanted accelerator, in the same order. The held list starts empty on
    // each pass, so it reflects the latest pass and not a sum of passes. The same accelerator
    // given twice would be granted twice here, so a duplicate has to be sorted out before the list
    // arrives.
    std::vector<HotkeyRegistrationOutcome> register_all(const std::vector<Accelerator>& wanted,
                                                        const std::vector<HotkeyAction>&) override {
        // Called before the mutex is taken, so the callback may itself use held() or passes()
        // without deadlocking.
        if (during_pass) during_pass();
        std::lock_guard lock(m_mutex);
        m_held.clear();
        std::vector<HotkeyRegistrationOutcome> out;
        for (const auto& a : wanted) {
            if (a == occupied) {
                out.push_back({HotkeyRegistration::Refused, "BadAccess"});
            } else {
                m_held.push_back(a);
                out.push_back({HotkeyRegistration::Registered, ""});
            }
        }
        m_passes++;
        m_changed.notify_all();
        return out;
    }
    // Leaves the pass count alone, so a test can tell a release from a new registration.
    void unregister_all() override {
        std::lock_guard lock(m_mutex);
        m_held.clear();
    }
    std::size_t held() {
        std::lock_guard lock(m_mutex);
        return m_held.size();
    }
    int passes() {
        std::lock_guard lock(m_mutex);
        return m_passes;
    }
    // n is the total since construction, not a number of further passes. The predicate is tested
    // before waiting, so a pass that finished earlier counts, and false means the limit ran out.
    bool wait_for_passes(int n, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_passes >= n; });
    }

    Accelerator occupied{kModifierCtrl | kModifierShift, "KeyQ"};
    // Runs inside the pass, before anything is grabbed (a save arriving mid-pass).
    std::function<void()> during_pass;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Accelerator> m_held;
    int m_passes = 0;
};

// Gives each test its own folder, state, registrar and event list. The registrar, the event
// listener and the shell hooks are process-wide, so TearDown has to take them out again or they
// would reach into the next test.
class SettingsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("corvane-cmd-" + platform::new_uuid_hex());
        fs::create_directories(m_root / "home");
        // Both variables are set before the state is created, so that paths taken from the
        // environment land in the temporary folder. The autostart test relies on the xdg one.
        setenv("HOME", (m_root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "xdg").c_str(), 1);
        m_state = init_app_state(m_root / "config", m_root / "data", false);
        m_registrar = std::make_shared<RecordingRegistrar>();
        set_hotkey_registrar(m_registrar);
        // Events are collected under a mutex because they need not come from the test's own
        // thread. The lambda captures this fixture, so it must not stay installed after the
        // fixture is gone.
        set_event_listener([this](std::string_view name, const Json& payload) {
            std::lock_guard lock(m_events_mutex);
            m_events.emplace_back(std::string(name), payload);
        });
    }
    void TearDown() override {
        set_event_listener({});
        set_hotkey_registrar(nullptr);
        set_shell_hooks({});
        // The state is released before the folder it works in is deleted.
        m_state.reset();
        fs::remove_all(m_root);
    }

    // Looks the handler up in the real command table and runs it directly on the fixture's state.
    // A name that is not in the table gives a failed result with its own text.
    CommandResult call(std::string_view name, Json args = Json::object()) {
        for (auto& row : settings_commands())
            if (row.name == name) return row.handler(*m_state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    std::vector<std::string> event_names() {
        std::lock_guard lock(m_events_mutex);
        std::vector<std::string> names;
        for (auto& [n, p] : m_events) names.push_back(n);
        return names;
    }
    void clear_events() {
        std::lock_guard lock(m_events_mutex);
        m_events.clear();
    }
    // Searches from the newest event backwards. If none has that name the result is a JSON null,
    // so a comparison with an expected object fails cleanly.
    Json last_event(std::string_view name) {
        std::lock_guard lock(m_events_mutex);
        for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
            if (it->first == name) return it->second;
        return nullptr;
    }
    // Changes the state in memory only. A test that needs the consent on disk has to call
    // save_privacy_consent as well.
    void accept_consent() {
        *m_state->privacy_consent.lock_ignoring_poison() = PrivacyConsentState{true, "2.0.0", 1};
    }
    fs::path settings_file() const { return m_root / "config" / "settings.json"; }
    // Copies the record while the temporary lock lives, which is until the end of the return
    // statement, so callers can compare it without holding the lock.
    AppSettings stored() { return *m_state->settings.lock_ignoring_poison(); }
    Json page_copy() { return json_write(stored()); }

    fs::path m_root;
    std::unique_ptr<AppState> m_state;
    std::shared_ptr<RecordingRegistrar> m_registrar;
    std::thread::id caller;
    std::mutex m_events_mutex;
    std::vector<std::pair<std::string, Json>> m_events;
};

}  // namespace

TEST_F(SettingsCommands, SaveStoresThePageCopyWithItsCorrections) {
    {
        // These values are newer than the page sent below, which still carries the defaults for
        // them. The save must keep the current ones, so the count has to stay 7 although the page
        // says otherwise.
        auto s = m_state->settings.lock_ignoring_poison();
        s->completedCaptureCount = 7;
        s->launchAtStartup = true;
        s->storageLocations.imagesDir = "/srv/pictures";
        s->lastCaptureRegion = LastCaptureRegion{1, {1, 2, 3, 4}};
    }
    Json page = json_write(default_app_settings());  // a stale copy from before those changes
    page["themeMode"] = "dark";
    page["imageUpload"]["hasSecret"] = true;
    page["translationConfig"]["hasSecret"] = true;
    page["splitDockConfig"]["widthLogical"] = 100u;
    // A key the record does not know must not make the save fail.
    page["someFutureKey"] = 1;

    auto r = call("save_app_settings", {{"settings", page}});
    ASSERT_TRUE(r) << r.error();
    const AppSettings s = stored();
    EXPECT_EQ(s.themeMode, ThemeMode::Dark);
    EXPECT_FALSE(s.imageUpload.hasSecret) << "no consent: the flags cannot be true";
    EXPECT_FALSE(s.translationConfig.hasSecret);
    EXPECT_EQ(s.splitDockConfig.widthLogical, 240u);
    EXPECT_EQ(s.completedCaptureCount, 7u);
    EXPECT_TRUE(s.launchAtStartup);
    EXPECT_EQ(s.storageLocations.imagesDir, "/srv/pictures");
    ASSERT_TRUE(s.lastCaptureRegion);
    // The reply, the stored record, the file and the event payload are all compared with the same
    // record, so a correction that reached only some of them would show up here.
    EXPECT_EQ(*r, json_write(s));
    EXPECT_EQ(platform::read_file(settings_file()).value(), serialize_app_settings_file(s));
    EXPECT_EQ(event_names(), std::vector<std::string>{"settings-updated"});
    EXPECT_EQ(last_event("settings-updated"), *r);
    EXPECT_EQ(m_registrar->passes(), 0) << "unchanged hotkeys are not registered again";

    // Together with 100 becoming 240 above, these cases pin the range of the width: 1000 is cut to
    // 760, 500 passes through, and the upper bound 760 is itself allowed.
    for (auto [width, want] : {std::pair{1000u, 760u}, {500u, 500u}, {760u, 760u}}) {
        page["splitDockConfig"]["widthLogical"] = width;
        ASSERT_TRUE(call("save_app_settings", {{"settings", page}}));
        EXPECT_EQ(stored().splitDockConfig.widthLogical, want) << width;
    }
}

TEST_F(SettingsCommands, SaveRefusesABadRecordAndAnUnwritableFile) {
    Json page = page_copy();
    // Enum names are case-sensitive: "dark" is accepted in the test above, while "Dark" makes the
    // whole record invalid.
    page["themeMode"] = "Dark";
    auto bad = call("save_app_settings", {{"settings", page}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid args `settings` for command `save_app_settings`")) << bad.error();

    // A folder with something in it stands where the file should go. A file cannot replace it, so
    // the write fails even for a user whom permission bits would not stop.
    fs::create_directories(settings_file() / "blocker");
    page["themeMode"] = "light";
    auto unwritable = call("save_app_settings", {{"settings", page}});
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(unwritable.error().starts_with("保存设置文件失败")) << unwritable.error();
    EXPECT_EQ(stored().themeMode, ThemeMode::System) << "memory and file must agree";
    // The list was not cleared between the two attempts, so this covers both the invalid record
    // and the failed write.
    EXPECT_TRUE(event_names().empty());
}

TEST_F(SettingsCommands, ChangedHotkeysAreRegisteredAgainAndAnnounced) {
    accept_consent();
    Json page = page_copy();
    page["hotkeys"][0]["conflictMessage"] = "old text";  // a change of the text alone counts
    auto r = call("save_app_settings", {{"settings", page}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(m_registrar->passes(), 1);
    // The order is checked too: the hotkey event comes before the settings event.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"hotkeys-updated", "settings-updated"}));
    EXPECT_EQ((*r)["hotkeys"][0]["conflictMessage"], "") << "the pass cleared it";
    // qr_scan's default is what the test desktop holds.
    EXPECT_EQ((*r)["hotkeys"][17]["conflictMessage"], "快捷键已被占用或系统保留 (BadAccess)");
    // There are 18 default bindings and the registrar refuses one of them, which leaves 17.
    EXPECT_EQ(m_registrar->held(), 17u);
}

TEST_F(SettingsCommands, StatusesBeforeAnyPassReportNothingRegistered) {
    auto before = call("get_hotkey_statuses");
    ASSERT_TRUE(before) << before.error();
    ASSERT_EQ(before->size(), 18u);
    for (const auto& s : *before) {
        EXPECT_FALSE(s["registered"].get<bool>());
        // A status without a conflict leaves the key out altogether, whereas the stored binding
        // holds an empty string.
        EXPECT_FALSE(s.contains("conflictMessage"));
    }
}

TEST_F(SettingsCommands, RebindReportsFormatAndOccupiedConflictsPerBinding) {
    accept_consent();
    // One binding per outcome: a valid key with blanks around it, a valid combination, the same
    // combination again, modifiers without a key, a malformed text that is disabled, and a blank
    // text.
    std::vector<HotkeyBinding> list = {
        {HotkeyAction::Capture, "a", " F2 ", true, "stale"},
        {HotkeyAction::ToggleSplitDock, "b", "CommandOrControl+Shift+D", true, ""},
        {HotkeyAction::ColorPicker, "c", "CommandOrControl+Shift+D", true, ""},
        {HotkeyAction::QrScan, "d", "Ctrl+Shift", true, ""},
        {HotkeyAction::OcrCapture, "e", "Ctrl++O", false, ""},
        {HotkeyAction::GifCapture, "f", "   ", true, ""},
    };
    auto r = call("rebind_hotkeys", {{"bindings", json_write(list)}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 6u);
    // Compares the whole object: the shortcut is reported trimmed, and the "stale" message sent
    // with the binding has not survived as a conflictMessage key.
    EXPECT_EQ((*r)[0], Json::parse(R"({"action":"capture","shortcut":"F2","registered":true})"));
    EXPECT_TRUE((*r)[1]["registered"].get<bool>());
    // The test registrar would grant this combination a second time, so the refusal must come from
    // the code that prepares the pass. The first binding in the list keeps it.
    EXPECT_FALSE((*r)[2]["registered"].get<bool>());
    EXPECT_TRUE((*r)[2]["conflictMessage"].get<std::string>().starts_with("快捷键已被占用或系统保留 ("));
    EXPECT_TRUE((*r)[3]["conflictMessage"].get<std::string>().starts_with("快捷键格式无效 ("));
    EXPECT_FALSE((*r)[4].contains("conflictMessage")) << "disabled: no message";
    EXPECT_FALSE((*r)[5].contains("conflictMessage")) << "blank: no message";
    // F2 and one Ctrl+Shift+D. A duplicate that was passed on to the registrar would make this 3.
    EXPECT_EQ(m_registrar->held(), 2u);

    const AppSettings s = stored();
    // Only the status is trimmed here. update_hotkey_binding differs in this: it stores the
    // trimmed text.
    EXPECT_EQ(s.hotkeys[0].shortcut, " F2 ") << "stored as sent";
    EXPECT_EQ(s.hotkeys[0].conflictMessage, "");
    EXPECT_EQ(s.hotkeys[3].conflictMessage, (*r)[3]["conflictMessage"]);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"hotkeys-updated", "settings-updated"}));
    EXPECT_EQ(call("get_hotkey_statuses").value(), *r);

    auto empty = call("rebind_hotkeys", {{"bindings", Json::array()}});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // An empty list is a valid request, but a binding that has only its action is refused.
    EXPECT_FALSE(call("rebind_hotkeys", {{"bindings", Json::array({{{"action", "capture"}}})}}));
}

TEST_F(SettingsCommands, PassWritesOnlyItsConflictResultsOntoTheCurrentRecord) {
    accept_consent();
    {
        // The first binding uses the combination the registrar treats as occupied, so the pass has
        // a conflict to write back.
        auto settings = m_state->settings.lock_ignoring_poison();
        settings->hotkeys = {
            {HotkeyAction::Capture, "a", "Ctrl+Shift+Q", true, ""},
            {HotkeyAction::OcrCapture, "b", "Ctrl+Shift+O", true, ""},
        };
    }
    // A save made while the pass runs rebinds the second action and adds a third.
    m_registrar->during_pass = [this] {
        // The callback takes the settings lock, which relies on the pass not holding it while the
        // registrar runs.
        auto settings = m_state->settings.lock_ignoring_poison();
        settings->hotkeys[1].shortcut = "Ctrl+Alt+O";
        settings->hotkeys.push_back({HotkeyAction::QrScan, "c", "Ctrl+Alt+R", true, ""});
    };
    register_global_hotkeys(*m_state);
    // Removed straight after the pass, because another run of it would append the third binding
    // again.
    m_registrar->during_pass = nullptr;

    const AppSettings s = stored();
    // The pass started with two bindings and must not put that old list back. Its result for
    // Ctrl+Shift+Q still applies to the first binding, but its result for Ctrl+Shift+O no longer
    // fits the second, which is now Ctrl+Alt+O.
    ASSERT_EQ(s.hotkeys.size(), 3u) << "the save made meanwhile is kept";
    EXPECT_EQ(s.hotkeys[1].shortcut, "Ctrl+Alt+O");
    EXPECT_TRUE(s.hotkeys[0].conflictMessage.starts_with("快捷键已被占用或系统保留 (")) << "the pass's result lands";
    EXPECT_EQ(s.hotkeys[1].conflictMessage, "") << "a rebound binding keeps its own message";
    EXPECT_EQ(s.hotkeys[2].conflictMessage, "");
    // The file must hold the merged record as well, not the list the pass began with.
    auto file = parse_json_strict(*platform::read_file(settings_file()));
    ASSERT_TRUE(file);
    EXPECT_EQ((**file)["hotkeys"][1]["shortcut"], "Ctrl+Alt+O");
}

TEST_F(SettingsCommands, NothingIsGrabbedWithoutConsent) {
    // accept_consent is left out on purpose here: the reset still succeeds and lists all 18
    // bindings, but none is registered.
    auto r = call("reset_default_hotkeys");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 18u);
    EXPECT_EQ(m_registrar->held(), 0u);
    for (const auto& s : *r) EXPECT_FALSE(s["registered"].get<bool>());
}

TEST_F(SettingsCommands, UpdateBindingTrimsTheFirstMatchAndStillSavesOtherwise) {
    accept_consent();
    auto r = call("update_hotkey_binding", {{"action", "capture"}, {"shortcut", "  Alt+F9 "}, {"enabled", true}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0]["shortcut"], "Alt+F9");
    // The request carries no label, so the binding's existing one has to stay.
    EXPECT_EQ((*r)[0]["label"], "区域截图");
    // Unlike rebind_hotkeys, this command announces only the hotkey event.
    EXPECT_EQ(event_names(), std::vector<std::string>{"hotkeys-updated"});

    auto off = call("update_hotkey_binding", {{"action", "capture"}, {"shortcut", "Alt+F9"}, {"enabled", false}});
    ASSERT_TRUE(off);
    EXPECT_FALSE(call("get_hotkey_statuses").value()[0]["registered"].get<bool>());

    // An action name that does not exist and a shortcut that is not a string are both refused.
    EXPECT_FALSE(call("update_hotkey_binding", {{"action", "launch"}, {"shortcut", "F1"}, {"enabled", true}}));
    EXPECT_FALSE(call("update_hotkey_binding", {{"action", "capture"}, {"shortcut", 1}, {"enabled", true}}));

    // The earlier updates have already written settings.json, and a folder of that name can be
    // created only once the file is gone.
    fs::remove(settings_file());
    fs::create_directories(settings_file() / "blocker");
    auto unwritable = call("update_hotkey_binding", {{"action", "capture"}, {"shortcut", "F7"}, {"enabled", true}});
    EXPECT_FALSE(unwritable);
    // The failed write must not leave F7 in memory, so the last stored shortcut remains.
    EXPECT_EQ(stored().hotkeys[0].shortcut, "Alt+F9");
}

TEST_F(SettingsCommands, SuspensionResumesOnlyForTheLatestCall) {
    accept_consent();
    ASSERT_TRUE(call("reset_default_hotkeys"));
    // Later counts are taken relative to this one, so the test does not depend on how many passes
    // the reset itself makes.
    const int after_reset = m_registrar->passes();
    ASSERT_GT(m_registrar->held(), 0u);

    suspend_global_hotkeys(*m_state, true, 200ms);
    EXPECT_EQ(m_registrar->held(), 0u);
    suspend_global_hotkeys(*m_state, true, 50ms);  // supersedes the first
    // The second suspension resumes after 50 ms, well ahead of the first at 200 ms. The wait
    // allows far more than that, so a slow machine does not fail the test.
    ASSERT_TRUE(m_registrar->wait_for_passes(after_reset + 1, 5s));
    EXPECT_GT(m_registrar->held(), 0u);
    // 400 ms leaves ample time for the first resume's 200 ms to run out. If it still registered,
    // the count would be one higher.
    std::this_thread::sleep_for(400ms);  // the first resume fires and must find its generation stale
    EXPECT_EQ(m_registrar->passes(), after_reset + 1);

    const auto generation = hotkey_generation();
    // A resume in ten minutes cannot fire during the test, so the next pass can come only from the
    // call with false.
    suspend_global_hotkeys(*m_state, true, 10min);
    suspend_global_hotkeys(*m_state, false, 0ms);
    // Each call raises the generation by one, the resuming one included. The pass count is read
    // without waiting, so ending a suspension has to register before the call returns; the total
    // of 2 is the timed resume plus this one.
    EXPECT_EQ(hotkey_generation(), generation + 2);
    EXPECT_EQ(m_registrar->passes(), after_reset + 2);
}

TEST_F(SettingsCommands, OnboardingAndRatingFlagsAreStoredAndAnnounced) {
    struct Case {
        const char* command;
        const char* key;
    };
    for (const auto& c : {Case{"complete_onboarding", "onboardingCompleted"},
                          Case{"dismiss_rating_prompt", "ratingPromptDismissed"}}) {
        // The second round sets a flag that is already set: it must still succeed, and still emit
        // exactly one event. Clearing the events each round keeps that count honest.
        for (int round = 0; round < 2; ++round) {
            clear_events();
            auto r = call(c.command);
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE((*r)[c.key].get<bool>());
            EXPECT_EQ(event_names(), std::vector<std::string>{"settings-updated"}) << c.command;
            auto file = parse_json_strict(platform::read_file(settings_file()).value()).value().take();
            EXPECT_TRUE(file[c.key].get<bool>());
        }
    }
}

TEST_F(SettingsCommands, AutostartEntryFollowsTheSwitch) {
    // The path follows the XDG_CONFIG_HOME that SetUp points into the temporary folder.
    const fs::path entry = m_root / "xdg" / "autostart" / "com.corvane.corvane.desktop.desktop";
    EXPECT_EQ(autostart_entry_path(), entry);
    auto on = call("set_autostart_enabled", {{"enabled", true}});
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(*on, true);
    auto text = platform::read_file(entry).value();
    // The newline and quotes in the search texts fix the shape of the line: Exec starts it, the
    // program path is quoted, and --minimized stands outside the quotes as the last argument.
    EXPECT_NE(text.find("\nExec=\""), std::string::npos) << text;
    EXPECT_NE(text.find("\" --minimized\n"), std::string::npos) << text;
    EXPECT_TRUE(stored().launchAtStartup);
    EXPECT_EQ(last_event("settings-updated")["launchAtStartup"], true);

    auto off = call("set_autostart_enabled", {{"enabled", false}});
    ASSERT_TRUE(off);
    EXPECT_EQ(*off, false);
    // Switching off deletes the entry instead of marking it disabled.
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(stored().launchAtStartup);
    EXPECT_TRUE(call("set_autostart_enabled", {{"enabled", false}})) << "switching off twice is fine";
}

TEST_F(SettingsCommands, WithdrawalThatCannotBeStoredKeepsTheProgramRunning) {
    accept_consent();
    const fs::path file = m_root / "config" / "privacy.json";
    ASSERT_TRUE(save_privacy_consent(m_root / "config", PrivacyConsentState{true, "2.0.0", 1}));
    std::promise<int> exited;
    // The exit is only recorded, so the test process goes on. A promise accepts one value, so a
    // second exit call would throw.
    set_shell_hooks(ShellHooks{{}, [&](int code) { exited.set_value(code); }, {}});

    // A folder the writer cannot replace, and that cannot be removed as a file either.
    fs::remove(file);
    fs::create_directories(file / "blocker");
    auto refused = call("withdraw_privacy_consent");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("撤回隐私授权失败")) << refused.error();
    // As the withdrawal could not be written, the consent in memory stays as it was and still
    // matches what the user was told.
    EXPECT_TRUE(m_state->privacy_consent.lock_ignoring_poison()->accepted);

    // The blocking folder is not empty, so it takes remove_all, and the accepted consent is
    // written again to give the second attempt a normal start.
    fs::remove_all(file);
    ASSERT_TRUE(save_privacy_consent(m_root / "config", PrivacyConsentState{true, "2.0.0", 1}));
    auto done = call("withdraw_privacy_consent");
    ASSERT_TRUE(done) << done.error();
    // The future may be fetched after the exit has already happened, because the promise keeps its
    // value. The time limit turns a missing exit into a failure instead of a hang.
    auto code = exited.get_future();
    ASSERT_EQ(code.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(code.get(), 0);
    // Checks the exact bytes: two-space indent, no newline at the end, the version kept and the
    // time set back to 0.
    EXPECT_EQ(platform::read_file(file).value(),
              "{\n  \"accepted\": false,\n  \"version\": \"2.0.0\",\n  \"acceptedAt\": 0\n}");
    EXPECT_EQ(load_privacy_consent(m_root / "config"), default_privacy_consent());
}

TEST_F(SettingsCommands, ExitPreparesOffTheCallingThreadInOrder) {
    std::vector<std::string> steps;
    std::mutex mutex;
    auto step = [&](const char* name) {
        // name is captured by copy because it is a parameter of the outer lambda and is gone once
        // the hook has been built. steps and mutex outlive the hooks and are captured by
        // reference.
        return [&, name](AppState&) {
            std::lock_guard lock(mutex);
            steps.push_back(name);
        };
    };
    ExitPreparationHooks hooks;
    hooks.close_native_border_window = step("border");
    hooks.remove_dock_appbar = step("appbar");
    hooks.restore_fitted_window = step("fitted");
    hooks.stop_active_recordings = [&](AppState&) {
        // Throws before the step is recorded, so running on the caller's thread would also leave
        // "recordings" out of the final list.
        if (std::this_thread::get_id() == caller) throw std::runtime_error("ran on the caller's thread");
        std::lock_guard lock(mutex);
        steps.push_back("recordings");
    };
    hooks.flush_history_store = step("history");
    hooks.flush_clipboard_store = step("clipboard");
    set_exit_preparation_hooks(hooks);
    std::promise<int> exited;
    set_shell_hooks(ShellHooks{{}, [&](int code) { exited.set_value(code); }, {}});

    // Set before the command can start any work, because the hook reads it without a lock.
    caller = std::this_thread::get_id();
    ASSERT_TRUE(call("exit_application"));
    auto code = exited.get_future();
    // The exit is expected after the last preparation step, so once it has arrived the list is
    // complete and can be read without the mutex.
    ASSERT_EQ(code.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(code.get(), 0);
    // These hooks refer to locals of this test and TearDown does not clear them, so they have to
    // go before the test returns.
    set_exit_preparation_hooks({});
    EXPECT_EQ(steps, (std::vector<std::string>{"border", "appbar", "fitted", "recordings", "history", "clipboard"}));
}

TEST_F(SettingsCommands, RetentionPruneSparesStarredGifsRecordingsAndUndated) {
    const std::uint64_t now = static_cast<std::uint64_t>(platform::now_ms());
    // 86'400'000 ms is one day, so this is one day past the 30-day limit set below. The ull suffix
    // matters: 31 days are 2'678'400'000 ms, more than a 32-bit int can hold.
    const std::uint64_t old = now - 31ull * 86'400'000ull;
    auto item = [&](const char* id, CaptureHistoryKind kind, std::uint64_t created, bool starred) {
        CaptureHistoryItem i;
        i.id = id;
        i.kind = kind;
        i.createdAt = created;
        i.starred = starred;
        return i;
    };
    *m_state->history->lock_ignoring_poison() = {
        item("a", CaptureHistoryKind::Screenshot, old, false), item("b", CaptureHistoryKind::LongScreenshot, old, false),
        item("c", CaptureHistoryKind::Ocr, old, false),        item("d", CaptureHistoryKind::Screenshot, old, true),
        item("e", CaptureHistoryKind::Gif, old, false),        item("f", CaptureHistoryKind::Recording, old, false),
        item("g", CaptureHistoryKind::Screenshot, 0, false),   item("h", CaptureHistoryKind::Screenshot, now, false),
    };
    prune_history_by_retention(*m_state);
    EXPECT_EQ(m_state->history->lock_ignoring_poison()->size(), 8u) << "0 days keeps everything";
    EXPECT_TRUE(event_names().empty());

    m_state->settings.lock_ignoring_poison()->historyRetentionDays = 30;
    prune_history_by_retention(*m_state);
    std::vector<std::string> kept;
    for (const auto& i : *m_state->history->lock_ignoring_poison()) kept.push_back(i.id);
    // The old screenshot, long screenshot and OCR items a, b and c go. d is starred, e and f are
    // kinds that are spared, and g has a creation time of 0, which counts as undated and not as
    // very old. The rest keep their order.
    EXPECT_EQ(kept, (std::vector<std::string>{"d", "e", "f", "g", "h"}));
    EXPECT_EQ(event_names(), std::vector<std::string>{"history-updated"});

    // Drops the event of the pass before, which would otherwise hide whether this one emitted
    // anything.
    clear_events();
    prune_history_by_retention(*m_state);
    EXPECT_TRUE(event_names().empty()) << "nothing removed: no event";
}
