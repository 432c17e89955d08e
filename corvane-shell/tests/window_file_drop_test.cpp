// Which URIs of a dropped uri list become local paths for the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/window_file_drop.h"

namespace corvane::shell {
namespace {

// One dropped list and the exact paths expected from it; empty paths mean that no entry is
// accepted.
struct UriListCase {
    // Becomes the end of the test's name, so it must be unique among the cases and hold only
    // letters and digits.
    const char* name;
    std::string uri_list;
    std::vector<std::string> paths;
};

class LocalPathsFromUriList : public testing::TestWithParam<UriListCase> {};

// The vectors are compared whole, so order and count matter as well. In RemoteHostDropped two
// entries go in and only /tmp/b.png comes out: a refused entry neither leaves an empty path behind
// nor stops the ones after it.
TEST_P(LocalPathsFromUriList, KeepsOnlyLocalFiles) {
    EXPECT_EQ(local_paths_from_uri_list(GetParam().uri_list), GetParam().paths);
}

// The cases cover lists ended by CRLF, by a bare line feed, or by nothing after the last entry. In
// PercentEncodedChinese %20 comes out as a space and the other escapes as UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalPathsFromUriList,
    testing::Values(
        UriListCase{"EmptyHost", "file:///tmp/a.png\r\n", {"/tmp/a.png"}},
        UriListCase{"Localhost", "file://localhost/tmp/a.png\r\n", {"/tmp/a.png"}},
        UriListCase{"LocalhostAnyCase", "file://LocalHost/tmp/a.png", {"/tmp/a.png"}},
        UriListCase{"RemoteHostDropped", "file://fileserver/share/a.png\r\nfile:///tmp/b.png\r\n", {"/tmp/b.png"}},
        UriListCase{"OtherSchemesDropped",
                    "https://example.com/a.png\r\nsmb://server/a.png\r\nfile:///tmp/c.png\r\n",
                    {"/tmp/c.png"}},
        UriListCase{"PercentEncodedChinese", "file:///tmp/%E6%88%AA%E5%9B%BE%201.png", {"/tmp/截图 1.png"}},
        UriListCase{"CommentsAndBareLineFeeds", "# from a file manager\nfile:///tmp/a.png\nfile:///tmp/b.png\n",
                    {"/tmp/a.png", "/tmp/b.png"}},
        UriListCase{"OrderKept", "file:///tmp/z.png\r\nfile:///tmp/a.png\r\nfile:///tmp/m.png",
                    {"/tmp/z.png", "/tmp/a.png", "/tmp/m.png"}},
        // An escaped NUL or slash would change what the path names.
        UriListCase{"EscapedNulDropped", "file:///tmp/a%00.png\r\nfile:///tmp/ok.png", {"/tmp/ok.png"}},
        UriListCase{"EscapedSlashDropped", "file:///tmp/a%2Fb.png", {}},
        UriListCase{"RelativeFileUriDropped", "file:tmp/a.png", {}},
        UriListCase{"NotAUriList", "/tmp/a.png", {}},
        UriListCase{"Empty", "", {}}),
    [](const testing::TestParamInfo<UriListCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::shell
