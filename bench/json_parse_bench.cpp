// Parses a settings.json that carries many unknown keys (one object of N keys) and prints the
// time of the strict parse and of the whole settings read. Usage: json_parse_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corvane/json.h"
#include "settings/app_settings.h"

using namespace corvane;

namespace {

std::string settings_with_unknown_keys(int count) {
    std::string text = "{\"gifFps\": 12";
    for (int i = 0; i < count; ++i) text += ",\"unknownKey" + std::to_string(i) + "\": " + std::to_string(i);
    return text + "}";
}

template <class F>
double best_ms(int rounds, F&& run) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    for (int count : {1000, 40000, 80000}) {
        const std::string text = settings_with_unknown_keys(count);
        bool parsed = true, read = true;
        const double parse = best_ms(rounds, [&] { parsed = parse_json_strict(text).has_value(); });
        const double settings = best_ms(rounds, [&] { read = app::deserialize_app_settings(text).has_value(); });
        std::printf("%6d keys (%zu bytes): parse_json_strict %.1f ms, deserialize_app_settings %.1f ms%s\n", count,
                    text.size(), parse, settings, parsed && read ? "" : " (FAILED)");
    }
    return 0;
}
