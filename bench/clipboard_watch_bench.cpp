// Clipboard history figures, run by clipboard_watch_bench.sh inside the test world:
//   - copy to entry through the real watcher (xclip copies; the entry appears in the list), for a
//     text and a 3840×2160 PNG, from the copy and from the poll that saw it (the watcher's own work
//     on one change: reading the clipboard, keying, classifying or encoding, storing);
//   - list_clipboard_entries over 1000 mixed entries (some of 64000 characters), plain and pinyin
//     queries: the time to the parsed answer and the time the entries lock is held.
// Goals: after the poll ≤ 5 ms for a text and ≤ 250 ms for the image; a listing ≤ 50 ms with the
// lock held ≤ 10 ms.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../app/tests/gtk_test_loop.h"
#include "clipboard/clipboard_history.h"
#include "commands/clipboard.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "state/app_state.h"
#include "state/clipboard_entry.h"

using namespace corvane;
using namespace corvane::app;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

bool has_entry(AppState& state, std::uint32_t copies_before) {
    auto list = state.clipboard_entries->lock_ignoring_poison();
    return list->size() > copies_before;
}

void report(const char* what, const std::vector<double>& v, double goal) {
    std::printf("%-44s median %8.2f ms  worst %8.2f ms", what, median(v), *std::max_element(v.begin(), v.end()));
    if (goal > 0) std::printf("  (goal ≤ %.0f ms)", goal);
    std::printf("\n");
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "run inside the test world: scripts/test-world.sh bench/clipboard_watch_bench.sh BUILD\n");
        return 1;
    }
    static testing::GtkTestLoop loop;  // the watcher's clipboard reads run on it
    const fs::path home = fs::temp_directory_path() / ("corvane-clipboard-bench-" + std::to_string(::getpid()));
    fs::create_directories(home / "config");
    AppState& state = *init_app_state(home / "config", home / "data", false).release();
    state.privacy_consent.lock_ignoring_poison()->accepted = true;
    state.settings.lock_ignoring_poison()->clipboardMaxItems = 1000;
    state.settings.lock_ignoring_poison()->clipboardAutoOcrImages = false;
    start_clipboard_watcher(state);

    RgbaFrame picture{3840, 2160, {}};
    picture.pixels.resize(std::size_t(3840) * 2160 * 4);
    auto paint = [&](int round) {
        // A screenshot-like picture: flat areas with detail, different every round.
        for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
            const std::size_t px = i / 4, x = px % 3840, y = px / 3840;
            picture.pixels[i] = std::uint8_t((x / 64 + round) * 37);
            picture.pixels[i + 1] = std::uint8_t((y / 48) * 53);
            picture.pixels[i + 2] = std::uint8_t(((x ^ y) & 7) == 0 ? 255 : 40);
            picture.pixels[i + 3] = 255;
        }
    };
    const fs::path png = home / "picture.png";
    auto copy_picture = [&](int round) {
        paint(round);
        auto bytes = platform::encode_png_fast(picture);
        std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    };

    std::vector<double> text_from_copy, image_from_copy, text_after_poll, image_after_poll;
    for (int round = 0; round < 10; ++round) {
        const std::uint32_t before = std::uint32_t(state.clipboard_entries->lock_ignoring_poison()->size());
        const std::string text = "bench text " + std::to_string(round) + " 剪贴板 " + std::string(200, 'x');
        const auto t = Clock::now();
        sh("printf '%s' '" + text + "' | xclip -selection clipboard -i");
        while (!has_entry(state, before)) std::this_thread::sleep_for(std::chrono::microseconds(500));
        text_from_copy.push_back(ms_since(t));
    }
    for (int round = 0; round < 5; ++round) {
        copy_picture(round);
        const std::uint32_t before = std::uint32_t(state.clipboard_entries->lock_ignoring_poison()->size());
        const auto t = Clock::now();
        sh("xclip -selection clipboard -t image/png -i '" + png.string() + "'");
        while (!has_entry(state, before)) std::this_thread::sleep_for(std::chrono::microseconds(500));
        image_from_copy.push_back(ms_since(t));
    }
    // The watcher's work on one change, from the moment its poll saw the new number.
    state.clipboard_paused.store(true);
    for (int round = 0; round < 10; ++round) {
        const std::string text = "after the poll " + std::to_string(round) + " " + std::string(300, 'y');
        sh("printf '%s' '" + text + "' | xclip -selection clipboard -i");
        const auto t = Clock::now();
        auto content = platform::read_clipboard_content();
        if (auto* s = content ? std::get_if<std::string>(&*content) : nullptr)
            (void)record_clipboard_text(state, *s, "", false, "xclip", "");
        text_after_poll.push_back(ms_since(t));
    }
    for (int round = 10; round < 15; ++round) {
        copy_picture(round);
        sh("xclip -selection clipboard -t image/png -i '" + png.string() + "'");
        const auto t = Clock::now();
        auto content = platform::read_clipboard_content();
        if (auto* f = content ? std::get_if<RgbaFrame>(&*content) : nullptr) (void)record_clipboard_image(state, *f, "xclip", "");
        image_after_poll.push_back(ms_since(t));
    }
    state.clipboard_paused.store(false);

    std::printf("Corvane clipboard watcher (poll period 650 ms)\n");
    report("text: copy to entry", text_from_copy, 0);
    report("text: poll to entry", text_after_poll, 5);
    report("image 3840x2160: copy to entry", image_from_copy, 0);
    report("image 3840x2160: poll to entry", image_after_poll, 250);

    // 1000 mixed entries, newest first; every 25th holds 64000 characters.
    {
        auto list = state.clipboard_entries->lock_ignoring_poison();
        list->clear();
    }
    const char* words[] = {"会议纪要 银行卡 重要", "https://example.com/a/b?c=1", "const value = compute(x) => y;", "#FFAA00",
                           "普通文本 plain words", "SELECT * FROM items WHERE id = 7"};
    for (int i = 0; i < 1000; ++i) {
        std::string text = std::string(words[i % 6]) + " " + std::to_string(i);
        if (i % 25 == 0) while (text.size() < 64000) text += " 长文本 long text";
        (void)record_clipboard_text(state, text, i % 10 == 0 ? "笔记" : "", i % 50 == 0, "gedit", "文档");
    }
    for (const char* query : {"", "long", "yhk"}) {
        std::vector<double> answer, held;
        for (int round = 0; round < 15; ++round) {
            ClipboardFilter filter;
            if (*query) filter.query = query;
            // The lock is held while the listing copies the stored entries (it filters the copy).
            auto t = Clock::now();
            {
                auto list = state.clipboard_entries->lock_ignoring_poison();
                std::vector<ClipboardEntry> copy = *list;
                held.push_back(ms_since(t));
            }
            t = Clock::now();
            auto entries = list_clipboard_entries_filtered(state, filter);
            const std::string body = serialize_clipboard_entries(*entries);
            auto parsed = Json::parse(body);
            answer.push_back(ms_since(t));
            if (round == 0) std::printf("query '%s': %zu entries, %zu bytes\n", query, parsed.size(), body.size());
        }
        report((std::string("list '") + query + "': to the parsed answer").c_str(), answer, 50);
        report((std::string("list '") + query + "': entries lock held").c_str(), held, 10);
    }
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(home, ec);
    std::_Exit(0);  // the watcher thread never ends
}
