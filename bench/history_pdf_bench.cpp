// export_history_to_pdf of 50 screen-like 1920x1080 PNGs on A4, through the command: prints the
// time, the PDF size and the process's peak resident memory (goal: at most 0.5 s, memory well
// under that of 50 decoded frames, about 415 MB). The PNGs stay in the printed folder, for a
// comparison with img2pdf on the same files. Usage: history_pdf_bench [pages]
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands/history_export.h"
#include "corvane/platform/image_codec.h"
#include "state/app_state.h"
#include "state/storage_paths.h"

using namespace corvane;
using namespace corvane::app;

namespace {

// Flat panels, text-like stripes and a gradient, as a desktop screenshot has.
RgbaFrame screen_like(int seed) {
    RgbaFrame f{1920, 1080, std::vector<std::uint8_t>(1920u * 1080u * 4)};
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            std::uint8_t* p = f.at(x, y);
            const bool panel = x < 280;
            const bool text = !panel && (y / 18) % 3 == 0 && ((x * 7 + y * 3 + seed) % 11) < 5;
            p[0] = panel ? 40 : text ? 30 : std::uint8_t(240 - y / 12);
            p[1] = panel ? 44 : text ? 30 : 244;
            p[2] = panel ? 52 : text ? 36 : std::uint8_t(248 - x / 16);
            p[3] = 255;
        }
    return f;
}

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::atoi(argv[1]) : 50;
    char tmpl[] = "/tmp/corvane-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    setenv("HOME", dir.c_str(), 1);
    auto state = init_app_state(dir / "config", dir / "config", false);
    Json ids = Json::array();
    for (int i = 0; i < pages; ++i) {
        CaptureHistoryItem item;
        item.id = "hist_bench" + std::to_string(i);
        item.filePath = (captures_dir(*state) / (item.id + ".png")).string();
        item.title = item.id;
        auto png = platform::encode_rgba_image(screen_like(i), platform::ExportFormat::Png, 0);
        std::filesystem::create_directories(captures_dir(*state));
        FILE* out = std::fopen(item.filePath.c_str(), "wb");
        std::fwrite(png->data(), 1, png->size(), out);
        std::fclose(out);
        state->history->lock_ignoring_poison()->push_back(item);
        ids.push_back(item.id);
    }
    const long rss_before = peak_rss_kb();
    const auto target = dir / "bench.pdf";
    const auto t0 = std::chrono::steady_clock::now();
    CommandResult r = fail("not run");
    for (auto& row : history_export_commands())
        if (row.name == "export_history_to_pdf")
            r = row.handler(*state, CommandArgs("export_history_to_pdf",
                                                Json{{"historyIds", ids}, {"pageSizeMode", "a4"}, {"targetPath", target.string()}}));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
        std::fprintf(stderr, "export failed: %s\n", r.error().c_str());
        return 1;
    }
    std::printf("%d pages of 1920x1080 on A4: %.3f s, PDF %.1f MB, peak RSS %.0f MB (%.0f MB before the export)\n", pages,
                s, double(std::filesystem::file_size(target)) / 1e6, peak_rss_kb() / 1024.0, rss_before / 1024.0);
    std::printf("sources: %s\n", captures_dir(*state).c_str());
}
