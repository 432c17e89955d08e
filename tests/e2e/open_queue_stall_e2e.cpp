// Ten pictures the system's loader is slow on, opened by later launches as a file manager opens
// them or sent by the page as bytes to read a code or text from, while the program runs as the
// desktop starts it: the main window's history list and the capture key answer as they do with
// nothing decoding, and only a few decoder children work at once. Judged against the same commands
// measured first in the same program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A dilation's work grows with the square of its radius: the loader spends its whole deadline on
// this small file.
std::string slow_svg(int n) {
    return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="2400" height="2400"><defs><filter id="m">)svg"
           R"svg(<feMorphology operator="dilate" radius="120"/><feMorphology operator="erode" radius="120"/></filter></defs>)svg"
           R"svg(<g filter="url(#m)"><rect width="2400" height="2400" fill="#1e3cc8"/><circle cx="1200" cy="1200" r=")svg" +
           std::to_string(300 + n) + R"svg(" fill="#c81e1e"/></g></svg>)svg";
}

// A generous bound: scheduling on a loaded machine, never a file's decode, may stretch these.
std::chrono::milliseconds bound(std::chrono::milliseconds alone) { return std::max(alone * 8, alone + 3s); }

class OpenQueueStallE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        const Json settings = {{"autoCopyAfterCapture", false}, {"autoSaveToHistory", false}, {"playShutterSound", false},
                               {"showMagnifier", false}, {"clipboardAutoOcrImages", false}};
        program = std::make_unique<Program>(ProgramOptions{.arguments = {"--minimized"}, .consent = true, .settings = settings,
                                                           .prepare = [this](const fs::path& data_root) { prepare(data_root); }});
        folder = fs::path(program->dir()) / "downloads";
        fs::create_directories(folder);
        ASSERT_TRUE(Program::wait_until([&] { return program->wait_for_page("overlay", 1000); }, 30000));
        // A later launch without a file brings the main window up, as the desktop's launcher does.
        ASSERT_EQ(program->launch_again({}, folder, 10s), std::optional<int>(0));
        ASSERT_TRUE(program->wait_for_page("main"));
        ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("capture"); }, 20000));
    }

    // Files an earlier run left in the data folder.
    virtual void prepare(const fs::path&) {}

    // How long the main window's history list takes to answer.
    std::chrono::milliseconds list_history() {
        const auto start = Clock::now();
        const Json r = program->eval("main", invoke_script("list_history", "{}"), 120000);
        EXPECT_TRUE(r.contains("ok")) << r.dump();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    // How long the capture key takes to show the overlay; Escape closes it again.
    std::chrono::milliseconds capture_key() {
        const auto start = Clock::now();
        run_command("xdotool mousemove 2600 500 key F1");
        EXPECT_TRUE(Program::wait_until([&] { return program->window_visible("overlay"); }, 120000));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        run_command("xdotool key Escape");
        EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 30000));
        return took;
    }

    // The history list's and the capture key's slowest answers, three of each.
    std::pair<std::chrono::milliseconds, std::chrono::milliseconds> slowest_answers(const std::function<void()>& between = {}) {
        std::chrono::milliseconds list{0}, key{0};
        for (int i = 0; i < 3; ++i) {
            list = std::max(list, list_history());
            if (between) between();
            key = std::max(key, capture_key());
            if (between) between();
        }
        return {list, key};
    }

    // Once a decoder child works: the answers while the pictures decode against those `alone`, and
    // the most children seen at once against `places`.
    void judge_while_decoding(std::pair<std::chrono::milliseconds, std::chrono::milliseconds> alone, int places) {
        ASSERT_TRUE(Program::wait_until([&] { return decoder_children(program->pid()) > 0; }, 30000)) << "nothing decodes";
        int most_children = 0;
        auto count_children = [&] { most_children = std::max(most_children, decoder_children(program->pid())); };
        count_children();
        const auto busy = slowest_answers(count_children);
        std::printf("list_history %lld ms alone, %lld ms while decoding; capture key %lld ms alone, %lld ms while decoding; "
                    "%d decoder children at most\n", (long long)alone.first.count(), (long long)busy.first.count(),
                    (long long)alone.second.count(), (long long)busy.second.count(), most_children);
        ASSERT_GT(decoder_children(program->pid()), 0) << "the slow pictures were done before the commands were timed";
        EXPECT_LE(busy.first, bound(alone.first)) << "list_history took " << busy.first.count() << " ms, alone "
                                                  << alone.first.count() << " ms";
        EXPECT_LE(busy.second, bound(alone.second)) << "the capture key took " << busy.second.count() << " ms, alone "
                                                    << alone.second.count() << " ms";
        EXPECT_LE(most_children, places) << "decoder children at work at once";
    }

    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<Program> program;
    fs::path folder;
};

