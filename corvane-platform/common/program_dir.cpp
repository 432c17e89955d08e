/*
 * Finds lib/corvane next to the running program's folder: /opt/app/bin/run gives
 * /opt/app/lib/corvane, and an unreadable link gives an empty path.
 */
#include "corvane/platform/program_dir.h"

#include <system_error>

namespace corvane::platform {

std::filesystem::path program_library_dir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / ".." / "lib" / "corvane").lexically_normal();
}

}  // namespace corvane::platform
