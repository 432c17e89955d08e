// Housekeeping of the media folders: deleting files the program wrote that no record names any
// more, and storing a picture in the images folder under the user's format and name template.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Which of the program's folders a store folder is; each holds its own set of stores.
enum class StoreFolder { Config, DataRoot, Images, Clipboard };

// Deletes what an atomic write of one of the folder's stores leaves in `folder` when the process
// is killed between writing and renaming ("<store>.<32 hex>.tmp"), whatever its age. For start-up
// only, before the stores are read: no write of this process can be under way then.
void remove_abandoned_store_temps(const std::filesystem::path& folder, StoreFolder kind);

// Encodes the picture in the settings' export format (or the target's extension) and writes it to
// the target path or, without one, under the name template into `folder`, picking a free name.
// A target the user chose gets the usual mode of their files; a file in `folder` is the user's
// alone (0600). Returns the path written. Blocking worker thread.
Result<std::string> save_image_to_images_dir(const RgbaFrame& picture, std::string_view label,
                                             const AppSettings& settings, const std::optional<std::string>& target,
                                             const std::filesystem::path& folder);

}  // namespace corvane::app
