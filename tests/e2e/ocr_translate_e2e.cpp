// The recognition workbench with translation as a user meets it: a recognised English screenshot
// in the "ocr-result" window, translated in place by a fake local chat service on 127.0.0.1, the
// translated image saved, copied and pinned; a table screenshot copied as cleaned TSV; Escape.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "corvane/platform/image_codec.h"
#include "e2e_support.h"

// Drives the running program through its web pages and checks each result both where the user sees
// it and where it ends up: the saved file, the clipboard, the pin list or the settings file. One
// fake chat service and one program serve the whole suite, and the service must start first
// because its port goes into the program's settings. The two workbench tests recognise a fixture,
// click buttons by their aria-label and wait for the toast that answers. The settings test works
// in the main window and reads its status line instead. Window, clipboard and keyring state
// carries over between steps, so the order within a test matters.
extern char** environ;

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// Answers every item with "译:" and its text, except an item reading "Screenshot 2026 capture
// history", which gets a piece of markup, so the page must show it literally.
const char* kChatService = R"PY(
import http.server, json, sys
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_POST(self):
        req = json.loads(self.rfile.read(int(self.headers['Content-Length'])))
        items = json.loads(req['messages'][1]['content'])['items']
        def tr(i):
            return '<img src=x onerror=alert(1)>' if 'capture history' in i['text'] else '译:' + i['text']
        content = json.dumps({'items': [{'id': i['id'], 'translation': tr(i)} for i in items]})
        body = json.dumps({'choices': [{'message': {'content': content}}]}).encode()
        self.send_response(200); self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body))); self.end_headers(); self.wfile.write(body)
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

