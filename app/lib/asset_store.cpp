#include "lib/asset_store.h"

#include <brotli/decode.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace corvane::app {

Result<std::string> brotli_decompress(std::string_view compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return fail("Brotli decoder unavailable");
    std::string out;
    auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t avail_in = compressed.size();
    char chunk[64 * 1024];
    for (;;) {
        auto* next_out = reinterpret_cast<std::uint8_t*>(chunk);
        std::size_t avail_out = sizeof chunk;
        auto rc = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(chunk, sizeof chunk - avail_out);
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
            if (avail_in != 0) return fail("trailing bytes after Brotli stream");
            return out;
        }
        if (rc == BROTLI_DECODER_RESULT_ERROR)
            return fail(std::string("corrupt Brotli stream: ")
                        + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("truncated Brotli stream");
    }
}

Result<AssetStore> AssetStore::create(std::span<const EmbeddedAsset> assets,
                                      std::span<const std::string_view> page_script_hashes,
                                      std::span<const std::string_view> module_script_hashes) {
    AssetStore store;
    for (const auto& asset : assets) {
        auto body = brotli_decompress(asset.brotli);
        if (!body) return fail("embedded asset " + std::string(asset.path) + ": " + body.error());
        store.m_assets.insert_or_assign(std::string(asset.path), ServedAsset{asset.mime, std::move(*body)});
    }
    store.m_page_hashes.assign(page_script_hashes.begin(), page_script_hashes.end());
    store.m_module_hashes.assign(module_script_hashes.begin(), module_script_hashes.end());
    return store;
}

const ServedAsset* AssetStore::find(std::string_view path) const {
    auto it = m_assets.find(path);
    return it == m_assets.end() ? nullptr : &it->second;
}

std::vector<std::string> AssetStore::script_hashes_for(std::string_view path) const {
    if (!path.ends_with(".html") || !find(path)) return {};
    std::vector<std::string> hashes = m_module_hashes;
    if (path == "/index.html") hashes.insert(hashes.end(), m_page_hashes.begin(), m_page_hashes.end());
    return hashes;
}

std::vector<std::string_view> AssetStore::paths() const {
    std::vector<std::string_view> out;
    for (const auto& [path, _] : m_assets) out.push_back(path);
    return out;
}

const AssetStore& embedded_asset_store() {
    static const AssetStore store = [] {
        auto created = AssetStore::create(embedded_assets(), embedded_script_hashes(), embedded_module_script_hashes());
        if (!created) {
            std::fprintf(stderr, "corvane: %s\n", created.error().c_str());
            std::abort();
        }
        return std::move(*created);
    }();
    return store;
}

}  // namespace corvane::app
