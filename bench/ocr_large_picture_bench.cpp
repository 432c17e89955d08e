// What a large picture costs the background indexing to read, by the size of the tiles it is read
// in: the interface shots of tests/fixtures/ocr/ui laid out on a 4000x3000 picture (as a copied
// screenshot of a large screen), some at twice their size, read as the indexing reads (a thread
// kept to one thread, enhancement on, words under 30 left out). Prints, per tile size, the peak
// resident growth of the reading (the engines' models included), its time, and what it found: the
// share of the drawn lines found whole in the text (what a search for them finds) and of the drawn
// characters. Not a test. Run it from the build tree:
//   build/bench/ocr_large_picture_bench [tile-limit ...]   (default: 2600 1600 1300 1000)
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "corvane/json.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/system_ocr.h"
#include "corvane/text_utils.h"
#include "ocr_bench_text.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

using bench::characters;
const fs::path kShots = bench::kOcrShots;

std::size_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
    return 0;
}

struct Picture {
    RgbaFrame frame;
    std::vector<std::string> lines;
};

void paste(RgbaFrame& canvas, const RgbaFrame& shot, std::uint32_t x, std::uint32_t y) {
    for (std::uint32_t row = 0; row < shot.height && y + row < canvas.height; ++row) {
        const std::uint32_t n = std::min(shot.width, canvas.width - x);
        std::copy_n(shot.pixels.begin() + std::size_t(row) * shot.width * 4, std::size_t(n) * 4,
                    canvas.pixels.begin() + (std::size_t(y + row) * canvas.width + x) * 4);
    }
}

// The shots in rows, every third at twice its size, on a light grey ground.
Picture lay_out() {
    Picture p;
    p.frame = RgbaFrame{4000, 3000, std::vector<std::uint8_t>(std::size_t(4000) * 3000 * 4, 0xF2)};
    std::vector<fs::path> pngs;
    for (const auto& e : fs::directory_iterator(kShots))
        if (e.path().extension() == ".png") pngs.push_back(e.path());
    std::ranges::sort(pngs);
    std::uint32_t x = 40, y = 40, row_height = 0;
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        auto shot = platform::load_own_image_file(pngs[i]);
        if (!shot) {
            std::fprintf(stderr, "cannot read %s: %s\n", pngs[i].c_str(), shot.error().text().c_str());
            continue;
        }
        RgbaFrame placed = i % 3 == 2 ? platform::resize_rgba(*shot, shot->width * 2, shot->height * 2) : std::move(*shot);
        if (x + placed.width + 40 > p.frame.width) x = 40, y += row_height + 40, row_height = 0;
        if (y + placed.height + 40 > p.frame.height) break;
        paste(p.frame, placed, x, y);
        x += placed.width + 60, row_height = std::max(row_height, placed.height);
        std::ifstream in(fs::path(pngs[i]).replace_extension(".json"));
        const Json drawn = Json::parse(in);
        for (const auto& l : drawn["lines"]) p.lines.push_back(l["text"].get<std::string>());
    }
    return p;
}

struct Reading {
    double ms = 0;
    std::size_t peak_kib = 0;
    double lines_found = 0, chars_found = 0;
};

Reading read_as_the_index_does(const Picture& picture, std::uint32_t tile_limit) {
    Reading r;
    std::thread([&] {
        platform::keep_thread_ocr_on_one_thread();
        platform::release_thread_ocr_engines();
        ::malloc_trim(0);
        // Writing 5 starts the peak resident size anew.
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::size_t base = status_kib("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        platform::SystemOcrOptions options{"auto", true, 30};
        options.tile_limit = tile_limit;
        auto result = platform::run_system_ocr(picture.frame, "bench", options);
        r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        r.peak_kib = status_kib("VmHWM:") - std::min(base, status_kib("VmHWM:"));
        platform::release_thread_ocr_engines();
        if (!result) return;
        const std::u32string read = characters(result->fullText);
        std::size_t found = 0, total = 0;
        std::map<char32_t, long> left;
        for (char32_t c : read) ++left[c];
        std::size_t chars = 0, matched = 0;
        for (const auto& line : picture.lines) {
            const std::u32string want = characters(line);
            if (want.empty()) continue;
            ++total;
            if (read.find(want) != std::u32string::npos) ++found;
            for (char32_t c : want) {
                ++chars;
                if (left[c]-- > 0) ++matched;
            }
        }
        r.lines_found = total ? 100.0 * double(found) / double(total) : 0;
        r.chars_found = chars ? 100.0 * double(matched) / double(chars) : 0;
    }).join();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint32_t> limits;
    for (int i = 1; i < argc; ++i) limits.push_back(std::uint32_t(std::atoi(argv[i])));
    if (limits.empty()) limits = {2600, 1600, 1300, 1000};
    const Picture picture = lay_out();
    std::printf("4000x3000 picture, %zu drawn lines\n", picture.lines.size());
    std::printf("%-10s %12s %10s %12s %12s\n", "tile", "peak MiB", "ms", "lines found", "chars found");
    for (std::uint32_t limit : limits) {
        const Reading r = read_as_the_index_does(picture, limit);
        std::printf("%-10u %12.1f %10.0f %11.1f%% %11.1f%%\n", limit, double(r.peak_kib) / 1024, r.ms, r.lines_found,
                    r.chars_found);
    }
    return 0;
}
