// Writes a 1000-item capture history through the store writer and prints the time per write and
// the file size. Usage: json_store_bench [rounds]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "corvane/platform/ids.h"
#include "corvane/platform/json_store_writer.h"
#include "state/capture_history_item.h"

using namespace corvane;

int main(int argc, char** argv) {
    // Both averages below are divided by rounds, so it has to be at least 1.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/corvane-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    std::vector<app::CaptureHistoryItem> items;
    for (int i = 0; i < 1000; ++i) {
        app::CaptureHistoryItem item;
        item.id = platform::new_id("hist");
        item.frameId = item.id;
        item.filePath = (dir / "images" / "captures" / (item.id + ".png")).string();
        item.title = "截图 " + std::to_string(i);
        item.width = 1920;
        item.height = 1080;
        item.createdAt = 1'700'000'000'000 + i;
        item.fileSizeBytes = 123456;
        item.ocrPreview = std::string(200, 'a');
        item.ocrFullText = std::string(1000, 'a');
        items.push_back(std::move(item));
    }
    // The callback reads items by reference when it runs. Declaring the writer after items means
    // the writer is destroyed first, so the reference stays valid for its whole life.
    platform::JsonStoreWriter writer(dir / "history.json", [&] { return std::optional(app::history_items_to_json(items)); });

    using Clock = std::chrono::steady_clock;
    double serialise_ms = 0;
    const auto t0 = Clock::now();
    std::size_t bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto s0 = Clock::now();
        // Serialises outside the writer so that this step gets a figure of its own; the length is
        // kept for the report.
        bytes = app::history_items_to_json(items).size();
        serialise_ms += std::chrono::duration<double, std::milli>(Clock::now() - s0).count();
        writer.schedule();
        // flush belongs inside the round: each round then asks for its own write, before the clock
        // is read after the loop.
        writer.flush();
    }
    const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("history.json, 1000 items: %zu bytes; %.2f ms per write (serialise %.2f ms, %d rounds, fsync included)\n",
                bytes, total_ms / rounds, serialise_ms / rounds, rounds);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing after the figures are printed.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
