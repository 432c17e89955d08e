// Times the scans that read outside text whole, on inputs built to make a scan that restarts, or
// compares with all it found so far, take quadratic time: the privacy vault's span detection, the
// smart-redact region scan, a custom image host's answer, a translation reply, repeated keys of
// toolStyles in settings.json and a snippet's placeholders. Prints one line per input.
// Usage: text_scan_bench [bytes per input, default 1000000] [name filter]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "corvane/clipboard_store.h"
#include "corvane/pii_redact.h"
#include "corvane/privacy_vault.h"
#include "corvane/upload.h"
#include "ocr/translation_client.h"
#include "settings/app_settings.h"

using namespace corvane;

namespace {

// `piece(i)` repeated until the text holds `bytes`.
std::string repeated(std::size_t bytes, const std::function<std::string(std::size_t)>& piece) {
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i) out += piece(i);
    out.resize(bytes);
    return out;
}

std::string distinct_keys_object(std::size_t bytes) {
    std::string out = "{";
    for (std::size_t i = 0; out.size() + 32 < bytes; ++i)
        out += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return out + "\"url\":\"https://img.example/a.png\"}";
}

// Distinct tools, then each of them again: every repeat replaces an entry far down the object.
std::string repeated_tool_styles(std::size_t bytes) {
    std::string keys;
    for (std::size_t i = 0; 2 * keys.size() + 64 < bytes; ++i) keys += "\"tool" + std::to_string(i) + "\":{},";
    return "{\"toolStyles\":{" + keys + keys + "\"pen\":{}}}";
}

struct Row {
    const char* name;
    std::function<std::string(std::size_t bytes)> make;
    std::function<std::size_t(const std::string& input)> scan;  // the count of what it found
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const std::string filter = argc > 2 ? argv[2] : "";
    const std::string prose =
        "会议纪要：本周完成了截图工具的性能优化，下周计划发布新版本。The quick brown fox jumps over the lazy dog. ";
    auto spans = [](const std::string& text) { return detect_sensitive_spans(text, {}).size(); };
    auto regions = [](const std::string& text) {
        const OcrTextBlock block{"b", text, RectArea{0, 0, 4000, 40}, 0.9f};
        return find_sensitive_regions(std::span(&block, 1), 4000, 40).size();
    };
    auto ones = [](std::size_t n) { return repeated(n, [](auto) { return "1,"; }); };
    auto ipv4 = [](std::size_t n) {
        return repeated(n, [](auto i) {
            return "10.0." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250) + " ";
        });
    };
    auto emails = [](std::size_t n) {
        return repeated(n, [](auto i) { return "user" + std::to_string(i) + "@example.com "; });
    };
    auto prose_of = [&](std::size_t n) { return repeated(n, [&](auto) { return prose; }); };
    const std::vector<Row> rows = {
        {"vault 1,1,1,...", ones, spans},
        {"vault abab... term ab", [](std::size_t n) { return repeated(n, [](auto) { return "ab"; }); },
         [](const std::string& t) { return detect_sensitive_spans(t, {"ab"}).size(); }},
        {"vault IPv4 list", ipv4, spans},
        {"vault e-mail list", emails, spans},
        {"vault -----BEGIN ...", [](std::size_t n) { return repeated(n, [](auto) { return "-----BEGIN "; }); }, spans},
        {"vault sk-sk-...", [](std::size_t n) { return repeated(n, [](auto) { return "sk-"; }); }, spans},
        {"vault prose", prose_of, spans},
        {"redact regions 1,1,1,...", ones, regions},
        {"redact regions e-mail list", emails, regions},
        {"redact regions sk-sk-...", [](std::size_t n) { return repeated(n, [](auto) { return "sk-"; }); }, regions},
        {"redact regions prose", prose_of, regions},
        {"custom host reply, distinct keys", distinct_keys_object,
         [](const std::string& t) { return find_custom_host_link(t, "").value_or("").size(); }},
        {"translation reply, distinct keys", distinct_keys_object,
         [](const std::string& t) { return app::parse_chat_translations(t, {{"1", "a"}}).size(); }},
        {"settings, repeated toolStyles keys", repeated_tool_styles,
         [](const std::string& t) { return std::size_t(app::deserialize_app_settings(t).has_value()); }},
        {"snippet template {{date}}...", [](std::size_t n) { return repeated(n, [](auto) { return "{{date}}"; }); },
         [](const std::string& t) { return expand_snippet_template(t, 0).size(); }},
    };
    std::printf("%zu bytes per input\n", bytes);
    for (const auto& row : rows) {
        if (!filter.empty() && std::string(row.name).find(filter) == std::string::npos) continue;
        const std::string input = row.make(bytes);
        const auto t0 = std::chrono::steady_clock::now();
        const std::size_t found = row.scan(input);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%-36s %10.1f ms  (result %zu)\n", row.name, ms, found);
        std::fflush(stdout);
    }
    return 0;
}
