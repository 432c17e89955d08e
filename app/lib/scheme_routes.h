// The routes of the resource server that read the shared state and the embedded page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/shell/scheme.h"

namespace corvane::app {

struct AppState;

// The page and its assets; none when the path names no asset. HTML pages carry the content
// security policy with a fresh style nonce.
std::optional<shell::SchemeResponse> serve_page_asset(const std::string& path, bool head);
// The media table first, then the history item's file; none when neither names an existing file.
std::optional<std::string> find_media_path(AppState& state, const std::string& id);
shell::SchemeResponse serve_thumbnail(AppState* state, const std::string& id, bool head);
shell::SchemeResponse serve_frame(AppState* state, const std::string& id, bool head);

// Shared answers (scheme_server.cpp).
shell::SchemeResponse frame_not_found(bool head);
shell::SchemeResponse image_answer(std::string bytes, std::string_view type, std::string_view cache, bool head);

}  // namespace corvane::app
