#include "settings/settings_store.h"

#include <set>
#include <system_error>

#include "corvane/guarded.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/store_file.h"
#include "settings/settings_secrets.h"

namespace corvane::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRefusedSettingsTag = ".invalid-";
constexpr const char* kDefaultHotkeyConflict = "默认快捷键与已有自定义快捷键冲突，已自动禁用，请按需手动绑定";

// Refused files still waiting for their first replacement, by normalised path. Process-wide
// because a path names one file whichever state object writes it.
Guarded<std::set<fs::path>>& rejected_files() {
    static Guarded<std::set<fs::path>> files("rejected_settings_files");
    return files;
}

fs::path normal_path(const fs::path& path) {
    std::error_code ec;
    auto p = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : p;
}

bool regular_file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string_view trim_ascii(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    return normal_path(a) == normal_path(b);
}

// Sets the two explicit flags; returns whether a value changed.
bool settle_explicit_flags(AppSettings& s) {
    bool changed = false;
    if (!s.recordCountdownExplicit) {
        s.recordCountdownSeconds = 0;
        s.recordCountdownExplicit = true;
        changed = true;
    }
    if (!s.trayLeftClickExplicit) {
        s.trayLeftClickAction = TrayLeftClickAction::ShowMain;
        s.trayLeftClickExplicit = true;
        changed = true;
    }
    return changed;
}

void write_back(const SettingsLocations& where, const AppSettings& settings) {
    // Start-up write failures are not fatal: the next save writes the record again.
    (void)persist_settings_to(where, settings);
}

}  // namespace

bool merge_default_hotkeys(std::vector<HotkeyBinding>& hotkeys) {
    bool appended = false;
    for (auto& binding : default_hotkey_bindings()) {
        bool present = false;
        for (const auto& existing : hotkeys) present = present || existing.action == binding.action;
        if (present) continue;
        auto wanted = trim_ascii(binding.shortcut);
        for (const auto& existing : hotkeys) {
            if (existing.enabled && equal_ignoring_ascii_case(trim_ascii(existing.shortcut), wanted)) {
                binding.enabled = false;
                binding.conflictMessage = kDefaultHotkeyConflict;
                break;
            }
        }
        hotkeys.push_back(std::move(binding));
        appended = true;
    }
    return appended;
}

void remember_rejected_settings_file(const fs::path& path) {
    rejected_files().lock_ignoring_poison()->insert(normal_path(path));
}

Status write_settings_file(const fs::path& path, const AppSettings& settings, std::vector<fs::path>* kept_copies) {
    auto text = serialize_app_settings_file(settings);
    {
        auto rejected = rejected_files().lock_ignoring_poison();
        auto it = rejected->find(normal_path(path));
        if (it != rejected->end()) {
            // A refused file that could not be moved aside at start: moved now, before the write
            // replaces it. Without that it must not be replaced: it is the user's only copy.
            auto kept = platform::keep_store_aside(path, kRefusedSettingsTag);
            std::error_code ec;
            if (!kept && fs::symlink_status(path, ec).type() != fs::file_type::not_found)
                return fail("无法备份无效的设置文件: " + path.string());
            if (kept && kept_copies) kept_copies->push_back(*kept);
            rejected->erase(it);
        }
    }
    auto written = platform::write_file_atomically(path, text);
    if (!written) return fail("保存设置文件失败: " + written.error());
    return ok();
}

Status persist_settings_to(const SettingsLocations& where, const AppSettings& settings,
                           std::vector<fs::path>* kept_copies) {
    // Start-up reads the data root's copy first, so it is written first: a write cut short between
    // the two leaves the copy that start-up reads the newer one.
    const bool two_copies =
        where.portable && !where.data_root.empty() && !same_folder(where.data_root, where.config_dir);
    Status first = ok();
    if (two_copies) first = write_settings_file(where.data_root / kSettingsFileName, settings, kept_copies);
    Status second = write_settings_file(where.config_dir / kSettingsFileName, settings, kept_copies);
    return first ? second : first;
}

SettingsLoadReport load_settings_at_startup(const SettingsLocations& where, bool consent_accepted,
                                            const SecretPresence& secret_present) {
    SettingsLoadReport report;
    const fs::path data_file = where.data_root / kSettingsFileName;
    const fs::path config_file = where.config_dir / kSettingsFileName;
    const bool data_root_has_file = !where.data_root.empty() && regular_file_exists(data_file);
    const fs::path chosen = data_root_has_file ? data_file : config_file;

    bool read_from_file = false;
    // A link is followed: people keep settings.json among their dotfiles and link it here. Only a
    // regular file at its end is read, so a link to a device or a FIFO is refused like a bad file.
    auto text = platform::read_store_text(
        chosen, {platform::kSettingsFileMaxBytes, platform::StoreLinks::FollowToRegularFile});
    if (text && *text) {
        if (auto parsed = deserialize_app_settings(**text)) {
            report.settings = std::move(*parsed);
            read_from_file = true;
        }
    }
    // Present but refused (unreadable, not a regular file, too large, malformed): moved aside
    // before anything can replace it; should that fail, the first write over it tries again.
    if (!read_from_file && (!text || *text)) {
        report.rejected_file = chosen;
        report.kept_aside = platform::keep_store_aside(chosen, kRefusedSettingsTag);
        if (!report.kept_aside) remember_rejected_settings_file(chosen);
    }

    AppSettings& s = report.settings;
    bool changed = merge_default_hotkeys(s.hotkeys);
    changed = settle_explicit_flags(s) || changed;

    if (read_from_file && changed) {
        write_back(where, s);
        report.wrote_back = true;
    } else if (read_from_file && where.portable && !data_root_has_file && regular_file_exists(config_file)) {
        if (auto w = write_settings_file(data_file, s)) report.wrote_back = true;
    }

    const bool may_read = consent_accepted && static_cast<bool>(secret_present);
    s.imageUpload.hasSecret = may_read && secret_present(kImageUploadSecretEntry);
    s.translationConfig.hasSecret = may_read && secret_present(kTranslationSecretEntry);
    return report;
}

}  // namespace corvane::app
