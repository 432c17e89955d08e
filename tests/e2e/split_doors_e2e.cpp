// Every way into the split dock and the compare from elsewhere in the program, used as a user uses
// it in the real program: the overlay's button and key, the tray's two items, a pin's keys and
// menu, the pins tab, the photo editor, history's cards and batch bar, the clipboard tab and
// popup, the staging shelf and the launchpad's cards. Each must reach its entry point exactly once,
// as the program's own tally (kept under the test hook) tells.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "corvane/platform/image_codec.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// Names under which the program's tally counts its entry points. They are looked up as JSON keys
// in that tally, so each must match the program's own spelling: a misspelt one would read as 0
// forever and the door using it would time out.
constexpr const char* kAddFrame = "add_frame_to_split_dock";
constexpr const char* kAddItem = "add_item_to_split_dock";
constexpr const char* kToggle = "open_or_toggle_split_dock";
constexpr const char* kCompare = "open_split_compare";

// Builds an opaque test picture with a gradient across and down. The casts keep the low eight
// bits, so at x = 100 the product 300 is stored as 44 and the gradient repeats on wider pictures.
// The blue value and the size are what tell one picture from another.
RgbaFrame pattern(std::uint32_t w, std::uint32_t h, std::uint8_t blue) {
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = f.at(x, y);
            p[0] = std::uint8_t(x * 3), p[1] = std::uint8_t(y * 5), p[2] = blue, p[3] = 255;
        }
    return f;
}

// Creates the parent folders first, because opening an output stream does not. The stream is a
// temporary, so it is flushed and closed at the end of the statement, and a caller may hand the
// file to another process at once.
void write_png(const fs::path& path, const RgbaFrame& frame) {
    fs::create_directories(path.parent_path());
    auto bytes = platform::encode_png_fast(frame);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
}

