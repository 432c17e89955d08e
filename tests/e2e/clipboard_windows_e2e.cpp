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

// One program process serves the whole suite, so history, vault terms, teleprompter text, pins and
// window places carry over from test to test. A test that needs a known state clears it first or
// compares with a count taken beforehand. Actions go in as commands run in the "main" page or as
// real keys and pointer moves through xdotool; results are read from the X server, the pages or
// the real clipboard. A test must close the pins and windows it opened, or the next one meets
// them.
class ClipboardWindows : public ::testing::Test {
protected:
    // Without the test world this leaves s_program null; SetUp then skips each test before
    // program() could dereference it.
    static void SetUpTestSuite() {
        if (!have_test_world()) return;
        ProgramOptions options;
        options.consent = true;
        options.settings = Json{{"onboardingCompleted", true}};
        // The date placeholder test works out its own date with a fixed offset of eight hours, so
        // the program must run in that zone whatever the machine's own is.
        options.env.emplace_back("TZ", "Asia/Shanghai");
        s_program = new Program(std::move(options));
    }
    static void TearDownTestSuite() {
        delete s_program;
        s_program = nullptr;
    }
    // GTEST_SKIP returns from here, so neither the lock nor the program is touched. The lock is a
    // member of the fixture object, which gtest makes anew for each test, so it is held for one
    // test and let go at its end.
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        ASSERT_TRUE(program().wait_for_page("main"));
    }

    static Program& program() { return *s_program; }
    // The arguments are the text of a JavaScript object, not strict JSON: bare keys and single
    // quotes are fine, but a quote or a line break inside a value has to be escaped by the caller.
    Json invoke(const std::string& name, const std::string& args = "{}") {
        return program().eval("main", invoke_script(name, args));
    }
    // A reply without "ok" fails the test but does not stop it; the caller then gets a null Json.
    // Callers that read fields from the result assert its shape first where a null would break
    // them.
    Json ok(const std::string& name, const std::string& args = "{}") {
        const Json r = invoke(name, args);
        EXPECT_TRUE(r.contains("ok")) << name << ": " << r.dump();
        return r.value("ok", Json());
    }
    // Waits in two stages, first for the program's own word that the window is visible, then for
    // the X server to call it viewable. The geometry from the polling loop is dropped and read
    // afresh after the pause, since it may date from before the final placement.
    XGeometry shown(const std::string& label) {
        EXPECT_TRUE(Program::wait_until([&] { return program().window_visible(label); }, 15000)) << label;
        const auto xid = program().window(label)["xid"].get<std::uint64_t>();
        XGeometry g;
        // The window manager may place it a moment after it maps.
        Program::wait_until([&] { return (g = x_geometry(xid)).viewable; }, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return x_geometry(xid);
    }
    // xclip waits for the owner of the selection to answer, so the timeout keeps a silent owner
    // from hanging the test.
    static std::string clipboard_text() { return run_command("timeout 10 xclip -selection clipboard -o 2>/dev/null"); }
    static void copy_text(const std::string& text) { EXPECT_TRUE(put_clipboard_text(text)) << "never served: " << text; }
    Json page(const std::string& label, const std::string& script) { return program().eval(label, script); }
    // Gives an empty string while no row is selected, which callers treat as "not yet" and poll
    // again.
    std::string popup_selected() {
        return page("clipboard-popup", "return document.querySelector('.cb-row.is-selected')?.dataset.entryId ?? ''")
            .get<std::string>();
    }
    // Shows the popup by its hotkey and waits until it lists `rows` rows with its search box focused.
    void open_popup_by_key(std::size_t rows) {
        // The hotkey toggles, so the popup must be hidden when this is called; otherwise the key
        // would close it.
        run_command("xdotool key --clearmodifiers ctrl+shift+v");
        shown("clipboard-popup");
        const std::string ready = "return document.querySelectorAll('.cb-row').length === " + std::to_string(rows) +
                                  " && document.activeElement === document.querySelector('.cb-search input')";
        // The focus is part of the condition because the tests send keys straight afterwards, and
        // these go to whatever holds the focus. The row count shows that the list has caught up
        // with the history.
        ASSERT_TRUE(Program::wait_until([&] { return page("clipboard-popup", ready) == Json(true); }, 10000));
    }
    void popup_hides() {
        EXPECT_TRUE(Program::wait_until([&] { return !program().window_visible("clipboard-popup"); }, 10000));
    }
    // dump() returns the text as a quoted JSON string, so callers search in it and never compare
    // it whole.
    std::string toast_text() { return program().eval("toast", "return document.body.innerText").dump(); }
    Json entries() { return ok("list_clipboard_entries"); }

    std::unique_ptr<X11InputLock> input;
    // Owned by the suite: made in SetUpTestSuite and deleted in TearDownTestSuite, never by a
    // single test.
    static inline Program* s_program = nullptr;
};

