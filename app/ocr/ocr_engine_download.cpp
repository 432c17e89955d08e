/*
 * Fetches the manifest, picks this platform's entry, downloads the pack into memory, passes it to
 * install_ppocr_pack and answers with a fresh engine status. The stream handlers share local
 * variables with download_ppocr_engine, which reads them afterwards to learn how far the transfer
 * got and so which message to show. The configuration is copied once near the start, so a change
 * made during a download applies to the next one. An atomic flag in the state admits one download
 * at a time.
 */
#include "ocr/ocr_engine_download.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "corvane/text_utils.h"
#include "ocr/ocr_engine_pack.h"
#include "settings/https_fetch.h"
#include "state/app_state.h"

namespace corvane::app {
namespace {

// Guards g_config. Readers take a copy, so no download holds this lock while it waits for the
// network.
std::mutex g_config_mutex;
OcrDownloadConfig g_config;

// Clears the running flag on every way out.
struct DownloadFlag {
    std::atomic<bool>& flag;
    ~DownloadFlag() { flag.store(false); }
};

// The address is required; the digest and the size may be absent, but a present member of the
// wrong type is an error.
Result<RemoteOcrPackEntry> parse_entry(const Json& j) {
    if (!j.is_object()) return fail(std::string("pack entry is not an object"));
    RemoteOcrPackEntry e;
    const auto url = j.find("url");
    if (url == j.end() || !url->is_string()) return fail(std::string("missing field `url`"));
    e.url = url->get<std::string>();
    if (const auto sha = j.find("sha256"); sha != j.end()) {
        if (!sha->is_string()) return fail(std::string("`sha256` is not a string"));
        e.sha256 = sha->get<std::string>();
    }
    // Counts which of the three spellings of the size occur. Two of them in one entry are refused
    // even when their values agree, since neither has precedence.
    int sizes = 0;
    for (const char* key : {"bytes", "sizeBytes", "size_bytes"}) {
        const auto v = j.find(key);
        if (v == j.end()) continue;
        if (++sizes > 1) return fail("duplicate field `" + std::string(key) + "`");
        if (!v->is_number_unsigned()) return fail("`" + std::string(key) + "` is not an unsigned integer");
        e.bytes = v->get<std::uint64_t>();
    }
    return e;
}

void report(const ProgressSink& progress, std::string_view stage, std::uint64_t received, std::uint64_t total,
            double percent, std::string_view message) {
    if (progress) progress(ocr_engine_progress(stage, received, total, percent, message));
}

std::string mb(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(bytes) / 1048576.0);
    return text;
}

}  // namespace

OcrDownloadConfig ocr_download_config() {
    std::lock_guard lock(g_config_mutex);
    return g_config;
}

void set_ocr_download_config(OcrDownloadConfig config) {
    std::lock_guard lock(g_config_mutex);
    g_config = std::move(config);
}

void apply_ocr_download_test_seam() {
    // A variable set to an empty text counts as unset, so it can neither switch the hook on nor
    // blank out an address.
    const auto env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v || !*v) return std::nullopt;
        return std::string(v);
    };
    if (!env("CORVANE_TEST_HOOK_SOCKET")) return;
    OcrDownloadConfig c = ocr_download_config();
    if (auto v = env("CORVANE_TEST_OCR_MANIFEST_URL")) c.manifest_url = *v;
    if (auto v = env("CORVANE_TEST_OCR_CA_FILE")) c.extra_ca_file = *v;
    c.allow_loopback = true;
    set_ocr_download_config(std::move(c));
}

Result<RemoteOcrManifest> parse_remote_ocr_manifest(std::string_view text) {
    const JsonTree tree = CORVANE_TRY(parse_json_strict(text));
    const Json& j = *tree;
    if (!j.is_object()) return fail(std::string("manifest is not an object"));
    RemoteOcrManifest m;
    if (const auto v = j.find("version"); v != j.end()) {
        if (!v->is_string()) return fail(std::string("`version` is not a string"));
        m.version = v->get<std::string>();
    }
    // With neither spelling the map stays empty and parsing succeeds; the download then reports
    // that this platform is not in the manifest.
    const bool platforms = j.contains("platforms"), packs = j.contains("packs");
    if (platforms && packs) return fail(std::string("duplicate field `platforms`"));
    if (platforms || packs) {
        const Json& map = j.at(platforms ? "platforms" : "packs");
        if (!map.is_object()) return fail(std::string("`platforms` is not an object"));
        // One malformed entry fails the whole manifest, even if it belongs to another platform.
        for (const auto& [key, entry] : map.items()) m.platforms[key] = CORVANE_TRY(parse_entry(entry));
    }
    return m;
}