// Owns the Python child: it runs as long as the object lives. A port of 0 means the service did
// not come up, which SetUp turns into a failure.
struct ChatService {
    pid_t pid = -1;
    int port = 0;
    // Blocks until the script has printed its port. The script binds port 0, so the system picks a
    // free one and parallel runs do not collide.
    explicit ChatService(const fs::path& script) {
        // The temporary stream closes at the end of this statement, so the whole script is on disk
        // before python3 opens it.
        std::ofstream(script) << kChatService;
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, which is how the port number
        // gets back here.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string path = script.string();
        const char* argv[] = {"python3", path.c_str(), nullptr};
        posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent's own write end is closed by now, so a child that exits without printing
        // gives end of file here instead of a read that blocks forever.
        FILE* f = ::fdopen(out[0], "r");
        if (std::fscanf(f, "%d", &port) != 1) port = 0;
        std::fclose(f);
    }
    ~ChatService() {
        // After a failed pipe the pid is still -1, and kill with -1 would signal every process
        // this user may signal. The wait reaps the child so that no zombie stays behind.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Writes the file as a JavaScript array literal: bytes 137 and 80 give "[137,80," and the last
// comma then becomes the closing bracket, "[137,80]". The file must not be empty, since the lone
// opening bracket would be overwritten.
std::string png_bytes_js(const fs::path& file) {
    const std::string bytes = read_text_file(file);
    std::string js = "[";
    // The unsigned type matters: a PNG's first byte, 0x89, must come out as 137 and not as a
    // negative number.
    for (unsigned char c : bytes) js += std::to_string(c) + ",";
    js.back() = ']';
    return js;
}

// The label is compared as a string rather than put into a selector, so it needs only JSON
// quoting. The script returns false for a missing or disabled button, which is why callers check
// for true.
std::string click(const std::string& aria) {
    return "const b = [...document.querySelectorAll('button')].find(e => e.getAttribute('aria-label') === " +
           Json(aria).dump() + "); if (!b || b.disabled) return false; b.click(); return true;";
}

// Falls back to an empty string while no toast exists, so the result can be read as a string at
// any time.
const std::string kToast = "return document.querySelector('.ocr-toast')?.textContent ?? ''";

class OcrWorkbench : public ::testing::Test {
protected:
    // Without the test world this leaves both pointers null; SetUp skips each test before it
    // touches them.
    static void SetUpTestSuite() {
        if (!have_test_world()) return;
        scratch = fs::temp_directory_path() / ("corvane-ocr-translate-" + std::to_string(::getpid()));
        fs::create_directories(scratch);
        chat = new ChatService(scratch / "chat.py");
        const Json settings = {
            {"autoSaveToDownloadDir", true},
            {"onboardingCompleted", true},
            {"playShutterSound", false},
            {"ocrEngineMode", "native"},
            {"ocrPreferredLanguage", "zh-Hans"},
            {"translationConfig",
             {{"enabled", true}, {"provider", "openai_compatible"},
              {"endpoint", "http://127.0.0.1:" + std::to_string(chat->port) + "/v1"}, {"model", "qwen2.5:7b"}}}};
        program = new Program(ProgramOptions{.consent = true, .settings = settings});
    }
    // The program goes before the service it talks to. After a skipped suite both deletes act on
    // null and do nothing, and the error code keeps a failed removal from throwing.
    static void TearDownTestSuite() {
        delete program;
        delete chat;
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        ASSERT_GT(chat->port, 0);
        ASSERT_TRUE(program->wait_for_page("main"));
    }
    // Recognises the fixture and waits for the workbench to show its boxes.
    Json recognise(const std::string& fixture) {
        const fs::path file = fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/ocr" / fixture;
        const Json r = program->eval("main", invoke_script("run_ocr_on_png", "{pngBytes: " + png_bytes_js(file) + "}"), 120000);
        EXPECT_TRUE(r.contains("ok")) << r.dump();
        EXPECT_TRUE(program->wait_for_page("ocr-result"));
        // A failed recognition counts as zero blocks, so the wait below still has a definite
        // number to compare with.
        const std::size_t blocks = r.contains("ok") ? r["ok"]["blocks"].size() : 0;
        // One box per block is not enough: the picture must be decoded too. An image that failed
        // to load also reports complete, so its natural width is checked as well.
        EXPECT_TRUE(Program::wait_until([&] {
            return program->eval("ocr-result", "return document.querySelectorAll('.ocr-box').length") == Json(blocks) &&
                   program->eval("ocr-result", "const i = document.querySelector('.ocr-figure img'); return !!i && i.complete && i.naturalWidth > 0") == Json(true);
        }, 20000));
        // The expectations above do not stop this helper, so a failure returns null and the
        // callers assert that they got an object.
        return r.value("ok", Json());
    }
    // Returns the last text seen even when the wait runs out, so the caller's comparison shows
    // what was there instead. The prefix must not fit a toast left by an earlier action, or the
    // wait would end at once with the old text.
    std::string toast_after(const std::string& aria, const std::string& starts) {
        EXPECT_EQ(program->eval("ocr-result", click(aria)), Json(true)) << aria;
        std::string seen;
        Program::wait_until([&] {
            seen = program->eval("ocr-result", kToast).get<std::string>();
            return seen.starts_with(starts);
        }, 30000);
        return seen;
    }
    static inline fs::path scratch;
    static inline ChatService* chat = nullptr;
    static inline Program* program = nullptr;
};

// Returns the first match in directory order, which is unspecified, so the word should fit a
// single PNG. No match, or a root that cannot be opened, gives an empty path.
fs::path find_saved(const fs::path& root, const std::string& word) {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec))
        if (e.is_regular_file() && e.path().filename().string().find(word) != std::string::npos &&
            e.path().extension() == ".png")
            return e.path();
    return {};
}