TEST_F(ClipboardWindows, PopupKeepsItsMarginAtTheMonitorEdge) {
    // Centred on x = 1910 a popup 440 wide would span 1690..2130 and cross into RIGHT. It has to
    // be pushed back to start at 1920 - 24 - 440 = 1456.
    run_command("xdotool mousemove 1910 500");
    ok("open_clipboard_popup");
    const XGeometry g = shown("clipboard-popup");
    EXPECT_EQ(g.width, 440);
    EXPECT_EQ(g.height, 540);
    EXPECT_EQ(g.x + g.width, 1920 - 24) << "right edge 24 px inside LEFT";
    // The popup starts a quarter of its height above the pointer: 500 - 135 = 365.
    EXPECT_EQ(g.y, 500 - 540 / 4);
    screenshot("clipboard-popup");
    // Again near RIGHT's top: the same window moves there and keeps the top margin.
    run_command("xdotool mousemove 2600 10");
    // The popup is still open here, so the visibility waits in shown() pass at once and its 300 ms
    // pause is what gives the window time to move.
    ok("open_clipboard_popup");
    const XGeometry again = shown("clipboard-popup");
    // Half the width to the left of the pointer gives 2380, well inside RIGHT, so nothing is
    // clamped sideways.
    EXPECT_EQ(again.x, 2600 - 220);
    // A quarter of the height above y = 10 would be -125, so the top margin of 24 takes over.
    EXPECT_EQ(again.y, 24);
    ok("close_clipboard_popup");
    EXPECT_TRUE(Program::wait_until([&] { return !program().window_visible("clipboard-popup"); }, 5000));
}

TEST_F(ClipboardWindows, TeleprompterSitsAtTheTopAndStaysOutOfOurGrabs) {
    // The pointer is put on LEFT first, so that the place expected below lies on a known monitor.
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
    // The probe's value is a list of X window ids, so the window is looked up by the same id the X
    // server knows it by.
    EXPECT_NE(std::find(excluded.begin(), excluded.end(), Json(xid)), excluded.end()) << excluded.dump();
    // The page paints a moment after the window maps, later on a loaded machine.
    std::string pixel;
    EXPECT_TRUE(Program::wait_until([&] {
        // The window starts at 700,36, so this pixel is 6 px in and 4 px down, near the corner and
        // clear of the script's text. The last reading stays in `pixel` for the failure message.
        pixel = run_command("import -window root -crop 1x1+706+40 txt:- 2>/dev/null");
        return pixel.find("srgb(15,23,42)") != std::string::npos;
    }, 10000)) << pixel;

    // 150 px off its monitor it stays; 250 px off every monitor it comes back on the next show.
    run_command("xdotool windowmove " + std::to_string(xid) + " -150 300");
    // Lets the move reach the window manager and the program before the next open decides whether
    // the place may stay.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Text made only of blanks shows the window but does not replace the stored script, as the
    // reading two lines below confirms.
    ok("open_teleprompter_with_text", "{text: '   '}");
    EXPECT_EQ(shown("teleprompter").x, -150);
    EXPECT_EQ(ok("get_teleprompter_text"), Json("第一段：开场白"));
    run_command("xdotool windowmove " + std::to_string(xid) + " -250 300");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Here the text is left out altogether; what is checked is the return to the first position.
    ok("open_teleprompter_with_text");
    const XGeometry back = shown("teleprompter");
    EXPECT_EQ(back.x, 700);
    EXPECT_EQ(back.y, 36);
    ok("close_teleprompter_window");
    EXPECT_TRUE(Program::wait_until([&] { return !program().window_visible("teleprompter"); }, 5000));
}

