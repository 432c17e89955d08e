/*
 * Manages the desktop entry that starts the program at login. Enabling writes the whole entry,
 * disabling deletes it, and the query reads the file again instead of remembering a state, so
 * outside edits count. All three take the location from autostart_entry_path, so they agree only
 * while the environment stays the same.
 */
#include "settings/autostart.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "corvane/platform/atomic_file.h"
#include "lib/app_identity.h"

namespace corvane::app {
namespace fs = std::filesystem;

namespace {

// A quoted Exec argument: inside double quotes `"`, `` ` ``, `$` and `\` take a backslash, and
// the value itself escapes each backslash once more (Desktop Entry rules).
std::string quoted_exec_argument(const std::string& arg) {
    // The order of the two passes matters. A `$` becomes `\$` and then `\\$`; a single backslash
    // ends up as four.
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool line_says(const std::string& text, std::string_view key, std::string_view value) {
    // The newline put before both texts ties the match to a line start, so the first line can
    // match and "NotHidden=true" cannot.
    std::string needle = "\n" + std::string(key) + "=" + std::string(value);
    std::string padded = "\n" + text;
    auto at = padded.find(needle);
    if (at == std::string::npos) return false;
    auto end = at + needle.size();
    return end == padded.size() || padded[end] == '\n' || padded[end] == '\r';
}

}  // namespace

fs::path autostart_entry_path() {
    fs::path base;
    // An unset, empty or relative value falls through to HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".config";
    }
    return base / "autostart" / (std::string(kApplicationIdentifier) + ".desktop");
}

Status enable_autostart(const fs::path& program) {
    if (!program.is_absolute()) return fail("程序路径无效: " + program.string());
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=珂梵 Corvane\n"
                        "Exec=" + quoted_exec_argument(program.string()) + " --minimized\n"
                        "Terminal=false\n"
                        "X-GNOME-Autostart-enabled=true\n";
    return platform::write_file_atomically(autostart_entry_path(), entry);
}

Status disable_autostart() {
    std::error_code ec;
    fs::remove(autostart_entry_path(), ec);
    if (ec) return fail(ec.message());
    return ok();
}

Result<bool> autostart_enabled() {
    auto path = autostart_entry_path();
    std::error_code ec;
    // exists returns false both for a missing file and for a failed check; only ec tells them
    // apart.
    if (!fs::exists(path, ec)) {
        if (ec) return fail(ec.message());
        return false;
    }
    auto text = CORVANE_TRY(platform::read_file(path));
    // An entry with neither key counts as enabled.
    return !line_says(text, "Hidden", "true") && !line_says(text, "X-GNOME-Autostart-enabled", "false");
}

Result<fs::path> current_program_path() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return p;
}

}  // namespace corvane::app
