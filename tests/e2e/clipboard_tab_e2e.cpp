// The main window's clipboard tab and the staging shelf drawer as a user meets them, driven by real
// copies (xclip), real clicks and typing (xdotool): every kind of copy arriving as a card, the
// pinyin search, the card actions reaching the clipboard, a pin, the overlay and the teleprompter,
// the privacy vault, and the shelf with a batch upload to a NAS (lighttpd's WebDAV on 127.0.0.1)
// that stops at a failure. The program starts once; its last test starts it again on its files.
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <fstream>
#include <map>

#include "corvane/platform/image_codec.h"
#include "e2e_x11.h"
#include "webdav_peer.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// Turns text into a quoted, escaped JavaScript string literal, so a label with quotes or emoji can
// be pasted into a script: 取消 becomes "取消" with its quotes.
std::string js(const std::string& text) { return Json(text).dump(); }

// Paints one solid, opaque colour. Each channel is shifted down and the cast to 8 bits drops what
// lies above it: 0x2563EB gives 0x25, then 0x2563 cut to 0x63, then 0xEB. A 200 by 120 picture is
// 24000 pixels, or 96000 bytes before encoding.
void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t rgb) {
    RgbaFrame f{w, h, {}};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        f.pixels.insert(f.pixels.end(), {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 255});
    fs::create_directories(path.parent_path());
    auto bytes = platform::encode_png_fast(f);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
}

// The id doubles as the frame id, and one text serves as both preview and full text. Indexing
// follows from that text, so an item with an empty one counts as not indexed. Width and height are
// fixed here and must agree with the size seed_history paints.
Json history_item(const std::string& id, const std::string& kind, const fs::path& file, const std::string& title,
                  const std::string& ocr, std::uint64_t at) {
    return {{"id", id},           {"frameId", id},       {"filePath", file.string()}, {"title", title},
            {"kind", kind},       {"width", 200},        {"height", 120},             {"createdAt", at},
            {"fileSizeBytes", 4096}, {"ocrPreview", ocr}, {"ocrFullText", ocr},       {"ocrIndexed", !ocr.empty()},
            {"starred", false}};
}

// Three captures of an earlier run: one with recognised text, two plain screenshots.
void seed_history(const fs::path& root) {
    // The shelf test builds the same paths again from the program's data root, both to compare a
    // copied path and to remove a file, so a renamed folder or file must change there too.
    const fs::path captures = root / "images" / "captures";
    write_png(captures / "hist_ocr_note.png", 200, 120, 0xF59E0B);
    // The shelf test checks the middle pixel of the uploaded file against this colour; change the
    // two together.
    write_png(captures / "hist_kept_shot.png", 200, 120, 0x2563EB);
    write_png(captures / "hist_lost_shot.png", 200, 120, 0x16A34A);
    // A fixed base keeps the order the same on each run: the recognised note is newest, the kept
    // shot 1000 below it and the lost one 2000 below.
    const std::uint64_t now = 1'790'000'000'000;
    std::ofstream(root / "images" / "history.json")
        << Json::array({history_item("hist_ocr", "ocr", captures / "hist_ocr_note.png", "识字结果", "识别文字 第二段", now),
                        history_item("hist_kept", "screenshot", captures / "hist_kept_shot.png", "保留截图", "", now - 1000),
                        history_item("hist_lost", "screenshot", captures / "hist_lost_shot.png", "丢失截图", "", now - 2000)})
               .dump();
}

// Today in Asia/Shanghai (UTC+8, no daylight saving), worked out apart from the program.
std::string shanghai_today() {
    // The offset is added to the epoch seconds and the sum is then read as UTC, so the test
    // process's own time zone plays no part. At 17:30 UTC on 3 May the sum reads 01:30 on 4 May,
    // which is the date in Shanghai.
    const std::time_t now = std::time(nullptr) + 8 * 3600;
    std::tm day{};
    gmtime_r(&now, &day);
    // The date needs ten characters and a terminator.
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &day);
    return date;
}