// Two screenshots in history, as an earlier run left them.
void seed_history(const fs::path& root) {
    // The pictures and history.json go under the same root the program is given, and the records
    // point to the pictures by absolute path. The ids double as file names, and the test later
    // finds the first card by its id.
    const fs::path captures = root / "images" / "captures";
    write_png(captures / "hist_door_a.png", pattern(240, 160, 40));
    write_png(captures / "hist_door_b.png", pattern(240, 160, 200));
    Json items = Json::array();
    // The time drops by one for each record, so hist_door_a is one unit newer than hist_door_b and
    // the two never tie when sorted by it.
    std::uint64_t at = 1'790'000'000'000;
    for (const char* id : {"hist_door_a", "hist_door_b"}) {
        items.push_back({{"id", id}, {"frameId", id}, {"filePath", (captures / (std::string(id) + ".png")).string()},
                         {"title", "区域截图"}, {"kind", "screenshot"}, {"width", 240}, {"height", 160},
                         {"createdAt", at--}, {"fileSizeBytes", 4096}, {"ocrPreview", ""}, {"ocrFullText", ""},
                         {"ocrIndexed", false}, {"starred", false}});
    }
    std::ofstream(root / "images" / "history.json") << items.dump();
    // Runs last, since writing a file would reset its time. The pictures and history.json all end
    // up modified an hour ago, so they look older than the program's start.
    for (const auto& e : fs::recursive_directory_iterator(root / "images"))
        if (e.is_regular_file()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// Turns text into a quoted script literal by way of JSON, which escapes quotes and backslashes.
// Labels and paths can then be pasted into a page script without ending its string early.
std::string js(const std::string& text) { return Json(text).dump(); }

// The page script that clicks the first button in `scope` whose text or title is `label`; false
// when there is none or it is disabled.
std::string click_button(const std::string& label, const std::string& scope = "document") {
    // The scope is pasted in as a script expression while the label is quoted as text. Button text
    // is compared whole after trimming, so 对比 does not match a button reading 双图对比. The false
    // return comes before the click, which lets page_does repeat the script without pressing
    // anything twice.
    return "const b = [...(" + scope + ").querySelectorAll('button')].find((b) => b.textContent.trim() === " + js(label) +
           " || b.title === " + js(label) + " || b.getAttribute('aria-label') === " + js(label) +
           "); if (!b || b.disabled) return false; b.click(); return true;";
}

// Holds one running program for the whole suite, with the tray host and the input lock beside it.
// They are static, so the doors share pins, clipboard entries and open windows, and even lambdas
// that capture nothing can reach them.
class SplitDoors : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the test world nothing is created and the pointers stay null. SetUp then skips
        // the test, and the teardown's deletes do nothing on null.
        if (!have_test_world()) return;
        // Taken before anything else, because the tests drive the real pointer, keyboard and
        // clipboard, which a second test running on the same display would disturb.
        input = new X11InputLock();
        // The panel is up before the program, so that its tray icon embeds at start; on the right
        // monitor, away from the dock the overlay's doors open on the left one.
        tray = new TrayHost(1);
        ProgramOptions options;
        options.consent = true;
        options.settings = Json{{"onboardingCompleted", true}, {"showCornerToast", false}, {"playShutterSound", false}};
        options.prepare = seed_history;
        program = new Program(std::move(options));
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the program goes while its tray host still exists, and the
        // input lock is released last.
        delete program;
        delete tray;
        delete input;
        program = nullptr;
        tray = nullptr;
        input = nullptr;
    }
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        ASSERT_TRUE(program->wait_for_page("main"));
    }

    // Calls a program command from inside the named page. The args are script source, not strict
    // JSON, so callers may write bare keys as in {mode: 'standard'}. Callers recognise success by
    // an "ok" member in the answer.
    static Json invoke(const std::string& label, const std::string& name, const std::string& args = "{}") {
        return program->eval(label, invoke_script(name, args));
    }
    static Json tally() { return program->request({{"op", "probe"}, {"name", "reached"}})["value"]; }
    // A name missing from the tally counts as 0, so an entry point not reached yet needs no
    // special case.
    static int reached(const std::string& name) { return tally().value(name, 0); }

    // Runs a page script until it answers true (the element it needs may still be rendering).
    static bool page_does(const std::string& window, const std::string& script, int timeout_ms = 15000) {
        // The comparison is with exactly true, so any other answer means try again. Polling stops
        // at the first true, so a script that clicks must return true only after its click and
        // false while it has done nothing.
        return Program::wait_until([&] { return program->eval(window, script) == Json(true); }, timeout_ms);
    }
    static bool open_main_tab(const std::string& label) {
        // The label is pasted unescaped into a quoted attribute selector, so it must contain no
        // quotes or backslashes.
        return page_does("main", "const el = document.querySelector('[aria-label=\"切换到" + label +
                                     "\"]'); if (!el) return false; el.click(); return true;");
    }

    // A pin of a picture of its own, its page loaded.
    static Json new_pin(std::uint32_t width) {
        // The width names the file and shapes the picture, so calls with different widths give
        // different images. The test uses 150, 170, 190 and 210.
        const fs::path png = program->dir() / ("pin-" + std::to_string(width) + ".png");
        write_png(png, pattern(width, 90, 120));
        run_command("xclip -selection clipboard -t image/png -i '" + png.string() + "' >/dev/null 2>&1");
        const std::string bytes = read_text_file(png);
        // Reads the clipboard back until it returns the file's exact bytes, because xclip hands
        // the selection over in the background. Pinning sooner could pick up what was on the
        // clipboard before.
        Program::wait_until([&] { return run_command("timeout 10 xclip -o -selection clipboard -t image/png 2>/dev/null") == bytes; }, 5000);
        const Json r = invoke("main", "pin_from_clipboard");
        // EXPECT is used because ASSERT needs a function returning void. A failed pin therefore
        // comes back as something other than an object, which callers check before using it.
        EXPECT_TRUE(r.contains("ok")) << r.dump();
        const Json meta = r.value("ok", Json());
        if (!meta.is_object()) return meta;
        EXPECT_TRUE(Program::wait_until([&] { return program->window_visible(meta["windowLabel"]); }, 15000));
        EXPECT_TRUE(program->wait_for_page(meta["windowLabel"]));
        return meta;
    }
    static void pin_key(const Json& pin, const std::string& key) {
        const auto xid = std::to_string(program->window(pin["windowLabel"])["xid"].get<std::uint64_t>());
        // Keys go to the focused window, so the pin is activated first and given a moment to
        // settle. The semicolon lets the key be sent even if the activation reports an error.
        run_command("xdotool windowactivate --sync " + xid + " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers " + key);
    }
    // Opens the pin's native menu with a right click and chooses its `index`-th item.
    static void pin_menu(const Json& pin, int index) {
        // The geometry is read afresh at each call, so the click lands 20 pixels inside the pin's
        // top left corner wherever the pin now stands.
        const XGeometry g = x_geometry(program->window(pin["windowLabel"])["xid"].get<std::uint64_t>());
        // Our menus, the tray's and a pin's, are GTK popups of the program's own name.
        ASSERT_TRUE(Program::wait_until([] { return !TrayHost::menu_mapped(); }, 10000)) << "a menu is still open";
        run_command("xdotool mousemove " + std::to_string(g.x + 20) + " " + std::to_string(g.y + 20) + " sleep 0.3 click 3");
        ASSERT_TRUE(Program::wait_until(TrayHost::menu_mapped, 10000)) << "no pin menu";
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the menu holds its grab
        std::string keys = "xdotool";
        // The menu opens with nothing selected, so the first Down lands on the first item and the
        // index counts from 1. An index of 2 sends Down, Down, Return, all from a single xdotool
        // process. Adding or moving menu items shifts the numbers the doors pass.
        for (int i = 0; i < index; ++i) keys += " key --delay 80 Down";
        run_command(keys + " key Return");
    }
    // Opens the tray menu and chooses its `index`-th item from the top.
    static void tray_item(int index) {
        // The icon may embed some time after the program starts, hence the long wait. A failed
        // ASSERT here leaves this helper alone; the loop over the doors notices it through
        // HasFatalFailure.
        ASSERT_TRUE(Program::wait_until([] { return !TrayHost::icon_window().empty(); }, 20000)) << "no tray icon embedded";
        ASSERT_TRUE(Program::wait_until([] { return !TrayHost::menu_mapped(); }, 10000)) << "a menu is still open";
        // The pointer is placed relative to the icon's own window, so it does not matter where the
        // tray stands on the screen.
        run_command("xdotool mousemove --window " + TrayHost::icon_window() + " 16 15 click 3");
        ASSERT_TRUE(Program::wait_until(TrayHost::menu_mapped, 10000)) << "the tray menu did not open";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // keys reach the menu once it holds its grab
        std::string keys = "xdotool";
        for (int i = 0; i < index; ++i) keys += " key --delay 60 Down";
        run_command(keys + " key Return");
    }
    // The capture overlay up on the left monitor with everything selected.
    static void overlay_with_selection() {
        // The pointer is moved first because the capture names no display.
        run_command("xdotool mousemove 500 400");
        ASSERT_TRUE(invoke("main", "start_capture", "{mode: 'standard', displayId: null}").contains("ok"));
        ASSERT_TRUE(Program::wait_until([] { return program->window_visible("overlay"); }, 15000));
        // The window can be visible before its page has rendered, and a Ctrl+A sent then could be
        // lost. The hint shows the page is up.
        ASSERT_TRUE(page_does("overlay", "return !!document.querySelector('.overlay-bottom-hint')"));
        run_command("xdotool key --clearmodifiers ctrl+a");
        // The toolbar button appearing shows that the selection took effect, so both the button
        // and the Ctrl+D door start from the same state.
        ASSERT_TRUE(page_does("overlay", "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '◫ 分屏栏')"));
    }
    static std::string image_clipboard_entry() {
        const fs::path png = program->dir() / "clip-entry.png";
        write_png(png, pattern(180, 120, 90));
        run_command("xclip -selection clipboard -t image/png -i '" + png.string() + "' >/dev/null 2>&1");
        std::string id;
        Program::wait_until([&] {
            const Json r = invoke("main", "list_clipboard_entries");
            // The id is assigned inside the condition, so the wait ends at the first image entry
            // with a non-empty id. On a timeout the caller gets an empty string and must check it.
            for (const auto& e : r.value("ok", Json::array()))
                if (e["kind"] == "image") return !(id = e["id"].get<std::string>()).empty();
            return false;
        }, 15000);
        return id;
    }

    static inline X11InputLock* input = nullptr;
    static inline TrayHost* tray = nullptr;
    static inline Program* program = nullptr;
};

