// Global hotkeys of the real program: a bound key runs its action, a key another X client holds
// and a key bound twice report their conflict texts.
#include <gtest/gtest.h>

#include "corvane/shell/global_hotkeys.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;

Json binding(const char* action, const char* shortcut) {
    return {{"action", action}, {"label", action}, {"shortcut", shortcut}, {"enabled", true}, {"conflictMessage", ""}};
}

Json status_of(const Json& statuses, const std::string& action, int nth = 0) {
    for (const auto& s : statuses)
        if (s["action"] == action && nth-- == 0) return s;
    return nullptr;
}

class Hotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        // Another X client holds Ctrl+Alt+F10 before the program starts.
        auto other = shell::GlobalHotkeys::create();
        ASSERT_TRUE(other) << other.error();
        held_elsewhere = std::move(*other);
        auto parsed = shell::parse_accelerator("Ctrl+Alt+F10");
        ASSERT_TRUE(parsed);
        ASSERT_TRUE(held_elsewhere->register_hotkey(*parsed, [](shell::KeyState) {}));

        Json settings = {{"hotkeys", Json::array({binding("record_screen", "Ctrl+Shift+F9"),
                                                  binding("capture", "Ctrl+Alt+F10"),
                                                  binding("recording_marker", "Ctrl+Shift+F9")})}};
        program = std::make_unique<Program>(ProgramOptions{.consent = true, .settings = settings});
        ASSERT_TRUE(program->wait_for_page("main"));
    }

    Json statuses() {
        Json r = program->eval("main", invoke_script("get_hotkey_statuses", "{}"));
        return r.contains("ok") ? r["ok"] : Json();
    }

    std::unique_ptr<shell::GlobalHotkeys> held_elsewhere;
    std::unique_ptr<Program> program;
};

TEST_F(Hotkeys, ConflictTextsForAKeyHeldElsewhereAndAKeyBoundTwice) {
    ASSERT_TRUE(Program::wait_until([&] { return status_of(statuses(), "record_screen")["registered"] == true; }, 20000))
        << statuses().dump();
    const Json all = statuses();
    const Json occupied = status_of(all, "capture");
    EXPECT_EQ(occupied["registered"], false);
    EXPECT_EQ(occupied["conflictMessage"], "快捷键已被占用或系统保留 (已被其他程序占用)");
    const Json second = status_of(all, "recording_marker");
    EXPECT_EQ(second["registered"], false);
    // Found in our own table, before the X server is asked.
    EXPECT_EQ(second["conflictMessage"], "快捷键已被占用或系统保留 (已被其他快捷键使用)") << second.dump();
    EXPECT_FALSE(status_of(all, "record_screen").contains("conflictMessage"));

    // The conflict texts are kept with the bindings in settings.json.
    const Json saved = Json::parse(std::ifstream(program->data_root() / "settings.json"));
    EXPECT_EQ(saved["hotkeys"][1]["conflictMessage"], occupied["conflictMessage"]);
}

TEST_F(Hotkeys, PressingABoundKeyRunsItsAction) {
    ASSERT_TRUE(Program::wait_until([&] { return status_of(statuses(), "record_screen")["registered"] == true; }, 20000));
    program->eval("main", "window.__studio = []; window.__CORVANE__.listen('open-studio-recorder', e => "
                          "window.__studio.push(e.payload)); return null");
    run_command("xdotool windowactivate --sync " + std::to_string(program->window("main")["xid"].get<std::uint64_t>()) +
                " key --clearmodifiers alt+F4");
    ASSERT_TRUE(Program::wait_until([&] { return !program->window("main")["visible"].get<bool>(); }, 10000));

    // Full-screen recording mode (the default): the key brings the main window up with the recording set-up.
    run_command("xdotool key ctrl+shift+F9");
    EXPECT_TRUE(Program::wait_until([&] { return program->window("main")["visible"].get<bool>(); }, 10000));
    EXPECT_TRUE(Program::wait_until(
        [&] { return program->eval("main", "return window.__studio") == Json::array({{{"targetKind", "display"}}}); }, 10000))
        << program->eval("main", "return window.__studio").dump();
}

}  // namespace
}  // namespace corvane::e2e