// One program and one WebDAV server serve the whole suite, so what a test leaves behind is there
// for the next. The other tests therefore clear the clipboard entries first, while the restart
// test adds none and asserts that some are already there, which makes it depend on running after
// them.
class ClipboardTab : public ::testing::Test {
protected:
    // Without the test world both pointers stay null, and SetUp skips each test before anything
    // dereferences them.
    static void SetUpTestSuite() {
        if (!have_test_world()) return;
        // The server has to exist before the program, because options() reads its endpoint into
        // the settings.
        s_nas = new testpeer::ScratchWebdav;
        s_program = new Program(options(seed_history));
    }
    // The program goes before the server it was configured to upload to. Where the suite was
    // skipped, both deletes act on null and do nothing.
    static void TearDownTestSuite() {
        delete s_program;
        s_program = nullptr;
        delete s_nas;
        s_nas = nullptr;
    }
    // Shared by the first start and the restart, which differ only in the prepare callback that
    // fills the data root: one seeds the history, the other copies saved files in. Both get the
    // same endpoint, since the server lives through the suite.
    static ProgramOptions options(std::function<void(const fs::path&)> prepare) {
        ProgramOptions o;
        o.consent = true;
        o.settings = Json{{"onboardingCompleted", true},
                          {"autoCheckUpdates", false},
                          {"imageUpload", {{"enabled", true}, {"provider", "webdav"}, {"endpoint", s_nas->endpoint()}}}};
        // The {{date}} test compares the program's date with shanghai_today(), so the program has
        // to count days in that zone whatever the machine uses.
        o.env.emplace_back("TZ", "Asia/Shanghai");
        o.prepare = std::move(prepare);
        return o;
    }
    // The skip and the assertion both return from here at once, so the order matters: first the
    // test world, then the server, and only then the lock and the window. A fatal failure in SetUp
    // also keeps the test body from running.
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        ASSERT_GT(s_nas->pid, 0) << "lighttpd did not start";
        // Taken before the first xdotool call and kept in a member, so it is held until this
        // test's fixture object is destroyed.
        input = std::make_unique<X11InputLock>();
        open_tab();
    }

    static Program& program() { return *s_program; }
    Json eval(const std::string& script) { return program().eval("main", script); }
    // Runs a command from the main page and unwraps its "ok" value. The arguments are JavaScript
    // source, not strict JSON, which is why callers write unquoted keys. A failed command is
    // reported without stopping the test, and the caller goes on with a null Json, or whatever its
    // next assertion makes of it.
    Json ok(const std::string& name, const std::string& args = "{}") {
        const Json r = eval(invoke_script(name, args));
        EXPECT_TRUE(r.contains("ok")) << name << ": " << r.dump();
        return r.value("ok", Json());
    }
    Json entries() { return ok("list_clipboard_entries"); }
    // The timeout keeps a selection owner that does not answer from hanging the test.
    static std::string clipboard_text() { return run_command("timeout 10 xclip -selection clipboard -o 2>/dev/null"); }
    static void copy_text(const std::string& text) { EXPECT_TRUE(put_clipboard_text(text)) << "never served: " << text; }
    // Can be called again at any time: SetUp runs it for each test, the shelf test comes back
    // through it from the history, and the restart test needs it for the new process's window.
    void open_tab() {
        ASSERT_TRUE(program().wait_for_page("main"));
        // A larger window than the first start's, so that a screenshot holds every kind of card.
        const auto xid = std::to_string(program().window("main")["xid"].get<std::uint64_t>());
        run_command("xdotool windowsize " + xid + " 1680 1000 windowmove " + xid + " 40 20");
        // The resize takes effect some time after xdotool returns. The limits sit 80 and 100
        // pixels under the requested size, so the page need not fill the window exactly.
        ASSERT_TRUE(Program::wait_until([&] { return eval("return window.innerWidth >= 1600 && window.innerHeight >= 900") == Json(true); }, 10000));
        // Each round clicks the tab's button again until the tab is in the page. A button that is
        // not there yet gives false, and a tab drawn only after the click's script has ended is
        // seen on the next round.
        ASSERT_TRUE(Program::wait_until([&] {
            return eval("const el = document.querySelector('[aria-label=\"切换到剪贴板管理\"]'); if (!el) return false; el.click(); "
                        "return !!document.querySelector('.clip-tab');") == Json(true);
        }, 20000));
    }
    // Gives a JavaScript expression, not an element. Each script looks the card up afresh, so a
    // list drawn again in between does no harm; a card that is absent evaluates to null.
    std::string card(const std::string& id) { return "document.querySelector('[data-entry-id=\"" + id + "\"]')"; }
    // Matches the whole trimmed label and takes the first such button in the scope. The expression
    // is undefined when none matches, hence the callers' comparisons with undefined, and a scope
    // that evaluates to null makes the script throw.
    std::string button_in(const std::string& scope, const std::string& label) {
        return "[...(" + scope + ").querySelectorAll('button')].find((b) => b.textContent.trim() === " + js(label) + ")";
    }
    // A real click at the middle of the element, scrolled into the view first.
    bool click(const std::string& element) {
        // The rectangle is read after the scroll, because its coordinates are relative to the
        // viewport. A missing or disabled element gives null, which turns into a false return
        // rather than a click on something else.
        const Json at = eval("const el = " + element + "; if (!el || el.disabled) return null; el.scrollIntoView({ block: 'center' });"
                             "const r = el.getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
        if (!at.is_array()) return false;
        // The window's origin is added to the page position, so the page must start at the
        // window's corner with one CSS pixel to a screen pixel. For a window at x 40, an element
        // from 100 to 180 has its middle at 140 and is clicked at 180.
        const XGeometry g = x_geometry(program().window("main")["xid"].get<std::uint64_t>());
        run_command("xdotool mousemove " + std::to_string(g.x + at[0].get<int>()) + " " + std::to_string(g.y + at[1].get<int>()) +
                    " click 1");
        // True means only that the click was sent; callers wait for its effect themselves.
        return true;
    }
    bool click_button(const std::string& label, const std::string& scope = "document") { return click(button_in(scope, label)); }
    Json status() { return eval("return document.querySelector('.main-status')?.textContent ?? '';"); }
    // Compares the whole message, so the counts within it are checked as well. The page is polled
    // because the message follows the click by some time.
    bool status_is(const std::string& text) {
        return Program::wait_until([&] { return status() == Json(text); }, 15000);
    }
    // Waits until the card with this id shows.
    void wait_card(const std::string& id) {
        ASSERT_TRUE(Program::wait_until([&] { return eval("return !!" + card(id)) == Json(true); }, 15000)) << id;
    }
    // Polls the list from its front, the newest end, and takes the first entry whose text matches
    // exactly. The inner return stores the id and succeeds only if it is not empty. On a timeout
    // the expectation fails and the caller receives an empty id.
    std::string newest_entry_id(const std::string& text) {
        std::string id;
        EXPECT_TRUE(Program::wait_until([&] {
            for (const auto& e : entries())
                if (e["textContent"] == text) return !(id = e["id"].get<std::string>()).empty();
            return false;
        }, 15000)) << text;
        return id;
    }
    // A copy by another program, waited for until its card is on the tab.
    std::string copied_card(const std::string& text) {
        copy_text(text);
        const std::string id = newest_entry_id(text);
        wait_card(id);
        return id;
    }
    // Keys from xdotool go to whichever window has the X focus, so the window is focused first and
    // the search box within the page second. Selecting the old content lets the next typing
    // replace it, or one BackSpace empty it.
    void focus_search() {
        const auto xid = program().window("main")["xid"].get<std::uint64_t>();
        // The semicolon lets the plain focus call run even if the activation fails.
        run_command("xdotool windowactivate --sync " + std::to_string(xid) + " 2>/dev/null; xdotool windowfocus --sync " +
                    std::to_string(xid));
        ASSERT_EQ(eval("const el = document.querySelector('.clip-search'); el.focus(); el.select(); return document.activeElement === el;"),
                  Json(true));
    }
    // Searches the whole data root for the file by name and gives an empty path if there is none.
    fs::path clipboard_json() {
        for (const auto& e : fs::recursive_directory_iterator(program().data_root()))
            if (e.path().filename() == "clipboard.json") return e.path();
        return {};
    }

    std::unique_ptr<X11InputLock> input;
    // Shared by all tests of the suite. The restart test deletes this program and puts a new one
    // in its place, so a Program reference must not be kept across that step.
    static inline Program* s_program = nullptr;
    static inline testpeer::ScratchWebdav* s_nas = nullptr;
};

