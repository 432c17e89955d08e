// One-click update: the signed package named by the manifest's entry for this platform is
// downloaded, verified against the configured minisign key, installed, and the program restarts.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "corvane/result.h"
#include "settings/updater_config.h"

namespace corvane::app {

struct AppState;

struct SignedUpdate {
    std::string version;
    std::string url;
    std::string signature;
};

// The updater's own check: the manifest's version against ours and the platform entry with its
// signature. None when no newer release exists. Errors are short English texts.
Result<std::optional<SignedUpdate>> find_signed_update(const UpdaterConfig& config);

// Downloads the package (Accept: application/octet-stream, capped) and verifies its signature.
Result<std::string> download_signed_update(const SignedUpdate& update, const UpdaterConfig& config);

// Verifies again, writes the package to a private temporary file and runs the installer command
// with it; a non-zero exit is an error.
Status install_signed_update(const SignedUpdate& update, const std::string& package, const UpdaterConfig& config);

// The command's steps: refusals, check, download, prepare for exit, install, restart. Returns the
// up-to-date text when no newer release exists; a successful install does not return unless no
// restart hook is installed, in which case it reports "更新已安装，请重新启动程序".
Result<std::string> install_app_update(AppState& state, const UpdaterConfig& config);

}  // namespace corvane::app
