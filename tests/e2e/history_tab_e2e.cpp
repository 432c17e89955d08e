// The main window's history tab as a user meets it, on a data folder laid down before the start:
// every card with its thumbnail or placeholder and pills, a typed search that asks once and ranks,
// an inline rename, a stitch saved without a dialog, and clearing that keeps the starred item and
// a capture still being written.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "corvane/platform/image_codec.h"
#include "e2e_x11.h"
#include "webdav_peer.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// Dumping a JSON string yields a quoted and escaped literal that is also valid JavaScript, so
// labels and selectors can be spliced into a script without their quotes or backslashes ending it
// early.
std::string js(const std::string& text) { return Json(text).dump(); }

// Builds an opaque RGBA frame of one colour given as 0xRRGGBB. The casts to one byte keep the low
// eight bits of each shift: 0x2563EB becomes 0x25, 0x63, 0xEB. Later checks look for these same
// values in stitched, printed and copied pictures.
RgbaFrame solid(std::uint32_t w, std::uint32_t h, std::uint32_t rgb) {
    RgbaFrame f{w, h, {}};
    // Widening before the multiplication keeps the pixel count from wrapping in 32 bits.
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        f.pixels.insert(f.pixels.end(), {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 255});
    return f;
}

// Creates missing parent folders, so the seeding functions need no separate setup. The stream is a
// temporary and closes at the end of its statement, which means the file is complete when this
// returns.
void write_png(const fs::path& path, const RgbaFrame& frame) {
    fs::create_directories(path.parent_path());
    auto bytes = platform::encode_png_fast(frame);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
}

// Builds one history record in the shape the program reads from history.json. A recording gets an
// empty frameId, while other kinds reuse their own id. The file size is a fixed figure, not
// measured. Text, index and star fields start empty or false, and callers override them
// afterwards.
Json item(const std::string& id, const std::string& kind, const fs::path& file, const std::string& title, std::uint32_t w,
          std::uint32_t h, std::uint64_t at) {
    return {{"id", id}, {"frameId", kind == "recording" ? "" : id}, {"filePath", file.string()},
            {"title", title}, {"kind", kind}, {"width", w}, {"height", h}, {"createdAt", at},
            {"fileSizeBytes", 4096}, {"ocrPreview", ""}, {"ocrFullText", ""}, {"ocrIndexed", false}, {"starred", false}};
}

