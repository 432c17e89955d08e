// The one-way sync of history media and the clipboard history to the configured target, its
// manifest of what went up, the automatic clipboard sync, and the clipboard pull back from a
// WebDAV or S3 target.
//
// The manifest belongs to one target: it names its target by a "target:" key (a hash of the
// provider, endpoint, bucket and prefix), and another target starts from nothing, so a new server
// gets every file. Every writer loads, joins and saves it under one lock, so no writer drops the
// keys of another. Sensitive clipboard entries never leave the machine, pinned or not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "corvane/json.h"
#include "corvane/result.h"
#include "settings/app_settings.h"
#include "state/clipboard_entry.h"

namespace corvane::app {

struct AppState;

struct CloudSyncSummary {
    std::uint32_t imagesUploaded = 0;
    std::uint32_t videosUploaded = 0;
    std::uint32_t clipboardEntriesSynced = 0;
    std::uint32_t clipboardImagesUploaded = 0;
    std::uint64_t bytesTransferred = 0;
    std::int64_t syncedAt = 0;
    std::string message;

    bool operator==(const CloudSyncSummary&) const = default;
};
const RecordFields<CloudSyncSummary>& json_fields(CloudSyncSummary*);

inline constexpr std::string_view kCloudSyncManifestFile = "cloud_sync_manifest.json";
inline constexpr std::size_t kSyncImagesPerRun = 30;
inline constexpr std::size_t kSyncVideosPerRun = 10;
inline constexpr long kCloudSyncTimeoutSeconds = 180;
inline constexpr long kClipboardPullTimeoutSeconds = 60;
inline constexpr std::string_view kSyncPickProtocol =
    "请先在「设置 → 云盘账号与 NAS」中选择云盘或 NAS 协议并保存配置";
inline constexpr std::string_view kSyncNothingChosen = "请至少勾选一项要同步的数据类型（图片 / 视频 / 剪贴板）";
inline constexpr std::string_view kSyncCustomHostImagesOnly =
    "自定义 HTTP 图床仅支持图片同步，请使用 WebDAV 或 S3 兼容协议同步视频与剪贴板";
inline constexpr std::string_view kPullPickProtocol = "请先在「设置 → 云盘账号与 NAS」中选择 WebDAV 或 S3 存储协议";
inline constexpr std::string_view kPullNothingRemote = "云盘 / NAS 暂无已同步的剪贴板记录";
inline constexpr std::string_view kPullParseFailed = "解析云端剪贴板记录失败: ";

// "target:" and the hash of what names the target's storage.
std::string cloud_sync_target_key(const ImageUploadConfig& config);

// The keys recorded for the target in the folder's manifest; nothing for another target's, a
// missing or a damaged file.
std::set<std::string> load_cloud_sync_manifest(const std::filesystem::path& folder, std::string_view target_key);
// Joins the keys with those on disk for the same target (another target's are replaced) and
// writes the file sorted and compact, by a temporary file and a rename. Failures are ignored.
void save_cloud_sync_manifest(const std::filesystem::path& folder, std::string_view target_key,
                              const std::set<std::string>& keys);
void mark_cloud_synced(const std::filesystem::path& folder, std::string_view target_key, std::string_view key);

// A whole run on the caller's (asynchronous) thread; files and requests go to the blocking pool.
// `scope` "image(s)", "video(s)", "clipboard", or anything else for the configured switches.
Result<CloudSyncSummary> run_cloud_sync_job(AppState& state, std::optional<std::string> scope);

// Fetches clipboard.json and the images its entries need, checks every entry against its own
// content hash, and merges them into the clipboard history.
Result<CloudSyncSummary> pull_clipboard_from_cloud(AppState& state);
// The entries of a pulled clipboard.json that have an id and a hash, their texts cut as the
// program cuts every text it keeps. Pure; any thread.
Result<std::vector<ClipboardEntry>> parse_pulled_clipboard_entries(std::string_view text);

// Whether a change the watcher recorded starts the automatic clipboard sync.
bool clipboard_change_starts_auto_sync(const ImageUploadConfig& config, const ClipboardEntry& recorded);
// Starts `auto_sync_clipboard_task` for the entry when its change qualifies: at most one waits
// (1.5 s) or runs at a time; a trigger meanwhile is dropped. Its outcome is never shown.
void auto_sync_clipboard_after_change(AppState& state, const ClipboardEntry& recorded);
// True while an automatic clipboard sync waits or runs.
bool clipboard_auto_sync_busy();

}  // namespace corvane::app
