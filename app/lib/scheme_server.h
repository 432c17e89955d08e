// The corvane:// resource server: the embedded page and its assets, /frame/<id> (an in-memory frame
// as PNG, else a history or clipboard image), /thumb/<id> (a cached JPEG thumbnail, longest side
// 480) and /media/<id> (a stored media file with byte ranges), plus the CORS answers.
//
// Ids are only keys into the frame store, history, clipboard entries and media table: no part of
// the URL becomes a file path except a thumbnail cache name, and only after its id was checked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/shell/scheme.h"

namespace corvane::app {

struct AppState;

// The state the server reads; null until the setup hook registered it. Any thread.
void set_scheme_state(AppState* state);

// UI thread: answers OPTIONS at once, hands everything else to the blocking pool.
void serve_custom_scheme_request(const shell::SchemeRequest& request, shell::SchemeResponder responder);

// Blocking; any thread. `cors` is the allow-origin value (none: no header).
shell::SchemeResponse serve_scheme_resource(const std::string& uri, const std::optional<std::string>& range, bool head,
                                            const std::optional<std::string>& cors);

std::optional<std::string> strip_scheme_route(std::string_view uri, std::string_view prefix);
// "*" without an Origin (or with control bytes in it), the Origin itself for our page's origins,
// none for any other origin.
std::optional<std::string> cors_value(const std::optional<std::string>& origin);
void apply_cors_headers(shell::SchemeResponse& response, const std::optional<std::string>& cors);

// The media route's answer for one file (shared by the scheme and the loopback server's rules).
shell::SchemeResponse media_file_response(const std::string& path, const std::optional<std::string>& range, bool head);

// The content type of an image file name: gif, jpeg, webp, else png.
std::string_view image_content_type(std::string_view path);

}  // namespace corvane::app
