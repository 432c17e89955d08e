// Whether a newer release exists: the release manifest, the version comparison and the choice of
// the package that suits this build.
//
// On Linux the installable package is our own Debian package for x86-64 ("….deb" tagged x64,
// x86_64 or amd64); a portable build takes the portable tarball ("…-portable.tar.gz"). The
// manifest's platform entry for this build is "linux-x86_64".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "corvane/json.h"
#include "settings/updater_config.h"

namespace corvane::app {

inline constexpr const char* kUpdatePlatformKey = "linux-x86_64";

struct RemotePlatformEntry {
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

struct RemoteAssetEntry {
    std::string name;
    std::string browser_download_url;
    std::uint64_t size = 0;
    std::string url;
};

struct RemoteLatestManifest {
    std::optional<std::string> version;
    std::optional<std::string> release_url;
    std::optional<std::string> notes;
    std::map<std::string, RemotePlatformEntry> platforms;
    std::vector<RemoteAssetEntry> assets;
};

// Read only. Unknown keys are ignored.
const RecordFields<RemotePlatformEntry>& json_fields(RemotePlatformEntry*);
const RecordFields<RemoteAssetEntry>& json_fields(RemoteAssetEntry*);
const RecordFields<RemoteLatestManifest>& json_fields(RemoteLatestManifest*);

// Strict: a repeated key (the five release-address names count as one) makes it unreadable.
Result<RemoteLatestManifest> parse_release_manifest(std::string_view body);

struct UpdateCheckResult {
    std::string currentVersion;
    std::string latestVersion;
    bool hasUpdate = false;
    std::string releaseUrl;
    std::string notes;
    std::uint64_t checkedAt = 0;
    std::string assetUrl;
    std::string assetName;
    std::uint64_t assetSize = 0;

    bool operator==(const UpdateCheckResult&) const = default;
};
// Written only (the page).
const RecordFields<UpdateCheckResult>& json_fields(UpdateCheckResult*);

using ReleaseVersion = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
std::optional<ReleaseVersion> parse_release_version(std::string_view text);
bool has_x64_arch_tag(std::string_view lowered_name);
// The running executable's file name contains "portable" (ASCII case ignored).
bool is_portable_build();

struct ChosenAsset {
    std::string url;
    std::string name;
    std::uint64_t size = 0;
};
// The package for this build, by the four passes and then the platform entry; none when neither
// gives a usable address.
std::optional<ChosenAsset> choose_update_asset(const RemoteLatestManifest& manifest, bool portable,
                                               bool allow_loopback);

// The result for a manifest, as the check reports it (no network).
UpdateCheckResult evaluate_release_manifest(const RemoteLatestManifest& manifest, std::uint64_t checked_at,
                                            bool portable, const UpdaterConfig& config);

// The whole check: GET manifest?t=<seconds> with no-cache headers, 8 s, https only. Blocking.
Result<UpdateCheckResult> check_for_updates(const UpdaterConfig& config);

}  // namespace corvane::app