TEST_F(ClipboardWindows, CtrlAltVDrainsTheQueueFirstInFirstOut) {
    // The shortcut is registered some time after the page is up, and a key pressed before that
    // would simply be lost.
    ASSERT_TRUE(Program::wait_until([&] { return program().hotkey_registered("paste_stack_next"); }, 20000));
    // Pinned entries go too, so that the counts of three below do not depend on earlier tests.
    ok("clear_clipboard_entries", "{keepPinned: false}");
    ok("set_clipboard_queue_mode", "{enabled: true}");
    const std::string copies[] = {"队列一 alpha", "队列二 beta", "队列三 gamma"};
    for (const auto& text : copies) {
        copy_text(text);
        // The clipboard holds one content at a time: a second copy made too soon would replace the
        // first before it is recorded. Waiting for each one also fixes the order in which the
        // queue is filled.
        ASSERT_TRUE(Program::wait_until([&] { return entries().dump().find(text) != std::string::npos; }, 10000)) << text;
    }
    ok("set_clipboard_queue_mode", "{enabled: false}");
    // Turning the mode off stops the collecting but keeps what was queued, so all three are still
    // there to paste.
    EXPECT_EQ(ok("get_clipboard_status")["queueLength"], 3);
    // Corner toasts show only while the main window is away: closed, it hides.
    run_command("xdotool windowactivate --sync " + std::to_string(program().window("main")["xid"].get<std::uint64_t>()) +
                " key --clearmodifiers alt+F4");
    // The window is hidden, not ended: its page still answers the commands sent through ok()
    // below.
    ASSERT_TRUE(Program::wait_until([&] { return !program().window_visible("main"); }, 10000));

    // The toast tells what is left after the paste, so three queued texts read 2, 1 and 0.
    int remaining = 2;
    for (const auto& text : copies) {
        run_command("xdotool key --clearmodifiers ctrl+alt+v");
        ASSERT_TRUE(Program::wait_until([&] { return clipboard_text() == text; }, 10000)) << "expected " << text;
        const std::string count = "剩余 " + std::to_string(remaining--) + " 条";
        // The clipboard and the toast page are updated separately, so the toast gets a wait of its
        // own even though the text has already arrived.
        EXPECT_TRUE(Program::wait_until([&] { return toast_text().find(count) != std::string::npos; }, 10000))
            << count << " in " << toast_text();
    }
    screenshot("clipboard-queue-popped");
    // A fourth press finds nothing to take and must say so.
    run_command("xdotool key --clearmodifiers ctrl+alt+v");
    EXPECT_TRUE(Program::wait_until([&] { return toast_text().find("粘贴队列已空") != std::string::npos; }, 10000))
        << toast_text();
    // Our own writes were not recorded again: three entries, each seen once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1400));
    const Json list = entries();
    // That nothing happens cannot be polled for, so the fixed pause above gives the recorder time
    // to do wrong before the history is read.
    EXPECT_EQ(list.size(), 3u) << list.dump();
    // A text copied again raises the count of its entry without adding a row, so the size alone
    // would not show a second recording.
    for (const auto& e : list) EXPECT_EQ(e["copyCount"], 1) << e.dump();
    EXPECT_EQ(ok("get_clipboard_status")["queueLength"], 0);
}

TEST_F(ClipboardWindows, ADatePlaceholderIsFilledInTheLocalZone) {
    const Json snippet = ok("add_manual_clipboard_snippet", "{text: '日报 {{date}} {{weekday}}', pinned: false}");
    ASSERT_TRUE(snippet.is_object());
    // Counted after the snippet was added, so the copy that follows must leave this number
    // unchanged.
    const std::size_t before = entries().size();
    ok("copy_clipboard_entry", "{entryId: '" + snippet["id"].get<std::string>() + "'}");
    // Today in Asia/Shanghai (UTC+8, no daylight saving), worked out apart from the program.
    const std::time_t now = std::time(nullptr) + 8 * 3600;
    std::tm day{};
    // The eight hours are already added to the epoch time, so reading it as UTC gives the wall
    // clock in Shanghai without touching this process's own zone. For example, 17:00 UTC becomes
    // 01:00 on the next day, with that day's name.
    gmtime_r(&now, &day);
    // Indexed by tm_wday, which counts from Sunday as 0.
    static const char* const names[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &day);
    EXPECT_EQ(clipboard_text(), std::string("日报 ") + date + " " + names[day.tm_wday]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1400));
    const Json list = entries();
    EXPECT_EQ(list.size(), before) << "our own copy was recorded";
    // The history keeps the template and not the filled text, so that a later copy can be filled
    // with its own day.
    EXPECT_EQ(list[0]["textContent"], "日报 {{date}} {{weekday}}");
    // Adding the snippet counts as one and copying it as the second.
    EXPECT_EQ(list[0]["copyCount"], 2);
}

