// The clipboard history in the real program: the popup at the pointer and the teleprompter on the
// test world's monitors (LEFT 0..1920, RIGHT 1920..3840, both 1920×1080 at scale 1), the paste queue
// drained by Ctrl+Alt+V with the real clipboard, and a date placeholder copied in Asia/Shanghai.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <algorithm>

#include "e2e_support.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

class ClipboardWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_test_world()) return;
        ProgramOptions options;
        options.consent = true;
        options.settings = Json{{"onboardingCompleted", true}};
        options.env = screenshot_friendly_env();
        options.env.emplace_back("TZ", "Asia/Shanghai");
        s_program = new Program(std::move(options));
    }
    static void TearDownTestSuite() {
        delete s_program;
        s_program = nullptr;
    }
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        ASSERT_TRUE(program().wait_for_page("main"));
    }

    static Program& program() { return *s_program; }
    Json invoke(const std::string& name, const std::string& args = "{}") {
        return program().eval("main", invoke_script(name, args));
    }
    Json ok(const std::string& name, const std::string& args = "{}") {
        const Json r = invoke(name, args);
        EXPECT_TRUE(r.contains("ok")) << name << ": " << r.dump();
        return r.value("ok", Json());
    }
    XGeometry shown(const std::string& label) {
        EXPECT_TRUE(Program::wait_until([&] { return program().window_visible(label); }, 15000)) << label;
        const auto xid = program().window(label)["xid"].get<std::uint64_t>();
        XGeometry g;
        // The window manager may place it a moment after it maps.
        Program::wait_until([&] { return (g = x_geometry(xid)).viewable; }, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return x_geometry(xid);
    }
    static std::string clipboard_text() { return run_command("xclip -selection clipboard -o 2>/dev/null"); }
    std::string toast_text() { return program().eval("toast", "return document.body.innerText").dump(); }
    Json entries() { return ok("list_clipboard_entries"); }

    std::unique_ptr<X11InputLock> input;
    static inline Program* s_program = nullptr;
};

TEST_F(ClipboardWindows, PopupKeepsItsMarginAtTheMonitorEdge) {
    run_command("xdotool mousemove 1910 500");
    ok("open_clipboard_popup");
    const XGeometry g = shown("clipboard-popup");
    EXPECT_EQ(g.width, 440);
    EXPECT_EQ(g.height, 540);
    EXPECT_EQ(g.x + g.width, 1920 - 24) << "right edge 24 px inside LEFT";
    EXPECT_EQ(g.y, 500 - 540 / 4);
    screenshot("clipboard-popup");
    // Again near RIGHT's top: the same window moves there and keeps the top margin.
    run_command("xdotool mousemove 2600 10");
    ok("open_clipboard_popup");
    const XGeometry again = shown("clipboard-popup");
    EXPECT_EQ(again.x, 2600 - 220);
    EXPECT_EQ(again.y, 24);
    ok("close_clipboard_popup");
    EXPECT_TRUE(Program::wait_until([&] { return !program().window_visible("clipboard-popup"); }, 5000));
}

TEST_F(ClipboardWindows, TeleprompterSitsAtTheTopAndStaysOutOfOurGrabs) {
    run_command("xdotool mousemove 400 600");
    ok("open_teleprompter_with_text", "{text: '第一段：开场白'}");
    const XGeometry g = shown("teleprompter");
    EXPECT_EQ(g.x, 700);
    EXPECT_EQ(g.y, 36);
    EXPECT_EQ(ok("get_teleprompter_text"), Json("第一段：开场白"));
    screenshot("teleprompter");

    // Left out of the program's own grabs, while the X server (and so other recorders) show it.
    const auto xid = program().window("teleprompter")["xid"].get<std::uint64_t>();
    const Json excluded = program().request({{"op", "probe"}, {"name", "capture-excluded"}})["value"];
    EXPECT_NE(std::find(excluded.begin(), excluded.end(), Json(xid)), excluded.end()) << excluded.dump();
    // The page paints a moment after the window maps, later on a loaded machine.
    std::string pixel;
    EXPECT_TRUE(Program::wait_until([&] {
        pixel = run_command("import -window root -crop 1x1+706+40 txt:- 2>/dev/null");
        return pixel.find("srgb(15,23,42)") != std::string::npos;
    }, 10000)) << pixel;

    // 150 px off its monitor it stays; 250 px off every monitor it comes back on the next show.
    run_command("xdotool windowmove " + std::to_string(xid) + " -150 300");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ok("open_teleprompter_with_text", "{text: '   '}");
    EXPECT_EQ(shown("teleprompter").x, -150);
    EXPECT_EQ(ok("get_teleprompter_text"), Json("第一段：开场白"));
    run_command("xdotool windowmove " + std::to_string(xid) + " -250 300");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ok("open_teleprompter_with_text");
    const XGeometry back = shown("teleprompter");
    EXPECT_EQ(back.x, 700);
    EXPECT_EQ(back.y, 36);
    ok("close_teleprompter_window");
    EXPECT_TRUE(Program::wait_until([&] { return !program().window_visible("teleprompter"); }, 5000));
}

