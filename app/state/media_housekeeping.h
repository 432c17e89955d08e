// Housekeeping of the media folders: deleting files the program wrote that no record names any
// more, and storing a picture in the images folder under the user's format and name template.
#pragma once

#include <cstdint>
#include <filesystem>

#include "corvane/platform/image_codec.h"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/result.h"
#include "corvane/rgba_frame.h"
#include "settings/app_settings.h"

namespace corvane::app {

struct AppState;

// Deletes unreferenced media files older than min_age_seconds (0: any age), stale temporary
// transcode files, thumbnails of ids no record knows and abandoned temporary files of store writes.
// Only names exactly as the program writes them are ever deleted (is_generated_media_file_name and
// the like): the storage folders may hold the user's own files. A store that did not load (or
// whose lock is poisoned) protects every folder it could name: those folders are left alone.
// Never reports; blocking worker or maintenance thread.
void prune_orphan_media_files(AppState& state, std::uint64_t min_age_seconds);

// The files in `folder` of the program's own naming with this prefix and extension ("rec_",
// ".mp4") that nothing the prune counts names: no list, writer in flight or recorder. None when
// the history did not load. Blocking; any thread.
std::vector<std::filesystem::path> unlisted_media_files(AppState& state, const std::filesystem::path& folder,
                                                        std::string_view prefix, std::string_view extension);

// How young an unreferenced media file must be for clearing the history to spare it: a writer may
// still be between writing the file and recording it.
inline constexpr std::uint64_t kClearHistoryPruneMinAgeSeconds = 15;

// Marks a media file as being written until the record that names it exists (the guard's
// lifetime): the orphan prune leaves every file of that name alone meanwhile. Any thread.
class MediaWriteInFlight {
public:
    MediaWriteInFlight(AppState& state, const std::filesystem::path& file);
    ~MediaWriteInFlight();
    MediaWriteInFlight(const MediaWriteInFlight&) = delete;
    MediaWriteInFlight& operator=(const MediaWriteInFlight&) = delete;

private:
    AppState& m_state;
    std::string m_name;
};

// A temporary file of an export (a render in "transcode_tmp", a copy on its way into place),
// named for as long as it may exist: a process that leaves before the export ends removes it
// (remove_temporaries_in_flight) instead of leaving half a film behind. Any thread.
class TemporaryInFlight {
public:
    explicit TemporaryInFlight(std::filesystem::path file);
    ~TemporaryInFlight();
    TemporaryInFlight(const TemporaryInFlight&) = delete;
    TemporaryInFlight& operator=(const TemporaryInFlight&) = delete;

private:
    std::filesystem::path m_file;
};
// The last step of the process: whatever worker still writes one of them ends with it.
void remove_temporaries_in_flight();

// Deletes what a kill during an export leaves: the renders in "transcode_tmp" (the program's own
// names) and the copies "<name>.<mp4|gif|webm|mp3>.<32 hex>.tmp" in the videos and images folders.
// For start-up only, once the settings name those folders: no export of this process can be under
// way then, and the single instance is held, so any of them is older than this start.
void remove_abandoned_export_temps(AppState& state);

// Which of the program's folders a store folder is; each holds its own set of stores.
enum class StoreFolder { Config, DataRoot, Images, Clipboard };

// Deletes what an atomic write of one of the folder's stores leaves in `folder` when the process
// is killed between writing and renaming ("<store>.<32 hex>.tmp"), whatever its age. For start-up
// only, before the stores are read: no write of this process can be under way then.
void remove_abandoned_store_temps(const std::filesystem::path& folder, StoreFolder kind);

// A path the user chose, as it is written: ".png", ".jpg", ".jpeg" and ".webp" (any case) pick
// their format; any other name keeps the settings' export format and gets its extension added,
// so the bytes never disagree with the name.
struct ExportTarget {
    std::filesystem::path path;
    platform::ExportFormat format = platform::ExportFormat::Png;
};
ExportTarget resolve_export_target(std::string_view chosen, ExportFormat settings_format);

// Encodes the picture in the settings' export format (or the target's extension) and writes it to
// the target path or, without one, under the name template into `folder`, picking a free name.
// A target the user chose gets the usual mode of their files; a file in `folder` is the user's
// alone (0600). Returns the path written. Blocking worker thread.
Result<std::string> save_image_to_images_dir(const RgbaFrame& picture, std::string_view label,
                                             const AppSettings& settings, const std::optional<std::string>& target,
                                             const std::filesystem::path& folder);

}  // namespace corvane::app