TEST_F(ClipboardWindows, TheVaultsCopiesStayOutOfTheHistoryAndAnEntryPinsAsACard) {
    ok("clear_clipboard_entries", "{keepPinned: false}");
    // The term stays set in the shared program after this test.
    ok("set_privacy_vault_custom_terms", "{terms: ['珂梵科技']}");
    // Holds one custom term, one phone number and one mail address, so each kind of placeholder is
    // numbered 1 in the masked text.
    const std::string text = "珂梵科技 联系 13812345678 或 li@corp.cn";
    copy_text(text);
    // The source text has to be in the history before the vault overwrites the clipboard, or the
    // count of one below would prove nothing.
    ASSERT_TRUE(Program::wait_until([&] { return entries().dump().find(text) != std::string::npos; }, 10000));

    // No text is passed: the command takes the clipboard as its input and writes the masked text
    // back there.
    const Json masked = ok("anonymize_text_with_vault");
    EXPECT_EQ(masked["maskedText"], "[CUSTOM_1] 联系 [PHONE_1] 或 [EMAIL_1]");
    EXPECT_EQ(clipboard_text(), "[CUSTOM_1] 联系 [PHONE_1] 或 [EMAIL_1]");
    std::this_thread::sleep_for(std::chrono::milliseconds(1400));
    EXPECT_EQ(entries().size(), 1u) << "the vault's own copy was recorded";

    // The placeholders come back changed, as a reply might change them: full-width brackets and
    // lower case in one, inner blanks in the other. Both must still be matched to the values kept
    // by the masking above, so this step cannot run before it.
    copy_text("回复：【email_1】、[ PHONE_1 ]");
    const Json restored = ok("restore_text_with_vault");
    // Only two of the three placeholders occur in the reply, so the custom term is not counted.
    EXPECT_EQ(restored["restoredCount"], 2);
    EXPECT_EQ(clipboard_text(), "回复：li@corp.cn、13812345678");

    const Json snippet = ok("add_manual_clipboard_snippet", "{text: 'Daily {{date}}', pinned: false}");
    const Json pin = ok("pin_clipboard_entry", "{entryId: '" + snippet["id"].get<std::string>() + "'}");
    ASSERT_TRUE(pin.is_object());
    EXPECT_TRUE(pin["frameId"].get<std::string>().starts_with("pin_text_")) << pin.dump();
    // The command returns the label of the window it made, which is how the card is found among
    // the program's windows.
    const XGeometry g = shown(pin["windowLabel"]);
    EXPECT_TRUE(g.viewable);
    screenshot("clipboard-entry-pinned-card");
    // The program outlives the test, so the card is closed here and does not stay on screen for
    // the next ones.
    ok("close_pin_window", "{pinId: '" + pin["pinId"].get<std::string>() + "'}");
}

