// The application context and the content security policy of the page.
#include "lib/app_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::app {
namespace {

// Cuts the text at each separator and keeps empty pieces: "a; b" cut at "; " gives "a" and "b",
// and text without the separator comes back as a single piece. The count of directives below
// therefore also notices a separator at the end of the policy.
std::vector<std::string> split(const std::string& text, const std::string& sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto at = text.find(sep); at != std::string::npos; at = text.find(sep, start)) {
        out.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    out.push_back(text.substr(start));
    return out;
}

TEST(AppContext, DeclaresTheMainWindowAndTheUpdater) {
    auto ctx = generate_app_context(embedded_asset_store());
    EXPECT_EQ(ctx.identifier, "com.corvane.corvane.desktop");
    EXPECT_EQ(ctx.version, "1.10.3");
    EXPECT_EQ(ctx.package.version.minor, 10);
    const auto& w = ctx.main_window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");  // no view: the page shows its main view
    EXPECT_EQ(w.title, "珂梵 Corvane");
    // Compared as one list, so a failure prints width, height and both minimums together.
    EXPECT_EQ(std::vector<int>({w.width, w.height, w.min_width, w.min_height}), std::vector<int>({1120, 740, 960, 620}));
    EXPECT_TRUE(w.centered && w.resizable && w.maximizable && w.decorations && !w.skip_taskbar);
    ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
    EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/downloads/corvane-desktop/latest.json"));
    EXPECT_EQ(ctx.updater.public_key.size(), 152u);
    // Compares addresses: the context points to the store it was given and holds no copy, so that
    // store has to outlive it.
    EXPECT_EQ(ctx.assets, &embedded_asset_store());
}

TEST(ContentSecurityPolicy, HasTenDirectivesInOrder) {
    const std::vector<std::string> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
    auto parts = split(content_security_policy("n0nce", hashes, ""), "; ");
    // Must stop the test on a mismatch, because the loop and the checks below use fixed positions
    // in both lists.
    ASSERT_EQ(parts.size(), 10u);
    const char* names[] = {"default-src", "script-src", "style-src", "img-src",  "font-src",
                           "media-src",   "connect-src", "object-src", "base-uri", "form-action"};
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(parts[i].starts_with(names[i])) << parts[i];
    EXPECT_EQ(parts[0], "default-src 'self'");
    EXPECT_EQ(parts[1], "script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
    // Browsers that know nonces ignore 'unsafe-inline' when a nonce is present, so the nonce
    // decides there.
    EXPECT_EQ(parts[2], "style-src 'self' 'unsafe-inline' 'nonce-n0nce'");
    EXPECT_EQ(parts[4], "font-src 'self' data:");
    EXPECT_EQ(parts[7], "object-src 'none'");
    EXPECT_EQ(parts[9], "form-action 'none'");
}

TEST(ContentSecurityPolicy, AdmitsOnlyOurOwnSourcesForImagesMediaAndRequests) {
    auto parts = split(content_security_policy("x", std::vector<std::string>{}, ""), "; ");
    ASSERT_EQ(parts.size(), 10u);
    // Positions 3, 5 and 6 are the image, media and connection directives.
    for (const auto& d : {parts[3], parts[5], parts[6]}) {
        EXPECT_NE(d.find(" corvane: "), std::string::npos) << d;
        EXPECT_EQ(d.find(" * "), std::string::npos) << d;
        EXPECT_EQ(d.find("https: "), std::string::npos) << d;
        EXPECT_EQ(d.find("http: "), std::string::npos) << d;
    }
    EXPECT_EQ(parts[3].find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(parts[5].find("127.0.0.1"), std::string::npos);  // no media server: no loopback origin
}

TEST(ContentSecurityPolicy, AdmitsExactlyTheMediaServersOriginForMedia) {
    auto parts = split(content_security_policy("x", std::vector<std::string>{}, "http://127.0.0.1:40123"), "; ");
    ASSERT_EQ(parts.size(), 10u);
    // The origin is admitted with its exact port and for media alone. A wildcard port would open
    // the page to whatever else listens on this machine, and images and connections must not gain
    // the origin as a side effect.
    EXPECT_TRUE(parts[5].ends_with(" http://127.0.0.1:40123")) << parts[5];
    EXPECT_EQ(parts[5].find("127.0.0.1:*"), std::string::npos) << parts[5];
    for (const auto& d : {parts[3], parts[6]}) EXPECT_EQ(d.find("127.0.0.1"), std::string::npos) << d;
    EXPECT_TRUE(parts[6].ends_with(" https://corvane.com"));
}

TEST(ContentSecurityPolicy, ForTheEmbeddedPageCarriesItsHashesAndAFreshNonce) {
    auto a = new_style_nonce();
    auto b = new_style_nonce();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 32u);
    // This form takes only the nonce and finds the script hashes of the embedded page itself. If
    // one were absent, the browser would refuse to run that inline script.
    auto policy = content_security_policy(a);
    for (const auto& hash : embedded_asset_store().script_hashes_for("/index.html"))
        EXPECT_NE(policy.find(hash), std::string::npos);
    EXPECT_NE(policy.find("'nonce-" + a + "'"), std::string::npos);
}

TEST(StyleNonce, ReplacesEveryPlaceholder) {
    // Two placeholders in one text, because replacing just the first would leave the second style
    // element with a nonce that the policy doesn't admit.
    EXPECT_EQ(with_style_nonce("<style nonce=\"__CORVANE_STYLE_NONCE__\"></style><style "
                               "nonce=\"__CORVANE_STYLE_NONCE__\">",
                               "abc"),
              "<style nonce=\"abc\"></style><style nonce=\"abc\">");
    EXPECT_EQ(with_style_nonce("no placeholder", "abc"), "no placeholder");
    // The same on the real page: no placeholder may remain, and at least one style element must
    // have received the nonce, which fails if the page stops using the placeholder.
    auto page = with_style_nonce(embedded_asset_store().find("/index.html")->body, "abc");
    EXPECT_EQ(page.find("__CORVANE_STYLE_NONCE__"), std::string::npos);
    EXPECT_NE(page.find("<style nonce=\"abc\">"), std::string::npos);
}

}  // namespace
}  // namespace corvane::app
