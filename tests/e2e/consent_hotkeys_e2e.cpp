// Privacy consent in the real program on a fresh HOME: without consent no global shortcut is
// taken from the desktop; accepting writes privacy.json and takes the default shortcuts (another
// X client's grab now fails); withdrawing resets the file and ends the process with code 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "corvane/platform/clock.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kShift = 1, kControl = 4, kAlt = 8, kNumLock = 16;

struct Combination {
    const char* action;
    const char* text;
    std::uint32_t keysym;
    std::uint16_t modifiers;
};

// The eighteen default shortcuts, plus capture's with Num Lock on, which must be taken as well.
constexpr Combination kDefaultShortcuts[] = {
    {"capture", "F1", 0xffbe, 0},
    {"delay_capture", "Ctrl+F1", 0xffbe, kControl},
    {"repeat_last_capture", "Ctrl+Alt+R", 'r', kControl | kAlt},
    {"pin_clipboard", "F3", 0xffc0, 0},
    {"toggle_all_pins", "Shift+F3", 0xffc0, kShift},
    {"toggle_split_dock", "Ctrl+Shift+D", 'd', kControl | kShift},
    {"clipboard_history", "Ctrl+Shift+V", 'v', kControl | kShift},
    {"paste_stack_next", "Ctrl+Alt+V", 'v', kControl | kAlt},
    {"toggle_teleprompter", "Ctrl+Shift+P", 'p', kControl | kShift},
    {"scroll_capture", "Ctrl+Shift+L", 'l', kControl | kShift},
    {"ocr_capture", "Ctrl+Shift+O", 'o', kControl | kShift},
    {"record_screen", "Ctrl+Shift+R", 'r', kControl | kShift},
    {"record_region", "Alt+Shift+R", 'r', kAlt | kShift},
    {"recording_marker", "Ctrl+Shift+M", 'm', kControl | kShift},
    {"gif_capture", "Ctrl+Shift+G", 'g', kControl | kShift},
    {"toggle_click_through", "Ctrl+Shift+T", 't', kControl | kShift},
    {"color_picker", "Ctrl+Shift+C", 'c', kControl | kShift},
    {"qr_scan", "Ctrl+Shift+Q", 'q', kControl | kShift},
    {"capture", "NumLock+F1", 0xffbe, kNumLock},
};

const char* grab_name(OtherXClient::Grab g) {
    switch (g) {
    case OtherXClient::Grab::Granted: return "granted";
    case OtherXClient::Grab::Occupied: return "occupied";
    case OtherXClient::Grab::Failed: break;
    }
    return "failed";
}

// Combinations whose grab by the other client did not end as `expected(action)`, with what happened.
template <class Expected>
std::vector<std::string> grabs_not(OtherXClient& other, Expected expected) {
    std::vector<std::string> wrong;
    for (const auto& c : kDefaultShortcuts)
        if (const auto got = other.try_grab(c.keysym, c.modifiers); got != expected(std::string(c.action)))
            wrong.push_back(std::string(c.text) + " " + grab_name(got));
    return wrong;
}

std::vector<std::string> grabs_not(OtherXClient& other, OtherXClient::Grab all) {
    return grabs_not(other, [all](const std::string&) { return all; });
}

std::string pretty_consent(bool accepted, std::uint64_t at) {
    return std::string("{\n  \"accepted\": ") + (accepted ? "true" : "false") + ",\n  \"version\": \"2.0.0\",\n  \"acceptedAt\": " +
           std::to_string(at) + "\n}";
}

class Consent : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        other = std::make_unique<OtherXClient>();
        ASSERT_TRUE(other->ready()) << "cannot open a second X connection through libxcb.so.1";
        program = std::make_unique<Program>(ProgramOptions{});
        ASSERT_TRUE(program->wait_for_page("main"));
        // The recorder bar comes 2.2 s after the set-up hook: by then every start-up step has run.
        Program::wait_until([&] { return program->window("recorder-bar").is_object(); }, 20000);
    }

    Json call(const std::string& name) { return program->eval("main", invoke_script(name, "{}")); }

    // The actions the program reports as registered with the desktop.
    std::set<std::string> registered_actions() {
        std::set<std::string> out;
        const Json statuses = call("get_hotkey_statuses");
        EXPECT_TRUE(statuses.contains("ok") && statuses["ok"].is_array()) << statuses.dump();
        if (statuses.contains("ok") && statuses["ok"].is_array())
            for (const auto& s : statuses["ok"])
                if (s.value("registered", false)) out.insert(s.value("action", ""));
        return out;
    }

    // Asks for a command whose reply may never come because the process ends.
    void call_while_ending(const std::string& name) {
        try {
            program->eval("main", "window.__CORVANE__.invoke('" + name + "', {}).catch(() => {}); return 0", 10000);
        } catch (const std::runtime_error&) {
        }
    }
    // The hotkey card's badge of each action, with the settings tab shown and the card in view.
    std::map<std::string, std::string> hotkey_badges() {
        const Json badges = program->eval("main", R"JS(
            document.querySelector('[aria-label="切换到设置中心"]')?.click();
            for (let i = 0; i < 100 && !document.querySelector('#sec-hotkeys .hk-row'); i++) await new Promise((r) => setTimeout(r, 50));
            document.querySelector('#sec-hotkeys')?.scrollIntoView({ block: 'start' });
            const out = {};
            for (const row of document.querySelectorAll('#sec-hotkeys .hk-row'))
              out[row.dataset.action] = row.querySelector('.hk-badge')?.textContent ?? '';
            return out;)JS");
        std::map<std::string, std::string> out;
        if (badges.is_object())
            for (auto it = badges.begin(); it != badges.end(); ++it) out[it.key()] = it.value().get<std::string>();
        return out;
    }

    std::filesystem::path consent_file() const {
        return program->dir() / "config" / "com.corvane.corvane.desktop" / "privacy.json";
    }

    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<OtherXClient> other;
    std::unique_ptr<Program> program;
};

