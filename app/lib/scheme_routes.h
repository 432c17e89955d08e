// The routes of the resource server that read the shared state and the embedded page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/shell/scheme.h"

namespace corvane::app {

struct AppState;

// The page and its assets; none when the path names no asset. HTML pages carry the content
// security policy with a fresh style nonce.
std::optional<shell::SchemeResponse> serve_page_asset(const std::string& path, bool head);
// The media file of a "/media/" id: the media table first, then the history item's file. Only
// media are served: a registered path must be a regular file with a media extension; a record's
// file must also bear one of our managed names and lie directly in one of our media folders.
// None otherwise. Any thread.
std::optional<std::string> find_media_path(AppState& state, const std::string& id);
// The "/media/" id of a file the program wrote or the user chose in this run (a dialog, a drop,
// the command line), registering it when new ("media_" and 32 hex digits; at most 32 entries, the
// least recently used goes to make room, never the open studio session's). Never for a path read
// from a stored record.
std::string lookup_media_path_id(AppState& state, const std::filesystem::path& path);
shell::SchemeResponse serve_thumbnail(AppState* state, const std::string& id, bool head);
// The part of a frame a request asks for: shrunk by one of kFrameShrinkFactors, or one of its
// kFrameStrips strips (a strip wins over a shrink).
struct FramePart {
    std::uint32_t shrink = 1;
    std::optional<std::uint32_t> strip;
};

// A stored frame as PNG, or the part of it `part` asks for (a stored frame only: a history item or
// clipboard image is served as its file, and has no strips); else the history item's image or
// thumbnail, else the clipboard history's image of that id.
shell::SchemeResponse serve_frame(AppState* state, const std::string& id, bool head, FramePart part = {});

// Shared answers (scheme_server.cpp).
shell::SchemeResponse frame_not_found(bool head);
shell::SchemeResponse image_answer(std::string bytes, std::string_view type, std::string_view cache, bool head);

}  // namespace corvane::app