TEST_F(ClipboardWindows, ThePopupIsDrivenByItsKeys) {
    ASSERT_TRUE(Program::wait_until([&] { return program().hotkey_registered("clipboard_history"); }, 20000));
    ok("clear_clipboard_entries", "{keepPinned: false}");
    for (const std::string text : {"行一 one", "行二 two", "行三 three", "行四 four"}) {
        copy_text(text);
        ASSERT_TRUE(Program::wait_until([&] { return entries().dump().find(text) != std::string::npos; }, 10000)) << text;
    }
    // Newest first: 四, 三, 二, 一.
    run_command("xdotool mousemove 2600 500");
    open_popup_by_key(4);
    const XGeometry g = shown("clipboard-popup");
    EXPECT_EQ(g.x, 2600 - 220) << "on RIGHT, centred on the pointer";
    EXPECT_EQ(g.y, 500 - 540 / 4);
    screenshot("clipboard-popup-list");
    // The first row is selected when the popup opens, so from 四 two steps down pass 三 and land on
    // 二.
    run_command("xdotool key --clearmodifiers Down Down Return");
    EXPECT_TRUE(Program::wait_until([&] { return clipboard_text() == "行二 two"; }, 10000)) << clipboard_text();
    popup_hides();

    // Now 二, 四, 三, 一: Ctrl+2 takes 四.
    open_popup_by_key(4);
    // The entry just taken has moved to the top, which makes 四 the second row.
    run_command("xdotool key --clearmodifiers ctrl+2");
    EXPECT_TRUE(Program::wait_until([&] { return clipboard_text() == "行四 four"; }, 10000)) << clipboard_text();
    popup_hides();

    copy_text("  纯文本 plain\r\nline  ");
    // Waits on the count because dump() writes the line break as an escape, so a search for the
    // raw text would never match.
    ASSERT_TRUE(Program::wait_until([&] { return entries().size() == 5; }, 10000));
    open_popup_by_key(5);
    run_command("xdotool key --clearmodifiers shift+Return");
    // Shift+Return takes the entry as plain text: the blanks at both ends are gone and \r\n has
    // become \n.
    EXPECT_TRUE(Program::wait_until([&] { return clipboard_text() == "纯文本 plain\nline"; }, 10000)) << clipboard_text();
    popup_hides();

    // "p" typed in the search box is a letter of the query; with the focus on a chip it pins.
    open_popup_by_key(5);
    // Compared with a count taken now, so pins left from elsewhere do not matter.
    const std::size_t pins_before = ok("list_pins").size();
    run_command("xdotool type --delay 60 p");
    EXPECT_TRUE(Program::wait_until([&] {
        return page("clipboard-popup", "return document.querySelector('.cb-search input').value") == Json("p");
    }, 5000));
    // Leaves time for a wrong pin to appear before its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(ok("list_pins").size(), pins_before);
    run_command("xdotool key --clearmodifiers BackSpace");
    // With the query empty again all five rows are back, so the key sent next acts on the full
    // list.
    ASSERT_TRUE(Program::wait_until([&] { return page("clipboard-popup", "return document.querySelectorAll('.cb-row').length") == Json(5); }, 5000));
    run_command("xdotool key --clearmodifiers Tab");
    ASSERT_TRUE(Program::wait_until([&] {
        return page("clipboard-popup", "return document.activeElement !== document.querySelector('.cb-search input')") == Json(true);
    }, 5000));
    run_command("xdotool key --clearmodifiers p");
    ASSERT_TRUE(Program::wait_until([&] { return ok("list_pins").size() == pins_before + 1; }, 10000));
    popup_hides();
    // The newest pin is the last in the list.
    const Json pin = ok("list_pins").back();
    EXPECT_TRUE(pin["frameId"].get<std::string>().starts_with("pin_text_")) << pin.dump();
    ok("close_pin_window", "{pinId: '" + pin["pinId"].get<std::string>() + "'}");

    // A new copy while row 3 is selected moves that entry down a row; the selection follows it.
    open_popup_by_key(5);
    run_command("xdotool key --clearmodifiers Down Down");
    ASSERT_TRUE(Program::wait_until([&] { return !popup_selected().empty(); }, 5000));
    // The snapshot is taken before the new copy and keeps the ids in their old order; both checks
    // below use its third entry.
    const Json listed = entries();
    ASSERT_TRUE(Program::wait_until([&] { return popup_selected() == listed[2]["id"].get<std::string>(); }, 5000))
        << popup_selected();
    copy_text("行五 five");
    ASSERT_TRUE(Program::wait_until([&] { return page("clipboard-popup", "return document.querySelectorAll('.cb-row').length") == Json(6); }, 10000));
    // The list is now 五 followed by the old rows, so the selected entry has gone from index 2 to
    // 3. A selection kept by index would now show listed[1].
    EXPECT_EQ(popup_selected(), listed[2]["id"].get<std::string>());
    // The same key hides it again.
    run_command("xdotool key --clearmodifiers ctrl+shift+v");
    popup_hides();
}

