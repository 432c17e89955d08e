// Crash-text redaction on long adversarial texts: a long exception text must not stall the dying
// process. `--reference` also times the one-prefix-at-a-time rule (quadratic; about a minute at
// 400 KB), otherwise it is timed on a tenth of the text.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "../corvane-core/tests/crash_redact_reference.h"
#include "corvane/crash_redact.h"

namespace {

std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
}

double seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const bool full_reference = argc > 1 && std::strcmp(argv[1], "--reference") == 0;
    const std::size_t size = 400 * 1000;
    for (std::string_view piece : {"eyJ ", "Bearer x ", "sk-a|", "'/a ", "(/a b ", "x@y. "}) {
        const std::string text = repeated(piece, size);
        std::size_t sink = 0;
        const double tokens = seconds([&] { sink += corvane::redact_tokens(text).size(); });
        const double whole = seconds([&] { sink += corvane::redact_crash_text(text).size(); });
        std::printf("%-10s redact_tokens %8.4f s   redact_crash_text %8.4f s   (%zu bytes)\n",
                    std::string("\"" + std::string(piece) + "\"").c_str(), tokens, whole, text.size());
        if (sink == 0) return 1;
    }
    const std::size_t reference_size = full_reference ? size : size / 10;
    const std::string text = repeated("eyJ ", reference_size);
    std::size_t sink = 0;
    const double old = seconds([&] { sink += corvane::reference::redact_tokens_one_at_a_time(text).size(); });
    const double now = seconds([&] { sink += corvane::redact_tokens(text).size(); });
    std::printf("\"eyJ \" x %zu bytes: one prefix at a time %.3f s, one pass %.5f s\n", text.size(), old, now);
    return sink == 0;
}
