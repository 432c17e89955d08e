// The web interface held in memory: every embedded asset decompressed once, looked up by its
// exact path, with the script hashes that a page's content security policy must admit.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/result.h"
#include "lib/embedded_assets.h"

namespace corvane::app {

// "'sha256-…'" sources of the page's script files (the bundle); generated with the asset table.
std::span<const std::string_view> embedded_module_script_hashes();

struct ServedAsset {
    std::string_view mime;
    std::string body;  // decompressed
};

class AssetStore {
public:
    // Decompresses every asset. Fails naming the first asset whose body is not valid Brotli.
    // `page_script_hashes` belong to "/index.html"; `module_script_hashes` to every HTML page.
    static Result<AssetStore> create(std::span<const EmbeddedAsset> assets,
                                     std::span<const std::string_view> page_script_hashes,
                                     std::span<const std::string_view> module_script_hashes);

    // Exact, case-sensitive key ("/index.html"); null when there is no such asset.
    const ServedAsset* find(std::string_view path) const;
    // What script-src must admit for the page at `path`: the module hashes followed by the
    // page's inline-script hashes; empty for anything that is not an HTML page.
    std::vector<std::string> script_hashes_for(std::string_view path) const;
    std::vector<std::string_view> paths() const;

private:
    std::map<std::string, ServedAsset, std::less<>> m_assets;
    std::vector<std::string> m_page_hashes;
    std::vector<std::string> m_module_hashes;
};

// The program's own assets, decompressed on first use; safe to call from any thread. A table
// that does not decompress is a broken build: the process stops with a message.
const AssetStore& embedded_asset_store();

// Whole-buffer Brotli decompression.
Result<std::string> brotli_decompress(std::string_view compressed);

}  // namespace corvane::app