TEST_F(ClipboardTab, EveryKindArrivesAsACardAndAPinyinSearchAsksOnce) {
    // Clears pinned entries too, so that the count of cards at the end of this test can be exact.
    ok("clear_clipboard_entries", "{keepPinned: false}");
    struct Copy { std::string text, kind; };
    const Copy copies[] = {
        {"会议纪要：周五前提交周报", "text"},
        {"https://corvane.example/docs/clipboard", "link"},
        {"#FF0080", "color"},
        {"const add = (a, b) => a + b;\nconsole.log(add(1, 2));", "code"},
        {"身份证 11010519491231002X", "text"},
        {"银行卡 尾号 0004", "text"},
    };
    // Keeps each card's id under its copied text, so the later steps can find the ID card and the
    // bank card again.
    std::map<std::string, std::string> ids;
    for (const auto& c : copies) {
        const std::string id = copied_card(c.text);
        EXPECT_EQ(eval("return " + card(id) + ".dataset.kind"), Json(c.kind)) << c.text;
        ids[c.text] = id;
    }
    const std::string png = program().dir() / "copied.png";
    run_command("convert -size 96x48 xc:'#FF0080' '" + png + "'");
    // xclip stays in the background to serve the picture; with its output redirected it does not
    // hold the command's output open.
    run_command("xclip -selection clipboard -t image/png -i '" + png + "' >/dev/null 2>&1");
    std::string image_id;
    // The entry can be listed before its card is drawn, and the card drawn before its picture has
    // loaded. A picture that failed to load also counts as complete, so its natural width must be
    // above zero too.
    ASSERT_TRUE(Program::wait_until([&] {
        const Json list = entries();
        if (list.empty() || list[0]["kind"] != "image") return false;
        image_id = list[0]["id"];
        return eval("const img = " + card(image_id) + "?.querySelector('img'); return !!img && img.complete && img.naturalWidth > 0;") ==
               Json(true);
    }, 15000)) << entries().dump();
    EXPECT_EQ(eval("return " + card(image_id) + ".querySelector('.clip-meta').textContent.startsWith('96×48')"), Json(true));

    // The ID card shows its mask and its burn; 👁 明文 unmasks that card alone.
    const std::string id_card = card(ids["身份证 11010519491231002X"]);
    const std::string body = ".querySelector('.clip-body-text').textContent";
    const std::string masked = eval("return " + id_card + body).get<std::string>();
    EXPECT_NE(masked.find("••"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("11010519491231002X"), std::string::npos) << masked;
    // The tag's start, separator and end are checked, but not the number of minutes before 分钟后焚毁.
    const std::string tag = eval("return " + id_card + ".querySelector('.clip-tag.is-sensitive').textContent").get<std::string>();
    EXPECT_TRUE(tag.starts_with("🔒 ") && tag.ends_with("分钟后焚毁") && tag.find("· ") != std::string::npos) << tag;
    eval("window.scrollTo(0, 0); document.querySelector('.main-content').scrollTo(0, 0); return true;");
    screenshot("clipboard-tab-every-kind");
    ASSERT_TRUE(click_button("👁 明文", id_card));
    EXPECT_TRUE(Program::wait_until([&] { return eval("return " + id_card + body) == Json("身份证 11010519491231002X"); }, 5000));
    // The script yields false when fewer than two cards show text, and false does not equal 1. So
    // this passes only if other cards were there and a single one offers to mask itself again.
    EXPECT_EQ(eval("return document.querySelectorAll('.clip-card .clip-body-text').length > 1 && "
                   "[...document.querySelectorAll('.clip-card')].filter((c) => c.textContent.includes('🙈 遮罩')).length"),
              Json(1));
    screenshot("clipboard-tab-revealed");

    // Typed in a burst, the pinyin initials are asked for once, and the answer shows the 银行卡 entry.
    ASSERT_EQ(eval(R"JS(
        const original = window.fetch.bind(window);
        window.__asked = [];
        window.fetch = (url, init) => {
          if (String(url).endsWith('/ipc/list_clipboard_entries')) {
            const args = JSON.parse(init.body);
            if (args.query) window.__asked.push({ at: performance.now(), query: args.query });
          }
          return original(url, init);
        };
        window.__typed = [];
        document.querySelector('.clip-search').addEventListener('input', (e) => window.__typed.push({ at: performance.now(), value: e.target.value }));
        return true;)JS"),
              Json(true));
    focus_search();
    // The initials of yin hang ka, the pinyin of 银行卡, sent without a pause between the keys.
    run_command("xdotool type --delay 0 yhk");
    const std::string bank = ids["银行卡 尾号 0004"];
    // Compares the complete list of shown ids, so the wanted card must be there and all others
    // gone.
    ASSERT_TRUE(Program::wait_until([&] {
        return eval("return [...document.querySelectorAll('.clip-card')].map((c) => c.dataset.entryId)") == Json::array({bank});
    }, 15000)) << eval("return document.querySelector('.clip-list')?.textContent ?? ''").dump();
    const Json asked = eval("return window.__asked");
    const Json typed = eval("return window.__typed");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back()["query"], "yhk");
    // Each call asks for what the box held, 100 ms after it came to hold it; a burst asks once.
    for (const auto& a : asked) {
        // Finds the last edit before the request that left the box holding the requested text; -1
        // remains if there was none. With yhk complete at 40 ms and a request at 141 ms, the gap
        // is 101 ms and passes.
        double edited = -1;
        for (const auto& t : typed)
            if (t["at"].get<double>() < a["at"].get<double>() && t["value"] == a["query"]) edited = t["at"].get<double>();
        EXPECT_GE(edited, 0) << asked.dump() << typed.dump();
        // Five milliseconds of slack below the 100, since the edit and the request are stamped at
        // slightly different points.
        EXPECT_GE(a["at"].get<double>() - edited, 95.0) << asked.dump() << typed.dump();
    }
    // A single request can be demanded only if the keys really arrived as a burst. On a slow
    // machine they may lie more than 100 ms apart, and then several requests are correct. Three
    // edits within 60 ms leave no gap long enough for an early one.
    if (typed.size() == 3 && typed.back()["at"].get<double>() - typed.front()["at"].get<double>() < 60) {
        EXPECT_EQ(asked.size(), 1u) << asked.dump() << typed.dump();
    }
    screenshot("clipboard-tab-pinyin-search");
    focus_search();
    run_command("xdotool key BackSpace");
    // Six texts and one picture make seven; focus_search selected the query, so the one BackSpace
    // removed all of it.
    ASSERT_TRUE(Program::wait_until([&] { return eval("return document.querySelectorAll('.clip-card').length") == Json(7); }, 10000));
}

