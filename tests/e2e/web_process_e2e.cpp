// The program's windows share one web process: hidden pages cost no process of their own.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace corvane::e2e {
namespace {

TEST(WebProcess, EveryWindowsPageLivesInOneWebProcess) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    // The studio recorder's key brings the main window up with the recording set-up.
    const Json settings = {{"hotkeys", Json::array({{{"action", "record_screen"}, {"label", "record_screen"},
                                                     {"shortcut", "Ctrl+Shift+F9"}, {"enabled", true},
                                                     {"conflictMessage", ""}}})}};
    Program program(ProgramOptions{.arguments = {"--minimized"}, .consent = true, .settings = settings});
    // The start-up's windows: the pre-created overlay and the recorder bar after 2.2 s. A start for
    // the tray leaves the main window and its page until they are first wanted.
    for (const char* label : {"overlay", "recorder-bar"})
        ASSERT_TRUE(Program::wait_until([&] { return program.wait_for_page(label, 1000); }, 20000)) << label;
    EXPECT_TRUE(program.window("main").is_null());
    EXPECT_EQ(web_processes_of(program.pid()).size(), 1u);

    // Asked for by a key whose action speaks to its page, the main window is made, joins the same
    // process and its page, still loading when the key came, hears the action. The key is pressed
    // again until the grab taken at start is live.
    ASSERT_TRUE(Program::wait_until([&] {
        if (!program.window_visible("main")) run_command("xdotool key --clearmodifiers ctrl+shift+F9");
        return Program::wait_until([&] { return program.window_visible("main"); }, 1000);
    }, 20000));
    ASSERT_TRUE(program.wait_for_page("main", 20000));
    EXPECT_TRUE(Program::wait_until([&] { return program.eval("main", "return !!document.querySelector('.dlg-recording')") == Json(true); },
                                    15000));
    EXPECT_EQ(web_processes_of(program.pid()).size(), 1u);

    // A window opened later joins it too.
    ASSERT_EQ(program.eval("main", invoke_script("show_corner_toast", "{payload: {title: '一个进程'}}")),
              (Json{{"ok", nullptr}}));
    ASSERT_TRUE(Program::wait_until([&] { return program.wait_for_page("toast", 1000); }, 20000));
    EXPECT_EQ(web_processes_of(program.pid()).size(), 1u);
    // Each native window has its own X window, for capture exclusion and stacking.
    for (const char* label : {"main", "overlay", "recorder-bar", "toast"})
        EXPECT_NE(program.window(label)["xid"], 0) << label;
}

}  // namespace
}  // namespace corvane::e2e
