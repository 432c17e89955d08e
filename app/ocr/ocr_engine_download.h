// Downloading the PP-OCR engine pack: the manifest at a fixed address, this platform's pack from
// it into memory under a hard cap with progress events, then the verified install. At most one
// download runs at a time. Blocking: call from the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "corvane/json.h"
#include "corvane/result.h"

namespace corvane::app {

struct AppState;

inline constexpr std::uint64_t kPackDownloadCap = 64ull << 20;

// Where the manifest comes from. Loopback peers and a test CA only through tests (in-process) or
// the program's test hook; https always.
struct OcrDownloadConfig {
    std::string manifest_url = "https://corvane.com/downloads/corvane-ocr/manifest.json";
    bool allow_loopback = false;
    std::string extra_ca_file;
};
OcrDownloadConfig ocr_download_config();  // any thread
void set_ocr_download_config(OcrDownloadConfig config);
// With CORVANE_TEST_HOOK_SOCKET only: CORVANE_TEST_OCR_MANIFEST_URL and CORVANE_TEST_OCR_CA_FILE
// point the download at a loopback peer. Without the hook the environment changes nothing.
void apply_ocr_download_test_seam();

struct RemoteOcrPackEntry {
    std::string url;
    std::string sha256;
    std::uint64_t bytes = 0;
};
struct RemoteOcrManifest {
    std::string version;
    std::map<std::string, RemoteOcrPackEntry> platforms;
};
// "platforms" or "packs"; "bytes", "sizeBytes" or "size_bytes"; a member given twice is an error.
Result<RemoteOcrManifest> parse_remote_ocr_manifest(std::string_view text);

// "404 Not Found": the status and its standard reason phrase (HTTP/2 replies carry none).
std::string http_status_text(long status);

// OcrEngineProgress, percent rounded and clamped to 0..100.
Json ocr_engine_progress(std::string_view stage, std::uint64_t received, std::uint64_t total, double percent,
                         std::string_view message);

using ProgressSink = std::function<void(const Json& progress)>;

// The whole download and install; the answer is OcrEngineStatus. Fails at once while another runs.
Result<Json> download_ppocr_engine(AppState& state, const ProgressSink& progress);

}  // namespace corvane::app