// history.json and its files, under names of the program's own kind (so that clearing may delete
// them): two screenshots (one starred), a recognised-text capture whose
// file name and preview each hold one query word, a capture whose long recognised text holds both
// deep inside, a GIF, a recording with a cover and one without.
void seed(const fs::path& root) {
    // The PNGs are written first because that also creates the images folder, which the GIF
    // command, the recordings and history.json below need to exist.
    const fs::path images = root / "images", captures = images / "captures";
    write_png(captures / "hist_first_shot.png", solid(320, 200, 0x2563EB));
    write_png(captures / "hist_second_shot.png", solid(200, 150, 0x16A34A));
    write_png(captures / "hist_alpha_note.png", solid(160, 120, 0xF59E0B));
    write_png(captures / "hist_deep_text.png", solid(240, 120, 0x9333EA));
    write_png(images / "covers" / "rec_1.png", solid(64, 36, 0x111827));
    run_command("convert -size 48x27 xc:'#DB2777' gif:" + (images / "gif_1.gif").string());
    // Plain text stands in for the video. The tests here look only at the card, its cover or its
    // placeholder, and none of them plays the recording.
    std::ofstream(images / "rec_1.mp4") << "not a video";
    std::ofstream(images / "rec_2.mp4") << "not a video";
    // Each later item is 1000 lower than the one before it, so newest first is also the order of
    // the array written below, and the first test expects the cards in that order.
    const std::uint64_t now = 1'790'000'000'000;
    // The title holds both query words, so this item matches the search by title alone. It is also
    // the starred one that must survive clearing.
    Json s1 = item("hist_s1", "screenshot", captures / "hist_first_shot.png", "alpha beta 周报", 320, 200, now);
    s1["starred"] = true;
    // The query words are split here: "alpha" is found only in the file name and "beta" only in
    // the recognised text. The item matches only if a search combines fields.
    Json fp = item("hist_fp", "ocr", captures / "hist_alpha_note.png", "识字结果", 160, 120, now - 1000);
    fp["ocrPreview"] = "beta 数据核对";
    fp["ocrFullText"] = "beta 数据核对";
    fp["ocrIndexed"] = true;
    Json deep = item("hist_deep", "screenshot", captures / "hist_deep_text.png", "长文档", 240, 120, now - 2000);
    // Sixty rounds of two characters make 120 characters of filler. Placed on both sides of the
    // query words, it pushes them well past the start of the text.
    std::string text;
    for (int i = 0; i < 60; ++i) text += "文字";
    deep["ocrFullText"] = text + " alpha beta " + text;
    // Each of these characters takes three bytes in UTF-8, so 3 * 40 bytes cut the preview exactly
    // after the 40th. A cut inside a character would leave invalid UTF-8, which the JSON dump
    // rejects. The preview ends before the query words, so only the full text can match.
    deep["ocrPreview"] = text.substr(0, 3 * 40);
    deep["ocrIndexed"] = true;
    deep["ocrIndexVersion"] = 1;  // read under the current rule: not read again at the start
    Json s2 = item("hist_s2", "screenshot", captures / "hist_second_shot.png", "区域截图", 200, 150, now - 3000);
    // The recorded size is ten times that of the 48×27 file made above.
    Json gif = item("gif_1", "gif", images / "gif_1.gif", "GIF 动图", 480, 270, now - 4000);
    Json rec = item("rec_1", "recording", images / "rec_1.mp4", "高清录屏", 1920, 1080, now - 5000);
    rec["thumbnailPath"] = (images / "covers" / "rec_1.png").string();
    // A recording without a cover has no picture to show: the card draws its placeholder.
    Json bare = item("rec_2", "recording", images / "rec_2.mp4", "无封面录屏", 1280, 720, now - 6000);
    // This must be closed before the loop below sets the file times, since a later write would
    // make history.json look fresh again. The temporary stream closes at the end of this
    // statement.
    std::ofstream(images / "history.json") << Json::array({s1, fp, deep, s2, gif, rec, bare}).dump();
    // Left by an earlier run: old enough that clearing does not take them for files being written.
    for (const auto& e : fs::recursive_directory_iterator(images))
        if (e.is_regular_file()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// Two earlier region captures, the newer one first.
void seed_two_captures(const fs::path& root) {
    // The two pictures differ in width, 300 against 240, so the overlay test can tell from the
    // session's width alone which one is shown.
    const fs::path captures = root / "images" / "captures";
    write_png(captures / "hist_new.png", solid(300, 200, 0xDC2626));
    write_png(captures / "hist_old.png", solid(240, 160, 0x0891B2));
    const std::uint64_t now = 1'790'000'000'000;
    std::ofstream(root / "images" / "history.json")
        << Json::array({item("hist_new", "screenshot", captures / "hist_new.png", "区域截图", 300, 200, now),
                        item("hist_old", "screenshot", captures / "hist_old.png", "区域截图", 240, 160, now - 1000)})
               .dump();
}

TEST(OverlayHistory, CommaStepsBackThroughEarlierCaptures) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    // Declared before the program and therefore destroyed after it, so the lock is still held
    // while the program is torn down.
    X11InputLock input;
    const Json settings = {{"autoCopyAfterCapture", false}, {"enableSmartSnap", false}, {"onboardingCompleted", true},
                           {"autoCheckUpdates", false}};
    Program program(ProgramOptions{.consent = true, .settings = settings,
                                   .prepare = seed_two_captures});
    ASSERT_TRUE(program.wait_for_page("main"));
    // The key press further down is sent once and not repeated, so the shortcut has to be
    // registered first or the press would go elsewhere.
    ASSERT_TRUE(Program::wait_until([&] { return program.hotkey_registered("capture"); }, 20000));
    ASSERT_TRUE(program.wait_for_page("overlay"));
    run_command("xdotool mousemove 900 500 key F1");
    ASSERT_TRUE(Program::wait_until([&] { return program.window_visible("overlay"); }, 15000));
    // A visible window does not mean that its page has rendered. Waiting for the hint element
    // keeps the first comma from being typed at a page that is not yet drawn.
    ASSERT_TRUE(Program::wait_until(
        [&] { return program.eval("overlay", "return !!document.querySelector('.overlay-bottom-hint');") == Json(true); }, 15000));
    // Yields an empty string when no notice is on the page, so the comparisons and the failure
    // message below always work on a string.
    const auto notice = [&] {
        return program.eval("overlay", "return document.querySelector('.overlay-notice')?.textContent ?? '';");
    };
    struct Step { const char* key; const char* notice; const char* id; int width; };
    // Two commas walk from the newest capture to the oldest. The third finds nothing earlier and
    // must keep the 240-wide picture, changing only the notice. The period then steps forward to
    // the 300-wide one.
    const Step steps[] = {
        {"comma", "历史回溯 1/2 · 区域截图", "hist_new", 300},
        {"comma", "历史回溯 2/2 · 区域截图", "hist_old", 240},
        {"comma", "已到达最早一条历史截图", "hist_old", 240},
        {"period", "历史回溯 1/2 · 区域截图", "hist_new", 300},
    };
    for (const auto& step : steps) {
        run_command(std::string("xdotool key ") + step.key);
        // The key is handled asynchronously, so the session is read only after the notice has
        // changed. No two neighbouring steps share a notice, which means a leftover text from the
        // previous step cannot satisfy the wait.
        ASSERT_TRUE(Program::wait_until([&] { return notice() == Json(step.notice); }, 15000)) << step.notice << " / " << notice().dump();
        const Json session = program.eval("overlay", invoke_script("get_active_capture_session", "{}"));
        // The prefix shows that the session came from stepping through history and is not the one
        // opened by the shortcut.
        EXPECT_TRUE(session["ok"]["sessionId"].get<std::string>().starts_with("hist_nav_")) << session.dump();
        EXPECT_EQ(session["ok"]["screenWidthPx"], step.width) << step.notice;
    }
    screenshot("overlay-history-browsing");
    run_command("xdotool key Escape");
}

// Shared setup for the tab's tests. A test calls start first, then drives the page through scripts
// and real key presses, and reads results from the page, from history.json or from the files on
// disk.
class HistoryTab : public ::testing::Test {
protected:
    // Starts the program on the seeded folder and opens the history tab. A skip or a failed ASSERT
    // returns only from this function, not from the test calling it, so each caller must check
    // HasFatalFailure() and IsSkipped() before it touches program.
    void start(const std::string& theme, const Json& more_settings = Json::object()) {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        Json settings = {{"autoCopyAfterCapture", false}, {"autoSaveToDownloadDir", true},
                         {"onboardingCompleted", true}, {"themeMode", theme}, {"autoCheckUpdates", false}};
        // A key in more_settings replaces the default of the same name. The merge is shallow, so a
        // nested object is replaced whole.
        settings.update(more_settings);
        program = std::make_unique<Program>(ProgramOptions{
            .consent = true, .settings = settings, .prepare = seed});
        ASSERT_TRUE(program->wait_for_page("main"));
        // The script returns false until the tab's button exists and clicks it when found, so the
        // wait retries the lookup but ends with the first successful click.
        ASSERT_TRUE(Program::wait_until([&] {
            return program->eval("main", "const el = document.querySelector('[aria-label=\"切换到历史记录\"]'); "
                                         "if (!el) return false; el.click(); return true;") == Json(true);
        }, 20000));
        // Seven is the number of records that seed writes. Tests may rely on all of them being on
        // the page once start has succeeded.
        ASSERT_TRUE(Program::wait_until([&] { return cards().size() == 7; }, 20000)) << program->eval("main", "return document.body.innerText");
    }

    // Returns the ids in document order, so one call serves for counting the cards and for
    // checking their ranking.
    Json cards() {
        return program->eval("main", "return [...document.querySelectorAll('.history-card')].map((c) => c.dataset.historyId);");
    }
    Json status() { return program->eval("main", "return document.querySelector('.main-status')?.textContent ?? '';"); }
    // Clicks the first button in scope whose trimmed text equals the label exactly. A missing or
    // disabled button gives false without a click, so the call can sit inside wait_until: it polls
    // until the label appears and then clicks once. The scope is a JavaScript expression, not a
    // selector, and usually comes from card().
    bool click_button(const std::string& label, const std::string& scope = "document") {
        return program->eval("main", "const b = [...(" + scope + ").querySelectorAll('button')].find((b) => b.textContent.trim() === " +
                                         js(label) + "); if (!b || b.disabled) return false; b.click(); return true;") == Json(true);
    }
    // Returns script text that evaluates to the card's element, or to null if there is no such
    // card. The id is inserted without escaping, which suits the plain ids used here.
    std::string card(const std::string& id) { return "document.querySelector('[data-history-id=\"" + id + "\"]')"; }
    // The program may be rewriting the file at the moment it is read. A missing or half-written
    // file makes the parser throw, and that becomes null, so polling callers see "not yet". Null
    // has size 0 and is not an array.
    Json history_file() {
        try {
            return Json::parse(std::ifstream(program->data_root() / "images" / "history.json"));
        } catch (...) {
            return nullptr;
        }
    }
    // Focuses the main window and then the element, so that typed keys reach it.
    void focus(const std::string& selector) {
        const auto xid = program->window("main")["xid"].get<std::uint64_t>();
        // The semicolon lets the focus command run even when activation fails, for instance
        // without a window manager that supports it. Both use --sync to wait for the window before
        // keys are sent.
        run_command("xdotool windowactivate --sync " + std::to_string(xid) + " 2>/dev/null; xdotool windowfocus --sync " +
                    std::to_string(xid));
        // Selecting the present text makes the next typed characters replace it, which the rename
        // relies on. Elements without a select method are only focused.
        ASSERT_EQ(program->eval("main", "const el = document.querySelector(" + js(selector) + "); el.focus(); el.select?.(); "
                                        "return document.activeElement === el;"),
                  Json(true));
    }

    // Members are destroyed in reverse order, so the program goes first and the input lock is
    // released after it.
    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<Program> program;
};

TEST_F(HistoryTab, ShowsEveryCardAndATypedSearchAsksOnceAndRanks) {
    start("light");
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_EQ(cards(), Json::array({"hist_s1", "hist_fp", "hist_deep", "hist_s2", "gif_1", "rec_1", "rec_2"}));
    // Collects everything from the cards in one call. Awaiting decode() ensures that naturalWidth
    // is read from a loaded picture. A picture that fails to load gives 0, and a card without an
    // img gives null, so the two cases stay distinct.
    const Json shown = program->eval("main", R"JS(
        const out = {};
        for (const c of document.querySelectorAll('.history-card')) {
          const img = c.querySelector('img');
          let size = null;
          if (img) { try { await img.decode(); size = img.naturalWidth; } catch { size = 0; } }
          out[c.dataset.historyId] = {
            img: img ? img.getAttribute('src') : null, size,
            placeholder: c.querySelector('.history-thumb-placeholder')?.textContent ?? null,
            pills: [...c.querySelectorAll('.history-pill')].map((p) => p.textContent),
            star: c.querySelector('.history-star').textContent,
          };
        }
        return out;
    )JS");
    // rec_2 is left out because it has no cover. It is checked separately below for its
    // placeholder, which shows the recorded 1280×720.
    for (const char* id : {"hist_s1", "hist_fp", "hist_deep", "hist_s2", "gif_1", "rec_1"}) {
        EXPECT_EQ(shown[id]["img"], std::string("corvane://localhost/thumb/") + id) << shown.dump();
        EXPECT_GT(shown[id]["size"].get<int>(), 0) << id << " thumbnail did not load";
    }
    EXPECT_EQ(shown["rec_2"]["placeholder"], "🎬1280×720");
    EXPECT_TRUE(shown["rec_2"]["img"].is_null());
    EXPECT_EQ(shown["hist_s1"]["pills"], Json::array({"截图"}));
    EXPECT_EQ(shown["hist_fp"]["pills"], Json::array({"OCR", "字"}));
    EXPECT_EQ(shown["gif_1"]["pills"], Json::array({"GIF"}));
    EXPECT_EQ(shown["rec_1"]["pills"], Json::array({"MP4 录屏"}));
    EXPECT_EQ(shown["hist_s1"]["star"], "★");
    EXPECT_EQ(shown["hist_s2"]["star"], "☆");
    // Four of the seven items are screenshots or recognised-text captures, and seed marks two of
    // them, hist_fp and hist_deep, as indexed. That gives 2/4; the GIF and the recordings do not
    // count.
    EXPECT_EQ(program->eval("main", "return document.querySelector('.history-subtitle').textContent;"),
              "共 7 条本地记录（支持最多 1,000 条） · 全部存储于您的本机目录 · 文字索引 2/4");
    screenshot("history-grid-light");

    // Every invoke of the page goes out as a fetch of corvane://localhost/ipc/<name>: each search is
    // noted with its time, beside each edit of the search box.
    ASSERT_EQ(program->eval("main", R"JS(
        const original = window.fetch.bind(window);
        window.__searches = [];
        window.__typed = [];
        window.fetch = (url, init) => {
          if (String(url).endsWith("/ipc/search_history"))
            window.__searches.push({ at: performance.now(), args: JSON.parse(init.body) });
          return original(url, init);
        };
        document.querySelector('.history-search-input').addEventListener('input', (e) => {
          window.__typed.push({ at: performance.now(), value: e.target.value });
        });
        return true;
    )JS"),
              Json(true));
    focus(".history-search-input");
    // With no delay between keys, the ten characters arrive as a burst, which is what the
    // single-search check below depends on.
    run_command("xdotool type --delay 0 'alpha beta'");
    ASSERT_TRUE(Program::wait_until(
        [&] { return program->eval("main", "return document.querySelector('.history-search-count')?.textContent;") == Json("3 条命中"); },
        15000))
        << program->eval("main", "return document.querySelector('.history-search')?.textContent;").dump();
    // Typed in a burst, the words are asked for once. A busy machine may hold the page between two
    // keys for longer than its quiet time; an earlier search is then right, but only for what the
    // box held and only 150 ms after it came to hold it.
    const Json searches = program->eval("main", "return window.__searches;");
    // Both lists are stamped with performance.now() in the same page, so their times can be
    // subtracted directly.
    const Json typed = program->eval("main", "return window.__typed;");
    ASSERT_FALSE(searches.empty());
    // Compared as plain nlohmann::json objects, for which key order does not matter. The kind is
    // null because the test has picked no category.
    EXPECT_EQ(unordered(searches.back()["args"]), nlohmann::json::parse(R"({"query":"alpha beta","kind":null})"));
    for (const auto& search : searches) {
        const double at = search["at"].get<double>();
        // Ends as the time of the latest edit before this search that left exactly the searched
        // text in the box. It stays at -1 if there was none, and the first check below catches
        // that.
        double edited = -1;
        for (const auto& t : typed)
            if (t["at"].get<double>() < at && t["value"] == search["args"]["query"]) edited = t["at"].get<double>();
        EXPECT_GE(edited, 0) << "asked for what the box never held: " << searches.dump() << typed.dump();
        // The limit sits 5 ms under the 150 ms quiet time to allow for timer and clock rounding.
        // An edit at 1000 with its search at 1152 passes, while a search at 1100 fails.
        EXPECT_GE(at - edited, 145.0) << "asked before the box was quiet: " << searches.dump() << typed.dump();
    }
    // Ten edits match the ten characters of "alpha beta". If they all fall within 100 ms, no gap
    // between keys can reach the quiet time, so exactly one search must have gone out. On a slower
    // run the count is not checked.
    if (typed.size() == 10 && typed.back()["at"].get<double>() - typed.front()["at"].get<double>() < 100) {
        EXPECT_EQ(searches.size(), 1u) << searches.dump() << typed.dump();
    }
    // Both words deep in recognised text (60), both in the title (40), file name and preview (35).
    EXPECT_EQ(cards(), Json::array({"hist_deep", "hist_s1", "hist_fp"}));
    const Json snippet = program->eval("main", "return " + card("hist_deep") + ".querySelector('.history-snippet').textContent;");
    // The match lies behind 120 characters of filler, so the snippet has to start mid-text, and
    // the leading ellipsis shows that it does.
    EXPECT_TRUE(snippet.get<std::string>().starts_with("…")) << snippet.dump();
    EXPECT_NE(snippet.get<std::string>().find("alpha beta"), std::string::npos) << snippet.dump();
    EXPECT_EQ(program->eval("main", "return [..." + card("hist_deep") + ".querySelectorAll('mark')].map((m) => m.textContent);"),
              Json::array({"alpha", "beta"}));
    screenshot("history-search-light");
}

TEST_F(HistoryTab, RenamesStitchesAndClearsAllButTheStarredAndAFreshCapture) {
    start("dark");
    if (HasFatalFailure() || IsSkipped()) return;
    screenshot("history-grid-dark");

    // Inline rename: runs of spaces collapse in the stored title.
    ASSERT_EQ(program->eval("main", card("hist_s2") + ".querySelector('.history-title').click(); return true;"), Json(true));
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("main", "return !!document.querySelector('.history-title-input');") == Json(true); }));
    // This also selects the old title, so the typed text replaces it instead of being appended.
    focus(".history-title-input");
    // The leading, trailing and repeated inner spaces are deliberate input: the stored title must
    // come out as "Weekly report". Return is sent only if the typing succeeded.
    run_command("xdotool type --delay 15 '  Weekly   report ' && xdotool key Return");
    // Polls the file on disk, so the check covers the saved title and not just what the page
    // displays.
    ASSERT_TRUE(Program::wait_until([&] {
        const Json h = history_file();
        if (!h.is_array()) return false;
        for (const auto& i : h)
            if (i["id"] == "hist_s2") return i["title"] == "Weekly report";
        return false;
    }, 15000)) << history_file().dump();

    // Stitch the two screenshots, the second picked first; saved without a dialog.
    ASSERT_TRUE(click_button("多选批处理"));
    // hist_s1 is ticked first and is expected on top of the stitched picture, as the pixel check
    // below confirms.
    for (const char* id : {"hist_s1", "hist_s2"})
        ASSERT_EQ(program->eval("main", card(id) + ".querySelector('.history-thumb-select').click(); return true;"), Json(true));
    // The wait stops at the first successful click, so the button is pressed once, which only arms
    // the deletion. Both items must still be there for the guide and the stitch that follow. The
    // (2) in the label also confirms that both ticks were counted.
    ASSERT_TRUE(Program::wait_until([&] { return click_button("批量删除 (2)"); }));
    program->eval("main", "document.querySelector('.history-bar').scrollIntoView({ block: 'center' }); return true;");
    screenshot("history-multiselect-armed-dark");
    // The guide editor opens on the selected images and Escape closes it, leaving the selection.
    ASSERT_TRUE(click_button("📘 生成操作手册 (2)"));
    ASSERT_TRUE(Program::wait_until([&] {
        return program->eval("main", "return document.querySelectorAll('.history-guide-steps li').length;") == Json(2);
    }));
    EXPECT_EQ(program->eval("main", "return document.querySelector('.history-guide-footer span').textContent;"), "共 2 个步骤");
    screenshot("history-guide-dark");
    // Dispatched inside the page, so it does not depend on which window holds the X input focus.
    program->eval("main", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return true;");
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("main", "return !document.querySelector('.history-guide');") == Json(true); }));
    // The label still says (2), so finding this button shows that closing the guide kept the
    // selection.
    ASSERT_TRUE(click_button("🧩 拼图 (2)"));
    std::string saved;
    // Waits for the success message and takes the rest of it as the saved path. Prefix and
    // remainder are both measured in bytes, so the Chinese text does not shift the cut.
    ASSERT_TRUE(Program::wait_until([&] {
        const std::string s = status().get<std::string>();
        if (!s.starts_with("拼图已保存至 ")) return false;
        saved = s.substr(std::string("拼图已保存至 ").size());
        return true;
    }, 20000)) << status().dump();
    auto stitched = platform::load_own_image_file(saved);
    ASSERT_TRUE(stitched) << saved;
    // Common width 320: 320×200 stays, 200×150 becomes 320×240; margin 16, gap 12.
    EXPECT_EQ(stitched->width, 320u + 32);
    EXPECT_EQ(stitched->height, 16u + 200 + 12 + 240 + 16);
    // Pixel (0, 0) lies in the margin, so it shows the background colour and not a picture.
    const std::uint8_t* corner = stitched->at(0, 0);
    EXPECT_EQ((std::array<int, 3>{corner[0], corner[1], corner[2]}), (std::array<int, 3>{0xF8, 0xFA, 0xFC}));
    // The point is the margin plus half the first picture: 16 + 320 / 2 = 176 across and 16 + 200
    // / 2 = 116 down. Its colour is that of hist_s1.
    const std::uint8_t* first = stitched->at(176, 116);  // the middle of the first placed picture
    EXPECT_EQ((std::array<int, 3>{first[0], first[1], first[2]}), (std::array<int, 3>{0x25, 0x63, 0xEB}));
    ASSERT_TRUE(Program::wait_until([&] {
        const Json h = history_file();
        return h.is_array() && !h.empty() && h[0]["title"] == "多图拼图 (2 张)" && h[0]["kind"] == "long_screenshot";
    }, 15000)) << history_file().dump();
    EXPECT_EQ(program->eval("main", "return !!document.querySelector('.history-bar');"), Json(false)) << "multi-select did not end";

    // Clearing: armed by the first click; a capture written a second ago and not yet listed stays.
    ASSERT_TRUE(Program::wait_until([&] { return cards().size() == 8; }, 15000));
    const fs::path captures = program->data_root() / "images" / "captures";
    // This file has a current modification time and no record in history.json, whereas seed set
    // its own files back by an hour. That difference is what should protect it from the clearing.
    write_png(captures / "hist_0123456789abcdef0123456789abcdef.png", solid(8, 8, 0xFFFFFF));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The paths are noted before clearing so that each one can be checked for removal afterwards.
    std::vector<fs::path> thumbs;
    for (const auto& e : fs::directory_iterator(program->data_root() / "images" / "thumbs")) thumbs.push_back(e.path());
    EXPECT_FALSE(thumbs.empty()) << "the grid's thumbnails were not cached";
    ASSERT_TRUE(click_button("清空历史"));
    // Eight cards less the starred one leave seven to delete. The label changes after the first
    // click, so waiting for it separates arming from confirming.
    ASSERT_TRUE(Program::wait_until([&] { return click_button("确认删除 7 条？"); }));
    ASSERT_TRUE(Program::wait_until([&] { return status() == Json("已清理 7 条历史记录，保留 1 条收藏"); }, 15000)) << status().dump();
    // An unreadable file comes back as null with size 0, so only a completely written list with
    // one record ends the wait.
    ASSERT_TRUE(Program::wait_until([&] { return history_file().size() == 1; }, 15000)) << history_file().dump();
    const Json left = history_file();
    EXPECT_EQ(left[0]["id"], "hist_s1");
    EXPECT_TRUE(fs::exists(captures / "hist_first_shot.png"));
    EXPECT_TRUE(fs::exists(captures / "hist_0123456789abcdef0123456789abcdef.png")) << "a capture still being written was deleted";
    for (const char* gone : {"hist_second_shot.png", "hist_alpha_note.png", "hist_deep_text.png"}) EXPECT_FALSE(fs::exists(captures / gone)) << gone;
    // The cached thumbnail of the kept item is recognised by its id in the file name. Thumbnails
    // of all other items must be gone.
    for (const auto& t : thumbs) {
        if (t.filename().string().find("hist_s1") == std::string::npos) {
            EXPECT_FALSE(fs::exists(t)) << t;
        }
    }
    EXPECT_EQ(cards(), Json::array({"hist_s1"}));
    // Only a screenshot is left, so filtering by GIF must show the empty-category message.
    ASSERT_TRUE(click_button("GIF 动图"));
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("main", "return document.querySelector('.history-empty')?.textContent ?? '';").get<std::string>().find("当前分类暂无记录") != std::string::npos; }));
    screenshot("history-empty-dark");
}

