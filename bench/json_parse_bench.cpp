// Parses a settings.json that carries many unknown keys (one object of N keys) and prints the
// time of the strict parse and of the whole settings read; then gives each store reader files of
// `{}` built to a size and the program's own largest files, and prints the peak heap the read took
// per byte of the file, with its outcome. Usage: json_parse_bench [rounds] [input MiB]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../tests/support/counted_heap.h"
#include "../tests/support/json_filler.h"
#include "corvane/json.h"
#include "corvane/media/recording_sidecar.h"
#include "corvane/video_studio.h"
#include "settings/app_settings.h"
#include "state/capture_history_item.h"
#include "state/clipboard_entry.h"
#include "upload/cloud_sync.h"

using namespace corvane;

namespace {

// Builds one flat object of count + 1 keys. Starting with gifFps lets each later key begin with
// its own comma, so no separator has to be trimmed. For count = 2 the text is {"gifFps":
// 12,"unknownKey0": 0,"unknownKey1": 1}, and count = 0 still gives a valid object.
std::string settings_with_unknown_keys(int count) {
    std::string text = "{\"gifFps\": 12";
    for (int i = 0; i < count; ++i) text += ",\"unknownKey" + std::to_string(i) + "\": " + std::to_string(i);
    return text + "}";
}

// Keeps the shortest of the rounds, since other load on the machine can only lengthen a run. With
// rounds below 1, run is not called and the start value 1e300 comes back.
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

// Sample times are 66 ms apart, so the last one is 53,999 * 66 = 3,563,934 ms, and the last click
// is at 1,023 * 3000 = 3,069,000 ms. Both stay inside durationMs; keep that so if the counts
// change. The prime moduli 997 and 613 keep the coordinates in [0, 1) and give them many different
// long fractions.
std::string largest_sidecar() {
    RecordingTelemetrySidecar s;
    s.videoWidth = 3840;
    s.videoHeight = 2160;
    s.durationMs = 3'600'000;
    s.fps = 60;
    for (int i = 0; i < 54'000; ++i)
        s.cursorSamples.push_back({std::uint64_t(i) * 66, float(i % 997) / 997.0f, float(i % 613) / 613.0f, i % 9 == 0});
    for (int i = 0; i < 1'024; ++i) s.clicks.push_back({std::uint64_t(i) * 3000, 0.4567f, 0.789125f, "left"});
    return media::serialize_recording_sidecar(s);
}

std::string written_clipboard() {
    std::vector<app::ClipboardEntry> entries;
    for (int i = 0; i < 1000; ++i) {
        app::ClipboardEntry e;
        e.id = "clip_" + std::to_string(i);
        e.contentHash = std::string(64, 'a');
        e.textContent = "复制的文字 " + std::to_string(i) + std::string(200, 'x');
        // substr counts bytes, not characters. The Chinese prefix with its space takes 16 bytes in
        // UTF-8 and the number at most 3, so byte 60 falls among the x's and no character is
        // split.
        e.previewText = e.textContent.substr(0, 60);
        e.sourceApp = "gedit";
        e.sourceTitle = "无标题文档 1 - gedit";
        e.createdAt = e.updatedAt = 1'700'000'000'000 + i;
        e.copyCount = 1;
        entries.push_back(std::move(e));
    }
    return app::serialize_clipboard_entries(entries);
}

// Value-initialized entries put as little content as possible in each record, so the cost of the
// records themselves dominates the result.
std::string written_empty_clipboard() { return app::serialize_clipboard_entries(std::vector<app::ClipboardEntry>(1000)); }

// The two OCR strings give each item at least 1,200 bytes of text, so here long strings outweigh
// the structure, unlike in the files filled with {}.
std::string written_history() {
    std::vector<app::CaptureHistoryItem> items;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = "hist_" + std::to_string(i);
        items.push_back({.id = id, .frameId = id, .filePath = "/home/user/Pictures/Corvane/images/captures/" + id + ".png",
                         .title = "截图 " + std::to_string(i), .width = 1920, .height = 1080,
                         .createdAt = 1'700'000'000'000u + i, .fileSizeBytes = 123456, .ocrPreview = std::string(200, 'a'),
                         .ocrFullText = std::string(1000, 'a')});
    }
    return app::history_items_to_json(items);
}

// One row of the heap table: input makes the text and read tells whether the reader accepted it. A
// row of fixed size may ignore bytes, so the report has to use the length of the text it got.
struct Reader {
    const char* name;
    std::function<std::string(std::size_t bytes)> input;
    std::function<bool(const std::string&)> read;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::size_t mib = argc > 2 ? std::size_t(std::atoi(argv[2])) : 2;
    {
        std::ifstream load("/proc/loadavg");
        std::string avg;
        std::getline(load, avg);
        std::printf("load average: %s\n", avg.c_str());
    }
    // The step from 40,000 to 80,000 keys doubles the input, so a time that much more than doubles
    // shows a cost growing faster than the key count.
    for (int count : {1000, 40000, 80000}) {
        const std::string text = settings_with_unknown_keys(count);
        // Both flags are captured by reference and keep the outcome of the last round. Either one
        // being false marks the line as FAILED.
        bool parsed = true, read = true;
        const double parse = best_ms(rounds, [&] { parsed = parse_json_strict(text).has_value(); });
        const double settings = best_ms(rounds, [&] { read = app::deserialize_app_settings(text).has_value(); });
        std::printf("%6d keys (%zu bytes): parse_json_strict %.1f ms, deserialize_app_settings %.1f ms%s\n", count,
                    text.size(), parse, settings, parsed && read ? "" : " (FAILED)");
    }

    // The inner lambda captures head and tail by copy because it outlives this call inside a
    // Reader. The tail must close the brackets the head opens: {"segments":[ goes with ]}.
    const auto empties = [](std::string head, std::string tail) {
        return [head, tail](std::size_t bytes) { return corvane::testing::filled_json(head, "{}", tail, bytes); };
    };
    // Adapts a generator without arguments to Reader::input and drops the requested size.
    const auto as_written = [](std::string (*make)()) { return [make](std::size_t) { return make(); }; };
    const auto settings = [](const std::string& t) { return app::deserialize_app_settings(t).has_value(); };
    const auto history = [](const std::string& t) { return app::parse_history_items(t).has_value(); };
    const auto clipboard = [](const std::string& t) { return app::parse_clipboard_entries(t).has_value(); };
    const auto pulled = [](const std::string& t) { return app::parse_pulled_clipboard_entries(t).has_value(); };
    const auto project = [](const std::string& t) { return parse_studio_project(std::string_view(t)).has_value(); };
    const auto sidecar = [](const std::string& t) { return media::parse_recording_sidecar(t).has_value(); };
    // Most rows repeat the two-byte element {}, which makes a reader create many elements from few
    // bytes. The padded row uses an eight-byte element, so a file of equal size holds fewer of
    // them. The "as written" rows show what the program's own serializers produce, for comparison.
    const std::vector<Reader> readers = {
        {"parse_json_strict [{},...]", empties("[", "]"), [](const std::string& t) { return parse_json_strict(t).has_value(); }},
        {"pulled clipboard.json [{id,contentHash,x:[{},...]}]", empties(R"([{"id":"a","contentHash":"b","x":[)", "]}]"), pulled},
        {"studio project {segments:[{},...]}", empties(R"({"segments":[)", "]}"), project},
        {"recording sidecar {cursorSamples:[{},...]}", empties(R"({"cursorSamples":[)", "]}"), sidecar},
        {"settings.json {x:[{},...]}", empties(R"({"x":[)", "]}"), settings},
        {"history.json [{},...]", empties("[", "]"), history},
        {"clipboard.json [{},...]", empties("[", "]"), clipboard},
        {"clipboard.json [{}      ,...]", [](std::size_t b) { return corvane::testing::filled_json("[", "{}      ", "]", b); }, clipboard},
        {"clipboard.json as written, 1000 texts", as_written(written_clipboard), clipboard},
        {"clipboard.json as written, 1000 empty entries", as_written(written_empty_clipboard), clipboard},
        {"history.json as written, 1000 items", as_written(written_history), history},
        {"sidecar as written, 54,000 samples", as_written(largest_sidecar), sidecar},
    };
    std::printf("peak heap of a read per byte of its file (%zu MiB files of {}):\n", mib);
    for (const auto& r : readers) {
        // The shift turns MiB into bytes: 2 << 20 is 2,097,152. The text is built before
        // heap_peak_of is called, so building it is no part of the measured work.
        const std::string text = r.input(mib << 20);
        bool accepted = false;
        double ms = 0;
        // A single round makes the peak that of one read. Only a bool leaves the lambda, so the
        // parsed result is already destroyed when it returns.
        const std::size_t peak = corvane::testing::heap_peak_of([&] { ms = best_ms(1, [&] { accepted = r.read(text); }); });
        // Divides by the real text length, not the requested size: a peak of 10 MiB for a 2 MiB
        // text prints 5.00. A refused input is an outcome to report and does not stop the table.
        std::printf("  %-55s %9zu bytes: peak %11zu bytes, %6.2f per byte, %8.1f ms, %s\n", r.name, text.size(), peak,
                    double(peak) / double(text.size()), ms, accepted ? "read" : "refused");
    }
    return 0;
}
