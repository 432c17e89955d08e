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

// A private session bus whose Secret Service owns its name and never answers.
class SilentBus {
public:
    SilentBus() {
        char tmpl[] = "/tmp/corvane-bus-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        m_dir = tmpl;
        address = "unix:path=" + (m_dir / "bus").string();
        m_bus.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + address});
        if (!Program::wait_until([&] { return fs::exists(m_dir / "bus"); }, 10000)) return;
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

}  // namespace
}  // namespace corvane::e2e