TEST_F(ClipboardWindows, CtrlAltVDrainsTheQueueFirstInFirstOut) {
    ASSERT_TRUE(Program::wait_until([&] { return program().hotkey_registered("paste_stack_next"); }, 20000));
    ok("clear_clipboard_entries", "{keepPinned: false}");
    ok("set_clipboard_queue_mode", "{enabled: true}");
    const std::string copies[] = {"队列一 alpha", "队列二 beta", "队列三 gamma"};
    for (const auto& text : copies) {
        run_command("printf '%s' '" + text + "' | xclip -selection clipboard -i >/dev/null 2>&1");
        ASSERT_TRUE(Program::wait_until([&] { return entries().dump().find(text) != std::string::npos; }, 10000)) << text;
    }
    ok("set_clipboard_queue_mode", "{enabled: false}");
    EXPECT_EQ(ok("get_clipboard_status")["queueLength"], 3);
    // Corner toasts show only while the main window is away: closed, it hides.
    run_command("xdotool windowactivate --sync " + std::to_string(program().window("main")["xid"].get<std::uint64_t>()) +
                " key --clearmodifiers alt+F4");
    ASSERT_TRUE(Program::wait_until([&] { return !program().window_visible("main"); }, 10000));

    int remaining = 2;
    for (const auto& text : copies) {
        run_command("xdotool key --clearmodifiers ctrl+alt+v");
        ASSERT_TRUE(Program::wait_until([&] { return clipboard_text() == text; }, 10000)) << "expected " << text;
        const std::string count = "剩余 " + std::to_string(remaining--) + " 条";
        EXPECT_TRUE(Program::wait_until([&] { return toast_text().find(count) != std::string::npos; }, 10000))
            << count << " in " << toast_text();
    }
    screenshot("clipboard-queue-popped");
    run_command("xdotool key --clearmodifiers ctrl+alt+v");
    EXPECT_TRUE(Program::wait_until([&] { return toast_text().find("粘贴队列已空") != std::string::npos; }, 10000))
        << toast_text();
    // Our own writes were not recorded again: three entries, each seen once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1400));
    const Json list = entries();
    EXPECT_EQ(list.size(), 3u) << list.dump();
    for (const auto& e : list) EXPECT_EQ(e["copyCount"], 1) << e.dump();
    EXPECT_EQ(ok("get_clipboard_status")["queueLength"], 0);
}

TEST_F(ClipboardWindows, ADatePlaceholderIsFilledInTheLocalZone) {
    const Json snippet = ok("add_manual_clipboard_snippet", "{text: '日报 {{date}} {{weekday}}', pinned: false}");
    ASSERT_TRUE(snippet.is_object());
    const std::size_t before = entries().size();
    ok("copy_clipboard_entry", "{entryId: '" + snippet["id"].get<std::string>() + "'}");
    // Today in Asia/Shanghai (UTC+8, no daylight saving), worked out apart from the program.
    const std::time_t now = std::time(nullptr) + 8 * 3600;
    std::tm day{};
    gmtime_r(&now, &day);
    static const char* const names[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &day);
    EXPECT_EQ(clipboard_text(), std::string("日报 ") + date + " " + names[day.tm_wday]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1400));
    const Json list = entries();
    EXPECT_EQ(list.size(), before) << "our own copy was recorded";
    EXPECT_EQ(list[0]["textContent"], "日报 {{date}} {{weekday}}");
    EXPECT_EQ(list[0]["copyCount"], 2);
}

TEST_F(ClipboardWindows, TheVaultsCopiesStayOutOfTheHistoryAndAnEntryPinsAsACard) {
    ok("clear_clipboard_entries", "{keepPinned: false}");
    ok("set_privacy_vault_custom_terms", "{terms: ['珂梵科技']}");
    const std::string text = "珂梵科技 联系 13812345678 或 li@corp.cn";
    run_command("printf '%s' '" + text + "' | xclip -selection clipboard -i >/dev/null 2>&1");
    ASSERT_TRUE(Program::wait_until([&] { return entries().dump().find(text) != std::string::npos; }, 10000));

    const Json masked = ok("anonymize_text_with_vault");
    EXPECT_EQ(masked["maskedText"], "[CUSTOM_1] 联系 [PHONE_1] 或 [EMAIL_1]");
    EXPECT_EQ(clipboard_text(), "[CUSTOM_1] 联系 [PHONE_1] 或 [EMAIL_1]");
    std::this_thread::sleep_for(std::chrono::milliseconds(1400));
    EXPECT_EQ(entries().size(), 1u) << "the vault's own copy was recorded";

    run_command("printf '%s' '回复：【email_1】、[ PHONE_1 ]' | xclip -selection clipboard -i >/dev/null 2>&1");
    const Json restored = ok("restore_text_with_vault");
    EXPECT_EQ(restored["restoredCount"], 2);
    EXPECT_EQ(clipboard_text(), "回复：li@corp.cn、13812345678");

    const Json snippet = ok("add_manual_clipboard_snippet", "{text: 'Daily {{date}}', pinned: false}");
    const Json pin = ok("pin_clipboard_entry", "{entryId: '" + snippet["id"].get<std::string>() + "'}");
    ASSERT_TRUE(pin.is_object());
    EXPECT_TRUE(pin["frameId"].get<std::string>().starts_with("pin_text_")) << pin.dump();
    const XGeometry g = shown(pin["windowLabel"]);
    EXPECT_TRUE(g.viewable);
    screenshot("clipboard-entry-pinned-card");
    ok("close_pin_window", "{pinId: '" + pin["pinId"].get<std::string>() + "'}");
}

}  // namespace
}  // namespace corvane::e2e
