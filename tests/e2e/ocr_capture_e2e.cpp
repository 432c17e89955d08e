// Text recognition as a user meets it: the committed screenshot painted on the RIGHT monitor,
// Ctrl+Shift+O pressed through XTEST, a selection dragged over it on the real overlay, the result
// window mapped, its text read back through the page and history.json. And another program's
// window of text set by GTK in a real font, captured with F1, a drag and the toolbar's OCR button,
// its text judged where the user takes it: the result window and the clipboard.
#include <gtest/gtest.h>

#include <fstream>

#include "corvane/platform/image_codec.h"
#include "e2e_x11.h"
#include "ocr_fixtures.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kRightX = 1920;
constexpr int kShotX = kRightX + 300, kShotY = 180;

RgbaFrame& shot() {
    static RgbaFrame frame = [] {
        auto f = platform::load_own_image_file(fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/ocr/screen_1280x720.png");
        return f ? std::move(*f) : RgbaFrame{};
    }();
    return frame;
}

// The screenshot at (kShotX, kShotY) on a white desktop.
std::uint32_t painted(int x, int y) {
    const RgbaFrame& f = shot();
    const int fx = x - kShotX, fy = y - kShotY;
    if (fx < 0 || fy < 0 || fx >= int(f.width) || fy >= int(f.height)) return 0xFFFFFF;
    const std::uint8_t* p = f.at(std::uint32_t(fx), std::uint32_t(fy));
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

std::string expected_text() {
    std::ifstream in(fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/ocr/screen_1280x720.json");
    const Json doc = Json::parse(in);
    std::string text;
    for (const auto& line : doc["lines"]) text += (text.empty() ? "" : "\n") + line["text"].get<std::string>();
    return text;
}

Json newest_history_item(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename() != "history.json") continue;
        try {
            const Json history = Json::parse(std::ifstream(e.path()));
            const Json& list = history.is_array() ? history : history["items"];
            if (list.is_array() && !list.empty()) return list.front();
        } catch (...) {
        }
    }
    return nullptr;
}

// A drag from just above-left of the painted screenshot to just below-right of it.
std::string drag_over_shot() {
    std::string cmd = "xdotool mousemove " + std::to_string(kShotX - 10) + " " + std::to_string(kShotY - 10) +
                      " sleep 0.1 mousedown 1";
    for (int i = 1; i <= 8; ++i)
        cmd += " sleep 0.03 mousemove " + std::to_string(kShotX - 10 + 1300 * i / 8) + " " +
               std::to_string(kShotY - 10 + 740 * i / 8);
    return cmd + " sleep 0.1 mouseup 1";
}

// The screenshot painted on RIGHT for the whole test, the pointer parked beside it.
class OcrCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        ASSERT_FALSE(shot().empty());
        input = std::make_unique<X11InputLock>();
        run_command("xdotool mousemove 2600 500");
        painter = std::make_unique<DesktopPattern>();
        painter->show(painted, kRightX, 0, 1920, 1080);
    }

    static Json settings(bool save_to_history) {
        return {{"autoCopyAfterCapture", false}, {"autoSaveToHistory", save_to_history},
                {"enableSmartSnap", false},      {"playShutterSound", false},
                {"hdrToneMappingEnabled", false}, {"ocrPreferredLanguage", "zh-Hans"}};
    }

    // Waits for the hotkey, presses Ctrl+Shift+O, drags over the screenshot and waits for the result window.
    static void recognise_the_shot(Program& program) {
        ASSERT_TRUE(Program::wait_until([&] { return program.hotkey_registered("ocr_capture"); }, 20000))
            << program.eval("main", invoke_script("get_hotkey_statuses", "{}")).dump();
        ASSERT_TRUE(program.wait_for_page("overlay"));
        run_command("xdotool key ctrl+shift+o");
        ASSERT_TRUE(Program::wait_until([&] { return program.window_visible("overlay"); }, 15000));
        ASSERT_TRUE(Program::wait_until(
            [&] { return program.eval("overlay", "return !!document.querySelector('.overlay-bottom-hint')") == Json(true); },
            15000));
        run_command(drag_over_shot());
        // In OCR mode the selection is recognised at once; the result window maps.
        ASSERT_TRUE(Program::wait_until([&] { return program.window_visible("ocr-result"); }, 120000))
            << "no result window; toast: " << program.eval("toast", "return document.body.innerText").dump();
    }

    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<DesktopPattern> painter;
};

