#include "state/storage_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "corvane/platform/file_access.h"
#include "corvane/platform/ids.h"
#include "corvane/text_utils.h"
#include "lib/app_identity.h"
#include "state/app_state.h"

namespace corvane::app {
namespace fs = std::filesystem;
namespace {

// The program's own folders are the user's alone; one that already exists keeps its mode.
fs::path ensure_dir(fs::path dir) {
    (void)platform::create_folders(dir, platform::FileAccess::OwnerOnly);
    return dir;
}

enum class StorageKind { Images, Videos, Clipboard };

fs::path storage_dir(AppState& state, StorageKind kind) {
    std::string custom;
    if (auto settings = state.settings.lock()) {
        const auto& where = (*settings)->storageLocations;
        custom = kind == StorageKind::Images ? where.imagesDir : kind == StorageKind::Videos ? where.videosDir : where.clipboardDir;
    }
    const char* fallback = kind == StorageKind::Images ? "images" : kind == StorageKind::Videos ? "videos" : "clipboard";
    return ensure_dir(choose_custom_or_default_dir(custom, state.data_root / fallback));
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::optional<fs::path> first_existing(std::initializer_list<fs::path> candidates) {
    for (const auto& c : candidates)
        if (is_file(c)) return c;
    return std::nullopt;
}

std::string normalise_folder(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    while (!text.empty() && text.back() == '/') text.pop_back();
    return ascii_lower(text);
}

fs::path canonical_or_self(const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

}  // namespace

fs::path resolve_config_dir() {
    const fs::path id{std::string(kApplicationIdentifier)};
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return fs::path(xdg) / id;
    if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home) / ".config" / id;
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return (ec ? fs::path("/tmp") : tmp) / "corvane-desktop";
}

bool is_system_install_location(std::string_view t) {
    if (t.find("/program files/") != std::string_view::npos || t.ends_with("/program files") ||
        t.find("/program files (x86)/") != std::string_view::npos || t.ends_with("/program files (x86)") ||
        t.find(":/windows/") != std::string_view::npos || t.ends_with(":/windows"))
        return true;
    static constexpr std::array<std::string_view, 10> roots{"/system", "/applications", "/usr", "/bin", "/sbin",
                                                            "/opt",    "/snap",         "/etc", "/proc", "/sys"};
    for (auto root : roots)
        if (t == root || (t.starts_with(root) && t.size() > root.size() && t[root.size()] == '/')) return true;
    // /lib, /lib32, /lib64, /libexec: every top-level folder named /lib*.
    if (t.starts_with("/lib")) return true;
    return t.starts_with("/private/var/folders/") || t.find("/target/debug") != std::string_view::npos ||
           t.find("/target/release") != std::string_view::npos || t.find("/.mount_") != std::string_view::npos;
}

DataRoot resolve_data_root_for_executable(const std::optional<fs::path>& executable, const fs::path& config_dir) {
    const DataRoot not_portable{config_dir, false};
    if (!executable) return not_portable;
    fs::path exe = *executable;
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && exe.string().find("/tmp/.mount_") != std::string::npos)
        exe = appimage;
    fs::path folder = exe.parent_path();
    if (folder.empty()) return not_portable;
    const fs::path contents = folder.parent_path();
    if (ascii_iequals(folder.filename().string(), "MacOS") && ascii_iequals(contents.filename().string(), "Contents") &&
        ascii_iequals(contents.parent_path().extension().string(), ".app")) {
        folder = contents.parent_path().parent_path();
        if (folder.empty()) return not_portable;
    }
    const std::string normalised = normalise_folder(folder.string());
    if (normalised.empty() || is_system_install_location(normalised)) return not_portable;
    const fs::path candidate = folder / kPortableDataFolderName;
    if (!probe_storage_dir(candidate)) return not_portable;
    return {candidate, true};
}

DataRoot resolve_data_root(const fs::path& config_dir) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return resolve_data_root_for_executable(ec ? std::nullopt : std::optional(exe), config_dir);
}

Status probe_storage_dir(const fs::path& dir) {
    if (dir.empty()) return fail("存储目录路径不能为空");
    std::error_code ec = platform::create_folders(dir, platform::FileAccess::OwnerOnly);
    if (ec || !fs::is_directory(dir)) {
        const std::string why = ec ? ec.message() : "不是目录";
        return fail("无法创建或访问目录 '" + dir.string() + "'：" + why);
    }
    const fs::path probe = dir / (".corvane_probe_" + platform::new_uuid_hex() + ".tmp");
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "corvane_ok";
        out.close();
        if (!out) {
            const std::string why = std::strerror(errno);
            fs::remove(probe, ec);
            return fail("目录 '" + dir.string() + "' 不可写或网络共享未连通：" + why);
        }
    }
    fs::remove(probe, ec);
    return ok();
}