TEST_F(ClipboardTab, CardActionsReachTheClipboardAPinTheOverlayAndTheTeleprompter) {
    ok("clear_clipboard_entries", "{keepPinned: false}");
    // 📋 复制 gives the text back as it was copied, 纯文本 without its outer spaces and CR.
    const std::string raw = "  纯文本 plain\r\nline  ";
    copy_text(raw);
    const std::string plain = newest_entry_id(raw);
    wait_card(plain);
    const std::string json = copied_card("{\"b\":[1,2],\"a\":1}");
    ASSERT_TRUE(click_button("📋 复制", card(plain)));
    EXPECT_TRUE(status_is("已复制到系统剪贴板")) << status().dump();
    EXPECT_EQ(clipboard_text(), raw);
    ASSERT_TRUE(click_button("纯文本", card(plain)));
    EXPECT_TRUE(status_is("已按纯文本复制到系统剪贴板")) << status().dump();
    EXPECT_EQ(clipboard_text(), "纯文本 plain\nline");

    // 🧹 清洗 opens the transforms; JSON 美化 leaves the pretty JSON.
    ASSERT_TRUE(click_button("🧹 清洗", card(json)));
    ASSERT_TRUE(Program::wait_until([&] { return eval("return !!" + card(json) + ".querySelector('.clip-cleaning')") == Json(true); }));
    screenshot("clipboard-tab-cleaning");
    ASSERT_TRUE(click_button("JSON 美化", card(json)));
    EXPECT_TRUE(status_is("已完成清洗转换并写入系统剪贴板")) << status().dump();
    // The keys come out in alphabetical order although b was copied first, and the indent is two
    // spaces.
    EXPECT_EQ(clipboard_text(), "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}");

    // 📌 贴图 of a date template: a pin window maps, its card carrying today's date.
    const std::string daily = copied_card("日报 {{date}}");
    // The pins below are counted against this number, and each one is closed again after its check
    // so that the next comparison still holds.
    const std::size_t pins_before = ok("list_pins").size();
    ASSERT_TRUE(click_button("📌 贴图", card(daily)));
    EXPECT_TRUE(status_is("已将该剪贴板内容置顶贴图")) << status().dump();
    ASSERT_TRUE(Program::wait_until([&] { return ok("list_pins").size() == pins_before + 1; }, 15000));
    const Json pin = ok("list_pins").back();
    EXPECT_EQ(pin["cardText"], "日报 " + shanghai_today()) << pin.dump();
    std::uint64_t pin_xid = 0;
    EXPECT_TRUE(Program::wait_until([&] {
        const Json w = program().window(pin["windowLabel"]);
        // The window may be listed before it has an X id, so the id is read only once it is there.
        // The assignment within the call also keeps the id that was last looked at.
        return w.is_object() && w.contains("xid") && x_window_mapped(pin_xid = w["xid"].get<std::uint64_t>());
    }, 15000)) << program().windows().dump();
    screenshot("clipboard-tab-pinned-date");
    // dump() leaves the quotes on a string id, which makes it a valid literal in the script.
    ok("close_pin_window", "{pinId: " + pin["pinId"].dump() + "}");

    // A sensitive entry asks before its card shows the full text.
    const std::string secret = copied_card("身份证 11010519491231002X");
    ASSERT_TRUE(click_button("📌 贴图", card(secret)));
    ASSERT_TRUE(Program::wait_until([&] {
        return eval("return document.querySelector('.cb-confirm')?.textContent ?? ''").get<std::string>().find(
                   "该条目含敏感信息，贴图将明文显示，确定继续？") != std::string::npos;
    }, 5000));
    screenshot("clipboard-tab-sensitive-pin-question");
    ASSERT_TRUE(click_button("取消", "document.querySelector('.cb-confirm')"));
    ASSERT_TRUE(Program::wait_until([&] { return eval("return !document.querySelector('.cb-confirm')") == Json(true); }, 5000));
    // Cancelling made no pin, and the date pin closed earlier is gone from the list as well.
    EXPECT_EQ(ok("list_pins").size(), pins_before);
    ASSERT_TRUE(click_button("📌 贴图", card(secret)));
    ASSERT_TRUE(Program::wait_until([&] { return eval("return !!document.querySelector('.cb-confirm')") == Json(true); }, 5000));
    ASSERT_TRUE(click_button("确定", "document.querySelector('.cb-confirm')"));
    ASSERT_TRUE(Program::wait_until([&] { return ok("list_pins").size() == pins_before + 1; }, 15000));
    const Json secret_pin = ok("list_pins").back();
    EXPECT_EQ(secret_pin["cardText"], "身份证 11010519491231002X");
    ok("close_pin_window", "{pinId: " + secret_pin["pinId"].dump() + "}");

    // ✏ 标注 maps the overlay on the entry's own picture.
    ASSERT_TRUE(click_button("✏ 标注", card(daily)));
    ASSERT_TRUE(Program::wait_until([&] { return program().window_visible("overlay"); }, 15000));
    EXPECT_TRUE(Program::wait_until([&] { return x_window_mapped(program().window("overlay")["xid"].get<std::uint64_t>()); }, 5000));
    // Asked from the overlay's page, not the main one, so ok() cannot be used and the answer is
    // unwrapped by hand.
    const Json session = program().eval("overlay", invoke_script("get_active_capture_session", "{}"));
    EXPECT_TRUE(session["ok"]["frameId"].get<std::string>().starts_with("cb_edit")) << session.dump();
    run_command("xdotool key Escape");
    // The later clicks are real ones at screen positions, and a window still lying on top would
    // receive them instead.
    ASSERT_TRUE(Program::wait_until([&] { return !program().window_visible("overlay"); }, 10000));

    // 🎬 提词 shows the text in the teleprompter.
    ASSERT_TRUE(click_button("🎬 提词", card(json)));
    ASSERT_TRUE(Program::wait_until([&] { return program().window_visible("teleprompter"); }, 15000));
    EXPECT_TRUE(Program::wait_until([&] {
        // The compact "a":1 is looked for, not the indented form: the earlier JSON 美化 wrote to the
        // clipboard and left this entry's own text as it was.
        return program().eval("teleprompter", "return document.querySelector('.tp-reader')?.textContent.includes('\"a\":1') ?? false") ==
               Json(true);
    }, 10000));
    EXPECT_TRUE(status_is("已送入录屏隐形悬浮提词器（珂梵录屏与截图中不出现）")) << status().dump();
    ok("close_teleprompter_window");

    // ★ 收藏, then 清空未收藏 keeps just that entry.
    ASSERT_TRUE(click_button("☆ 收藏", card(json)));
    EXPECT_TRUE(status_is("已收藏置顶（不会被自动清理）")) << status().dump();
    // The label changes with the state, and button_in matches it whole, so finding the new label
    // shows that the card was drawn again as starred.
    ASSERT_TRUE(Program::wait_until([&] { return eval("return " + button_in(card(json), "★ 已收藏") + " !== undefined") == Json(true); }));
    // The first press only asks, naming how many would go.
    const std::size_t unpinned = entries().size() - 1;
    const std::string question = "确认清空 " + std::to_string(unpinned) + " 条未收藏的剪贴板记录？";
    ASSERT_TRUE(click_button("清空未收藏"));
    ASSERT_TRUE(Program::wait_until([&] { return eval("return " + button_in("document", question) + " !== undefined") == Json(true); }))
        << eval("return document.querySelector('.clip-header')?.innerText ?? ''").dump();
    EXPECT_EQ(entries().size(), unpinned + 1) << "the first press deleted";
    screenshot("clipboard-tab-clear-question");
    eval("document.documentElement.setAttribute('data-theme', 'dark'); return true");
    screenshot("clipboard-tab-clear-question-dark");
    // Back to the light theme, so that later screenshots match the earlier ones.
    eval("document.documentElement.setAttribute('data-theme', 'light'); return true");
    // The same action under its new label: this second press is the one that deletes.
    ASSERT_TRUE(click_button(question));
    ASSERT_TRUE(Program::wait_until([&] { return status().get<std::string>().starts_with("已清理 "); }, 15000)) << status().dump();
    const Json left = entries();
    ASSERT_EQ(left.size(), 1u) << left.dump();
    EXPECT_EQ(left[0]["id"], json);
    EXPECT_TRUE(Program::wait_until([&] { return eval("return document.querySelectorAll('.clip-card').length") == Json(1); }));
    // Only the starred entry is left, so there is nothing more to clear.
    EXPECT_EQ(eval("return " + button_in("document", "清空未收藏") + ".disabled"), Json(true));

    // The snippet form saves a template with a variable button and closes.
    ASSERT_TRUE(click_button("常用片段"));
    ASSERT_TRUE(Program::wait_until([&] { return eval("return !!document.querySelector('.clip-snippet textarea')") == Json(true); }));
    const auto xid = program().window("main")["xid"].get<std::uint64_t>();
    run_command("xdotool windowactivate --sync " + std::to_string(xid) + " 2>/dev/null");
    // A real click gives the text area the keyboard focus that the xdotool typing needs.
    ASSERT_TRUE(click("document.querySelector('.clip-snippet textarea')"));
    run_command("xdotool type --delay 20 'Daily report '");
    // Inserts the variable after the typed text, whose trailing space becomes the one before the
    // braces.
    ASSERT_TRUE(click_button("{{date}}"));
    ASSERT_TRUE(Program::wait_until([&] {
        return eval("return document.querySelector('.clip-snippet textarea').value") == Json("Daily report {{date}}");
    }));
    screenshot("clipboard-tab-snippet-form");
    ASSERT_TRUE(click_button("保存片段"));
    EXPECT_TRUE(status_is("已保存常用片段到剪贴板管理")) << status().dump();
    EXPECT_TRUE(Program::wait_until([&] { return eval("return !document.querySelector('.clip-snippet')") == Json(true); }));
    // The template is stored with its variable unexpanded, at the head of the list and already
    // pinned.
    EXPECT_EQ(entries()[0]["textContent"], "Daily report {{date}}");
    EXPECT_EQ(entries()[0]["pinned"], true);
}

