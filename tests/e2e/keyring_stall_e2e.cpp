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

TEST(KeyringStall, TheProgramStartsAndAnswersWhileTheSecretServiceNeverReplies) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    X11InputLock input;
    char tmpl[] = "/tmp/corvane-bus-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const fs::path dir = tmpl;
    const std::string address = "unix:path=" + (dir / "bus").string();
    Child bus({"dbus-daemon", "--session", "--nofork", "--address=" + address});
    ASSERT_TRUE(Program::wait_until([&] { return fs::exists(dir / "bus"); }, 10000)) << "no private bus";
    Child silent({CORVANE_SILENT_SECRET_SERVICE}, {"DBUS_SESSION_BUS_ADDRESS=" + address});
    const std::string owner = "dbus-send --bus='" + address + "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                              "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>&1";
    ASSERT_TRUE(Program::wait_until([&] { return run_command(owner).find("boolean true") != std::string::npos; }, 10000))
        << run_command(owner);

    const Json settings = {{"onboardingCompleted", true}, {"autoCheckUpdates", false}};
    Program program(ProgramOptions{
        .consent = true,
        .settings = settings,
        .env = {{"DBUS_SESSION_BUS_ADDRESS", address}},
        .prepare = [](const fs::path& root) {
            fs::create_directories(root / "clipboard");
            std::ofstream(root / "clipboard" / "sensitive.sealed", std::ios::binary) << kSealedBytes;
        }});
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
    ASSERT_TRUE(put_clipboard_text(kSensitive));
    Json entry;
    ASSERT_TRUE(Program::wait_until([&] {
        const Json list = call("list_clipboard_entries");
        if (!list.contains("ok") || list["ok"].empty()) return false;
        entry = list["ok"][0];
        return entry["isSensitive"] == Json(true);
    }, 15000)) << call("list_clipboard_entries").dump();
    const Json pinned = call("toggle_clipboard_entry_pinned", "{entryId: " + entry["id"].dump() + "}");
    ASSERT_TRUE(pinned.contains("ok")) << pinned.dump();
    // The account reads its session from the store: it answers all the same.
    EXPECT_TRUE(call("get_qerb_account_profile").contains("ok"));

    // The writers have run (a change is written within a second).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(files_holding(program.dir(), "11010519491231002X"), std::vector<fs::path>{}) << "written in the clear";
    EXPECT_EQ(read_text_file(program.data_root() / "clipboard" / "sensitive.sealed"), kSealedBytes)
        << "the sealed entries of the earlier run were not kept for the store";
    for (const auto& e : fs::directory_iterator(program.data_root() / "clipboard"))
        EXPECT_FALSE(e.path().filename().string().starts_with("sensitive.sealed.corrupt-")) << e.path();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace corvane::e2e
