// Who may read what the program writes. Its own files and folders (stores, captures, clipboard
// images, thumbnails, the crash log, exports into its folders) are the user's alone; a file the
// user saves to a place of their choosing gets the mode any program of theirs would give it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace corvane::platform {

enum class FileAccess {
    OwnerOnly,    // files 0600, new folders 0700
    UserDefault,  // files 0666 and new folders 0777, both less the umask
};

// The mode a new file of that access is created with (the umask still applies).
constexpr mode_t new_file_mode(FileAccess access) { return access == FileAccess::OwnerOnly ? 0600 : 0666; }

// Creates the folder and its missing parents with the mode of the access. Folders that already
// exist keep their mode: a folder the user made or chose is never changed. Any thread.
std::error_code create_folders(const std::filesystem::path& folder, FileAccess access);

}  // namespace corvane::platform