// A scrolling capture's length (475 × 10021, past the decoders' 8192) stays whole: the card names
// its size, "📋 复制" gives back the very PNG that was copied, and the card shows the top at full
// width rather than the whole as a strip.
TEST_F(ClipboardTab, ALongPictureStaysWholeAndItsCardShowsItsTop) {
    ok("clear_clipboard_entries", "{keepPinned: false}");
    const fs::path png = program().dir() / "long.png";
    // The text near the upper edge lets a person see in the screenshot that the card shows the
    // top.
    run_command("convert -size 475x10021 gradient:'#1d4ed8'-'#f59e0b' -fill black -pointsize 40 "
                "-annotate +20+60 'TOP LINE 顶部' '" + png.string() + "'");
    ASSERT_TRUE(fs::exists(png));
    run_command("xclip -selection clipboard -t image/png -i '" + png.string() + "' >/dev/null 2>&1");
    std::string id;
    ASSERT_TRUE(Program::wait_until([&] {
        const Json list = entries();
        if (list.empty() || list[0]["kind"] != "image") return false;
        id = list[0]["id"];
        return eval("const img = " + card(id) + "?.querySelector('img'); return !!img && img.complete && img.naturalWidth > 0;") ==
               Json(true);
    }, 20000)) << entries().dump();
    const Json entry = entries()[0];
    // The entry keeps the picture's real size, while the card's own image is checked separately
    // below.
    EXPECT_EQ(entry["imageWidth"], 475);
    EXPECT_EQ(entry["imageHeight"], 10021);
    EXPECT_EQ(eval("return " + card(id) + ".querySelector('.clip-meta').textContent.startsWith('475×10021')"), Json(true));
    const Json shown = eval("const img = " + card(id) + ".querySelector('img'); return [img.naturalWidth, img.naturalHeight];");
    // The whole picture is about 21 times as high as it is wide, so any scaled copy of it would be
    // upright. A preview wider than high can only be a cut from it.
    EXPECT_GT(shown[0].get<int>(), shown[1].get<int>()) << "the card shows a strip, not the top: " << shown.dump();
    EXPECT_GE(shown[0].get<int>(), 300) << shown.dump();
    eval(card(id) + ".scrollIntoView({ block: 'center' }); return true;");
    screenshot("clipboard-tab-long-picture");

    // Another copy takes the clipboard; the card's "📋 复制" puts the picture back as it came.
    copied_card("之后的复制");
    ASSERT_TRUE(click_button("📋 复制", card(id)));
    EXPECT_TRUE(status_is("已复制到系统剪贴板")) << status().dump();
    const fs::path back = program().dir() / "long-back.png";
    run_command("timeout 20 xclip -selection clipboard -o -t image/png > '" + back.string() + "' 2>/dev/null");
    // The sizes are compared first because their numbers are readable in a failure. The byte
    // comparison is a plain true or false, which keeps the binary contents out of the message.
    EXPECT_EQ(fs::file_size(back), fs::file_size(png));
    EXPECT_TRUE(read_text_file(back) == read_text_file(png)) << "the picture came back changed";
}

