// The web interface built into the program. The table is generated at build time from ui/dist:
// every file Brotli-compressed, with the SHA-256 hashes of the page's inline scripts for the
// content security policy.
#pragma once

#include <span>
#include <string_view>

namespace corvane::app {

struct EmbeddedAsset {
    std::string_view path;    // "/index.html", "/assets/app.js", …
    std::string_view mime;    // "text/html; charset=utf-8", …
    std::string_view brotli;  // the file's bytes, Brotli-compressed
};

std::span<const EmbeddedAsset> embedded_assets();
// "'sha256-…'" sources of the inline scripts of index.html.
std::span<const std::string_view> embedded_script_hashes();

}  // namespace corvane::app