TEST_F(OcrWorkbench, TranslatesInPlaceAndSavesCopiesAndPinsTheTranslatedImage) {
    const Json result = recognise("screen_1280x720.png");
    ASSERT_TRUE(result.is_object());
    screenshot("ocr_workbench_text");
    std::size_t translatable = 0;
    // Adds 1 for each block with something other than blanks, line breaks and tabs. The toast and
    // the bubbles must both show this number.
    for (const auto& b : result["blocks"]) translatable += b["text"].get<std::string>().find_first_not_of(" \n\t") != std::string::npos;
    ASSERT_GT(translatable, 2u);

    const std::string done = toast_after("在原画面位置执行外语气泡覆盖翻译", "原位翻译完成");
    // Only the elapsed milliseconds are left open; the model name and the block count must match
    // exactly.
    EXPECT_TRUE(std::regex_match(done, std::regex("原位翻译完成（本地接口 · qwen2\\.5:7b · " + std::to_string(translatable) +
                                                  " 块 · [0-9]+ms）")))
        << done;
    EXPECT_EQ(program->eval("ocr-result", "return document.querySelectorAll('.ocr-bubble').length"), Json(translatable));
    // The markup reply shows as text in its bubble and row, and adds no element.
    const Json literal = program->eval("ocr-result",
        "const t = '<img src=x onerror=alert(1)>';"
        "return { bubble: [...document.querySelectorAll('.ocr-bubble')].some(b => b.textContent === t),"
        " row: [...document.querySelectorAll('.ocr-bi-input')].some(i => i.value === t),"
        " images: document.querySelectorAll('img').length }");
    // The single image is the screenshot itself; a reply parsed as markup would raise the count.
    EXPECT_EQ(unordered(literal), unordered(Json{{"bubble", true}, {"row", true}, {"images", 1}})) << literal.dump();
    screenshot("ocr_workbench_bubbles");

    // Saved automatically into the images folder under the template with "Translated".
    EXPECT_EQ(toast_after("保存原位译文覆盖截图为 PNG 文件", "原位译文图片"), "原位译文图片已保存");
    const fs::path saved = find_saved(program->data_root(), "Translated");
    ASSERT_FALSE(saved.empty()) << "no Translated PNG under " << program->data_root();
    auto image = platform::read_own_image_file(saved);
    ASSERT_TRUE(image) << image.error().text();
    auto source = platform::load_own_image_file(fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/ocr/screen_1280x720.png");
    ASSERT_TRUE(source);
    // The pixel loop indexes both pictures by the source's size, so a mismatch has to end the test
    // here.
    ASSERT_EQ(image->frame.width, source->width);
    ASSERT_EQ(image->frame.height, source->height);
    // Pixels outside every translated box equal the source (±1); inside, the boxes changed them.
    std::vector<bool> covered(std::size_t(source->width) * source->height, false);
    std::size_t inside = 0, changed_inside = 0, outside_off = 0;
    for (const auto& b : result["blocks"]) {
        // Each box starts 2 pixels further left and up, ends 4 further right and 2 further down,
        // measures at least 24 by 18 and is clipped to the picture. Bounds of x 1, y 100, width 10
        // and height 12 cover x 0 to 23 and y 98 to 115.
        const int x0 = std::max(0, b["bounds"]["x"].get<int>() - 2), y0 = std::max(0, b["bounds"]["y"].get<int>() - 2);
        const int w = std::min(int(source->width) - x0, std::max(24, b["bounds"]["width"].get<int>() + 6));
        const int h = std::min(int(source->height) - y0, std::max(18, b["bounds"]["height"].get<int>() + 4));
        // Marking a mask first means that a pixel under two overlapping boxes is counted once.
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) covered[std::size_t(y) * source->width + x] = true;
    }
    for (std::uint32_t y = 0; y < source->height; ++y) {
        for (std::uint32_t x = 0; x < source->width; ++x) {
            const std::uint8_t* a = image->frame.at(x, y);
            const std::uint8_t* s = source->at(x, y);
            int diff = 0;
            // The largest difference among the first three channels; a fourth is not compared.
            for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(a[c]) - int(s[c])));
            if (covered[std::size_t(y) * source->width + x]) {
                ++inside;
                changed_inside += diff > 8;
            } else {
                outside_off += diff > 1;
            }
        }
    }
    EXPECT_EQ(outside_off, 0u);
    EXPECT_GT(changed_inside, inside / 2) << "the boxes are drawn over the text";

    // Copied: the clipboard's PNG is the same picture.
    EXPECT_EQ(toast_after("复制带原位译文覆盖层的图片到剪贴板", "已复制"), "已复制原位译文图片到剪贴板");
    const fs::path clip = scratch / "clip.png";
    // xclip waits for the clipboard's owner to hand over the data, so the time limit keeps a
    // silent owner from hanging the test.
    run_command("timeout 10 xclip -selection clipboard -t image/png -o > '" + clip.string() + "'");
    auto pasted = platform::read_own_image_file(clip);
    ASSERT_TRUE(pasted) << pasted.error().text();
    EXPECT_EQ(pasted->frame.width, image->frame.width);
    EXPECT_TRUE(pasted->frame.pixels == image->frame.pixels);

    // Pinned: a pin window opens.
    const Json before = program->eval("main", invoke_script("list_pins", "{}"));
    EXPECT_EQ(toast_after("将带原位译文覆盖层的图片置顶贴图到桌面", "已将"), "已将原位译文图置顶贴图到桌面");
    const Json pins = program->eval("main", invoke_script("list_pins", "{}"));
    ASSERT_TRUE(pins.contains("ok")) << pins.dump();
    // Compared with the count taken before the click, so pins that already existed do not matter.
    EXPECT_EQ(pins["ok"].size(), before.value("ok", Json::array()).size() + 1) << pins.dump();
    // The expectation above does not stop the test, and taking the last element of an empty array
    // would be undefined.
    if (!pins["ok"].empty()) {
        const std::string label = pins["ok"].back().value("windowLabel", "");
        EXPECT_TRUE(Program::wait_until([&] { return program->window_visible(label); }, 10000)) << pins.dump();
    }
    screenshot("ocr_workbench_translate_tab");
}