TEST_F(ClipboardTab, TheVaultMasksACardsTextAndRestoresAReply) {
    ok("clear_clipboard_entries", "{keepPinned: false}");
    // Drops the old mappings and custom terms, so that the placeholders below are numbered from 1.
    ok("clear_privacy_vault", "{clearCustomTerms: true}");
    // A custom term typed into the strip's editor.
    ASSERT_TRUE(click_button("自定义词 / 映射"));
    ASSERT_TRUE(Program::wait_until([&] { return eval("return !!document.querySelector('.clip-vault textarea')") == Json(true); }));
    const auto xid = program().window("main")["xid"].get<std::uint64_t>();
    run_command("xdotool windowactivate --sync " + std::to_string(xid) + " 2>/dev/null");
    ASSERT_TRUE(click("document.querySelector('.clip-vault textarea')"));
    run_command("xdotool type --delay 20 'AcmeCorp'");
    ASSERT_TRUE(Program::wait_until([&] { return eval("return document.querySelector('.clip-vault textarea').value") == Json("AcmeCorp"); }));
    ASSERT_TRUE(click_button("保存自定义词"));
    ASSERT_TRUE(Program::wait_until([&] {
        return eval("return document.querySelector('.clip-vault-line')?.textContent ?? ''") == Json("已保存 1 个自定义脱敏词（仅存内存）");
    }, 10000));

    // One value of each of five kinds, and each kind has its own counter, so all five placeholders
    // end in 1 and the restore button counts 5.
    const std::string text = "AcmeCorp 联系 13812345678 邮箱 li@corp.cn 身份证 11010519491231002X 金额 ¥1,200元";
    const std::string id = copied_card(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(1400));  // clipboard.json written for the copy
    const std::size_t before = entries().size();
    // Taken after the pause, so the file already holds this copy and any later difference would
    // come from the vault's.
    const std::string stored_before = read_text_file(clipboard_json());
    ASSERT_TRUE(click_button("🛡️ 脱敏复制", card(id)));
    const std::string masked = "[CUSTOM_1] 联系 [PHONE_1] 邮箱 [EMAIL_1] 身份证 [ID_CARD_1] 金额 [AMOUNT_1]";
    EXPECT_TRUE(Program::wait_until([&] { return clipboard_text() == masked; }, 10000)) << clipboard_text();
    ASSERT_TRUE(Program::wait_until([&] {
        return eval("return " + button_in("document.querySelector('.clip-vault')", "一键还原 (5)") + " !== undefined") == Json(true);
    }, 10000));
    EXPECT_EQ(eval("return document.querySelector('.clip-vault-line').textContent"), Json("已替换 5 处敏感信息为占位符并写入剪贴板"));
    EXPECT_EQ(eval("return document.querySelectorAll('.clip-vault-previews li').length"), Json(5));
    screenshot("clipboard-tab-vault-open");
    // The vault's own copy is not recorded: nothing new in the list or in clipboard.json.
    std::this_thread::sleep_for(std::chrono::milliseconds(1400));
    EXPECT_EQ(entries().size(), before);
    EXPECT_EQ(read_text_file(clipboard_json()), stored_before);

    // The placeholders come back altered, one in lower case with full-width brackets and one with
    // spaces inside. Both must still be recognised.
    copy_text("回复：【email_1】、[ PHONE_1 ]");
    // The id is not needed; the call waits until the program has recorded the reply, which the
    // restore then works on.
    newest_entry_id("回复：【email_1】、[ PHONE_1 ]");
    ASSERT_TRUE(click_button("一键还原 (5)", "document.querySelector('.clip-vault')"));
    EXPECT_TRUE(Program::wait_until([&] { return clipboard_text() == "回复：li@corp.cn、13812345678"; }, 10000)) << clipboard_text();
    EXPECT_TRUE(Program::wait_until([&] {
        return eval("return document.querySelector('.clip-vault-line')?.textContent ?? ''") ==
               Json("已本地还原 2 处占位符并写入剪贴板（零落盘留痕）");
    }, 5000));
    // Nothing of the mapping reached the disk, nor the term outside the copied text's own entry.
    for (const auto& e : fs::recursive_directory_iterator(program().dir())) {
        // Looks at the JSON files anywhere under the program's directory, its settings as well as
        // its data.
        if (!e.is_regular_file() || e.path().extension() != ".json") continue;
        const std::string content = read_text_file(e.path());
        for (const char* placeholder : {"[CUSTOM_1]", "[PHONE_1]", "[ID_CARD_1]"}) {
            EXPECT_EQ(content.find(placeholder), std::string::npos) << placeholder << " in " << e.path();
        }
        // clipboard.json is left out because the text copied by hand held the term itself.
        if (e.path().filename() != "clipboard.json") {
            EXPECT_EQ(content.find("AcmeCorp"), std::string::npos) << e.path();
        }
    }
}

