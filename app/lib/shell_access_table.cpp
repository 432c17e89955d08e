/*
 * Decides whether a window may call a shell operation, read a file or open an address; whatever no
 * pattern allows is refused. build_shell_access_table turns the constant lists into a table, and
 * the three check functions read it without changing it, returning ok or a failure that names what
 * was refused. File patterns stay symbolic in the table and are expanded during a check with the
 * AppFolders passed in. Those folders and the requested path both go through normal_path, so the
 * two sides compare in the same form.
 */
#include "lib/shell_access_table.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "lib/app_identity.h"

namespace corvane::app {
namespace {

// Every web-view window the program opens.
const std::array<std::string_view, 17> kWindowPatterns = {
    "main",         "overlay",       "scroll-hud",   "pin-*",         "photo-editor",     "ocr-result",
    "clipboard-popup", "teleprompter", "recorder-bar", "gif-bar",     "recording-border", "camera-bubble",
    "video-preview", "split-dock",   "split-compare", "sop-bar",      "toast",
};

// The granted operations by area, as space-separated names. What the shell offers beyond these
// (centring a window, restoring it, size limits, icons, creating windows, every file write) is
// refused for all.
struct AreaOperations {
    std::string_view area;
    std::string_view operations;
};
// Adjacent literals are joined into one string, so a list that continues on the next line needs
// its trailing space: without it "is_resizable" and "is_maximizable" would merge into one unknown
// name and neither would be granted.
constexpr AreaOperations kGranted[] = {
    {"app",
         "name version identifier shell_version bundle_type supports_multiple_windows "
         "register_listener remove_listener"},
    {"autostart",
         "enable disable is_enabled"},
    {"dialog",
         "message open save"},
    {"event",
         "listen unlisten emit emit_to"},
    {"fs",
         "exists mkdir read_dir read_file read_text_file read_text_file_lines "
         "read_text_file_lines_next"},
    {"global_shortcut",
         "register unregister is_registered"},
    {"image",
         "new from_bytes from_path rgba size"},
    {"menu",
         "new create_default get items append prepend insert remove remove_at popup "
         "set_as_app_menu set_as_window_menu text set_text is_enabled set_enabled is_checked "
         "set_checked set_accelerator set_icon"},
    {"path",
         "resolve_directory resolve resolve_resource normalize join dirname extname basename "
         "is_absolute"},
    {"resources",
         "close"},
    {"tray",
         "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible "
         "set_temp_dir_path set_show_menu_on_left_click show_menu"},
    {"opener",
         "open_url reveal_item_in_dir"},
    {"updater",
         "check download install download_and_install"},
    {"webview",
         "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"window",
         "get_all_windows scale_factor inner_position outer_position inner_size outer_size "
         "is_fullscreen is_minimized is_maximized is_focused is_decorated is_resizable "
         "is_maximizable is_minimizable is_closable is_visible is_enabled is_always_on_top title "
         "theme current_monitor primary_monitor monitor_from_point available_monitors "
         "cursor_position show hide close destroy set_focus set_position set_size "
         "set_always_on_top set_ignore_cursor_events start_dragging minimize maximize unmaximize "
         "toggle_maximize internal_toggle_maximize set_fullscreen set_theme set_title"},
};

// The order is tied to the `values` array in expand_folders, which uses the same index for both.
constexpr std::string_view kFolderKinds[] = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};

// "*" stands for any run of characters (within one folder level when `paths`), "**" for any
// run including folder separators.
bool glob_matches(std::string_view pattern, std::string_view text, bool paths) {
    if (pattern.empty()) return text.empty();
    if (pattern.starts_with("**")) {
        for (std::size_t i = 0; i <= text.size(); ++i)
            if (glob_matches(pattern.substr(2), text.substr(i), paths)) return true;
        return false;
    }
    if (pattern.front() == '*') {
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (glob_matches(pattern.substr(1), text.substr(i), paths)) return true;
            if (i < text.size() && paths && text[i] == '/') return false;
        }
        return false;
    }
    return !text.empty() && pattern.front() == text.front() && glob_matches(pattern.substr(1), text.substr(1), paths);
}

std::string expand_folders(std::string_view pattern, const AppFolders& folders) {
    const std::string* values[] = {&folders.config, &folders.data, &folders.local_data, &folders.cache, &folders.log};
    // Longest names first: "$APPLOCALDATA" must not be read as "$APPLOG" or "$APPDATA".
    for (std::size_t i : {2, 0, 1, 3, 4}) {
        if (pattern.starts_with(kFolderKinds[i])) {
            if (values[i]->empty()) return {};
            return *values[i] + std::string(pattern.substr(kFolderKinds[i].size()));
        }
    }
    return std::string(pattern);
}