bool is_system_folder(const fs::path& resolved) {
    static constexpr std::array<std::string_view, 12> kSystem = {"/usr", "/etc", "/proc", "/sys", "/bin", "/sbin",
                                                                  "/lib", "/lib64", "/boot", "/dev", "/run", "/var/lib"};
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text == "/") return true;
    return std::any_of(kSystem.begin(), kSystem.end(), [&](std::string_view s) {
        return text == s || (text.size() > s.size() && text.starts_with(s) && text[s.size()] == '/');
    });
}

fs::path choose_custom_or_default_dir(std::string_view custom, const fs::path& fallback) {
    const std::string_view trimmed = trim_white_space(custom);
    if (trimmed.empty()) return fallback;
    // A folder from an edited or foreign settings file: media are pruned and migrated inside it,
    // so a relative or system folder is never taken.
    const fs::path chosen{std::string(trimmed)};
    if (!chosen.is_absolute() || is_system_folder(chosen.lexically_normal())) return fallback;
    return chosen;
}

fs::path images_storage_dir(AppState& s) { return storage_dir(s, StorageKind::Images); }
fs::path videos_storage_dir(AppState& s) { return storage_dir(s, StorageKind::Videos); }
fs::path clipboard_storage_dir(AppState& s) { return storage_dir(s, StorageKind::Clipboard); }
fs::path captures_dir(AppState& s) { return ensure_dir(images_storage_dir(s) / "captures"); }
fs::path gifs_dir(AppState& s) { return ensure_dir(images_storage_dir(s) / "gifs"); }
fs::path thumbs_dir(AppState& s) { return ensure_dir(images_storage_dir(s) / "thumbs"); }
fs::path covers_dir(AppState& s) { return ensure_dir(videos_storage_dir(s) / "covers"); }
fs::path clipboard_images_dir(AppState& s) { return ensure_dir(clipboard_storage_dir(s) / "images"); }

fs::path recordings_dir(AppState& s) {
    const fs::path dir = videos_storage_dir(s) / "recordings";
    if (!platform::create_folders(dir, platform::FileAccess::OwnerOnly)) return dir;
    return ensure_dir(s.data_root / "videos" / "recordings");
}

std::optional<std::string> path_file_name(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    const std::size_t sep = t.find_last_of("/\\");
    const std::string_view piece = trim_white_space(sep == std::string_view::npos ? t : t.substr(sep + 1));
    if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    return std::string(piece);
}

std::optional<fs::path> resolve_stored_media_path(AppState& s, std::string_view stored, CaptureHistoryKind kind) {
    const std::string_view trimmed = trim_white_space(stored);
    if (trimmed.empty()) return std::nullopt;
    if (is_file(std::string(trimmed))) return fs::path(std::string(trimmed));
    const auto name = path_file_name(stored);
    if (!name) return std::nullopt;
    switch (kind) {
    case CaptureHistoryKind::Gif:
        return first_existing({gifs_dir(s) / *name, images_storage_dir(s) / *name, s.config_dir / "gifs" / *name});
    case CaptureHistoryKind::Recording:
        return first_existing({recordings_dir(s) / *name, videos_storage_dir(s) / *name, covers_dir(s) / *name,
                               s.config_dir / "recordings" / *name, s.config_dir / "covers" / *name});
    default:
        return first_existing({captures_dir(s) / *name, images_storage_dir(s) / *name, s.config_dir / "captures" / *name});
    }
}

std::optional<fs::path> resolve_clipboard_file_path(AppState& s, std::string_view stored) {
    const std::string_view trimmed = trim_white_space(stored);
    if (trimmed.empty()) return std::nullopt;
    if (is_file(std::string(trimmed))) return fs::path(std::string(trimmed));
    const auto name = path_file_name(stored);
    if (!name) return std::nullopt;
    return first_existing({clipboard_images_dir(s) / *name, clipboard_storage_dir(s) / *name,
                           s.config_dir / "clipboard" / *name});
}

bool contains_unsafe_id_char(std::string_view id) {
    for (char c : id) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!safe) return true;
    }
    return false;
}

bool delete_managed_media_file(AppState& s, const fs::path& path) {
    const std::string name = path.filename().string();
    if (!is_managed_media_file_name(name) || trim_white_space(name) != name) return false;
    const fs::path folder = canonical_or_self(path.parent_path().empty() ? fs::path(".") : path.parent_path());
    const std::array<fs::path, 13> ours{
        captures_dir(s),         gifs_dir(s),          thumbs_dir(s),          images_storage_dir(s),
        recordings_dir(s),       covers_dir(s),        videos_storage_dir(s),  clipboard_images_dir(s),
        s.config_dir / "captures", s.config_dir / "gifs", s.config_dir / "recordings", s.config_dir / "covers",
        s.config_dir / "clipboard",
    };
    bool inside = false;
    for (const auto& dir : ours) inside = inside || canonical_or_self(dir) == folder;
    if (!inside) return false;
    // Work on the folder we checked, so the last component is never followed as a link.
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    struct stat st{};
    bool deleted = ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                   ::unlinkat(dir_fd, name.c_str(), 0) == 0;
    ::close(dir_fd);
    return deleted;
}

}  // namespace corvane::app
