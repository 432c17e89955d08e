// The program's windows share one web process: hidden pages cost no process of their own.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace corvane::e2e {
namespace {

TEST(WebProcess, EveryWindowsPageLivesInOneWebProcess) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    Program program(ProgramOptions{.arguments = {"--minimized"}, .consent = true});
    // The start-up's windows: main, the pre-created overlay and the recorder bar after 2.2 s.
    for (const char* label : {"main", "overlay", "recorder-bar"})
        ASSERT_TRUE(Program::wait_until([&] { return program.wait_for_page(label, 1000); }, 20000)) << label;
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