TEST_F(ClipboardTab, TheShelfGathersCardsAndABatchUploadKeepsTheLinksMadeBeforeAFailure) {
    // The messages and the drawer's heading state totals, so the shelf has to start empty.
    ok("clear_staging_shelf");
    ok("clear_clipboard_entries", "{keepPinned: false}");
    const std::string clip = copied_card("剪贴板 暂存 文本");
    // 🧺 暂存 on the history card with recognised text, then on the clipboard card.
    ASSERT_TRUE(eval("document.querySelector('[aria-label=\"切换到历史记录\"]').click(); return true;") == Json(true));
    const std::string ocr_card = "document.querySelector('[data-history-id=\"hist_ocr\"]')";
    ASSERT_TRUE(Program::wait_until([&] { return eval("return !!" + ocr_card) == Json(true); }, 15000));
    ASSERT_TRUE(click_button("🧺 暂存", ocr_card));
    EXPECT_TRUE(status_is("已将「识字结果」放入中转暂存篮（共 1 项）")) << status().dump();
    open_tab();
    wait_card(clip);
    // The same card is sent twice and the total stays at 2, since an item already on the shelf is
    // not added again.
    for (int sent = 0; sent < 2; ++sent) {
        ASSERT_TRUE(click_button("🧺 暂存", card(clip)));
        EXPECT_TRUE(status_is("已放入中转暂存篮（共 2 项）")) << status().dump();
        // Waits for the message to go away; otherwise the second round would accept the text left
        // by the first.
        ASSERT_TRUE(Program::wait_until([&] { return status() == Json(""); }, 15000));
    }
    // textContent is not trimmed, so the expected headings begin with a space.
    const std::string head = "return document.querySelector('[aria-label=\"跨模块中转暂存篮\"] h2')?.textContent ?? ''";
    EXPECT_EQ(eval(head), Json(" 跨模块中转暂存篮 (2)"));
    screenshot("clipboard-shelf-drawer");

    const std::string drawer = "document.querySelector('.shelf-drawer')";
    ASSERT_TRUE(click("document.querySelector('[aria-label=\"合并复制暂存篮中的全部文本\"]')"));
    EXPECT_TRUE(status_is("已合并复制暂存篮中的 2 段文本")) << status().dump();
    // The clipboard text comes first although the recognised text was shelved before it: the
    // newest item leads, and a blank line separates the parts.
    EXPECT_EQ(clipboard_text(), "剪贴板 暂存 文本\n\n识别文字 第二段");
    ASSERT_TRUE(click("document.querySelector('[aria-label=\"复制暂存篮中全部素材的本地文件路径\"]')"));
    EXPECT_TRUE(status_is("已复制 1 个素材本地路径")) << status().dump();
    // Two items are on the shelf but only the history one has a file, hence one path.
    EXPECT_EQ(clipboard_text(), (program().data_root() / "images" / "captures" / "hist_ocr_note.png").string());

    // 清空, then two screenshots; the older one's file goes before the upload.
    ASSERT_TRUE(click("document.querySelector('[aria-label=\"清空跨模块中转暂存篮\"]')"));
    EXPECT_TRUE(status_is("已清空跨模块中转暂存篮")) << status().dump();
    EXPECT_EQ(eval(head), Json(" 跨模块中转暂存篮 (0)"));
    ASSERT_TRUE(eval("document.querySelector('[aria-label=\"切换到历史记录\"]').click(); return true;") == Json(true));
    // The order decides the outcome: the kept shot is shelved last, leads the shelf and is
    // uploaded first. The lost one then fails with one link already made.
    for (const char* id : {"hist_lost", "hist_kept"}) {
        const std::string c = "document.querySelector('[data-history-id=\"" + std::string(id) + "\"]')";
        ASSERT_TRUE(Program::wait_until([&] { return eval("return !!" + c) == Json(true); }, 15000));
        ASSERT_TRUE(click_button("🧺 暂存", c));
        ASSERT_TRUE(Program::wait_until([&] { return status().get<std::string>().find("放入中转暂存篮") != std::string::npos; }, 15000));
    }
    EXPECT_EQ(eval(head), Json(" 跨模块中转暂存篮 (2)"));
    // Only the file goes; the item stays on the shelf, so the upload runs into it.
    fs::remove(program().data_root() / "images" / "captures" / "hist_lost_shot.png");
    // A known text on the clipboard, so that nothing copied earlier can pass for the links.
    copy_text("上传前的剪贴板");
    ASSERT_TRUE(click("document.querySelector('[aria-label=\"批量上传暂存篮中的截图到图床并复制全部链接\"]')"));
    // Only the start is compared, because the cause of the failure follows it.
    const std::string stopped = "已上传 1 张截图并复制其图床链接，后续中断：暂存篮批量上传失败：";
    ASSERT_TRUE(Program::wait_until([&] { return status().get<std::string>().starts_with(stopped); }, 30000)) << status().dump();
    std::vector<fs::path> stored;
    for (const auto& e : fs::recursive_directory_iterator(s_nas->served()))
        if (e.is_regular_file()) stored.push_back(e.path());
    // One file exactly: the kept shot arrived and the failed one left nothing on the server.
    ASSERT_EQ(stored.size(), 1u);
    // The kept screenshot's pixels, 200×120 in #2563EB.
    auto uploaded = platform::load_own_image_file(stored[0].string());
    ASSERT_TRUE(uploaded) << stored[0];
    EXPECT_EQ(uploaded->width, 200u);
    EXPECT_EQ(uploaded->height, 120u);
    EXPECT_EQ((std::array<int, 3>{uploaded->at(100, 60)[0], uploaded->at(100, 60)[1], uploaded->at(100, 60)[2]}),
              (std::array<int, 3>{0x25, 0x63, 0xEB}));
    // Its one link on the clipboard: the file's name ends in ASCII, the title before it is percent-encoded.
    const std::string link = clipboard_text();
    const std::string name = stored[0].filename().string();
    EXPECT_TRUE(link.starts_with("![保留截图](" + s_nas->endpoint() + "/")) << link;
    // Takes the name from its last underscore on, the part that percent-encoding leaves alone. A
    // name like 保留截图_ab12.png would be searched for as _ab12.png.
    EXPECT_NE(link.find(name.substr(name.rfind('_'))), std::string::npos) << link << " / " << name;
    EXPECT_EQ(link.find('\n'), std::string::npos) << link;
    // The button can be pressed again after the failure.
    EXPECT_EQ(eval("return " + button_in(drawer, "批量上传图床") + "?.disabled"), Json(false));
    screenshot("clipboard-shelf-upload-stopped");
}