TEST_F(OcrCapture, HotkeyAndDragOpenTheResultWindowWithTheScreenshotsLines) {
    Program program(ProgramOptions{.consent = true, .settings = settings(true)});
    ASSERT_TRUE(program.wait_for_page("main"));
    EXPECT_EQ(program.eval("main", invoke_script("get_active_ocr_result", "{}")), (Json{{"ok", nullptr}}));
    ASSERT_NO_FATAL_FAILURE(recognise_the_shot(program));
    const Json window = program.window("ocr-result");
    const std::string xwininfo = run_command("xwininfo -id " + std::to_string(window["xid"].get<std::uint64_t>()));
    EXPECT_NE(xwininfo.find("Map State: IsViewable"), std::string::npos) << xwininfo;
    EXPECT_NE(xwininfo.find("Width: 920"), std::string::npos) << xwininfo;
    EXPECT_NE(xwininfo.find("Height: 620"), std::string::npos) << xwininfo;
    // On the capture's monitor (RIGHT), centred there.
    const XGeometry g = x_geometry(window["xid"].get<std::uint64_t>());
    EXPECT_GE(g.x, 1920) << xwininfo;
    EXPECT_LE(g.x + g.width, 3840) << xwininfo;
    EXPECT_NEAR(g.center_x(), 1920 + 960, 40) << xwininfo;

    const std::string want = expected_text();
    const Json active = program.eval("main", invoke_script("get_active_ocr_result", "{}"));
    ASSERT_TRUE(active.contains("ok") && active["ok"].is_object()) << active.dump();
    EXPECT_EQ(active["ok"]["fullText"], want);
    EXPECT_TRUE(active["ok"]["engineName"].get<std::string>().starts_with("系统原生离线 OCR")) << active.dump();

    // The window's page shows the text in its editor.
    ASSERT_TRUE(program.wait_for_page("ocr-result"));
    ASSERT_TRUE(Program::wait_until([&] {
        return program.eval("ocr-result", "return document.querySelector('textarea[aria-label=\"离线 OCR 识别文本编辑区\"]')?.value") ==
               Json(want);
    }, 15000)) << program.eval("ocr-result", "return document.body.innerText").dump();
    screenshot("ocr-result-window");

    Json item;
    ASSERT_TRUE(Program::wait_until([&] {
        item = newest_history_item(program.data_root());
        return item.is_object() && item["title"] == "离线 OCR 识别";
    }, 15000)) << item.dump();
    EXPECT_EQ(item["ocrFullText"], want);
    EXPECT_EQ(item["ocrIndexed"], true);

    EXPECT_EQ(program.eval("main", invoke_script("close_ocr_result_window", "{}")), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(Program::wait_until([&] { return !program.window_visible("ocr-result"); }, 10000));
    const Json rerun = program.eval("main", invoke_script("rerun_ocr_on_active_frame", "{}"));
    EXPECT_EQ(rerun, (Json{{"err", "当前没有可重新识别的图像帧，请重新截图"}})) << rerun.dump();

    // A plain copy capture is indexed in the background (autoIndexHistoryOcr is on by default); the
    // wait is generous because recognition shares the machine with other tests.
    program.eval("main", "window.__indexEvents = 0; window.__CORVANE__.listen('history-updated', () => "
                         "{ window.__indexEvents++; }); return true");
    run_command("xdotool key F1");
    ASSERT_TRUE(Program::wait_until([&] { return program.window_visible("overlay"); }, 15000));
    ASSERT_TRUE(Program::wait_until(
        [&] { return program.eval("overlay", "return !!document.querySelector('.overlay-bottom-hint')") == Json(true); },
        15000));
    run_command(drag_over_shot());
    ASSERT_TRUE(Program::wait_until(
        [&] { return program.eval("overlay", "return !!document.querySelector('.overlay-toolbar')") == Json(true); },
        10000));
    run_command("xdotool key ctrl+c");
    ASSERT_TRUE(Program::wait_until([&] {
        item = newest_history_item(program.data_root());
        return item.is_object() && item["title"] == "区域截图";
    }, 15000)) << item.dump();
    double worker_seconds = 0;
    const IndexWait indexed = wait_for_indexing(program.pid(), [&] {
        item = newest_history_item(program.data_root());
        return item["ocrIndexed"] == true;
    }, 60, std::chrono::seconds(120), &worker_seconds);
    if (indexed == IndexWait::Starved)
        GTEST_SKIP() << "the machine gave the idle-class indexing " << worker_seconds
                     << " s of processor time in 120 s: the indexed text is not judged";
    ASSERT_EQ(indexed, IndexWait::Done) << "never indexed in " << worker_seconds << " s of the worker's time: " << item.dump();
    EXPECT_EQ(item["ocrFullText"], want);
    // One event for the new item, at least one more for its text.
    EXPECT_TRUE(Program::wait_until([&] { return program.eval("main", "return window.__indexEvents") >= Json(2); }, 5000))
        << program.eval("main", "return window.__indexEvents").dump();
}

// The engine pack installed but the program's runtime library broken (random bytes where the
// program loads it from): the automatic mode still answers, from the system engine.
TEST_F(OcrCapture, ABrokenRuntimeBesideTheProgramFallsBackToTheSystemEngine) {
    Json with_auto = settings(false);
    with_auto["ocrEngineMode"] = "auto";
    Program program(ProgramOptions{
        .consent = true, .settings = with_auto, .broken_onnx_runtime = true});
    test::copy_ppocr_test_pack(program.config_dir() / "ocr_models" / "ppocrv5");
    ASSERT_TRUE(program.wait_for_page("main"));
    const Json status = program.eval("main", invoke_script("get_ocr_engine_status", "{}"));
    ASSERT_EQ(status["ok"]["ppocrInstalled"], true) << status.dump();
    ASSERT_NO_FATAL_FAILURE(recognise_the_shot(program));
    const Json active = program.eval("main", invoke_script("get_active_ocr_result", "{}"));
    ASSERT_TRUE(active.contains("ok") && active["ok"].is_object()) << active.dump();
    EXPECT_EQ(active["ok"]["fullText"], expected_text());
    EXPECT_TRUE(active["ok"]["engineName"].get<std::string>().starts_with("系统原生离线 OCR")) << active.dump();
    EXPECT_EQ(active.dump().find("PP-OCR"), std::string::npos) << active.dump();
}

constexpr const char* kLargeLine = "今天天气很好 Hello 2026";
constexpr const char* kSmallLine = "When the disk is nearly full, all files will fill the archive first.";

// The text window (text_window.c) on RIGHT over a flat desktop, the pointer parked beside it.
class OcrOfAWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        run_command("xdotool mousemove 3700 1000");
        painter = std::make_unique<DesktopPattern>();
        painter->show([](int, int) { return 0x2F5D8Au; }, kRightX, 0, 1920, 1080);
        tool = std::make_unique<ReportingTool>(
            std::vector<std::string>{CORVANE_TEXT_WINDOW, std::to_string(kRightX + 240), "200", "48", kLargeLine, "16", kSmallLine});
        const auto ready = tool->wait_for("READY", 30000);
        ASSERT_TRUE(ready) << "the text window never drew";
        box = x_geometry(std::stoul(ready->substr(6)));
        ASSERT_GT(box.width, 400);
    }

    // F1, a drag from `from` to `to` on the real overlay, then a real click on the toolbar's OCR
    // button; waits for the new result in the mapped result window and returns its text.
    static std::string recognise(Program& program, std::pair<int, int> from, std::pair<int, int> to) {
        const Json before = program.eval("main", invoke_script("get_active_ocr_result", "{}"));
        run_command("xdotool key F1");
        EXPECT_TRUE(Program::wait_until([&] { return program.window_visible("overlay"); }, 15000));
        EXPECT_TRUE(Program::wait_until(
            [&] { return program.eval("overlay", "return !!document.querySelector('.overlay-bottom-hint')") == Json(true); },
            15000));
        std::string cmd = "xdotool mousemove " + std::to_string(from.first) + " " + std::to_string(from.second) +
                          " sleep 0.1 mousedown 1";
        for (int i = 1; i <= 8; ++i)
            cmd += " sleep 0.03 mousemove " + std::to_string(from.first + (to.first - from.first) * i / 8) + " " +
                   std::to_string(from.second + (to.second - from.second) * i / 8);
        run_command(cmd + " sleep 0.1 mouseup 1");
        Json at;
        EXPECT_TRUE(Program::wait_until([&] {
            at = program.eval("overlay", "const b = [...document.querySelectorAll('.overlay-toolbar button')]"
                                         ".find((b) => b.textContent.trim() === 'OCR'); if (!b || b.disabled) return null;"
                                         "const r = b.getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
            return at.is_array();
        }, 10000)) << "no OCR button on the toolbar";
        if (!at.is_array()) return {};
        const XGeometry overlay = x_geometry(program.window("overlay")["xid"].get<std::uint64_t>());
        run_command("xdotool mousemove " + std::to_string(overlay.x + at[0].get<int>()) + " " +
                    std::to_string(overlay.y + at[1].get<int>()) + " click 1");
        Json active;
        EXPECT_TRUE(Program::wait_until([&] {
            active = program.eval("main", invoke_script("get_active_ocr_result", "{}"));
            return program.window_visible("ocr-result") && active.contains("ok") && active["ok"].is_object() &&
                   active != before;
        }, 120000)) << "no new result; toast: " << program.eval("toast", "return document.body.innerText").dump();
        return active.contains("ok") && active["ok"].is_object() ? active["ok"]["fullText"].get<std::string>() : "";
    }

    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<DesktopPattern> painter;
    std::unique_ptr<ReportingTool> tool;
    XGeometry box;
};