// Three pictures on A4 pages where the writer places them, then one card copied, pinned and
// opened again in the overlay, each checked with the tool a user would reach for.
TEST_F(HistoryTab, ExportsAnA4PdfAndCopiesPinsAndReAnnotatesACard) {
    start("light");
    if (HasFatalFailure() || IsSkipped()) return;
    struct Source { const char* id; std::uint32_t w, h, rgb; };
    // Sizes and colours repeat those written by seed, and the two must be changed together. The
    // array order is also the selection order and the expected page order.
    const Source sources[] = {{"hist_s1", 320, 200, 0x2563EB}, {"hist_fp", 160, 120, 0xF59E0B}, {"hist_deep", 240, 120, 0x9333EA}};
    ASSERT_TRUE(click_button("多选批处理"));
    for (const auto& s : sources)
        ASSERT_EQ(program->eval("main", card(s.id) + ".querySelector('.history-thumb-select').click(); return true;"), Json(true));
    ASSERT_TRUE(Program::wait_until([&] { return click_button("📄 PDF (3)"); }));
    const std::string prefix = "已合并导出 3 页 PDF 至 ";
    std::string pdf;
    ASSERT_TRUE(Program::wait_until([&] {
        const std::string s = status().get<std::string>();
        if (!s.starts_with(prefix)) return false;
        pdf = s.substr(prefix.size());
        return true;
    }, 20000)) << status().dump();
    ASSERT_TRUE(fs::exists(pdf)) << pdf;
    EXPECT_EQ(fs::path(pdf).parent_path(), program->data_root() / "images") << "saved without a dialog into the images folder";
    // The word is printed only when qpdf exits with success. On a mismatch the tool runs again
    // without the redirection so that its complaint appears in the failure message.
    EXPECT_EQ(run_command("qpdf --check '" + pdf + "' >/dev/null 2>&1 && echo valid"), "valid\n") << run_command("qpdf --check '" + pdf + "' 2>&1");
    const std::string info = run_command("pdfinfo -f 1 -l 3 '" + pdf + "'");
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    for (int page = 1; page <= 3; ++page)
        EXPECT_NE(info.find("Page    " + std::to_string(page) + " size:  595.28 x 841.89 pts"), std::string::npos) << info;
    // page num type width height color comp bpc enc ...: one DCT image a page at the source's size.
    std::istringstream listed(run_command("pdfimages -list '" + pdf + "' | tail -n +3"));
    std::vector<std::string> rows;
    for (std::string line; std::getline(listed, line);) {
        std::istringstream words(line);
        std::string page, num, type, w, h, color, comp, bpc, enc;
        // Extraction by whitespace absorbs the column padding. All nine columns are read to keep
        // the positions right, but only page, type, size, colour and encoding are compared.
        words >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc;
        rows.push_back(page + " " + type + " " + w + "x" + h + " " + color + " " + enc);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"1 image 320x200 rgb jpeg", "2 image 160x120 rgb jpeg", "3 image 240x120 rgb jpeg"}));

    // At 72 dpi a point is a pixel: each picture touches the usable area inside a 24 pt margin,
    // centred, and white surrounds it.
    const fs::path raster = program->dir() / "pdfpage";
    // With fewer than ten pages pdftoppm numbers its files without padding, so the names end in
    // -1.png to -3.png, as the loop expects.
    run_command("pdftoppm -r 72 -png '" + pdf + "' '" + raster.string() + "'");
    for (int page = 1; page <= 3; ++page) {
        const Source& s = sources[page - 1];
        auto shown = platform::load_own_image_file(raster.string() + "-" + std::to_string(page) + ".png");
        ASSERT_TRUE(shown) << "page " << page << " not rendered";
        // The smaller ratio makes the picture fit in both directions, and it may enlarge. For the
        // 320×200 picture, 547.28 / 320 = 1.710 is less than 793.89 / 200 = 3.969, so it becomes
        // about 547.28 × 342.05 and starts at x = 24, y = 249.92.
        const double scale = std::min((595.28 - 48) / s.w, (841.89 - 48) / s.h);
        const double dw = s.w * scale, dh = s.h * scale, x = (595.28 - dw) / 2, y = (841.89 - dh) / 2;
        // Two pixels are trimmed from each side so that edge pixels blended with the white page do
        // not affect the average.
        const auto x0 = std::uint32_t(std::ceil(x)) + 2, x1 = std::uint32_t(std::floor(x + dw)) - 2;
        const auto y0 = std::uint32_t(std::ceil(y)) + 2, y1 = std::uint32_t(std::floor(y + dh)) - 2;
        std::array<double, 3> sum{};
        for (std::uint32_t yy = y0; yy < y1; ++yy)
            for (std::uint32_t xx = x0; xx < x1; ++xx)
                for (int c = 0; c < 3; ++c) sum[c] += shown->at(xx, yy)[c];
        const double n = double(x1 - x0) * (y1 - y0);
        // The shift picks red, green and blue in turn as 16, 8 and 0. Averaging over the area and
        // allowing a difference of 3 absorbs the small colour changes of JPEG.
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(std::abs(sum[c] / n - double((s.rgb >> (16 - 8 * c)) & 0xFF)), 3.0) << "page " << page << " channel " << c;
        // Probes three pixels outside the middle of each edge. A picture placed too large or off
        // centre would cover at least one of these points.
        for (const auto& [px, py] : {std::pair{x - 3, y + dh / 2}, {x + dw + 3, y + dh / 2}, {x + dw / 2, y - 3}, {x + dw / 2, y + dh + 3}}) {
            if (px < 0 || px >= shown->width) continue;
            const std::uint8_t* p = shown->at(std::uint32_t(px), std::uint32_t(py));
            EXPECT_GE(std::min({p[0], p[1], p[2]}), 250) << "page " << page << " not white at " << px << "," << py;
        }
    }
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("main", "return !document.querySelector('.history-bar');") == Json(true); }))
        << "multi-select did not end";

    // 复制: another program reading the clipboard as PNG gets the stored pixels.
    ASSERT_TRUE(click_button("复制", card("hist_s2")));
    ASSERT_TRUE(Program::wait_until([&] { return status() == Json("已复制到剪贴板"); }, 15000)) << status().dump();
    const fs::path pasted = program->dir() / "pasted.png";
    // The timeout keeps the test from hanging if the clipboard's owner never answers the request.
    run_command("timeout 10 xclip -selection clipboard -t image/png -o > '" + pasted.string() + "' 2>/dev/null");
    auto copied = platform::load_own_image_file(pasted.string());
    ASSERT_TRUE(copied) << "the clipboard held no PNG";
    EXPECT_EQ(copied->width, 200u);
    EXPECT_EQ(copied->height, 150u);
    // (100, 75) is the middle of the 200×150 picture. PNG is lossless, so the colour must match
    // exactly, unlike in the PDF check.
    EXPECT_EQ((std::array<int, 3>{copied->at(100, 75)[0], copied->at(100, 75)[1], copied->at(100, 75)[2]}), (std::array<int, 3>{0x16, 0xA3, 0x4A}));

    // 🧺 暂存: the card lands on the shelf once, however often it is sent.
    for (int sent = 0; sent < 2; ++sent) {
        ASSERT_TRUE(click_button("🧺 暂存", card("hist_s2")));
        ASSERT_TRUE(Program::wait_until([&] { return status() == Json("已将「区域截图」放入中转暂存篮（共 1 项）"); }, 15000))
            << status().dump();
        // The message has to disappear before the second round, or the wait above would be met by
        // the text left over from the first send.
        ASSERT_TRUE(Program::wait_until([&] { return status() == Json(""); }, 15000)) << status().dump();
    }
    const Json shelf = program->eval("main", invoke_script("list_staging_shelf", "{}"));
    ASSERT_EQ(shelf["ok"].size(), 1u) << shelf.dump();
    EXPECT_EQ(shelf["ok"][0]["historyId"], "hist_s2");
    EXPECT_EQ(shelf["ok"][0]["kind"], "image");
    EXPECT_TRUE(shelf["ok"][0]["id"].get<std::string>().starts_with("shelf_"));

    // 贴图: a pin window maps on the X server.
    ASSERT_TRUE(click_button("贴图", card("hist_s2")));
    // Zero means that no pin window has been found yet. The window must be listed as visible and
    // also be mapped according to the X server before the wait ends.
    std::uint64_t pin_xid = 0;
    ASSERT_TRUE(Program::wait_until([&] {
        for (const auto& w : program->windows())
            if (w["label"].get<std::string>().starts_with("pin-") && w["visible"] == true && w.contains("xid"))
                pin_xid = w["xid"].get<std::uint64_t>();
        return pin_xid != 0 && x_window_mapped(pin_xid);
    }, 15000)) << program->windows().dump();
    EXPECT_TRUE(Program::wait_until([&] { return status() == Json("已创建置顶贴图"); }, 5000)) << status().dump();
    screenshot("history-pinned-light");

    // 标注: the overlay maps on that picture, not on a grab of the screen.
    ASSERT_TRUE(click_button("标注", card("hist_s1")));
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("overlay"); }, 15000));
    const auto overlay_xid = program->window("overlay")["xid"].get<std::uint64_t>();
    EXPECT_TRUE(Program::wait_until([&] { return x_window_mapped(overlay_xid); }, 5000));
    // The session must have the 320×200 size of the stored picture, which a grab of the screen
    // would not have.
    const Json session = program->eval("overlay", invoke_script("get_active_capture_session", "{}"));
    EXPECT_EQ(session["ok"]["screenWidthPx"], 320) << session.dump();
    EXPECT_EQ(session["ok"]["screenHeightPx"], 200) << session.dump();
    run_command("xdotool key Escape");
}