TEST_F(OpenQueueStallE2e, CommandsAnswerAsFastWhileSlowPicturesDecode) {
    const auto alone = slowest_answers();

    for (int n = 0; n < 10; ++n) {
        const fs::path file = folder / ("slow-" + std::to_string(n) + ".svg");
        std::ofstream(file) << slow_svg(n);
        ASSERT_EQ(program->launch_again({file.string()}, folder, 10s), std::optional<int>(0)) << file;
    }
    judge_while_decoding(alone, 2);
    EXPECT_TRUE(program->running());
}

// The page's byte roads (a code, a text, a preview read from a picture it holds) wait for the
// decoder as the opens do: their calls are answered later with the loader's refusal, and nothing
// else waits for them.
TEST_F(OpenQueueStallE2e, CommandsAnswerAsFastWhileThePagesSlowPicturesDecode) {
    const auto alone = slowest_answers();

    // Each body: a metadata length of 0, then the picture's bytes.
    std::string sent = "window.__slowCalls = [];";
    const char* roads[] = {"scan_qr_on_binary", "run_ocr_on_binary"};
    for (int n = 0; n < 10; ++n) {
        sent += "{ const svg = new TextEncoder().encode(" + Json(slow_svg(n)).dump() + ");"
                "const body = new Uint8Array(4 + svg.length); body.set(svg, 4);"
                "window.__slowCalls.push(window.__CORVANE__.invoke(" + Json(roads[n % 2]).dump() + ", body)"
                ".then(v => ({ ok: v }), e => ({ err: String(e) }))); }";
    }
    sent += "return window.__slowCalls.length;";
    ASSERT_EQ(program->eval("main", sent), Json(10));
    judge_while_decoding(alone, 3);

    // Every call is answered, with the refusal of a picture the loader gave up on.
    const Json settled = program->eval("main", "return await Promise.all(window.__slowCalls);", 600000);
    ASSERT_TRUE(settled.is_array()) << settled.dump();
    ASSERT_EQ(settled.size(), 10u);
    for (const Json& answer : settled)
        EXPECT_NE(answer.value("err", std::string()).find("暂无法解码 "), std::string::npos) << answer.dump();
    EXPECT_TRUE(program->running());
}

// A picture pulled from a shared folder is kept in the clipboard history as the folder had it; these
// ten are pictures the loader is slow on.
class SlowClipboardPictures : public OpenQueueStallE2e {
protected:
    void prepare(const fs::path& data_root) override {
        const fs::path images = data_root / "clipboard" / "images";
        fs::create_directories(images);
        Json entries = Json::array();
        for (int n = 0; n < 10; ++n) {
            const std::string id = "cb_slow_" + std::to_string(n);
            std::ofstream(images / (id + ".svg")) << slow_svg(n);
            entries.push_back({{"id", id}, {"kind", "image"}, {"contentHash", "slow" + std::to_string(n)},
                               {"textContent", ""}, {"previewText", "[图片] 2400×2400"},
                               {"imagePath", (images / (id + ".svg")).string()}, {"frameId", id}, {"imageWidth", 2400},
                               {"imageHeight", 2400}, {"byteSize", 400}, {"charCount", 0}, {"lineCount", 0},
                               {"sourceApp", ""}, {"sourceTitle", ""}, {"ocrText", ""}, {"isSensitive", false},
                               {"sensitiveLabel", ""}, {"pinned", false}, {"note", ""}, {"createdAt", 1798315801000 + n},
                               {"updatedAt", 1798315801000 + n}, {"copyCount", 0}});
        }
        std::ofstream(data_root / "clipboard" / "clipboard.json") << entries.dump();
    }
};

// Copying, pinning and annotating such entries from the clipboard window waits for the decoder as
// the opens do, and nothing else waits for them.
TEST_F(SlowClipboardPictures, CommandsAnswerAsFastWhileClipboardPicturesDecode) {
    const auto alone = slowest_answers();

    std::string sent = "window.__slowCalls = [];";
    const char* roads[] = {"copy_clipboard_entry", "pin_clipboard_entry", "re_annotate_clipboard_entry"};
    for (int n = 0; n < 10; ++n)
        sent += "window.__slowCalls.push(window.__CORVANE__.invoke(" + Json(roads[n % 3]).dump() +
                ", { entryId: 'cb_slow_" + std::to_string(n) + "' }).then(v => ({ ok: v }), e => ({ err: String(e) })));";
    sent += "return window.__slowCalls.length;";
    ASSERT_EQ(program->eval("main", sent), Json(10));
    judge_while_decoding(alone, 3);
    EXPECT_TRUE(program->running());
}

}  // namespace
}  // namespace corvane::e2e