TEST_F(ClipboardWindows, PinningASensitiveEntryFromThePopupAsksFirst) {
    ASSERT_TRUE(Program::wait_until([&] { return program().hotkey_registered("clipboard_history"); }, 20000));
    copy_text("身份证 11010519491231002X");
    // The history is not cleared in this test, so only the newest entry is looked at, and the wait
    // covers both its arrival and its marking as sensitive.
    ASSERT_TRUE(Program::wait_until([&] {
        const Json list = entries();
        return !list.empty() && list[0]["isSensitive"] == Json(true);
    }, 10000)) << entries().dump();
    run_command("xdotool mousemove 900 500");
    open_popup_by_key(entries().size());
    const std::size_t pins_before = ok("list_pins").size();
    // Gives an empty string while no question is shown, so the same script serves to wait for it
    // to appear and to go.
    const std::string asking = "return document.querySelector('.cb-confirm')?.textContent ?? ''";
    // Tab first takes the focus off the search box, where "p" would only be typed into the query.
    run_command("xdotool key --clearmodifiers Tab p");
    ASSERT_TRUE(Program::wait_until([&] {
        return page("clipboard-popup", asking).get<std::string>().find("该条目含敏感信息，贴图将明文显示，确定继续？") != std::string::npos;
    }, 5000));
    screenshot("clipboard-popup-sensitive-confirm");
    run_command("xdotool key --clearmodifiers Escape");
    ASSERT_TRUE(Program::wait_until([&] { return page("clipboard-popup", asking) == Json(""); }, 5000));
    EXPECT_EQ(ok("list_pins").size(), pins_before);
    // The first Escape closes the question alone; the popup stays open and nothing is pinned.
    EXPECT_TRUE(program().window_visible("clipboard-popup"));
    // No Tab this time: the focus is still outside the search box after the question was
    // dismissed.
    run_command("xdotool key --clearmodifiers p");
    ASSERT_TRUE(Program::wait_until([&] { return page("clipboard-popup", asking) != Json(""); }, 5000));
    run_command("xdotool key --clearmodifiers Return");
    ASSERT_TRUE(Program::wait_until([&] { return ok("list_pins").size() == pins_before + 1; }, 10000));
    popup_hides();
    const Json pin = ok("list_pins").back();
    // After the confirmation the card carries the number in full, just as the question warned.
    EXPECT_EQ(pin["cardText"], "身份证 11010519491231002X") << pin.dump();
    ok("close_pin_window", "{pinId: '" + pin["pinId"].get<std::string>() + "'}");
}

TEST_F(ClipboardWindows, ThePopupShowsAnImageEntryByItsThumbnail) {
    ASSERT_TRUE(Program::wait_until([&] { return program().hotkey_registered("clipboard_history"); }, 20000));
    const std::string png = ::testing::TempDir() + "clipboard-popup-image.png";
    run_command("convert -size 96x48 xc:'#FF0080' '" + png + "'");
    // xclip stays in the background to serve the picture, so its output is sent away and does not
    // keep the command's own output open.
    run_command("xclip -selection clipboard -t image/png -i '" + png + "' >/dev/null 2>&1");
    ASSERT_TRUE(Program::wait_until([&] {
        const Json list = entries();
        return !list.empty() && list[0]["kind"] == Json("image");
    }, 10000)) << entries().dump();
    run_command("xdotool mousemove 900 500");
    open_popup_by_key(entries().size());
    const std::string first = "const row = document.querySelector('.cb-row'); const img = row.querySelector('img');"
                              "return [row.querySelector('.cb-pill').textContent, row.querySelector('.cb-image').textContent,"
                              " img ? img.complete && img.naturalWidth : 0]";
    Json seen;
    EXPECT_TRUE(Program::wait_until([&] {
        seen = page("clipboard-popup", first);
        // While the picture loads the script's third value is false, and without an img it is 0. A
        // picture that failed to load is complete with width 0, so only a positive number proves
        // that the thumbnail was drawn.
        return seen[2].is_number() && seen[2].get<int>() > 0;
    }, 10000)) << seen.dump();
    EXPECT_EQ(seen[0], "图");
    EXPECT_EQ(seen[1], "96×48");
    screenshot("clipboard-popup-image");
    // With no question open, Escape closes the popup itself.
    run_command("xdotool key --clearmodifiers Escape");
    popup_hides();
}

