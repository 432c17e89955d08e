// The shell's own operations as pages call them: the file dialogs answer what the user chose in
// a real GTK dialog, window operations act on the caller's window, and what the access check
// refuses never runs.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e_support.h"
#include "x11_input_lock.h"

namespace corvane::e2e {
namespace {

// Fixture for operations that need a user at the keyboard. A dialog test goes in a fixed order:
// `start` leaves the call pending in the page, `dialog` finds and activates the window, xdotool
// types, and `settled` is polled for the outcome.
class ShellOperations : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        // Taken before the program starts. xdotool's keys go to whichever window has the focus, so
        // two tests typing on one display would disturb each other.
        input = std::make_unique<X11InputLock>();
        program = std::make_unique<Program>(ProgramOptions{.consent = true});
        ASSERT_TRUE(program->wait_for_page("main"));
        // Lies beside the data root, not in it, so files picked by the tests do not mix with the
        // program's own data.
        folder = program->data_root().parent_path() / "picked";
        std::filesystem::create_directories(folder);
    }

    // Starts the call in the page and returns at once; `settled()` reads its outcome later.
    void start(const std::string& name, const std::string& args_js) {
        // The call stays open until the dialog is answered, so awaiting it here would block the
        // test that has to press the keys. The inner async function is therefore not awaited.
        // `__settled` is cleared first, or a second `start` in one test would read the earlier
        // outcome.
        program->eval("main", "window.__settled = null; (async () => { " + invoke_script(name, args_js) +
                                  " })().then((r) => { window.__settled = r; }); return null;");
    }
    // Null means still pending. A finished call is always an object, so even a cancelled dialog,
    // {"ok": null}, is distinct from it.
    Json settled() { return program->eval("main", "return window.__settled"); }

    // The dialog window with this title once it is mapped and has the keyboard, or "".
    std::string dialog(const std::string& title) {
        std::string id;
        Program::wait_until([&] {
            // The title is pasted into a single-quoted shell word and an anchored regular
            // expression, so use titles without quotes or pattern characters. The anchors keep a
            // longer title from matching.
            id = run_command("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1");
            return !id.empty();
        }, 15000);
        // Keys sent before the window is active would go elsewhere; the short sleep lets the
        // dialog settle after activation.
        if (!id.empty()) run_command("xdotool windowactivate --sync " + id + " 2>/dev/null; sleep 0.3");
        return id;
    }

    // Declared before `program` so that it is destroyed after it: members go in reverse order, and
    // the lock outlives the program's windows.
    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<Program> program;
    std::filesystem::path folder;
};

TEST_F(ShellOperations, SaveDialogAnswersThePathTheUserConfirmed) {
    // The space and the non-ASCII letters check that the path survives the way into the dialog and
    // back unchanged. `Json(wanted).dump()` below turns it into a quoted, escaped script literal.
    const std::string wanted = (folder / "区域截图 1.png").string();
    start("shell:dialog:save",
          "{title: 'Save capture', defaultPath: " + Json(wanted).dump() +
              ", filters: [{name: 'PNG 图片', extensions: ['png']}]}");
    // Titles in ASCII: xdotool matches window names as Latin-1.
    ASSERT_FALSE(dialog("Save capture").empty()) << "no save dialog";
    // The dialog already holds `defaultPath`, so Return alone confirms it.
    run_command("xdotool key Return");
    ASSERT_TRUE(Program::wait_until([&] { return !settled().is_null(); }, 10000));
    EXPECT_EQ(settled(), (Json{{"ok", wanted}}));
}

TEST_F(ShellOperations, OpenDialogAnswersTheChosenFileAndNullWhenCancelled) {
    const std::string file = (folder / "photo.png").string();
    // The file has to exist to be opened. The temporary stream closes at the end of this
    // statement, before the dialog appears; only the path is checked, so the content is
    // irrelevant.
    std::ofstream(file) << "not really a picture";
    start("shell:dialog:open", "{title: 'Pick photo', filters: []}");
    ASSERT_FALSE(dialog("Pick photo").empty()) << "no open dialog";
    // The location field takes a typed path (Ctrl+L opens it).
    run_command("xdotool key ctrl+l && sleep 0.4 && xdotool type --delay 20 '" + file + "' && sleep 0.4 && xdotool key Return");
    ASSERT_TRUE(Program::wait_until([&] { return !settled().is_null(); }, 10000));
    EXPECT_EQ(settled(), (Json{{"ok", file}}));

    start("shell:dialog:open", "{title: 'Pick folder', directory: true}");
    ASSERT_FALSE(dialog("Pick folder").empty()) << "no folder dialog";
    // Cancelling counts as a normal answer, so the page gets "ok" with null and no rejection.
    run_command("xdotool key Escape");
    ASSERT_TRUE(Program::wait_until([&] { return !settled().is_null(); }, 10000));
    EXPECT_EQ(settled(), (Json{{"ok", nullptr}}));
}

TEST_F(ShellOperations, WindowOperationsActOnTheCallersWindow) {
    EXPECT_EQ(program->eval("main", invoke_script("shell:window:set_title", "{title: 'Corvane title check'}")),
              (Json{{"ok", nullptr}}));
    const auto xid = program->window("main")["xid"].get<std::uint64_t>();
    // Asks the X server for the title instead of the program. The expected text ends in a newline
    // because `run_command` keeps the tool's output as printed.
    EXPECT_EQ(run_command("xdotool getwindowname " + std::to_string(xid)), "Corvane title check\n");
    EXPECT_EQ(program->eval("main", invoke_script("shell:window:is_maximized", "{}")), (Json{{"ok", false}}));
    EXPECT_EQ(program->eval("main", invoke_script("shell:window:hide", "{}")), (Json{{"ok", nullptr}}));
    // Polled, because the window may still be visible for a moment after the call has answered.
    EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("main"); }));
}

TEST_F(ShellOperations, RefusedOperationsNeverRun) {
    struct Case {
        const char* name;
        const char* args;
        // Searched for as a substring, so wording around it may change.
        const char* error_part;
    };
    // Two kinds of refusal: operations that are refused by name, and `open_url`, which is refused
    // for the address it was given. `window:close` comes last because the check after the loop
    // looks for its effect.
    const Case cases[] = {
        {"shell:dialog:delete_everything", "{}", "dialog:delete_everything"},
        {"shell:opener:open_url", "{url: 'file:///etc/passwd'}", "不允许打开地址: file:///etc/passwd"},
        {"shell:opener:open_url", "{url: 'javascript:alert(1)'}", "不允许打开地址: javascript:alert(1)"},
        {"shell:window:close", "{}", "window:close"},
    };
    for (const auto& c : cases) {
        const Json r = program->eval("main", invoke_script(c.name, c.args));
        // Shows the whole reply if the operation was accepted, and stops before "err" is read from
        // it.
        ASSERT_TRUE(r.contains("err")) << c.name << " " << c.args << ": " << r.dump();
        EXPECT_NE(r["err"].get<std::string>().find(c.error_part), std::string::npos) << r.dump();
    }
    EXPECT_TRUE(program->window_visible("main")) << "a refused window:close closed the window";
}

}  // namespace
}  // namespace corvane::e2e