std::string http_status_text(long status) {
    static const std::map<long, const char*> kReasons{
        {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {408, "Request Timeout"}, {410, "Gone"}, {429, "Too Many Requests"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
    // A status outside the table gives the bare number: 418 becomes "418", while 404 becomes "404
    // Not Found".
    const auto it = kReasons.find(status);
    return std::to_string(status) + (it != kReasons.end() ? std::string(" ") + it->second : "");
}

Json ocr_engine_progress(std::string_view stage, std::uint64_t received, std::uint64_t total, double percent,
                         std::string_view message) {
    Json p = Json::object();
    p["stage"] = std::string(stage);
    p["downloadedBytes"] = received;
    p["totalBytes"] = total;
    // Clamped before the cast because converting an out-of-range double to an 8-bit integer is
    // undefined. 25.75 is sent as 26.
    p["percent"] = std::uint8_t(std::clamp(std::round(percent), 0.0, 100.0));
    p["message"] = std::string(message);
    return p;
}

Result<Json> download_ppocr_engine(AppState& state, const ProgressSink& progress) {
    bool idle = false;
    // Taking the flag and testing it are one atomic step, so two simultaneous calls cannot both
    // pass. The guard below is built after winning; a refused call returns before it and leaves
    // the running download's flag alone.
    if (!state.ppocr_download_running.compare_exchange_strong(idle, true))
        return fail(std::string("高精度离线 OCR 引擎正在下载中，请稍候..."));
    DownloadFlag running{state.ppocr_download_running};
    report(progress, "manifest", 0, 0, 2, "正在获取高精度离线 OCR 引擎清单...");

    const OcrDownloadConfig config = ocr_download_config();
    UpdaterConfig client;
    client.allow_loopback = config.allow_loopback;
    client.extra_ca_file = config.extra_ca_file;

    // The manifest, whole, small.
    std::string manifest_text;
    // Three outcomes need three messages: no reply head means a connection problem, a refused
    // status has its own text, and a failure after a good head is reported as an unreadable
    // manifest.
    bool manifest_head = false, manifest_refused = false;
    const HttpsStreamHandlers manifest_handlers{
        [&](long status, std::optional<std::uint64_t>) -> std::optional<std::string> {
            manifest_head = true;
            if (status >= 200 && status <= 299) return std::nullopt;
            manifest_refused = true;
            return "获取引擎清单失败 (HTTP " + http_status_text(status) + ")，请稍后重试";
        },
        [&](std::string_view piece) -> std::optional<std::string> {
            // Checked before appending, so the buffer does not grow past 1 MiB whatever length the
            // server announced.
            if (manifest_text.size() + piece.size() > (1u << 20)) return std::string("manifest larger than 1 MiB");
            manifest_text.append(piece);
            return std::nullopt;
        }};
    if (auto got = https_get_streaming({config.manifest_url}, client, manifest_handlers); !got) {
        if (manifest_refused) return fail(got.error());
        if (manifest_head) return fail("解析引擎清单失败: " + got.error());
        return fail("获取引擎清单失败，请检查网络连接 (" + got.error() + ")");
    }
    auto manifest = parse_remote_ocr_manifest(manifest_text);
    if (!manifest) return fail("解析引擎清单失败: " + manifest.error());
    const auto entry_it = manifest->platforms.find(std::string(kPlatformPackKey));
    if (entry_it == manifest->platforms.end())
        return fail("远端清单未包含当前平台 (" + std::string(kPlatformPackKey) + ") 的高精度 OCR 引擎包");
    const RemoteOcrPackEntry entry = entry_it->second;
    // This address comes from the manifest, so it is checked separately from the configured one.
    // The https prefix is required even when loopback peers are allowed.
    if (!entry.url.starts_with("https://") || !is_acceptable_update_address(entry.url, config.allow_loopback))
        return fail(std::string("引擎包下载地址不安全，已拒绝下载"));
    // Refuses an oversized pack before connecting. An entry without a size has 0 here and passes;
    // the reply's length and the running total are then held to the same cap.
    if (entry.bytes > kPackDownloadCap) return fail(std::string("远端引擎包体积超出安全上限，已拒绝下载"));
    report(progress, "downloading", 0, entry.bytes, 5, "正在连接下载 PaddleOCR PP-OCRv5 离线引擎...");

    // The pack, into one buffer, under the cap, with throttled progress.
    std::string pack;
    std::uint64_t expected = entry.bytes, last_reported = 0;
    auto last_report_at = std::chrono::steady_clock::now();
    bool head_seen = false;
    std::optional<std::string> refusal;
    // Keeps a copy of the text it returns, so that after the transfer a refusal by these handlers
    // can be told from a network failure.
    const auto refuse = [&refusal](std::string text) { return refusal = std::move(text); };
    const HttpsStreamHandlers pack_handlers{
        [&](long status, std::optional<std::uint64_t> length) -> std::optional<std::string> {
            head_seen = true;
            if (status < 200 || status > 299) return refuse("下载高精度 OCR 引擎包失败 (HTTP " + http_status_text(status) + ")");
            // The reply's own length replaces the manifest's figure; without one, the manifest's
            // figure stays. The cap test must come before the reserve, or an announced length
            // could demand that much memory at once.
            if (length) expected = *length;
            if (expected > kPackDownloadCap) return refuse("下载文件体积超出 64 MB 安全限制，已中止");
            pack.reserve(std::size_t(expected));
            // Restarts the clock so the time spent connecting does not count towards the first
            // progress interval.
            last_report_at = std::chrono::steady_clock::now();
            return std::nullopt;
        },
        [&](std::string_view piece) -> std::optional<std::string> {
            if (pack.size() + piece.size() > kPackDownloadCap) return refuse("下载体积超过 64 MB 上限，已安全中止");
            pack.append(piece);
            const auto now = std::chrono::steady_clock::now();
            // Stays silent until 128 KiB more have arrived or 160 ms have passed. Quick pieces of
            // 16 KiB thus give a report at the eighth, when the difference reaches 131072.
            if (pack.size() - last_reported < 131072 && now - last_report_at < std::chrono::milliseconds(160))
                return std::nullopt;
            // The download fills the range from 5 to 88, leaving the rest to verifying and done.
            // With 10 of 40 MiB received it is 5 + 83 × 0.25 = 25.75. An unknown size shows a
            // fixed 47, and min holds the bar at 88 if more arrives than expected.
            const double percent =
                expected == 0 ? 47 : 5 + 83 * std::min(1.0, double(pack.size()) / double(expected));
            report(progress, "downloading", pack.size(), expected, percent,
                   "正在下载高精度离线引擎 " + mb(pack.size()) + " / " + mb(std::max<std::uint64_t>(expected, pack.size())) +
                       " MB...");
            last_reported = pack.size();
            last_report_at = now;
            return std::nullopt;
        }};
    if (auto got = https_get_streaming({entry.url}, client, pack_handlers); !got) {
        if (refusal) return fail(*refusal);
        if (!head_seen) return fail("下载高精度 OCR 引擎包失败 (" + got.error() + ")");
        return fail("读取下载数据流中断 (" + got.error() + ")");
    }
    // The shown total is at least the received count, so an unknown or understated size does not
    // display more bytes than the total.
    const std::uint64_t received = pack.size(), shown_total = std::max(expected, received);
    report(progress, "verifying", received, shown_total, 92, "正在校验 SHA-256 指纹并解压模型...");
    const std::string version(trim_white_space(manifest->version));
    // The digest is passed even when the manifest gave none. The optional is then present but
    // blank, so the installer refuses the pack by its length instead of skipping the comparison.
    CORVANE_TRY(install_ppocr_pack(state.config_dir, pack, entry.sha256,
                                   version.empty() ? std::nullopt : std::optional<std::string>(version)));
    // Built after the install so that it describes the new pack.
    Json status = build_ocr_engine_status(state);
    report(progress, "done", received, shown_total, 100, "PaddleOCR PP-OCRv5 高精度离线引擎已安装完成");
    return status;
}

}  // namespace corvane::app
