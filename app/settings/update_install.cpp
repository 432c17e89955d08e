#include "settings/update_install.h"

#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "lib/app_identity.h"
#include "settings/https_fetch.h"
#include "settings/minisign_verify.h"
#include "settings/shell_hooks.h"
#include "settings/update_check.h"

extern char** environ;

namespace corvane::app {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;

Status run_installer(const std::vector<std::string>& command, const fs::path& package) {
    if (command.empty()) return fail("no installer command");
    std::vector<std::string> args = command;
    args.push_back(package.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0)
        return fail(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(std::string("waitpid: ") + std::strerror(errno));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("installer exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    return ok();
}

}  // namespace

Result<std::optional<SignedUpdate>> find_signed_update(const UpdaterConfig& config) {
    HttpsRequest request{config.manifest_url, {{"Accept", "application/json"}}, 30, 1 << 20};
    auto response = CORVANE_TRY(https_get(request, config));
    if (response.status < 200 || response.status > 299)
        return fail("manifest request failed with status: " + std::to_string(response.status));
    auto manifest = CORVANE_TRY(parse_release_manifest(response.body));
    if (!manifest.version) return fail("manifest names no version");
    auto latest = parse_release_version(*manifest.version);
    auto mine = parse_release_version(kVersion);
    if (!latest || !mine) return fail("unreadable version " + *manifest.version);
    if (!(*latest > *mine)) return std::optional<SignedUpdate>{};
    auto entry = manifest.platforms.find(kUpdatePlatformKey);
    if (entry == manifest.platforms.end() || !entry->second.url || !entry->second.signature)
        return fail(std::string("no signed package for ") + kUpdatePlatformKey);
    const std::string url = *entry->second.url;
    if (!is_acceptable_update_address(url, config.allow_loopback)) return fail("refused package address " + url);
    return std::optional<SignedUpdate>(SignedUpdate{*manifest.version, url, *entry->second.signature});
}

Result<std::string> download_signed_update(const SignedUpdate& update, const UpdaterConfig& config) {
    HttpsRequest request{update.url, {{"Accept", "application/octet-stream"}}, 600, kMaxPackageBytes};
    auto response = CORVANE_TRY(https_get(request, config));
    if (response.status < 200 || response.status > 299)
        return fail("Download request failed with status: " + std::to_string(response.status));
    CORVANE_TRY(verify_minisign(response.body, update.signature, config.public_key));
    return std::move(response.body);
}

Status install_signed_update(const SignedUpdate& update, const std::string& package, const UpdaterConfig& config) {
    CORVANE_TRY(verify_minisign(package, update.signature, config.public_key));
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec) / ("corvane-update-" + platform::new_uuid_hex());
    if (ec || !fs::create_directory(dir, ec)) return fail("cannot create a folder for the package");
    fs::permissions(dir, fs::perms::owner_all, ec);
    std::string name = update.url.substr(update.url.rfind('/') + 1);
    name = name.substr(0, name.find_first_of("?#"));
    if (name.empty() || name == "." || name == "..") name = "corvane-update.deb";
    fs::path file = dir / name;
    auto written = platform::write_file_atomically(file, package);
    Status result = written ? run_installer(config.installer_command, file) : fail(written.error());
    fs::remove_all(dir, ec);
    return result;
}

Result<std::string> install_app_update(AppState& state, const UpdaterConfig& config) {
    if (is_portable_build())
        return fail("便携版不支持一键自动更新，请下载最新便携版后替换当前程序（截图历史与设置会自动保留）");
    auto exit_hooks = exit_preparation_hooks();
    if (exit_hooks.recording_running && exit_hooks.recording_running(state))
        return fail("正在录屏或录制 GIF，请先结束录制再更新，以免录制文件损坏");
    auto update = find_signed_update(config);
    if (!update) return fail("检查远端更新失败，请确认网络畅通后重试 (" + update.error() + ")");
    if (!*update) return "当前已是最新版本 v" + std::string(kVersion);
    auto package = download_signed_update(**update, config);
    if (!package) return fail("下载更新包失败: " + package.error());
    prepare_for_exit(state);
    if (auto installed = install_signed_update(**update, *package, config); !installed)
        return fail("安装更新失败: " + installed.error());
    auto hooks = shell_hooks();
    if (hooks.restart) {
        hooks.restart();
        return std::string("更新已安装，正在重新启动");
    }
    return std::string("更新已安装，请重新启动程序");
}

}  // namespace corvane::app
