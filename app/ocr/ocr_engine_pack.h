// The PP-OCR engine pack in the configuration folder: installing one from ZIP bytes, removing it,
// and the status of both recognition engines that the settings view and the OCR window show.
// Packs bring models and a dictionary only; the runtime library is the program's own.
//
// Install and uninstall are serialised with each other. An install builds the whole pack in a
// stage folder beside the live one and swaps the two under the engine slot's lock, so a
// recognition sees either the old pack or the new one, never a mix, and no mapped model file is
// overwritten. Blocking: call from the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json.h"
#include "corvane/platform/ppocr_engine.h"
#include "corvane/result.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kPlatformPackKey = "linux-x64";
inline constexpr std::string_view kNativeEngineLabel = "系统原生离线 OCR（0-MB 增强版）";
inline constexpr std::string_view kPpocrPackSizeLabel = "22.9 MB";

// Caps on what a pack may expand to: one entry, all entries, the number of entries.
inline constexpr std::uint64_t kPackEntryCap = 64ull << 20;
inline constexpr std::uint64_t kPackTotalCap = 128ull << 20;
inline constexpr std::uint64_t kPackMaxEntries = 1000;
inline constexpr std::uint64_t kLocalPackMaxBytes = 64ull << 20;

// The whole installation; errors are "ocr error: …" or "storage error: …". A pack that passes the
// checks but does not load is swapped back out and the load's message is the error.
Result<platform::PpocrInstallState> install_ppocr_pack(const std::filesystem::path& config_dir, std::string_view pack,
                                                       const std::optional<std::string>& expected_sha256,
                                                       const std::optional<std::string>& version);

// Drops the engine and removes the pack; renamed out of the way first. Never fails.
void remove_ppocr_pack(const std::filesystem::path& config_dir);

// Stage folders a killed install left behind.
void remove_stale_ppocr_stages(const std::filesystem::path& config_dir);

struct OcrLanguageOption {
    std::string code;
    std::string label;
};
// "auto" first, then every language set the system engine has data for.
std::vector<OcrLanguageOption> native_ocr_languages();

// OcrEngineStatus as JSON, keys in their order. Never fails.
Json build_ocr_engine_status(AppState& state);

}  // namespace corvane::app
