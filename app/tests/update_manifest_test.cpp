// The release manifest's reading, version comparison and the package choice, without a network.
#include <gtest/gtest.h>

#include "settings/update_check.h"

using namespace corvane::app;

namespace {

// Loopback is refused explicitly, since the address checks at the end of the package test rest on
// it.
UpdaterConfig test_config() {
    UpdaterConfig c;
    c.allow_loopback = false;
    return c;
}

// Runs the two steps a check makes after its download: parse, then evaluate. A body that does not
// parse is recorded as a failure and evaluated as an empty manifest, so the test goes on. The
// fixed 1000 is the time of the check, which comes back as checkedAt.
UpdateCheckResult evaluate(const std::string& body, bool portable = false) {
    auto m = parse_release_manifest(body);
    EXPECT_TRUE(m) << body << ": " << (m ? "" : m.error());
    return evaluate_release_manifest(m.value_or(RemoteLatestManifest{}), 1000, portable, test_config());
}

}  // namespace

TEST(ReleaseVersion, ParsesAndCompares) {
    struct Case {
        const char* text;
        std::optional<ReleaseVersion> version;
    };
    // Surrounding blanks and one leading v or V are dropped, missing parts count as 0, and a
    // fourth part or a suffix is ignored. An empty part or a sign makes the whole text invalid.
    // The last entry is 2^64, one more than 64 bits hold, and must be refused instead of wrapping
    // to 0.
    const Case cases[] = {
        {" v1.10.4 ", ReleaseVersion{1, 10, 4}}, {"V2", ReleaseVersion{2, 0, 0}},
        {"1.10.3-beta.2", ReleaseVersion{1, 10, 3}}, {"1.10", ReleaseVersion{1, 10, 0}},
        {"1.10.3.9", ReleaseVersion{1, 10, 3}}, {"1.2.3+build", ReleaseVersion{1, 2, 3}},
        {"+1.2.3", std::nullopt}, {"1..3", std::nullopt}, {"latest", std::nullopt},
        {"", std::nullopt}, {"1.-2", std::nullopt}, {"18446744073709551616", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_release_version(c.text), c.version) << c.text;
}

TEST(ReleaseManifest, VersionAndNotesDecideTheResult) {
    // A manifest without a version is taken as the running version, so it offers nothing and every
    // field falls back to its default.
    auto empty = evaluate("{}");
    EXPECT_EQ(empty.latestVersion, "1.10.3");
    EXPECT_FALSE(empty.hasUpdate);
    EXPECT_EQ(empty.releaseUrl, "https://corvane.com/corvane.html");
    EXPECT_EQ(empty.notes, "当前已是最新版本 v1.10.3");
    EXPECT_EQ(empty.assetUrl, "");
    EXPECT_EQ(empty.checkedAt, 1000u);

    auto newer = evaluate(R"({"version": " v1.10.4 ", "notes": "  修复若干问题 ", "url": "https://example.com/r"})");
    EXPECT_EQ(newer.latestVersion, "1.10.4");
    EXPECT_TRUE(newer.hasUpdate);
    EXPECT_EQ(newer.notes, "修复若干问题");
    EXPECT_EQ(newer.releaseUrl, "https://example.com/r");

    EXPECT_TRUE(evaluate(R"({"version": "V2"})").hasUpdate);
    EXPECT_FALSE(evaluate(R"({"version": "1.10"})").hasUpdate);
    EXPECT_FALSE(evaluate(R"({"version": "1.10.3.9"})").hasUpdate);
    EXPECT_FALSE(evaluate(R"({"version": "1..3"})").hasUpdate);
    // Only https release pages are handed to the page to open.
    EXPECT_EQ(evaluate(R"({"releaseUrl": "http://example.com/r"})").releaseUrl, "https://corvane.com/corvane.html");
    // The J delimiter is needed because the text contains )" after alert(1, which would end a
    // plain raw string.
    EXPECT_EQ(evaluate(R"J({"releaseUrl": "javascript:alert(1)"})J").releaseUrl, "https://corvane.com/corvane.html");
}

TEST(ReleaseManifest, UnreadableManifests) {
    // release_url and url fill the same field, so giving both is a duplicate just like a repeated
    // version. A null is refused too: a field may be left out but not be null.
    for (const char* body : {R"({"assets": [{"url": "https://a/x.deb"}]})", R"({"release_url": "a", "url": "b"})",
                             R"({"version": "1", "version": "2"})", R"({"platforms": null})", R"({"assets": null})",
                             R"({"assets": [{"name": "a", "size": null}]})", "[]", "{} x"})
        EXPECT_FALSE(parse_release_manifest(body)) << body;
    // Unknown keys are passed over at both levels, so a manifest can gain fields without breaking
    // this reader.
    EXPECT_TRUE(parse_release_manifest(R"({"unlisted": {"a": 1}, "assets": [{"name": "a", "other": 2}]})"));
}

TEST(ReleaseManifest, PackageChoiceFollowsTheBuild) {
    // The different sizes tell which entry was taken, and the blanks around the second address
    // must be trimmed.
    const std::string both = R"({"assets": [
        {"name": "corvane-1.11.0-x64-portable.tar.gz", "url": "https://d.example/p.tar.gz", "size": 7},
        {"name": "corvane-desktop_1.11.0_amd64.deb", "browser_download_url": " https://d.example/c.deb ", "size": 9}]})";
    auto installed = evaluate(both, false);
    EXPECT_EQ(installed.assetName, "corvane-desktop_1.11.0_amd64.deb");
    EXPECT_EQ(installed.assetUrl, "https://d.example/c.deb");
    EXPECT_EQ(installed.assetSize, 9u);
    EXPECT_EQ(evaluate(both, true).assetName, "corvane-1.11.0-x64-portable.tar.gz");

    // Names are compared lower-cased.
    EXPECT_EQ(evaluate(R"({"assets": [{"name": "CORVANE_1.11.0_AMD64.DEB", "url": "https://d.example/C.DEB"}]})")
                  .assetName,
              "CORVANE_1.11.0_AMD64.DEB");

    // The first qualifying asset decides even when its addresses are unusable; the platform entry
    // is consulted then, and its name is what follows the last slash.
    const std::string dead_first = R"({"assets": [
        {"name": "a_amd64.deb"}, {"name": "b_amd64.deb", "url": "https://d.example/b.deb"}],
        "platforms": {"linux-x86_64": {"url": "https://d.example/dl/app.deb?sig=1"}}})";
    // a_amd64.deb qualifies by name but has no address, and b_amd64.deb is not tried in its place.
    // The platform entry then supplies the address; its name keeps the query, and its size is 0
    // because the entry states none.
    auto fallback = evaluate(dead_first);
    EXPECT_EQ(fallback.assetUrl, "https://d.example/dl/app.deb?sig=1");
    EXPECT_EQ(fallback.assetName, "app.deb?sig=1");
    EXPECT_EQ(fallback.assetSize, 0u);
    // A portable build never takes the platform entry.
    EXPECT_EQ(evaluate(dead_first, true).assetUrl, "");

    // Plain http and loopback package addresses are refused outside tests.
    EXPECT_EQ(evaluate(R"({"assets": [{"name": "a_amd64.deb", "url": "http://d.example/a.deb"}]})").assetUrl, "");
    EXPECT_EQ(evaluate(R"({"assets": [{"name": "a_amd64.deb", "url": "https://127.0.0.1/a.deb"}]})").assetUrl, "");
    EXPECT_EQ(evaluate(R"({"assets": [{"name": "a_amd64.deb", "url": "https://localhost/a.deb"}]})").assetUrl, "");
}

TEST(ReleaseManifest, RefusalsKeepTheirWords) {
    // The texts are compared whole, so rewording a message fails here. In the row with `url` set
    // to 5, the wrong type is reported although a second spelling of the field follows: the first
    // fault met decides.
    const std::pair<const char*, const char*> cases[] = {
        {"[]", "manifest is not an object"},
        {R"({"release_url": "a", "url": "b"})", "duplicate field `release_url`"},
        {R"({"downloadUrl": "a", "download_url": "b"})", "duplicate field `release_url`"},
        {R"({"url": 5, "releaseUrl": "b"})", "invalid type: integer `5`, expected a string"},
        {R"({"version": 5})", "RemoteLatestManifest: version: invalid type: integer `5`, expected a string"},
        {R"({"platforms": null})", "platforms: expected map"},
        {R"({"platforms": {"linux-x86_64": {"url": 1}}})",
         "platforms.linux-x86_64: RemotePlatformEntry: url: invalid type: integer `1`, expected a string"},
        {R"({"assets": null})", "assets: expected array"},
        {R"({"assets": [{"url": "https://a/x.deb"}]})", "RemoteAssetEntry: missing field `name`"},
        {R"({"assets": [{"name": "a", "size": null}]})",
         "RemoteAssetEntry: size: invalid type: null, expected integer"},
    };
    for (const auto& [body, refusal] : cases) {
        auto m = parse_release_manifest(body);
        // Stops at the first body that is accepted, since error() may be read only when there is
        // no value.
        ASSERT_FALSE(m) << body;
        EXPECT_EQ(m.error(), refusal) << body;
    }
}
