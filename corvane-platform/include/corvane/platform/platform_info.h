// Constants that describe the running platform, in one place for every feature that names it.
#pragma once

#include <string_view>

namespace corvane::platform {

inline constexpr std::string_view kPlatformName = "linux";
inline constexpr std::string_view kPlatformTarget = "linux-x64";
inline constexpr std::string_view kExecutableSuffix = "";
inline constexpr std::string_view kOnnxRuntimeLibrary = "libonnxruntime.so";

}  // namespace corvane::platform
