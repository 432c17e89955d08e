// search_history through the command over a 1000-item history: first with short titles and
// previews, then with 4000 characters of recognised text per item. Prints the median and worst
// time of a two-word query (goal: median < 5 ms, worst < 20 ms). Usage: history_search_bench [rounds]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/history.h"
#include "corvane/text_utils.h"
#include "state/app_state.h"

using namespace corvane;
using namespace corvane::app;

namespace {

// Mixed Chinese and Latin text like a recognised screen: words and spaces, 4000 characters.
std::string screen_text(int seed, std::size_t chars) {
    // The table has 16 entries, and the query's two words, 客户 and invoice, are both among them, so
    // long texts built from it give the search plenty to match.
    static const char* words[] = {"设置", "文件", "编辑", "视图", "窗口", "帮助", "Report", "total", "2026", "保存",
                                  "导出", "打开", "invoice", "amount", "客户", "订单"};
    std::string out;
    std::size_t n = 0;
    // A linear congruential generator: the same seed gives the same text on every run, and
    // unsigned overflow just wraps. The word comes from bits 16 and up because the low bits of
    // such a generator repeat quickly. Seed 1 picks word 0 (设置), then i becomes 1103527590, whose
    // upper part 16838 % 16 picks word 6 (Report).
    for (unsigned i = static_cast<unsigned>(seed); n < chars; i = i * 1103515245u + 12345u) {
        const std::string w = words[(i >> 16) % std::size(words)];
        out += w;
        out += ' ';
        // Counts characters, not bytes: the table's Chinese words take three UTF-8 bytes per
        // character, so 设置 adds 6 / 3 + 1 = 3 with its space. The last word may overshoot the
        // limit by a few characters.
        n += (w[0] & 0x80 ? w.size() / 3 : w.size()) + 1;
    }
    return out;
}

void run(AppState& state, const char* label, int rounds) {
    const auto* row = [] {
        // Static, so the returned pointer stays valid after the lambda ends and the second run
        // reuses the same table.
        static auto rows = history_commands();
        for (auto& r : rows)
            if (r.name == "search_history") return &r;
        return static_cast<CommandSpec*>(nullptr);
    }();
    std::vector<double> ms;
    std::size_t hits = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = row->handler(state, CommandArgs("search_history", Json{{"query", "客户 invoice"}}));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // A refused search counts as 0 hits, so a zero in the printed line can mean an error as
        // well as no match.
        hits = r ? r->size() : 0;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s median %.2f ms  worst %.2f ms  (%zu hits, %d rounds)\n", label, ms[ms.size() / 2], ms.back(),
                hits, rounds);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/corvane-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    // Set before the state is built, so that whatever looks up HOME from then on lands in the
    // throwaway folder.
    setenv("HOME", dir.c_str(), 1);
    auto state = init_app_state(dir / "config", dir / "config", false);
    {
        auto list = state->history->lock_ignoring_poison();
        for (int i = 0; i < 1000; ++i) {
            CaptureHistoryItem item;
            item.id = "hist_" + std::to_string(i);
            item.filePath = (dir / "captures" / (item.id + ".png")).string();
            item.title = "截图 " + std::to_string(i);
            item.createdAt = 1'700'000'000'000 + i;
            // Every third item gets a preview holding both query words, 334 of the 1000; the
            // others match on neither title nor preview.
            item.ocrPreview = i % 3 ? "" : "客户订单 invoice";
            list->push_back(std::move(item));
        }
    }
    run(*state, "1000 items, titles and previews", rounds);
    {
        // The block ends the guard before the next run, so the command never runs while this
        // thread holds the history lock.
        auto list = state->history->lock_ignoring_poison();
        int seed = 1;
        for (auto& item : *list) {
            item.ocrFullText = screen_text(seed++, 4000);
            item.ocrPreview = std::string(utf8_prefix(item.ocrFullText, 200));
        }
    }
    run(*state, "1000 items, 4000 characters each", rounds);
    // The state goes first, while its folder still exists; only then is the folder deleted.
    state.reset();
    std::filesystem::remove_all(dir);
}
