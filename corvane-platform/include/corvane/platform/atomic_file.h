// Files we own are replaced whole: written to "<name>.<32 hex>.tmp" beside the target, flushed to
// disk, renamed over the target, and the folder flushed, so a reader or a crash sees either the
// old content or the new, never a part.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvane/platform/file_access.h"
#include "corvane/result.h"

namespace corvane::platform {

// Creates missing parent folders. The new file has the mode of `access` (the program's own files
// are 0600), whatever the replaced one had. On failure the target keeps its previous content and
// no temporary file is left behind.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             FileAccess access = FileAccess::OwnerOnly);

// Why a file could not be written: the OS error number behind it (0 when none applies) and the
// text write_file_atomically gives.
struct FileWriteError {
    int os_error = 0;
    std::string message;
};
using FileWritten = std::expected<void, FileWriteError>;

// write_file_atomically, keeping the OS error number of a failure.
FileWritten write_file_atomically_detailed(const std::filesystem::path& target, std::string_view bytes,
                                           FileAccess access = FileAccess::OwnerOnly);

// The temporary path write_file_atomically uses for a target ("data.bin" stands in for a missing
// or non-UTF-8 file name).
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Reads a whole file; errors carry the OS text.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace corvane::platform
