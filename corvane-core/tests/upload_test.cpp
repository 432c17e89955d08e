/*
 * Checks how an upload is prepared and how its result is turned into a link: remote names,
 * endpoint and object URLs, header values, S3 signatures, the link found in a custom host's
 * answer, and Markdown, HTML or plain output. Functions that can refuse their input return either
 * a value or an error, and the tests compare the error with a named constant, so the exact reason
 * is part of the contract. The signing tests all start from one valid input and change a fresh
 * copy, which leaves a single cause for each refusal.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvane/upload.h"

namespace corvane {
namespace {

TEST(RemoteNames, DirectoriesAndKeys) {
    struct Case { std::string prefix, folder, name, key; };
    // Backslashes count as separators, and empty, "." and ".." pieces are dropped rather than
    // resolved: "sub/../..//x.png" keeps "sub" and gives "a/sub/x.png". The key therefore cannot
    // climb out of its prefix. An empty name gets the default file name, while a name of white
    // space alone adds nothing and leaves the directory as the key.
    const Case cases[] = {
        {" /photos/2025/ ", "gifs", "a.gif", "photos/2025/gifs/a.gif"},
        {"corvane", "", "x.png", "corvane/x.png"},
        {"", "", "", "corvane_image.png"},
        {"../secret", "", "./x.png", "secret/x.png"},
        {"a\\b", "", "c.png", "a/b/c.png"},
        {"a", "", "\tx.png", "a/x.png"},
        {"a", "", "sub/../..//x.png", "a/sub/x.png"},
        {"a", "", "\u3000 \u0085", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join_object_path(join_remote_dir(c.prefix, c.folder), c.name), c.key) << c.prefix << "|" << c.name;
    EXPECT_EQ(join_remote_dir("corvane", ""), "corvane");
    // With no usable piece the directory is empty, not "/", so a key joined to it has no leading
    // slash.
    EXPECT_EQ(join_remote_dir(" ", "\\"), "");
    EXPECT_EQ(trim_path_separators("//a/b\\\\"), "a/b");
}

TEST(RemoteNames, PercentEncodingAndSegments) {
    // Encoding works on UTF-8 bytes, so one Chinese character gives three escapes, and a space
    // becomes %20, not a plus sign.
    EXPECT_EQ(percent_encode_unreserved("截图 1.png"), "%E6%88%AA%E5%9B%BE%201.png");
    // The slash is encoded too. A path must therefore be split into segments before it is encoded,
    // or its separators are lost.
    EXPECT_EQ(percent_encode_unreserved("a/b+c~d_e-f.g"), "a%2Fb%2Bc~d_e-f.g");
    EXPECT_EQ(percent_encode_segments({"a b", "(x)"}), (std::vector<std::string>{"a%20b", "%28x%29"}));
    // The caller holds the position and the function moves it forward on each call. It has to
    // start at 0 and be left alone between calls; empty pieces are skipped, and an empty result
    // ends the loop.
    std::size_t pos = 0;
    std::vector<std::string> pieces;
    while (auto p = next_encoded_segment("//a b//c/", pos)) pieces.push_back(*p);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a%20b", "c"}));
}

TEST(RemoteNames, EndpointParsing) {
    struct Case { std::string in; std::string scheme, authority; std::vector<std::string> path; std::string error; };
    const Case cases[] = {
        {" HTTPS://DAV.Example.COM:443/dav/ ", "https", "dav.example.com", {"dav"}, ""},
        {"http://h:80", "http", "h", {}, ""},
        {"http://h:8080/a\\b", "http", "h:8080", {"a", "b"}, ""},
        {"https://h:80/", "https", "h:80", {}, ""},
        {"ftp://h/", "", "", {}, std::string(kEndpointSchemeRefused)},
        {"h/dav", "", "", {}, std::string(kEndpointSchemeRefused)},
        {"https://h/dav?x=1", "", "", {}, std::string(kEndpointQueryRefused)},
        {"https://h/#top", "", "", {}, std::string(kEndpointQueryRefused)},
        {"https://user:pw@h/", "", "", {}, std::string(kEndpointHostRefused)},
        {"https://:443/", "", "", {}, std::string(kEndpointHostRefused)},
        {"https:///dav", "", "", {}, std::string(kEndpointHostRefused)},
        {"https://a b/", "", "", {}, std::string(kEndpointHostRefused)},
    };
    for (const auto& c : cases) {
        const auto got = parse_storage_endpoint(c.in);
        // An empty error text marks a row that must parse.
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.in << ": " << got.error();
            EXPECT_EQ(*got, (StorageEndpoint{c.scheme, c.authority, c.path})) << c.in;
        } else {
            ASSERT_FALSE(got) << c.in;
            EXPECT_EQ(got.error(), c.error) << c.in;
        }
    }
}

TEST(RemoteNames, ObjectUrlsFoldersAndPublicLinks) {
    EXPECT_EQ(build_object_url("HTTPS://DAV.EXAMPLE.COM:443/dav/", "corvane", "a.png").value(),
              "https://dav.example.com/dav/corvane/a.png");
    // With neither folder nor name the URL still ends in a file name, the same default that
    // join_object_path gives.
    EXPECT_EQ(build_object_url("http://h:81", "", "").value(), "http://h:81/corvane_image.png");
    // The endpoint's own error comes through unchanged, so callers can show the exact reason.
    EXPECT_EQ(build_object_url("http://h/dav?x", "c", "a").error(), kEndpointQueryRefused);

    // Parents come before children, because WebDAV cannot create a collection whose parent does
    // not exist. Creating them in another order would fail on a fresh server.
    EXPECT_EQ(webdav_folder_urls("http://h:81/dav", "corvane/gifs/a.gif"),
              (std::vector<std::string>{"http://h:81/dav/corvane/", "http://h:81/dav/corvane/gifs/"}));
    EXPECT_TRUE(webdav_folder_urls("http://h/dav", "a.png").empty()) << "the endpoint's own path is never made";
    EXPECT_EQ(webdav_folder_urls("http://h/", "截图 1/a.png"), (std::vector<std::string>{"http://h/%E6%88%AA%E5%9B%BE%201/"}));

    struct Case { std::string base, key, link; };
    const Case cases[] = {
        {" HTTPS://Cdn.Example.com// ", "corvane/截图 1.png", "HTTPS://Cdn.Example.com/corvane/%E6%88%AA%E5%9B%BE%201.png"},
        {"ftp://cdn/", "corvane/a.png", "http://h/dav/corvane/a.png"},
        {"", "corvane/a.png", "http://h/dav/corvane/a.png"},
        {"http://cdn", "../a (1).png", "http://cdn/a%20%281%29.png"},
        // A base with a user name or password is never the link: the object URL is.
        {"https://bob:pw@cdn/", "corvane/a.png", "http://h/dav/corvane/a.png"},
        {"http://cdn@evil/x", "corvane/a.png", "http://h/dav/corvane/a.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_public_object_url(c.base, " http://h/dav/corvane/a.png ", c.key), c.link) << c.base;
}

TEST(UploadTexts, BasicCredentialsAndRedaction) {
    EXPECT_EQ(basic_authorization(" alice ", "s3cret"), "Basic YWxpY2U6czNjcmV0");
    // The colon stays when the password is empty, since it separates the two parts: the encoded
    // text is "bob:".
    EXPECT_EQ(basic_authorization("bob", ""), "Basic Ym9iOg==");
    EXPECT_EQ(basic_authorization("用户", "p"), "Basic 55So5oi3OnA=");
    // Credentials, query and fragment are removed, because each can carry a secret, while the port
    // and the spelling of the host stay.
    EXPECT_EQ(redact_url_for_display("https://u:pw@Host:8443/dav/a.png?token=x#f"), "https://Host:8443/dav/a.png");
    EXPECT_EQ(redact_url_for_display("http://h"), "http://h");
}

TEST(UploadTexts, HeaderNamesAndSecrets) {
    // Outer blanks are trimmed before the check, and an empty name passes, so a caller that needs
    // a header has to test for emptiness itself. The last name holds the punctuation that HTTP
    // allows in a header name.
    for (const char* name : {"X-API-Key", " Authorization ", "x_token", "", "a!#$%&'*+-.^_`|~9"})
        EXPECT_TRUE(validate_custom_header_name(name)) << name;
    for (const char* name : {"X API", "X-Key:", "密钥", "a\tb", "(x)"})
        EXPECT_EQ(validate_custom_header_name(name).error(), kCustomHeaderNameRefused) << name;
    EXPECT_EQ(validate_custom_header_name("  X-Key ").value(), "X-Key");

    // Line breaks at the ends are trimmed, as a pasted secret often carries one, and a tab inside
    // is kept.
    EXPECT_EQ(validate_upload_secret_text("\n tok\ten ~\r\n").value(), "tok\ten ~");
    // Inside the text, line breaks, other control characters, DEL and bytes outside ASCII are
    // refused rather than removed, so a secret is never silently altered.
    for (const char* secret : {"a\nb", "ab\x7f", "caf\xc3\xa9", "a\rb", "a\x01"})
        EXPECT_EQ(validate_upload_secret_text(secret).error(), kUploadSecretRefused) << secret;
}

TEST(S3Signing, WordsAndHex) {
    // Only the shape is checked: eight digits, T, six digits, Z. That is why 99999999T999999Z
    // passes although it is no real date.
    for (const char* d : {"20250101T093000Z", "99999999T999999Z"}) EXPECT_TRUE(is_valid_amz_date(d)) << d;
    for (const char* d : {"20250101T093000", "2025010aT093000Z", "20250101t093000Z", "20250101T093000ZZ", ""})
        EXPECT_FALSE(is_valid_amz_date(d)) << d;
    // Case is ignored but blanks are not, so the caller has to trim first.
    EXPECT_TRUE(is_unsigned_payload_word("unsigned-payload"));
    EXPECT_FALSE(is_unsigned_payload_word("UNSIGNED-PAYLOAD "));
    // The explicit length is needed because the data begins with a NUL byte, where a plain C
    // string would end.
    EXPECT_EQ(encode_hex_lower(std::string_view("\x00\xff\x10", 3)), "00ff10");
    // 1735689600 is midnight UTC on 1 January 2025, and the remaining 34200 seconds are nine and a
    // half hours.
    EXPECT_EQ(amz_date_of_unix_seconds(1735723800), "20250101T093000Z");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Gives each signing test its own valid request to change. The lower-case method, the blanks
// around bucket and secret and the upper-case hash make the tests cover normalisation too. The
// addressing style is left at its default, which the next test shows to be path style.
S3SigningInput base_input() {
    S3SigningInput in;
    in.method = "put";
    in.endpoint = "http://127.0.0.1:9000/s3";
    in.bucket = " Photos ";
    in.key = "corvane/截图 1.png";
    in.region = "eu-west-1";
    in.accessKey = "AKIDEXAMPLE";
    in.secretKey = " wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY ";
    in.contentType = "image/png";
    in.payloadHash = "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824";  // "hello"
    in.amzDate = "20250101T093000Z";
    return in;
}

// The expected signature was computed with an independent signer (botocore's S3SigV4Auth) over the
// same canonical request.
TEST(S3Signing, PathStyleSignatureMatchesAnIndependentSigner) {
    const auto signed_request = sign_s3_request(base_input());
    ASSERT_TRUE(signed_request) << signed_request.error();
    EXPECT_EQ(signed_request->url, "http://127.0.0.1:9000/s3/Photos/corvane/%E6%88%AA%E5%9B%BE%201.png");
    EXPECT_EQ(signed_request->host, "127.0.0.1:9000");
    // The hash is lowered before signing. The value returned here must be the one sent, because it
    // is part of what was signed.
    EXPECT_EQ(signed_request->payloadHash, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    // The scope takes its date from the first eight characters of amzDate. The content type is set
    // in the input but is not among the signed headers.
    EXPECT_EQ(signed_request->authorization,
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20250101/eu-west-1/s3/aws4_request, "
              "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
              "Signature=bd7c27fb4ee223103c685f5dba7e55fdc5775e6eb89c2d23459752099ad7b863");
}

TEST(S3Signing, AddressingAndNormalisation) {
    struct Case { std::string endpoint; bool path_style; std::string region, payload, url, host, scope, payload_out; };
    // With path style off, the bucket moves into the host and is lowered to "photos"; in the path
    // it keeps its capital. The default port 443 leaves the host, which must match the Host header
    // that is sent. A blank region becomes "auto". The payload text is not checked for being hex:
    // "x" passes as it is.
    const Case cases[] = {
        {"http://127.0.0.1:9000/s3", false, "eu-west-1", "x",
         "http://photos.127.0.0.1:9000/s3/corvane/%E6%88%AA%E5%9B%BE%201.png", "photos.127.0.0.1:9000",
         "20250101/eu-west-1/s3/aws4_request", "x"},
        {"HTTPS://S3.Example.com:443", true, " ", "unsigned-payload",
         "https://s3.example.com/Photos/corvane/%E6%88%AA%E5%9B%BE%201.png", "s3.example.com",
         "20250101/auto/s3/aws4_request", "UNSIGNED-PAYLOAD"},
        {"https://s3.example.com:9000/", true, "CN-North", "ABC",
         "https://s3.example.com:9000/Photos/corvane/%E6%88%AA%E5%9B%BE%201.png", "s3.example.com:9000",
         "20250101/CN-North/s3/aws4_request", "abc"},
    };
    for (const auto& c : cases) {
        S3SigningInput in = base_input();
        in.endpoint = c.endpoint;
        in.pathStyle = c.path_style;
        in.region = c.region;
        in.payloadHash = c.payload;
        const auto got = sign_s3_request(in);
        ASSERT_TRUE(got) << c.endpoint << ": " << got.error();
        EXPECT_EQ(got->url, c.url) << c.endpoint;
        EXPECT_EQ(got->host, c.host) << c.endpoint;
        // The slash and the comma enclose the whole scope, so a longer or shorter scope cannot
        // match, and the row needs no precomputed signature.
        EXPECT_NE(got->authorization.find("/" + c.scope + ","), std::string::npos) << got->authorization;
        EXPECT_EQ(got->payloadHash, c.payload_out) << c.endpoint;
    }
}

TEST(S3Signing, RefusalsBeforeAnyRequest) {
    // The lambdas capture nothing, so they convert to plain function pointers. Each one spoils a
    // single field of an otherwise valid input.
    struct Case { void (*change)(S3SigningInput&); std::string_view error; };
    const Case cases[] = {
        {[](S3SigningInput& i) { i.bucket = "my bucket"; }, kS3BucketRefused},
        {[](S3SigningInput& i) { i.bucket = "a/b"; }, kS3BucketRefused},
        {[](S3SigningInput& i) { i.bucket = " .. "; }, kS3BucketRefused},
        {[](S3SigningInput& i) { i.bucket = ""; }, kS3BucketRefused},
        {[](S3SigningInput& i) { i.secretKey = "  "; }, kS3KeysMissing},
        {[](S3SigningInput& i) { i.accessKey = ""; }, kS3KeysMissing},
        {[](S3SigningInput& i) { i.amzDate = "2025-01-01T09:30:00Z"; }, kS3AmzDateRefused},
        {[](S3SigningInput& i) { i.payloadHash = " "; }, kS3PayloadHashMissing},
        {[](S3SigningInput& i) { i.endpoint = "https://k@s3.example.com"; }, kEndpointHostRefused},
        {[](S3SigningInput& i) { i.endpoint = "https://s3.example.com/?x=1"; }, kEndpointQueryRefused},
    };
    for (const auto& c : cases) {
        S3SigningInput in = base_input();
        c.change(in);
        const auto got = sign_s3_request(in);
        ASSERT_FALSE(got) << c.error;
        EXPECT_EQ(got.error(), c.error);
    }
}

TEST(CustomHost, JsonPathsAndLinks) {
    const Json answer = Json::parse(R"({"data":{"url":"  https://i.example/a.png ","links":{"url":"https://l/x"}},
        "files":[{"url":"https://f/0"}], "n": 3, "blank": "  "})");
    struct Case { std::string path; std::optional<std::string> out; };
    // An index may stand in brackets or between dots. Names are case-sensitive, and blanks around
    // a path piece are ignored. Only a string with visible text counts, so a number, an object or
    // a blank string gives nothing, and an index too large for any integer gives nothing instead
    // of wrapping round.
    const Case cases[] = {
        {"data.url", "https://i.example/a.png"}, {"data.links.url", "https://l/x"},
        {"files[0].url", "https://f/0"}, {"files.0.url", "https://f/0"}, {"files.+0.url", "https://f/0"},
        {"files[1].url", std::nullopt}, {"files[x].url", std::nullopt}, {"files[-1].url", std::nullopt},
        {"files[0.url", std::nullopt}, {"n", std::nullopt}, {"blank", std::nullopt}, {"data", std::nullopt},
        {"Data.url", std::nullopt}, {" data . url ", "https://i.example/a.png"},
        {"files[99999999999999999999999].url", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(lookup_json_path(answer, c.path), c.out) << c.path;
    EXPECT_EQ(lookup_json_path(Json::parse(R"(["a", " https://b "])"), "[1]"), "https://b");

    // The link comes after 2000 other keys, so a reader that gives up early or keeps only the
    // first keys would miss it.
    std::string many_keys = "{";
    for (int i = 0; i < 2000; ++i) many_keys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    many_keys += "\"url\":\"https://L/10\"}";
    struct LinkCase { std::string body, path; std::optional<std::string> link; };
    // Without a path the usual places are tried, such as data.url, url and link. A path that is
    // set is binding: if it leads nowhere or to a relative address, another link in the answer is
    // not used instead. A body that is itself a URL is accepted even when a path is set, and a
    // leading byte-order mark is skipped.
    const LinkCase links[] = {
        {R"({"data":{"url":"https://L/1"}})", "", "https://L/1"},
        {R"({"url":"  https://L/2  "})", "", "https://L/2"},
        {R"({"url":"https://L/3"})", "result.src", std::nullopt},
        {R"({"url":"https://L/4","data":{"url":"img/a.png"}})", "data.url", std::nullopt},
        {"https://L/5\n", "data.url", "https://L/5"},
        {"<html>ok</html>", "", std::nullopt},
        {R"({"link":"https://L/6"})", "  ", "https://L/6"},
        // a repeated key: the later value, as the answer was always read
        {R"({"url":"https://L/7","url":"https://L/8"})", "", "https://L/8"},
        {"\xEF\xBB\xBF{\"url\":\"https://L/9\"}", "", "https://L/9"},
        {many_keys, "", "https://L/10"},
        {many_keys, "k1999", std::nullopt},
    };
    for (const auto& c : links) {
        const auto got = find_custom_host_link(c.body, c.path);
        if (c.link)
            EXPECT_EQ(got.value_or("<error>"), *c.link) << c.body;
        else
            EXPECT_EQ(got.error(), kCustomHostNoLink) << c.body;
    }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(UploadLinks, Formats) {
    struct Case { std::string url, format, alt, out; };
    // Square brackets in the label become round ones, since a closing bracket would end the label
    // early, and line breaks are removed. A blank label becomes "Corvane", and an unknown format
    // gives Markdown. The plain formats return the trimmed URL without encoding it.
    const Case cases[] = {
        {" https://h/a.png ", "markdown", "Shot", "![Shot](https://h/a.png)"},
        {"https://h/a.png", "markdown", "a[b]\r\nc", "![a(b)c](https://h/a.png)"},
        {"https://h/a.png?x=1&y=2", "html", "<x>", "<img src=\"https://h/a.png?x=1&amp;y=2\" alt=\"&lt;x&gt;\" />"},
        {"https://h/a.png", "markdown", "  ", "![Corvane](https://h/a.png)"},
        {"https://h/a.png", " URL ", "Shot", "https://h/a.png"},
        {"https://h/a.png", "Plain", "Shot", "https://h/a.png"},
        {"https://h/a.png", "raw", "Shot", "https://h/a.png"},
        {"https://h/a.png", "bbcode", "Shot", "![Shot](https://h/a.png)"},
        // A space or a parenthesis in the URL would end the Markdown link early.
        {"https://h/my shot (1).png", "markdown", "Shot", "![Shot](https://h/my%20shot%20%281%29.png)"},
        {"https://h/my shot (1).png", "url", "Shot", "https://h/my shot (1).png"},
        {"https://h/a b.png", "html", "Shot", "<img src=\"https://h/a b.png\" alt=\"Shot\" />"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_upload_link(c.url, c.format, c.alt), c.out) << c.format << c.alt;
}

TEST(UploadLinks, VideoLinksAreCleanedPlainLinks) {
    struct Case { std::string url, format, alt, out; };
    // The Markdown form has no leading exclamation mark, so it shows a link to the video and not
    // an image. Label and URL are cleaned as for images.
    const Case cases[] = {
        {" https://h/v.mp4 ", "markdown", "Demo", "[Demo](https://h/v.mp4)"},
        {"https://h/rec (2).mp4", "markdown", "a]b\n[c", "[a)b(c](https://h/rec%20%282%29.mp4)"},
        {"https://h/v.mp4", "markdown", " ", "[Corvane](https://h/v.mp4)"},
        {"https://h/v.mp4", "html", "Demo", "<img src=\"https://h/v.mp4\" alt=\"Demo\" />"},
        {"https://h/v.mp4", "url", "Demo", "https://h/v.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_video_link(c.url, c.format, c.alt), c.out) << c.format << c.alt;
}

TEST(UploadContent, SniffedTypesAndStreamedHashes) {
    using namespace std::string_literals;
    struct Case { std::string bytes; std::optional<std::string_view> type; };
    // The s suffix keeps the NUL bytes; without it the string would end at the first one. RIFF
    // alone proves nothing, as WAVE files start with it too, so the WEBP mark further on decides.
    // A short piece of a signature, such as "BM" alone, is not enough.
    const Case cases[] = {
        {"\x89PNG\r\n\x1a\n\0\0"s, "image/png"},
        {"\xFF\xD8\xFF\xE0rest", "image/jpeg"},
        {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},
        {"GIF89a..", "image/gif"},
        {"BM" + std::string(12, '\0'), "image/bmp"},
        {"BM", std::nullopt},
        {"\x89PNG", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sniff_image_content_type(c.bytes), c.type) << c.bytes;

    const std::string body(100'000, 'v');
    Sha256Stream stream;
    // 100,000 bytes make 24 full pieces and a last one of 1,696, which substr shortens by itself.
    // The digest must not depend on where the pieces are cut.
    for (std::size_t at = 0; at < body.size(); at += 4096) stream.update(std::string_view(body).substr(at, 4096));
    EXPECT_EQ(stream.finish_hex(), sha256_hex(body));
    Sha256Stream empty;
    EXPECT_EQ(empty.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace corvane
