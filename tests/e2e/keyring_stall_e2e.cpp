// A credential store that holds on to every call without answering (a keyring daemon that hangs,
// or was stopped, while the bus still names it): the program starts and answers as ever, tells
// the user, keeps the sealed clipboard file for when the store is back, and writes no sensitive
// text in the clear meanwhile.
#include <gtest/gtest.h>

#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSensitive = "身份证 11010519491231002X";
// What an earlier run sealed: the program cannot open it without the store's key.
const std::string kSealedBytes(200, '\x5a');

// Every file under the folder whose bytes hold the text.
std::vector<fs::path> files_holding(const fs::path& folder, const std::string& text) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec)) continue;
        if (read_text_file(it->path()).find(text) != std::string::npos) found.push_back(it->path());
    }
    return found;
}

// A session bus of the test's own in a new folder; false when it did not come up.
bool start_private_bus(fs::path& dir, std::string& address, std::optional<Child>& bus) {
    char tmpl[] = "/tmp/corvane-bus-XXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    dir = tmpl;
    address = "unix:path=" + (dir / "bus").string();
    bus.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + address});
    return Program::wait_until([&] { return fs::exists(dir / "bus"); }, 10000);
}

// A private session bus whose Secret Service owns its name and never answers.
class SilentBus {
public:
    SilentBus() {
        if (!start_private_bus(m_dir, address, m_bus)) return;
        m_silent.emplace(std::vector<std::string>{CORVANE_SILENT_SECRET_SERVICE},
                         std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address});
        const std::string owner = "dbus-send --bus='" + address +
                                  "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                  "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>&1";
        ready = Program::wait_until([&] { return run_command(owner).find("boolean true") != std::string::npos; }, 10000);
    }
    ~SilentBus() {
        m_silent.reset();
        m_bus.reset();
        std::error_code ec;
        if (!m_dir.empty()) fs::remove_all(m_dir, ec);
    }

    std::string address;
    bool ready = false;

private:
    fs::path m_dir;
    std::optional<Child> m_bus, m_silent;
};

// A private session bus with a gnome-keyring of its own, unlocked, that the test stops (SIGSTOP:
// it holds on to every call as a hung daemon does, and the bus still names it) and lets run again.
class StoppableKeyring {
public:
    StoppableKeyring() {
        if (!start_private_bus(m_dir, address, m_bus)) return;
        for (const char* sub : {"data", "run"}) fs::create_directories(m_dir / sub);
        fs::permissions(m_dir / "run", fs::perms::owner_all);
        // A throwaway password: an empty one leaves no default collection.
        std::ofstream(m_dir / "password") << "corvane-test";
        m_daemon.emplace(std::vector<std::string>{"sh", "-c",
                                                  "unset GNOME_KEYRING_CONTROL; exec gnome-keyring-daemon --foreground "
                                                  "--unlock --components=secrets <'" + (m_dir / "password").string() + "'"},
                         std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address,
                                                  "XDG_DATA_HOME=" + (m_dir / "data").string(),
                                                  "XDG_RUNTIME_DIR=" + (m_dir / "run").string(),
                                                  "HOME=" + m_dir.string()});
        // Asked by owner, not by a call: a call would have the bus start another keyring.
        const std::string owner = bus_command("dbus-send --bus='" + address +
                                              "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                              "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets");
        const std::string mine = "uint32 " + std::to_string(m_daemon->pid());
        ready = Program::wait_until([&] { return run_command(owner).find(mine) != std::string::npos; }, 15000);
    }
    ~StoppableKeyring() {
        if (m_daemon) resume();
        m_daemon.reset();
        m_bus.reset();
        std::error_code ec;
        if (!m_dir.empty()) fs::remove_all(m_dir, ec);
    }

    void stop() { ::kill(m_daemon->pid(), SIGSTOP); }
    void resume() { ::kill(m_daemon->pid(), SIGCONT); }

    // The program's item as the store holds it; empty when there is none.
    std::string lookup(const std::string& entry) {
        return run_command(bus_command("timeout 10 secret-tool lookup " + attributes(entry)));
    }
    std::string address;
    bool ready = false;

private:
    std::string bus_command(const std::string& command) const {
        return "DBUS_SESSION_BUS_ADDRESS='" + address + "' " + command + " 2>/dev/null";
    }
    static std::string attributes(const std::string& entry) {
        return std::string("xdg:schema com.corvane.Secret service ") + kAppId + " entry " + entry;
    }

