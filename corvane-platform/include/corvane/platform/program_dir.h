// Where the program's own helpers, libraries and web module lie.
#pragma once

#include <filesystem>

namespace corvane::platform {

// The folder "lib/corvane" beside the running executable's folder ("bin" when installed, "app" in
// the build tree), or empty where the executable's path cannot be read.
std::filesystem::path program_library_dir();

}  // namespace corvane::platform