TEST_F(OcrWorkbench, TableScreenshotCopiesCleanedTsvAndEscapeCloses) {
    const Json result = recognise("table_900x360.png");
    ASSERT_TRUE(result.is_object());
    ASSERT_EQ(program->eval("ocr-result", click("切换到智能表格工作台 Excel 与 JSON 视图")), Json(true));
    screenshot("ocr_workbench_table");
    EXPECT_EQ(toast_after("复制为 Excel 制表符分列格式", "已复制 Excel"), "已复制 Excel 表格（4×2），直接 Ctrl+V 粘贴即可分列求和");
    // Four lines of two cells are the 4×2 named in the toast. The amounts must be plain numbers,
    // without currency signs or thousands separators.
    EXPECT_EQ(run_command("timeout 10 xclip -selection clipboard -o"), "Item\tAmount\nRent\t1234.50\nRefund\t-1200\nFee\t88");

    // Sent as a page event rather than a real key press, so it does not depend on which window has
    // the keyboard focus.
    program->eval("ocr-result", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return true");
    EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("ocr-result"); }, 10000));
    // Closing must also drop the active result, not just hide the window.
    EXPECT_EQ(program->eval("main", invoke_script("get_active_ocr_result", "{}")), (Json{{"ok", nullptr}}));
}

TEST_F(OcrWorkbench, SettingsCardSavesTheKeyAndTestsTheService) {
    const auto main_click = [&](const std::string& aria) { return program->eval("main", click(aria)); };
    ASSERT_EQ(main_click("切换到设置中心"), Json(true));
    ASSERT_TRUE(Program::wait_until([&] {
        return program->eval("main", "return !!document.querySelector('[aria-label=\"输入翻译接口 API Key\"]')") == Json(true);
    }, 10000));
    // Setting a field's value from script fires no input event, so one is dispatched for the page
    // to notice the key.
    const Json typed = program->eval("main",
        "const f = document.querySelector('[aria-label=\"输入翻译接口 API Key\"]');"
        "f.value = 'sk-e2e-7'; f.dispatchEvent(new Event('input', { bubbles: true }));"
        "f.closest('.set-card').scrollIntoView({ block: 'start' }); return true");
    ASSERT_EQ(typed, Json(true));
    const auto status = [&] {
        return program->eval("main", "return document.querySelector('.main-status')?.textContent ?? ''").get<std::string>();
    };
    ASSERT_EQ(main_click("发送示例英文短句测试翻译接口连接"), Json(true));
    std::string seen;
    // The predicate stores each status it reads, so a timeout reports the last one.
    EXPECT_TRUE(Program::wait_until([&] { return (seen = status()).starts_with("✓ 连接成功（本地接口 · qwen2.5:7b · "); }, 15000))
        << seen;
    // The prefix before the sample sentence is the one the fake service adds, which proves that
    // the text made the round trip.
    EXPECT_TRUE(seen.ends_with("ms）：译:Capture screen and translate in place.")) << seen;
    ASSERT_EQ(main_click("保存屏幕原位翻译配置与密钥"), Json(true));
    // The settings file is read further down, so the save must have been reported first.
    EXPECT_TRUE(Program::wait_until([&] { return (seen = status()) == "屏幕原位翻译配置已安全保存"; }, 15000)) << seen;
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("main", "return document.body.textContent.includes('API Key（本地 Ollama 可留空 · 已加密保存）')") == Json(true);
    }, 10000));
    const std::string file = read_text_file(program->config_dir() / "settings.json");
    // The file may record that a key exists, but the key typed above must not appear in it.
    EXPECT_NE(file.find("\"hasSecret\": true"), std::string::npos);
    EXPECT_EQ(file.find("sk-e2e-7"), std::string::npos);
    screenshot("settings_translation_card");
    // The keyring is shared with parallel tests: the entry is cleared through the card.
    EXPECT_EQ(main_click("从系统凭据库清除已保存的翻译 API Key"), Json(true));
    // Waits for the clearing to be reported, because the suite's teardown deletes the program soon
    // after.
    EXPECT_TRUE(Program::wait_until([&] { return status() == "已清除翻译密钥并保存配置"; }, 15000));
}

}  // namespace
}  // namespace corvane::e2e
