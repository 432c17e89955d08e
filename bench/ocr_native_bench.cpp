// The native OCR engine beside the tesseract program on interface shots: settings dialogs with
// check boxes (light and dark), posters with light text on a warm gradient, tables, a form and a
// toast, and held out from the engine's tuning: cards with a coloured stripe, menus with shortcuts,
// a dark editor, a dashboard and a chat, drawn at 12 … 28 px (tests/fixtures/ocr/ui, redrawn by draw_ocr_fixtures.sh). Each shot is
// read by the program's own engine (run_system_ocr, enhancement on as the settings default) and by
// `tesseract shot.png - -l chi_sim+eng`, alternating which goes first. Prints the character error
// rate of each against the drawn text (white space left out: the two place spaces differently),
// per shot and over all shots, with the time each took (the median of N runs with --runs N, the
// order alternating run by run). Not a test. Run it from the build tree:
//   build/bench/ocr_native_bench [--runs N] [shot-name ...]
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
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

std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string drawn_text(const fs::path& json) {
    std::ifstream in(json);
    const Json doc = Json::parse(in);
    std::string text;
    for (const auto& l : doc["lines"]) text += (text.empty() ? "" : "\n") + l["text"].get<std::string>();
    return text;
}

std::string cli_text(const fs::path& png) {
    // One thread, as Tesseract's own manual advises beside other work: on a loaded machine its
    // threads otherwise spin for minutes. The text it reads is the same either way.
    const std::string command = "OMP_THREAD_LIMIT=1 tesseract '" + png.string() + "' - -l chi_sim+eng 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', '|');
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names;
    int runs = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else names.emplace_back(argv[i]);
    }
    if (names.empty()) {
        for (const auto& e : fs::directory_iterator(kShots))
            if (e.path().extension() == ".png") names.push_back(e.path().stem().string());
        std::sort(names.begin(), names.end());
    }
    if (::system("tesseract --version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "the tesseract program is not installed\n");
        return 1;
    }
    // The engine's first use loads its language data; that is not what is measured.
    if (auto warm = platform::load_own_image_file(kShots / (names.front() + ".png")))
        (void)platform::run_system_ocr(*warm, "warm", {"zh-Hans", true});

    std::printf("%-16s %6s %12s %12s %8s %10s %10s\n", "shot", "chars", "native CER", "CLI CER", "ratio", "native ms",
                "CLI ms");
    std::size_t total_chars = 0, total_native = 0, total_cli = 0, worse = 0, slower = 0;
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const fs::path png = kShots / (names[k] + ".png");
        const std::u32string truth = characters(drawn_text(kShots / (names[k] + ".json")));
        auto frame = platform::load_own_image_file(png);
        if (!frame) {
            std::fprintf(stderr, "cannot read %s\n", png.c_str());
            return 1;
        }
        std::string native, cli;
        double native_ms = 0, cli_ms = 0;
        auto run_native = [&] {
            const auto start = std::chrono::steady_clock::now();
            auto result = platform::run_system_ocr(*frame, "bench", {"zh-Hans", true});
            native_ms = ms_since(start);
            native = result ? result->fullText : "";
        };
        auto run_cli = [&] {
            const auto start = std::chrono::steady_clock::now();
            cli = cli_text(png);
            cli_ms = ms_since(start);
        };
        // Each run alternates which goes first; the times are the medians of the runs.
        std::vector<double> native_times, cli_times;
        for (int r = 0; r < runs; ++r) {
            if ((k + std::size_t(r)) % 2 == 0) run_native(), run_cli();
            else run_cli(), run_native();
            native_times.push_back(native_ms), cli_times.push_back(cli_ms);
        }
        const auto median = [](std::vector<double> v) {
            std::ranges::sort(v);
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        native_ms = median(native_times), cli_ms = median(cli_times);
        if (native_ms > cli_ms) ++slower;
        const std::size_t dn = edit_distance(characters(native), truth), dc = edit_distance(characters(cli), truth);
        total_chars += truth.size(), total_native += dn, total_cli += dc;
        if (dn > dc) ++worse;
        const double n = std::max<std::size_t>(truth.size(), 1);
        std::printf("%-16s %6zu %11.1f%% %11.1f%% %8s %10.0f %10.0f\n", names[k].c_str(), truth.size(), 100.0 * dn / n,
                    100.0 * dc / n, dc ? (std::to_string(double(dn) / dc).substr(0, 4)).c_str() : (dn ? "inf" : "-"),
                    native_ms, cli_ms);
        texts.push_back(names[k] + "\n  native: " + one_line(native) + "\n  CLI:    " + one_line(cli));
    }
    const double n = std::max<std::size_t>(total_chars, 1);
    std::printf("%-16s %6zu %11.1f%% %11.1f%% %8.2f\n", "all", total_chars, 100.0 * total_native / n,
                100.0 * total_cli / n, total_cli ? double(total_native) / total_cli : 0.0);
    std::printf("shots where the native engine is worse than the CLI: %zu of %zu\n", worse, names.size());
    std::printf("shots where the native engine is slower than the CLI (median of %d runs): %zu of %zu\n\n", runs, slower, names.size());
    for (const auto& t : texts) std::printf("%s\n", t.c_str());
    return 0;
}