TEST_F(ClipboardWindows, TheTeleprompterScrollsAndSavesAnEdit) {
    ASSERT_TRUE(Program::wait_until([&] { return program().hotkey_registered("toggle_teleprompter"); }, 20000));
    std::string script;
    // The doubled backslash puts \n into the script as an escape, which JavaScript turns into a
    // line break; a real line break would end the quoted string with a syntax error. Eleven lines
    // make the text long enough to scroll.
    for (int i = 1; i <= 10; ++i) script += "第" + std::to_string(i) + "段：欢迎收看本期教程\\n";
    ok("set_teleprompter_text", "{text: '" + script + "结束'}");
    // The hotkey toggles, so a window left open by an earlier test would be hidden by it and not
    // shown.
    ok("close_teleprompter_window");
    run_command("xdotool mousemove 400 600");
    run_command("xdotool key --clearmodifiers ctrl+shift+p");
    const XGeometry g = shown("teleprompter");
    EXPECT_EQ(g.x, 700);
    EXPECT_EQ(g.y, 36);
    const std::string reader = "document.querySelector('.tp-reader')";
    // The window can be up before its page has drawn the script, and Space would then have nothing
    // to scroll.
    ASSERT_TRUE(Program::wait_until([&] {
        return page("teleprompter", "return " + reader + "?.textContent.includes('第10段') ?? false") == Json(true);
    }, 10000));
    screenshot("teleprompter-reading");

    run_command("xdotool key --clearmodifiers space");
    EXPECT_TRUE(Program::wait_until([&] { return page("teleprompter", "return " + reader + ".scrollTop > 0") == Json(true); }, 10000));
    // It stops by itself at the end: the button reads 滚动 again and the view sits at the bottom.
    const std::string at_end = "const r = " + reader +
                               "; return r.scrollTop >= r.scrollHeight - r.clientHeight - 1 && "
                               "[...document.querySelectorAll('button')].some(b => b.textContent.includes('滚动'))";
    // The position may be a fraction, so one pixel of slack is allowed at the bottom. The long
    // limit covers the whole run through the text.
    EXPECT_TRUE(Program::wait_until([&] { return page("teleprompter", at_end) == Json(true); }, 30000));
    run_command("xdotool key --clearmodifiers r");
    EXPECT_TRUE(Program::wait_until([&] { return page("teleprompter", "return " + reader + ".scrollTop") == Json(0); }, 5000));

    // 改稿 by a real click, an ASCII line typed at the end, Ctrl+Enter saves.
    const Json at = page("teleprompter",
                         "const b = [...document.querySelectorAll('button')].find(b => b.textContent.includes('改稿'));"
                         "const r = b.getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]");
    // The page gives the button's centre relative to itself; adding the window's corner gives the
    // screen point, which holds at scale 1 with the page filling the window. A centre at 100,20
    // would be clicked at 800,56.
    run_command("xdotool mousemove " + std::to_string(g.x + at[0].get<int>()) + " " + std::to_string(g.y + at[1].get<int>()) +
                " click 1");
    ASSERT_TRUE(Program::wait_until([&] {
        return page("teleprompter", "return document.activeElement === document.querySelector('.tp-editor')") == Json(true);
    }, 5000));
    // The caret goes to the very end first, so the typed words follow 结束.
    run_command("xdotool key --clearmodifiers ctrl+End");
    run_command("xdotool type --delay 40 ' Q and A'");
    // Saving before the last letter has arrived would store a shortened text.
    ASSERT_TRUE(Program::wait_until([&] {
        return page("teleprompter", "return document.querySelector('.tp-editor').value.endsWith('结束 Q and A')") == Json(true);
    }, 5000));
    screenshot("teleprompter-editing");
    run_command("xdotool key --clearmodifiers ctrl+Return");
    // Two separate results: the stored script has changed, and the page has left its editing view.
    EXPECT_TRUE(Program::wait_until([&] { return ok("get_teleprompter_text").get<std::string>().ends_with("结束 Q and A"); }, 5000));
    EXPECT_TRUE(Program::wait_until([&] { return page("teleprompter", "return !document.querySelector('.tp-editor')") == Json(true); }, 5000));
    // The same hotkey hides the window again, leaving it closed for whatever runs next.
    run_command("xdotool key --clearmodifiers ctrl+shift+p");
    EXPECT_TRUE(Program::wait_until([&] { return !program().window_visible("teleprompter"); }, 10000));
}

}  // namespace
}  // namespace corvane::e2e
