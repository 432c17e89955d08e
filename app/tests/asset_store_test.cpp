// The embedded web interface as the shell serves it.
#include "lib/asset_store.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "corvane/platform/ids.h"

namespace corvane::app {
namespace {

// SHA-256 by an independent implementation: the openssl program.
std::string csp_hash_of(const std::string& text) {
    // The name carries a fresh id, so two calls in a row, or two test runs at once, do not write
    // to the same path.
    std::string path = "/tmp/corvane-asset-" + platform::new_uuid_hex();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl opens it. Binary mode keeps the bytes as they are, since one changed
    // byte changes the digest.
    std::ofstream(path, std::ios::binary) << text;
    std::string cmd = "openssl dgst -sha256 -binary " + path + " | openssl base64 -A";
    std::string out;
    // If the pipe cannot be opened, or openssl prints nothing, out stays empty and the result is
    // 'sha256-', which equals no real digest, so the comparing test fails. The -A switch leaves
    // out line breaks, so the output fits between the quotes.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::array<char, 256> buf{};
        while (fgets(buf.data(), buf.size(), p)) out += buf.data();
        pclose(p);
    }
    std::remove(path.c_str());
    return "'sha256-" + out + "'";
}

std::string inline_boot_script(const std::string& html) {
    std::smatch m;
    // The tag must have no attributes, which passes over a script element with a src. [\\s\\S]
    // also matches line breaks, which a dot would not, and the lazy *? stops at the first closing
    // tag.
    std::regex inline_script("<script>([\\s\\S]*?)</script>");
    return std::regex_search(html, m, inline_script) ? m[1].str() : std::string();
}

TEST(EmbeddedAssets, ServeThePageTheBundleAndTheStyleSheet) {
    const auto& store = embedded_asset_store();
    const auto* page = store.find("/index.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->mime, "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<div id=\"app\"></div>"), std::string::npos);
    EXPECT_NE(page->body.find("nonce=\"__CORVANE_STYLE_NONCE__\""), std::string::npos);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(page->body, m, std::regex("src=\"(/assets/index-[^\"]+\\.js)\"")));
    const auto* script = store.find(m[1].str());
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->mime, "text/javascript; charset=utf-8");
    ASSERT_TRUE(std::regex_search(page->body, m, std::regex("href=\"(/assets/index-[^\"]+\\.css)\"")));
    ASSERT_NE(store.find(m[1].str()), nullptr);
    EXPECT_EQ(store.paths().size(), 3u);
}

TEST(EmbeddedAssets, LookUpKeysExactly) {
    const auto& store = embedded_asset_store();
    for (const char* key : {"/INDEX.html", "index.html", "/index.html/", "/index.htm", "", "/assets/"})
        EXPECT_EQ(store.find(key), nullptr) << key;
}

TEST(EmbeddedAssets, RecordTheHashesTheBrowserWillCompute) {
    const auto& store = embedded_asset_store();
    const auto* page = store.find("/index.html");
    ASSERT_NE(page, nullptr);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page->body, m, std::regex("src=\"(/assets/index-[^\"]+\\.js)\"")));
    const auto* bundle = store.find(m[1].str());
    ASSERT_NE(bundle, nullptr);

    std::string boot = inline_boot_script(page->body);
    ASSERT_FALSE(boot.empty());
    auto hashes = store.script_hashes_for("/index.html");
    ASSERT_EQ(hashes.size(), 2u);
    // The order counts: the external bundle's hash comes first, then the inline script's. The
    // bundle's own path has no hashes, and neither has an unknown path.
    EXPECT_EQ(hashes[0], csp_hash_of(bundle->body));
    EXPECT_EQ(hashes[1], csp_hash_of(boot));
    EXPECT_TRUE(store.script_hashes_for(m[1].str()).empty());
    EXPECT_TRUE(store.script_hashes_for("/missing.html").empty());
}

TEST(AssetStore, RefusesABodyThatIsNotBrotli) {
    const EmbeddedAsset broken[] = {{"/index.html", "text/html; charset=utf-8", "plain text, not compressed"}};
    auto store = AssetStore::create(broken, {}, {});
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().find("/index.html"), std::string::npos);
}

TEST(AssetStore, RefusesATruncatedBody) {
    const auto& real = embedded_assets();
    ASSERT_FALSE(real.empty());
    std::string_view cut = real[0].brotli.substr(0, real[0].brotli.size() / 2);
    EXPECT_FALSE(brotli_decompress(cut));
    // One byte after a complete stream is refused too, so trailing data does not pass unnoticed.
    EXPECT_FALSE(brotli_decompress(std::string(real[0].brotli) + "x"));
}

}  // namespace
}  // namespace corvane::app
