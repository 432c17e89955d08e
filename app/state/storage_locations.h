// The storage settings page's view of the three storage folders (where they are, what they hold,
// which other folders would make good homes) and moving them elsewhere, with the media files and
// the records that name them. Every function here does file work: call it on a blocking worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json.h"
#include "corvane/result.h"
#include "settings/app_settings.h"

namespace corvane::app {

struct AppState;

struct StorageTarget {
    std::string id;
    std::string label;
    std::string kind;  // "exe_sibling", "cloud_sync", "nas_mount" or "system"
    std::string basePath;
    std::string recommendedRoot;
    bool available = true;
};

struct StorageOverview {
    std::string exeSiblingRoot;
    bool isExeSiblingWritable = false;
    std::string appDataDir;
    std::string effectiveImagesDir;
    std::string effectiveVideosDir;
    std::string effectiveClipboardDir;
    bool imagesUsingCustom = false;
    bool videosUsingCustom = false;
    bool clipboardUsingCustom = false;
    std::uint64_t imagesBytes = 0;
    std::uint32_t imagesCount = 0;
    std::uint64_t videosBytes = 0;
    std::uint32_t videosCount = 0;
    std::uint64_t clipboardBytes = 0;
    std::uint32_t clipboardCount = 0;
    std::vector<StorageTarget> detectedTargets;
};

// Written only (the storage page).
const RecordFields<StorageTarget>& json_fields(StorageTarget*);
const RecordFields<StorageOverview>& json_fields(StorageOverview*);

struct FolderUsage {
    std::uint64_t bytes = 0;
    std::uint32_t count = 0;
};

// Regular files in the folder and `depth` levels of subfolders; an unreadable folder counts 0.
FolderUsage measure_folder_usage(const std::filesystem::path& folder, int depth);

StorageOverview build_storage_overview(AppState& state);
std::vector<StorageTarget> detect_storage_targets(AppState& state);

struct MoveCounts {
    std::uint32_t moved = 0;
    std::uint32_t failed = 0;
};

// Moves the program's own media files (is_generated_media_file_name, regular files only) from one
// folder to another. A file already at the destination counts as moved only when its content is
// the same; the source is deleted only once the destination is complete on disk. Files named in
// `in_flight` (a running recording's video and sidecar) stay where their writer expects them.
MoveCounts move_managed_media_files(const std::filesystem::path& source, const std::filesystem::path& target,
                                    const std::multiset<std::string>& in_flight = {});

// The path of the same file name in `folder` when the stored path no longer names a file there.
std::optional<std::string> relocate_stored_path(std::string_view stored, const std::filesystem::path& folder);

// Adopts the records of a history.json / clipboard.json kept at a new storage place.
void merge_history_file(AppState& state, const std::filesystem::path& path);
void merge_clipboard_file(AppState& state, const std::filesystem::path& path);

// Checks a storage folder the user named: an absolute path outside the system's own folders,
// returned in its resolved form. Fails with the user-facing text.
Result<std::filesystem::path> resolve_storage_folder(std::string_view text, const std::filesystem::path& fallback);

// The body of update_storage_locations: probes, moves (or adopts), saves and retargets.
Result<StorageOverview> apply_storage_locations(AppState& state, const StorageLocationsConfig& locations,
                                                bool migrate_existing);

// Maps the page's target word to one of the folders.
std::filesystem::path storage_directory_for_target(AppState& state, std::string_view target);

}  // namespace corvane::app
