// Files dragged onto a web window from other programs. WebKit's own drop handling hands the page no
// file-system paths, so the shell takes such drags itself and reports them to that window's page
// as the event "window-file-drag" with {"type": "enter"|"over"|"leave"|"drop", "paths": [...]}.
// Drags that start inside our own process, and drags that carry no "text/uri-list", stay WebKit's,
// so text and link drags inside the page keep working.
#pragma once

#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace corvane::shell {

inline constexpr std::string_view kWindowFileDragEvent = "window-file-drag";

// The local file-system paths named by a "text/uri-list" body, in order. Only file URIs whose host
// is empty or "localhost" become paths: a remote host must never turn into a network path, and
// URIs that are not file URIs or do not decode are left out. Any thread.
std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list);

// Takes the file drags of `view` for the window labelled `label`. The drag state lives as long as
// the view and goes with it. UI thread only.
void attach_window_file_drop(WebKitWebView* view, const std::string& label);

}  // namespace corvane::shell
