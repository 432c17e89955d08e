// Which operations of the desktop shell a page may call, by the label of its window.
//
// The program's own commands are not in the table and are never restricted by it. The table is
// built once with the application context and is read-only afterwards: any thread may consult it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/result.h"

namespace corvane::app {

// One grant of an operation: the windows (labels, or a prefix followed by "*") that hold it.
// Only the program's own page holds grants; no remote address does.
struct ShellGrant {
    std::vector<std::string> window_patterns;
};

// Allow and deny patterns: paths for file reading, addresses for URL opening.
struct AreaScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// Operations are named "<area>:<operation>", for example "window:start_dragging".
struct ShellAccessTable {
    std::map<std::string, ShellGrant, std::less<>> allowed;
    AreaScope file_read;
    AreaScope open_url;
    bool checks_app_commands = false;
};

// The per-user folders behind "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG".
struct AppFolders {
    std::string config, data, local_data, cache, log;
};

// The folders of the application identifier under the XDG base directories of `env_home` etc.
AppFolders app_folders_from_environment();

ShellAccessTable build_shell_access_table();

// Exact label, or a prefix pattern ending in "*"; letter case counts.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

// A page's call of a shell operation. Refused (with a text naming the operation) when the table
// holds no grant for it, when the call does not come from the program's own page, or when the
// window's label matches none of the grant's patterns.
Status check_shell_call(const ShellAccessTable& table, std::string_view operation, std::string_view window_label,
                        bool from_own_page);

// A path handed to a file-reading operation: made absolute and normal (".." resolved, symbolic
// links followed as far as they exist) and then matched against the scope.
Status check_file_read_path(const ShellAccessTable& table, const AppFolders& folders, std::string_view path);

// An address handed to the URL opener.
Status check_open_url(const ShellAccessTable& table, std::string_view url);

}  // namespace corvane::app