    fs::path m_dir;
    std::optional<Child> m_bus, m_daemon;
};

constexpr const char* kUiThreadCall = "credential store called on the UI thread";

void seal_an_earlier_run(const fs::path& root) {
    fs::create_directories(root / "clipboard");
    std::ofstream(root / "clipboard" / "sensitive.sealed", std::ios::binary) << kSealedBytes;
}

// Copies the sensitive text and pins it, so that it would outlive a restart; the entry's id.
Json pin_a_sensitive_copy(Program& program) {
    const auto call = [&](const std::string& name, const std::string& args = "{}") {
        return program.eval("main", invoke_script(name, args), 20000);
    };
    if (!put_clipboard_text(kSensitive)) return Json();
    Json entry;
    if (!Program::wait_until([&] {
            const Json list = call("list_clipboard_entries");
            if (!list.contains("ok") || list["ok"].empty()) return false;
            entry = list["ok"][0];
            return entry["isSensitive"] == Json(true);
        }, 15000))
        return Json();
    const Json pinned = call("toggle_clipboard_entry_pinned", "{entryId: " + entry["id"].dump() + "}");
    return pinned.contains("ok") ? entry : Json();
}

TEST(KeyringStall, TheProgramStartsAndAnswersWhileTheSecretServiceNeverReplies) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    X11InputLock input;
    SilentBus silent;
    ASSERT_TRUE(silent.ready) << "no silent Secret Service on a private bus";
    const std::string address = silent.address;

    const Json settings = {{"onboardingCompleted", true}, {"autoCheckUpdates", false}};
    Program program(ProgramOptions{
        .consent = true,
        .settings = settings,
        .env = {{"DBUS_SESSION_BUS_ADDRESS", address}},
        .prepare = seal_an_earlier_run});
    // Each call to such a store would wait out D-Bus's 25 s, several times over at the start.
    ASSERT_TRUE(program.wait_for_page("main", 20000)) << "the start waited for the store";
    // Told at the start why the sensitive entries are not there yet.
    ASSERT_TRUE(Program::wait_until([&] { return program.window_visible("toast"); }, 15000)) << "no toast";
    std::string told;
    Program::wait_until([&] {
        const Json t = program.eval("toast", "return document.body.innerText");
        told = t.is_string() ? t.get<std::string>() : "";
        return told.find("系统密钥环无响应") != std::string::npos;
    }, 10000);
    EXPECT_NE(told.find("系统密钥环无响应"), std::string::npos) << told;
    screenshot("keyring-stall-notice");

    const auto call = [&](const std::string& name, const std::string& args = "{}") {
        return program.eval("main", invoke_script(name, args), 20000);
    };
    // A save asks the store whether the keys are there.
    const Json got = call("get_app_settings");
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    const Json saved = call("save_app_settings", "{settings: " + got["ok"].dump() + "}");
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();

    // A sensitive copy, pinned so that it would outlive a restart: it is kept in memory only.
    ASSERT_FALSE(pin_a_sensitive_copy(program).is_null()) << call("list_clipboard_entries").dump();
    // The account reads its session from the store: it answers all the same.
    EXPECT_TRUE(call("get_qerb_account_profile").contains("ok"));
    // Shown as signed out, and told that only the store is to blame.
    EXPECT_TRUE(Program::wait_until([&] {
        const Json t = program.eval("toast", "return document.body.innerText");
        return t.is_string() && t.get<std::string>().find("请确认密钥环服务正常后重试") != std::string::npos;
    }, 10000)) << program.eval("toast", "return document.body.innerText").dump();
    screenshot("keyring-stall-profile");
    // A sign-out cannot remove the session from a store that does not answer: the user is told.
    const Json signed_out = call("logout_qerb_account");
    EXPECT_NE(signed_out.dump().find("系统密钥环无响应"), std::string::npos) << signed_out.dump();

    // The writers have run (a change is written within a second).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(files_holding(program.dir(), "11010519491231002X"), std::vector<fs::path>{}) << "written in the clear";
    EXPECT_EQ(read_text_file(program.data_root() / "clipboard" / "sensitive.sealed"), kSealedBytes)
        << "the sealed entries of the earlier run were not kept for the store";
    for (const auto& e : fs::directory_iterator(program.data_root() / "clipboard"))
        EXPECT_FALSE(e.path().filename().string().starts_with("sensitive.sealed.corrupt-")) << e.path();
    EXPECT_EQ(program.log().find(kUiThreadCall), std::string::npos) << program.log();
}

