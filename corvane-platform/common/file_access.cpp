#include "corvane/platform/file_access.h"

#include <sys/stat.h>

#include <cerrno>

namespace corvane::platform {
namespace fs = std::filesystem;

std::error_code create_folders(const fs::path& folder, FileAccess access) {
    std::error_code ec;
    if (access == FileAccess::UserDefault) {
        fs::create_directories(folder, ec);
        return ec;
    }
    if (folder.empty() || fs::is_directory(folder, ec)) return {};
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder)
        if (auto failed = create_folders(parent, access)) return failed;
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    const int error = errno;
    // Another thread may have made it in the meantime; a file of that name is still an error.
    if (error == EEXIST && fs::is_directory(folder, ec)) return {};
    return std::error_code(error, std::generic_category());
}

}  // namespace corvane::platform