// Last: the program ends and starts again on its own files. The vault and the shelf were memory only.
TEST_F(ClipboardTab, AfterARestartTheVaultAndTheShelfAreEmpty) {
    // These three calls fill the custom terms, the mappings and the shelf, so that finding them
    // empty after the restart means something.
    ok("set_privacy_vault_custom_terms", "{terms: ['AcmeCorp']}");
    ok("anonymize_text_with_vault", "{text: 'AcmeCorp 13812345678', copyToClipboard: false}");
    ok("add_to_staging_shelf", "{item: {id: '', kind: 'text', title: '重启前', textContent: '重启前的暂存'}}");
    ASSERT_GT(ok("get_privacy_vault_status")["activeMappingCount"].get<int>(), 0);
    const std::size_t kept = entries().size();
    ASSERT_GT(kept, 0u);
    const fs::path old_dir = program().dir();
    // Outside the program's own directory, since the files must outlast the old Program object.
    // The process id keeps two runs at once apart.
    const fs::path copy = fs::temp_directory_path() / ("corvane-restart-" + std::to_string(::getpid()));
    fs::remove_all(copy);
    fs::create_directories(copy);
    // The first run ends by the window manager's close of the program (its own exit steps run).
    ASSERT_TRUE(program().running());
    ::kill(program().pid(), SIGTERM);
    // The files are copied only after the process has ended, so that its last writes are in them.
    ASSERT_TRUE(program().wait_exit(std::chrono::seconds(20)).has_value());
    fs::copy(old_dir / "bin" / "Corvane_Data", copy / "data", fs::copy_options::recursive);
    fs::copy(program().config_dir(), copy / "config", fs::copy_options::recursive);
    delete s_program;
    // The callback holds the path by reference and the directory is removed right after this
    // statement, so the copying has to take place within the constructor.
    s_program = new Program(options([&copy](const fs::path& root) {
        fs::copy(copy / "data", root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // The root ends in bin/Corvane_Data, so two steps up is the new program's directory, and
        // the configuration goes beside bin.
        fs::copy(copy / "config", root.parent_path().parent_path() / "config" / kAppId,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }));
    fs::remove_all(copy);
    // The new process has a window of its own, which must be sized and switched to the tab again.
    open_tab();
    EXPECT_TRUE(Program::wait_until([&] { return entries().size() > 0; }, 15000)) << "the restart did not keep the stored history";
    const Json vault = ok("get_privacy_vault_status");
    EXPECT_EQ(vault["activeMappingCount"], 0) << vault.dump();
    EXPECT_EQ(vault["customTerms"], Json::array()) << vault.dump();
    EXPECT_EQ(ok("list_staging_shelf"), Json::array());
    // The label carries the count, so finding the button by (0) checks the number, and it must be
    // disabled with nothing to restore.
    EXPECT_EQ(eval("return " + button_in("document.querySelector('.clip-vault')", "一键还原 (0)") + "?.disabled"), Json(true));
}

}  // namespace
}  // namespace corvane::e2e