std::string normal_path(std::string_view raw) {
    std::error_code ec;
    // Symlinks and ".." are resolved for the part that exists and the remainder is kept, so a file
    // that does not exist yet still gets a usable path. On an error the path is only tidied as
    // text.
    auto p = std::filesystem::weakly_canonical(std::filesystem::path(raw), ec);
    if (ec) p = std::filesystem::path(raw).lexically_normal();
    auto text = p.string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // Only an absolute value counts; an unset, empty or relative variable gives the fallback.
    return v && *v == '/' ? std::string(v) : fallback;
}

}  // namespace

AppFolders app_folders_from_environment() {
    const char* home_env = std::getenv("HOME");
    std::string home = home_env ? home_env : "";
    std::string id(kApplicationIdentifier);
    std::string config = env_or("XDG_CONFIG_HOME", home + "/.config") + "/" + id;
    std::string data = env_or("XDG_DATA_HOME", home + "/.local/share") + "/" + id;
    std::string cache = env_or("XDG_CACHE_HOME", home + "/.cache") + "/" + id;
    // The data folder is passed twice, so two of the folder kinds expand to the same place, and
    // the logs lie beneath it.
    return {normal_path(config), normal_path(data), normal_path(data), normal_path(cache), normal_path(data + "/logs")};
}

ShellAccessTable build_shell_access_table() {
    ShellAccessTable table;
    ShellGrant grant;
    grant.window_patterns.assign(kWindowPatterns.begin(), kWindowPatterns.end());
    for (const auto& [area, operations] : kGranted) {
        std::string_view rest = operations;
        while (!rest.empty()) {
            auto end = rest.find(' ');
            auto op = rest.substr(0, end);
            // The area prefix keeps equal names apart, as in "menu:is_enabled" and
            // "window:is_enabled". Every operation gets the same grant, hence the same window
            // patterns. The empty check drops what a doubled or trailing space leaves behind.
            if (!op.empty()) table.allowed.emplace(std::string(area) + ":" + std::string(op), grant);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    for (auto kind : kFolderKinds) {
        table.file_read.allow.emplace_back(kind);
        table.file_read.allow.push_back(std::string(kind) + "/**");
    }
    table.file_read.deny = {"$APPLOCALDATA/EBWebView/**"};
    table.open_url.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
    return table;
}

// A star has meaning only as the last character: "pin-*" accepts any label starting with "pin-",
// while "main" accepts just "main".
bool window_pattern_matches(std::string_view pattern, std::string_view label) {
    if (pattern.ends_with('*')) return label.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == label;
}

Status check_shell_call(const ShellAccessTable& table, std::string_view operation, std::string_view window_label,
                        bool from_own_page) {
    auto refused = [&] { return fail("不允许调用 " + std::string(operation) + "（窗口 " + std::string(window_label) + "）"); };
    auto it = table.allowed.find(operation);
    // `operation` must have the "area:name" form of the table's keys. An unknown operation, a
    // foreign page and an unlisted window all get the same message.
    if (it == table.allowed.end() || !from_own_page) return refused();
    for (const auto& pattern : it->second.window_patterns)
        if (window_pattern_matches(pattern, window_label)) return ok();
    return refused();
}

Status check_file_read_path(const ShellAccessTable& table, const AppFolders& folders, std::string_view path) {
    auto refused = [&] { return fail("不允许读取路径: " + std::string(path)); };
    // A relative path would depend on the working directory, and a NUL would cut the path short in
    // system calls that take C strings.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return refused();
    // The patterns see the resolved path, so "..", or a symlink inside an allowed folder, is
    // judged by where it leads.
    std::string normal = normal_path(path);
    auto matches = [&](const std::vector<std::string>& patterns) {
        for (const auto& pattern : patterns) {
            std::string expanded = expand_folders(pattern, folders);
            if (!expanded.empty() && glob_matches(expanded, normal, true)) return true;
        }
        return false;
    };
    // Deny wins when a path matches both lists.
    if (matches(table.file_read.deny) || !matches(table.file_read.allow)) return refused();
    return ok();
}

Status check_open_url(const ShellAccessTable& table, std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return fail("不允许打开地址: " + std::string(url));
    // Schemes are case-insensitive; the rest of the address is matched as written.
    std::string normal(url);
    for (std::size_t i = 0; i < colon; ++i) normal[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(normal[i])));
    for (const auto& deny : table.open_url.deny)
        if (glob_matches(deny, normal, false)) return fail("不允许打开地址: " + std::string(url));
    for (const auto& allow : table.open_url.allow)
        if (glob_matches(allow, normal, false)) return ok();
    return fail("不允许打开地址: " + std::string(url));
}

}  // namespace corvane::app