// Consent given for the first time asks the store for the device's id and the keys; the tray's
// quit seals the pinned copy on its way out. Neither waits on the UI thread, and the exit is quick.
TEST(KeyringStall, FirstConsentAndTheTraysQuitWhileTheSecretServiceNeverReplies) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    X11InputLock input;
    SilentBus silent;
    ASSERT_TRUE(silent.ready) << "no silent Secret Service on a private bus";
    TrayHost tray;
    const Json settings = {{"onboardingCompleted", true}, {"autoCheckUpdates", false}};
    Program program(ProgramOptions{.consent = false,
                                   .settings = settings,
                                   .env = {{"DBUS_SESSION_BUS_ADDRESS", silent.address}},
                                   .prepare = seal_an_earlier_run});
    ASSERT_TRUE(program.wait_for_page("main", 20000)) << "the start waited for the store";
    const auto call = [&](const std::string& name, const std::string& args = "{}") {
        return program.eval("main", invoke_script(name, args), 20000);
    };
    const Json consent = call("accept_privacy_consent");
    ASSERT_TRUE(consent.contains("ok")) << consent.dump();
    EXPECT_EQ(consent["ok"]["accepted"], Json(true)) << consent.dump();
    // The windows answer at once after it: nothing holds the loop.
    EXPECT_TRUE(call("get_privacy_consent").contains("ok"));
    ASSERT_FALSE(pin_a_sensitive_copy(program).is_null()) << call("list_clipboard_entries").dump();

    ASSERT_TRUE(Program::wait_until([] { return !TrayHost::icon_window().empty(); }, 20000)) << "no tray icon";
    run_command("xdotool mousemove --window " + TrayHost::icon_window() + " 16 15 click 3");
    ASSERT_TRUE(Program::wait_until(TrayHost::menu_mapped, 10000)) << "the tray menu did not open";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Up from a freshly opened menu selects its last item, the quit item.
    run_command("xdotool key Up key Return");
    EXPECT_EQ(program.wait_exit(std::chrono::seconds(8)), std::optional<int>(0)) << "the quit waited for the store";

    EXPECT_EQ(files_holding(program.dir(), "11010519491231002X"), std::vector<fs::path>{}) << "written in the clear";
    EXPECT_EQ(read_text_file(program.data_root() / "clipboard" / "sensitive.sealed"), kSealedBytes)
        << "the sealed entries of the earlier run were not kept for the store";
    EXPECT_EQ(program.log().find(kUiThreadCall), std::string::npos) << program.log();
}

