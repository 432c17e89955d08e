// Who the application is. The identifier names the per-user data folders and the credential
// store's service; changing it loses the user's data, so it never changes.
#pragma once

#include <string_view>

namespace corvane::app {

inline constexpr std::string_view kProductName = "Corvane";
inline constexpr std::string_view kVersion = "1.10.3";
inline constexpr std::string_view kApplicationIdentifier = "com.corvane.corvane.desktop";
inline constexpr std::string_view kPackageName = "corvane-desktop";

// The version as numbers, for comparisons with offered releases.
struct SemanticVersion {
    int major = 0, minor = 0, patch = 0;
};
SemanticVersion current_version();

}  // namespace corvane::app