// With the clean-up on (the default): a selection inside the window, and one that reaches over its
// right and bottom edges onto the desktop, both give exactly the two lines; the result window's
// editor shows them and its copy button puts them on the clipboard.
TEST_F(OcrOfAWindow, BothLinesComeBackExactlyFromInsideAndOverTheWindowsEdge) {
    Json with_language = {{"autoCopyAfterCapture", false}, {"autoSaveToHistory", false}, {"enableSmartSnap", false},
                          {"playShutterSound", false}, {"ocrPreferredLanguage", "zh-Hans"}};
    Program program(ProgramOptions{.consent = true, .settings = with_language});
    ASSERT_TRUE(program.wait_for_page("main"));
    ASSERT_TRUE(program.wait_for_page("overlay"));
    ASSERT_TRUE(Program::wait_until([&] { return capture_key_registered(program); }, 20000));
    const Json settings = program.eval("main", invoke_script("get_app_settings", "{}"));
    ASSERT_EQ(settings["ok"]["ocrEnhancePreprocessing"], true) << settings.dump();
    const std::string want = std::string(kLargeLine) + "\n" + kSmallLine;

    struct Case {
        const char* what;
        std::pair<int, int> from, to;
    };
    const Case drags[] = {
        {"inside the window", {box.x + 8, box.y + 8}, {box.x + box.width - 8, box.y + box.height - 8}},
        {"over the window's right and bottom edges", {box.x + 8, box.y + 8}, {box.x + box.width + 70, box.y + box.height + 50}},
    };
    for (const Case& d : drags) {
        SCOPED_TRACE(d.what);
        EXPECT_EQ(recognise(program, d.from, d.to), want);
        ASSERT_TRUE(program.wait_for_page("ocr-result"));
        const std::string editor = "document.querySelector('textarea[aria-label=\"离线 OCR 识别文本编辑区\"]')";
        EXPECT_TRUE(Program::wait_until([&] { return program.eval("ocr-result", "return " + editor + "?.value") == Json(want); }, 15000))
            << program.eval("ocr-result", "return " + editor + "?.value").dump();
        screenshot("ocr-window-text");
        put_clipboard_text("before");
        program.eval("ocr-result", "document.querySelector('button[aria-label=\"复制全部识别文本到剪贴板\"]').click(); return true");
        std::string copied;
        EXPECT_TRUE(Program::wait_until([&] { return (copied = clipboard_text()) == want; }, 10000)) << copied;
        EXPECT_EQ(program.eval("main", invoke_script("close_ocr_result_window", "{}")), (Json{{"ok", nullptr}}));
        ASSERT_TRUE(Program::wait_until([&] { return !program.window_visible("ocr-result"); }, 10000));
    }
}

}  // namespace
}  // namespace corvane::e2e