// The same store, stopped at the start and later for a while: once it answers again the program
// uses it at once, the cards show the keys it holds, the copy pinned meanwhile is sealed (it
// outlives a clean exit and a restart), and a key the user was told was not stored is not there.
TEST(KeyringStall, AKeyringThatAnswersAgainIsUsedAtOnceAndHoldsWhatTheUserWasTold) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    X11InputLock input;
    StoppableKeyring keyring;
    ASSERT_TRUE(keyring.ready) << "no keyring of its own on a private bus";
    const std::string translation_entry = "nwhulcrufuy_rdk_jhsmuf_c6", upload_entry = "dgghm_ctzsoy_dvfpho_j2";
    const ProgramOptions options{.consent = true,
                                 .settings = Json{{"onboardingCompleted", true}, {"autoCheckUpdates", false}},
                                 .env = {{"DBUS_SESSION_BUS_ADDRESS", keyring.address}}};
    {
        // An earlier run saved a translation key.
        Program earlier(options);
        ASSERT_TRUE(earlier.wait_for_page("main", 20000));
        const Json saved = earlier.eval("main", invoke_script("save_translation_config",
            Json{{"config", {{"enabled", true}, {"provider", "openai_compatible"}, {"endpoint", "http://127.0.0.1:11434/v1"},
                             {"model", "m"}, {"targetLang", "zh-CN"}}}, {"secret", "sk-translation-kept"}}.dump()), 20000);
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        ASSERT_EQ(keyring.lookup(translation_entry), "sk-translation-kept");
    }
    keyring.stop();

    Program first(options);
    ASSERT_TRUE(first.wait_for_page("main", 20000)) << "the start waited for the store";
    const auto call = [](Program& program, const std::string& name, const std::string& args = "{}") {
        return program.eval("main", invoke_script(name, args), 20000);
    };
    const auto flags = [&](Program& program) {
        const Json got = call(program, "get_app_settings");
        if (!got.contains("ok")) return std::pair<Json, Json>{};
        return std::pair{got["ok"]["imageUpload"]["hasSecret"], got["ok"]["translationConfig"]["hasSecret"]};
    };
    // The start found the store stalled and says so.
    ASSERT_TRUE(Program::wait_until([&] {
        const Json t = first.eval("toast", "return document.body.innerText");
        return t.is_string() && t.get<std::string>().find("系统密钥环无响应") != std::string::npos;
    }, 20000)) << "the stall was not told";
    ASSERT_FALSE(pin_a_sensitive_copy(first).is_null()) << call(first, "list_clipboard_entries").dump();
    first.eval("main", "window.__told = null; window.__CORVANE__.listen('settings-updated', (e) => "
                       "{ window.__told = e.payload?.translationConfig?.hasSecret ?? null; }); return true;");

    keyring.resume();
    // The translation card learns of the saved key without any call of the user's.
    EXPECT_TRUE(Program::wait_until([&] { return flags(first).second == Json(true); }, 10000))
        << call(first, "get_app_settings").dump();
    // The page was told, not only the record.
    EXPECT_TRUE(Program::wait_until([&] {
        return first.eval("main", "return window.__told") == Json(true);
    }, 10000));

    // A key saved while the store holds on to the call is refused, and stays refused.
    first.eval("main", "window.__told = null; return true;");
    keyring.stop();
    const Json upload = Json{{"config", {{"enabled", true}, {"provider", "webdav"}, {"endpoint", "http://127.0.0.1:9/dav"}}},
                             {"secret", "refused-upload-key"}};
    const Json refused = call(first, "save_image_upload_config", upload.dump());
    EXPECT_NE(refused.dump().find("无法将图床密钥安全写入系统凭据库"), std::string::npos) << refused.dump();
    EXPECT_NE(refused.dump().find("系统密钥环无响应"), std::string::npos) << refused.dump();
    keyring.resume();
    // The program finds the store answering again on its own, and says so.
    EXPECT_TRUE(Program::wait_until([&] {
        return first.eval("main", "return window.__told") == Json(true);
    }, 15000)) << "the store was not used again";
    const Json got = call(first, "get_app_settings");
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_TRUE(call(first, "save_app_settings", "{settings: " + got["ok"].dump() + "}").contains("ok"));
    EXPECT_EQ(keyring.lookup(upload_entry), "") << "the refused key was stored after all";
    EXPECT_EQ(flags(first), (std::pair<Json, Json>{Json(false), Json(true)}));

    ::kill(first.pid(), SIGTERM);
    ASSERT_EQ(first.wait_exit(std::chrono::seconds(20)), std::optional<int>(0));
    EXPECT_EQ(files_holding(first.dir(), "11010519491231002X"), std::vector<fs::path>{}) << "written in the clear";

    ProgramOptions again = options;
    again.prepare = [&](const fs::path& root) { fs::copy(first.data_root(), root, fs::copy_options::recursive); };
    Program second(again);
    ASSERT_TRUE(second.wait_for_page("main", 20000));
    EXPECT_TRUE(Program::wait_until([&] {
        return call(second, "list_clipboard_entries").dump().find("11010519491231002X") != std::string::npos;
    }, 15000)) << "the pinned sensitive copy was lost: " << call(second, "list_clipboard_entries").dump();
    EXPECT_EQ(flags(second), (std::pair<Json, Json>{Json(false), Json(true)}));
    EXPECT_EQ(first.log().find(kUiThreadCall), std::string::npos) << first.log();
}

}  // namespace
}  // namespace corvane::e2e