// A card's "☁ 上传" sends the GIF as it is to a NAS (lighttpd's WebDAV on 127.0.0.1) and leaves
// its Markdown link on the clipboard.
TEST_F(HistoryTab, UploadsACardToTheNasAndCopiesItsLink) {
    // start makes the same check, but only after the server below would already have been
    // launched, so it is repeated here first.
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    const testpeer::ScratchWebdav nas;
    ASSERT_GT(nas.pid, 0) << "lighttpd did not start";
    const std::string endpoint = nas.endpoint();
    // The server is started first because its endpoint has to be in the settings the program
    // starts with.
    start("light", {{"imageUpload", {{"enabled", true}, {"provider", "webdav"}, {"endpoint", endpoint}}}});
    if (!HasFatalFailure() && !IsSkipped()) {
        ASSERT_TRUE(click_button("☁ 上传", card("gif_1")));
        EXPECT_TRUE(Program::wait_until([&] { return status() == Json("☁ 已上传至云盘 / NAS 并复制 Markdown 链接"); }, 20000))
            << status().dump();
        std::vector<fs::path> stored;
        for (const auto& e : fs::directory_iterator(nas.served() / "corvane" / "gifs")) stored.push_back(e.path());
        // Exactly one file is expected, so one click must not upload twice. Its name is not known
        // beforehand and is read from the served folder.
        ASSERT_EQ(stored.size(), 1u);
        const std::string name = stored[0].filename().string();
        EXPECT_TRUE(name.starts_with("Corvane_Gif_") && name.ends_with(".gif")) << name;
        // Equal bytes show that the GIF was sent unchanged and not encoded again.
        EXPECT_EQ(read_text_file(stored[0]), read_text_file(program->data_root() / "images" / "gif_1.gif"));
        // The link text is the card's title, and the address is built from the endpoint, the
        // folder and the name found on the server, so the clipboard is checked against what was
        // really stored.
        EXPECT_EQ(run_command("timeout 10 xclip -o -selection clipboard"), "![GIF 动图](" + endpoint + "/corvane/gifs/" + name + ")");
        screenshot("history-upload-done");
    }
}

}  // namespace
}  // namespace corvane::e2e