TEST_F(Consent, AcceptingTakesTheShortcutsAndWithdrawingEndsTheProgram) {
    EXPECT_EQ(unordered(call("get_privacy_consent")),
              unordered(Json{{"ok", {{"accepted", false}, {"version", "2.0.0"}, {"acceptedAt", 0}}}}));
    EXPECT_FALSE(std::filesystem::exists(consent_file()));
    screenshot("consent-not-given");
    EXPECT_EQ(grabs_not(*other, OtherXClient::Grab::Granted), std::vector<std::string>{})
        << "shortcuts taken before consent";
    EXPECT_EQ(registered_actions(), std::set<std::string>{}) << "reported as registered before consent";
    // Not one shortcut is active yet, and the hotkey card says so once it has read their statuses
    // (the page asks for them after it has started).
    auto badges_before = hotkey_badges();
    Program::wait_until([&] {
        badges_before = hotkey_badges();
        return std::ranges::all_of(badges_before, [](const auto& b) { return b.second == "未生效"; });
    }, 10000);
    EXPECT_FALSE(badges_before.empty());
    for (const auto& [action, badge] : badges_before) EXPECT_EQ(badge, "未生效") << action;
    std::this_thread::sleep_for(500ms);
    screenshot("hotkey-card-before-consent");

    const std::uint64_t before = platform::now_ms();
    const Json accepted = program->eval("main", R"JS(
        const events = [];
        const un = window.__CORVANE__.listen("privacy-consent-updated", (e) => events.push(e.payload));
        let result;
        try { result = {ok: await window.__CORVANE__.invoke("accept_privacy_consent", {})}; } catch (e) { result = {err: e}; }
        for (let i = 0; i < 100 && events.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
        un();
        return {result, events};
    )JS");
    ASSERT_TRUE(accepted["result"].contains("ok")) << accepted.dump();
    const Json state = accepted["result"]["ok"];
    ASSERT_EQ(state["accepted"], true);
    EXPECT_EQ(state["version"], "2.0.0");
    const auto at = state["acceptedAt"].get<std::uint64_t>();
    EXPECT_GE(at, before);
    EXPECT_LE(at, platform::now_ms());
    EXPECT_EQ(unordered(accepted["events"]), unordered(Json::array({state}))) << "one event with the new record";
    EXPECT_EQ(read_text_file(consent_file()), pretty_consent(true, at));
    EXPECT_EQ(unordered(call("get_privacy_consent")), unordered(Json{{"ok", state}}));

    // What the program reports as registered is exactly what the desktop sees taken; actions
    // whose feature is not built yet may stay unregistered, capture may not.
    const auto registered = registered_actions();
    EXPECT_TRUE(registered.contains("capture")) << ::testing::PrintToString(registered);
    const auto as_reported = [&](const std::string& action) {
        return registered.contains(action) ? OtherXClient::Grab::Occupied : OtherXClient::Grab::Granted;
    };
    EXPECT_EQ(grabs_not(*other, as_reported), std::vector<std::string>{});
    std::printf("registered after consent: %s\n", ::testing::PrintToString(registered).c_str());
    std::this_thread::sleep_for(800ms);
    screenshot("consent-accepted");
    // Once taken, a shortcut reads 已生效; one the desktop did not give reads 未生效.
    ASSERT_TRUE(Program::wait_until([&] { return hotkey_badges()["capture"] == "已生效"; }, 10000));
    for (const auto& [action, badge] : hotkey_badges())
        if (registered.contains(action)) EXPECT_EQ(badge, "已生效") << action;
        else EXPECT_TRUE(badge == "未生效" || badge == "冲突") << action << ": " << badge;
    // The onboarding that follows consent is skipped, as a user who knows the program does.
    program->eval("main", "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '跳过')?.click(); return true;");
    std::this_thread::sleep_for(800ms);
    screenshot("hotkey-card-light");
    program->eval("main", "document.querySelector('[aria-label=\"切换主题为深色模式\"]')?.click(); return true;");
    std::this_thread::sleep_for(800ms);
    (void)hotkey_badges();
    screenshot("hotkey-card-dark");

    // The reply may never come: the process is ending.
    call_while_ending("withdraw_privacy_consent");
    EXPECT_EQ(program->wait_exit(std::chrono::seconds(30)), std::optional<int>(0));
    EXPECT_EQ(read_text_file(consent_file()), pretty_consent(false, 0));
    EXPECT_EQ(grabs_not(*other, OtherXClient::Grab::Granted), std::vector<std::string>{})
        << "shortcuts still held after the program ended";
}

TEST_F(Consent, DecliningEndsTheProgramAndRecordsNothing) {
    call_while_ending("exit_application");
    EXPECT_EQ(program->wait_exit(std::chrono::seconds(30)), std::optional<int>(0));
    EXPECT_FALSE(std::filesystem::exists(consent_file()));
}

}  // namespace
}  // namespace corvane::e2e
