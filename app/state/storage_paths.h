// Where the program keeps what it writes: the configuration folder, the data root (the portable
// "Corvane_Data" folder beside the executable, or the configuration folder), and the storage
// folders for images, videos and clipboard files below it or wherever the settings moved them.
//
// The folder functions read the current settings each time (a relocation takes effect at once),
// create the folder on demand ignoring errors, and return the path in any case. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/result.h"
#include "state/capture_history_item.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kPortableDataFolderName = "Corvane_Data";

// $XDG_CONFIG_HOME (else ~/.config) joined with the application identifier; the temporary
// folder joined with "corvane-desktop" when neither can be named. Not created here.
std::filesystem::path resolve_config_dir();

struct DataRoot {
    std::filesystem::path path;
    bool portable = false;
};

// Portable when the executable's folder is no system install location and a probe of
// "Corvane_Data" beside it succeeds; otherwise the configuration folder.
DataRoot resolve_data_root(const std::filesystem::path& config_dir);
// The same for a given executable path (APPIMAGE is read from the environment).
DataRoot resolve_data_root_for_executable(const std::optional<std::filesystem::path>& executable,
                                          const std::filesystem::path& config_dir);

// `normalised` has "/" separators, no trailing "/" and ASCII lower case.
bool is_system_install_location(std::string_view normalised);

// Creates the folder and writes and deletes a probe file; fails with the user-facing text.
Status probe_storage_dir(const std::filesystem::path& dir);

// `custom` when it names an absolute folder outside the system's own, else `fallback`.
std::filesystem::path choose_custom_or_default_dir(std::string_view custom, const std::filesystem::path& fallback);
// "/", /usr, /etc, /proc, /sys and the like, or a folder inside one; `resolved` is absolute and normal.
bool is_system_folder(const std::filesystem::path& resolved);

std::filesystem::path images_storage_dir(AppState& state);
std::filesystem::path videos_storage_dir(AppState& state);
std::filesystem::path clipboard_storage_dir(AppState& state);
std::filesystem::path captures_dir(AppState& state);
std::filesystem::path gifs_dir(AppState& state);
std::filesystem::path thumbs_dir(AppState& state);
std::filesystem::path recordings_dir(AppState& state);
std::filesystem::path covers_dir(AppState& state);
std::filesystem::path clipboard_images_dir(AppState& state);

// The last piece after "/" or "\", trimmed; none for "", "." and "..".
std::optional<std::string> path_file_name(std::string_view text);

// The stored file, or the file of the same name in the current (then older) folders of its kind.
std::optional<std::filesystem::path> resolve_stored_media_path(AppState& state, std::string_view stored,
                                                               CaptureHistoryKind kind);
std::optional<std::filesystem::path> resolve_clipboard_file_path(AppState& state, std::string_view stored);

// True when a byte is no ASCII letter, digit, "-" or "_" (false for an empty id).
bool contains_unsafe_id_char(std::string_view id);

// Deletes a media file named by a stored record only when its name is one the program gives its
// media (is_managed_media_file_name), it lies directly in one of the program's storage folders
// (current or legacy), and it is a regular file, not a symbolic link. Returns whether it deleted.
bool delete_managed_media_file(AppState& state, const std::filesystem::path& path);

}  // namespace corvane::app