// One way in: a name for failure messages, the tally entry it must raise by one, and the action a
// user would take.
struct Door {
    std::string name;
    std::string reaches;
    std::function<void()> use;
};

TEST_F(SplitDoors, EveryWayInReachesItsEntryPointOnce) {
    // Filled by one door and read by later ones through captured references, so they are declared
    // before the list and must outlive it.
    Json pin_keys, pin_menus, pin_tab;
    std::string clip_id;
    const fs::path photo = program->dir() / "photo.png";
    write_png(photo, pattern(320, 200, 60));
    // A script expression, not a selector: it is passed as the scope of click_button or extended
    // with a further query.
    const std::string card_of_a = "document.querySelector('[data-history-id=\"hist_door_a\"]')";

    // The order matters. Several doors rely on the pin, tab, selection or popup an earlier one
    // left behind, so moving or removing one can break those after it. An ASSERT inside a lambda
    // returns from that lambda only.
    const std::vector<Door> doors = {
        {"the overlay's ◫ 分屏栏", kAddFrame, [] {
             overlay_with_selection();
             ASSERT_TRUE(page_does("overlay", click_button("◫ 分屏栏")));
         }},
        {"the overlay's Ctrl+D", kAddFrame, [] {
             overlay_with_selection();
             run_command("xdotool key --clearmodifiers ctrl+d");
             // The key gives no answer of its own, so the overlay's closing is what shows it was
             // taken.
             ASSERT_TRUE(Program::wait_until([] { return !program->window_visible("overlay"); }, 15000));
         }},
        {"the tray's 侧边分屏停靠栏", kToggle, [] { tray_item(6); }},
        {"the tray's 双图分屏 / 卷帘对比", kCompare, [] { tray_item(7); }},
        {"a pin's C", kCompare, [&] {
             // This pin also serves the next door, which presses D on it.
             pin_keys = new_pin(150);
             ASSERT_TRUE(pin_keys.is_object());
             pin_key(pin_keys, "c");
         }},
        {"a pin's D", kAddItem, [&] { pin_key(pin_keys, "d"); }},
        {"a pin menu's 双图分屏 / 卷帘对比", kCompare, [&] {
             pin_menus = new_pin(170);
             ASSERT_TRUE(pin_menus.is_object());
             pin_menu(pin_menus, 8);
         }},
        {"a pin menu's 移入侧边分屏停靠栏", kAddItem, [&] { pin_menu(pin_menus, 7); }},
        {"the pins tab's 侧边分屏栏", kToggle, [&] {
             ASSERT_TRUE(open_main_tab("贴图管理"));
             ASSERT_TRUE(page_does("main", click_button("侧边分屏栏 (Ctrl+Shift+D)")));
         }},
        {"the pins tab's 双图对比", kCompare, [&] { ASSERT_TRUE(page_does("main", click_button("双图对比"))); }},
        {"a pin card's 对比", kCompare, [&] {
             pin_tab = new_pin(190);
             ASSERT_TRUE(pin_tab.is_object());
             ASSERT_TRUE(page_does("main", click_button("对比")));
         }},
        {"a pin card's 入分屏栏", kAddItem, [&] { ASSERT_TRUE(page_does("main", click_button("入分屏栏"))); }},
        {"the pins tab's 收拢进分屏栏", kAddItem, [&] {
             // A further pin is made so there is a fresh one to gather. However many pins are
             // open, the button must add just one to the tally.
             ASSERT_TRUE(new_pin(210).is_object());
             ASSERT_TRUE(page_does("main", click_button("收拢进分屏栏")));
         }},
        {"the photo editor's 打开双图分屏对比", kCompare, [&] {
             ASSERT_TRUE(invoke("main", "open_photo_in_editor", "{filePath: " + js(photo.string()) + "}").contains("ok"));
             ASSERT_TRUE(program->wait_for_page("photo-editor"));
             // The compare button is looked for only after the export has been pressed, and
             // page_does keeps trying until it appears.
             ASSERT_TRUE(page_does("photo-editor", click_button("保存导出")));
             ASSERT_TRUE(page_does("photo-editor", click_button("打开双图分屏对比")));
         }},
        {"a history card's 分屏栏", kAddItem, [&] {
             ASSERT_TRUE(open_main_tab("历史记录"));
             ASSERT_TRUE(page_does("main", click_button("分屏栏", card_of_a)));
         }},
        {"a history card's 对比", kCompare, [&] { ASSERT_TRUE(page_does("main", click_button("对比", card_of_a))); }},
        {"history's batch 送入分屏栏", kAddItem, [&] {
             ASSERT_TRUE(page_does("main", click_button("多选批处理")));
             // The optional chaining yields nothing while the card is not rendered, so the script
             // answers false and is tried again.
             ASSERT_TRUE(page_does("main", "const b = " + card_of_a + "?.querySelector('.history-thumb-select'); if (!b) return false; b.click(); return true;"));
             // The count is part of the label, so the click waits until the page shows exactly one
             // selected item.
             ASSERT_TRUE(page_does("main", click_button("送入分屏栏 (1)")));
         }},
        {"history's batch 双图对比", kCompare, [&] {
             ASSERT_TRUE(page_does("main", click_button("◫ 双图对比 (1)")));
             // Leaves multi-select mode once the batch doors are done, so the selection does not
             // carry over.
             ASSERT_TRUE(page_does("main", click_button("退出多选模式")));
         }},
        {"a clipboard card's ◫ 分屏栏", kAddItem, [&] {
             // The id found here picks out the same entry for the remaining clipboard doors, the
             // popup's two and the shelf's.
             clip_id = image_clipboard_entry();
             ASSERT_FALSE(clip_id.empty());
             ASSERT_TRUE(open_main_tab("剪贴板管理"));
             ASSERT_TRUE(page_does("main", click_button("◫ 分屏栏", "document.querySelector('[data-entry-id=\"" + clip_id + "\"]')")));
         }},
        {"a clipboard card's ⇄ 双图对比", kCompare, [&] {
             ASSERT_TRUE(page_does("main", click_button("⇄ 双图对比", "document.querySelector('[data-entry-id=\"" + clip_id + "\"]')")));
         }},
        {"the clipboard tab's ◫ 批量入分屏栏", kAddItem, [&] {
             ASSERT_TRUE(page_does("main", "const c = document.querySelector('[data-entry-id=\"" + clip_id +
                                               "\"] input[aria-label=\"选择该条目\"]'); if (!c) return false; c.click(); return true;"));
             ASSERT_TRUE(page_does("main", click_button("◫ 批量入分屏栏")));
         }},
        {"the clipboard popup's ◫", kAddItem, [&] {
             ASSERT_TRUE(invoke("main", "open_clipboard_popup").contains("ok"));
             ASSERT_TRUE(program->wait_for_page("clipboard-popup"));
             ASSERT_TRUE(page_does("clipboard-popup", click_button("加入侧边分屏停靠栏", "document.querySelector('.cb-row[data-entry-id=\"" + clip_id + "\"]')")));
         }},
        {"the clipboard popup's ⇔", kCompare, [&] {
             // Does not open the popup again, so it needs the one from the previous door to be
             // still there.
             ASSERT_TRUE(program->wait_for_page("clipboard-popup"));
             ASSERT_TRUE(page_does("clipboard-popup", click_button("卷帘对比", "document.querySelector('.cb-row[data-entry-id=\"" + clip_id + "\"]')")));
         }},
        {"the shelf's 送入分屏栏", kAddItem, [&] {
             ASSERT_TRUE(open_main_tab("剪贴板管理"));
             ASSERT_TRUE(page_does("main", click_button("🧺 暂存", "document.querySelector('[data-entry-id=\"" + clip_id + "\"]')")));
             // The add opens the drawer once it has stored the item (a toggle pressed after that would close it).
             ASSERT_TRUE(page_does("main", "return !!document.querySelector('.shelf-drawer .shelf-card')"))
                 << program->eval("main", "return [document.querySelector('.main-status')?.textContent, document.querySelector('.shelf-drawer')?.innerText]").dump();
             ASSERT_TRUE(page_does("main", click_button("将暂存篮素材送入侧边分屏停靠栏")));
         }},
        {"the shelf's 双图对比", kCompare, [&] { ASSERT_TRUE(page_does("main", click_button("将暂存篮中的图片送入双图分屏对比"))); }},
        {"the launchpad's 侧边分屏停靠栏 card", kToggle, [&] {
             ASSERT_TRUE(open_main_tab("快速开始"));
             ASSERT_TRUE(page_does("main", "const c = document.querySelector('[data-card=\"split_dock\"]'); if (!c) return false; c.click(); return true;"));
         }},
        {"the launchpad's 双图分屏 / 卷帘对比 card", kCompare, [&] {
             ASSERT_TRUE(page_does("main", "const c = document.querySelector('[data-card=\"split_compare\"]'); if (!c) return false; c.click(); return true;"));
         }},
    };

    std::map<std::string, int> expected;
    const Json start = tally();
    // Counting starts from what the tally already holds, so entries made during startup do not
    // upset the sums.
    for (const auto& [name, count] : start.items()) expected[name] = count.get<int>();
    for (const auto& door : doors) {
        SCOPED_TRACE(door.name);
        const Json before = tally();
        door.use();
        // Stops at the first fatal failure, since later doors build on this one's state. A failed
        // EXPECT lets the run go on.
        if (HasFatalFailure()) return;
        // Waits for a rise, then checks its size. With a count of 3 before, the wait ends at 4 or
        // more and the next check accepts 4 alone.
        EXPECT_TRUE(Program::wait_until([&] { return reached(door.reaches) > before.value(door.reaches, 0); }, 15000))
            << door.name << " reached nothing; the tally: " << tally().dump();
        expected[door.reaches] += 1;
        EXPECT_EQ(reached(door.reaches), before.value(door.reaches, 0) + 1) << door.name << " went in more than once";
    }
    // Nothing reached again later: the tally is what the doors add up to.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Catches a second call that arrived after its door was checked: the next door would take it
    // into its own starting count, but not into the expected sum. Starting from zero, the list
    // gives 10 for kAddItem, 3 for kToggle and 12 for kCompare.
    for (const char* name : {kAddItem, kToggle, kCompare})
        EXPECT_EQ(reached(name), expected[name]) << name;

    // The compare the last door opened, its picker holding the history's screenshots: the two of
    // the earlier run and those the overlay's doors added.
    ASSERT_TRUE(program->wait_for_page("split-compare"));
    ASSERT_TRUE(page_does("split-compare", click_button("从桌面贴图或历史截图选择图 B")));
    // Matches labels by their beginning, since the rest differs from one screenshot to the next.
    EXPECT_TRUE(page_does("split-compare", "return document.querySelectorAll('.sc-picker [aria-label^=\"选择历史截图\"]').length >= 4"));
    screenshot("split-compare-picker-history");
    // Switches the theme on the open page alone, so the second picture shows the same picker in
    // dark colours.
    program->eval("split-compare", "document.documentElement.setAttribute('data-theme', 'dark'); return true");
    screenshot("split-compare-picker-history-dark");
}

}  // namespace
}  // namespace corvane::e2e
