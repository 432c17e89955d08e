#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <set>
#include <string>
#include <vector>

#include "corvane/qerb_account.h"

namespace corvane {
namespace {

std::array<UuidBytes, 4> counting_uuids(std::uint8_t seed) {
    std::array<UuidBytes, 4> out{};
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t b = 0; b < 16; ++b) out[k][b] = static_cast<std::uint8_t>(seed + k * 16 + b);
    return out;
}

TEST(Pkce, ShapesAndChallengeIsS256OfTheVerifierText) {
    std::set<std::string> verifiers, states;
    for (std::uint8_t seed : {0, 7, 200}) {
        const auto p = pkce_challenge_from(counting_uuids(seed));
        EXPECT_EQ(p.verifier.size(), 64u);
        EXPECT_EQ(p.challenge.size(), 43u);
        EXPECT_EQ(p.state.size(), 22u);
        for (const auto* text : {&p.verifier, &p.challenge, &p.state})
            EXPECT_EQ(text->find_first_of("=+/"), std::string::npos) << *text;
        // Independent S256: OpenSSL's one-shot digest and its standard Base64, made URL-safe.
        unsigned char digest[32];
        unsigned int n = 0;
        EVP_Digest(p.verifier.data(), p.verifier.size(), digest, &n, EVP_sha256(), nullptr);
        unsigned char b64[64] = {};
        EVP_EncodeBlock(b64, digest, 32);
        std::string expected(reinterpret_cast<char*>(b64));
        for (auto& c : expected) c = c == '+' ? '-' : c == '/' ? '_' : c;
        expected.erase(expected.find_last_not_of('=') + 1);
        EXPECT_EQ(p.challenge, expected);
        verifiers.insert(p.verifier);
        states.insert(p.state);
    }
    EXPECT_EQ(verifiers.size(), 3u);
    EXPECT_EQ(states.size(), 3u);
    // The verifier is the three first UUIDs in order; the state the fourth.
    const auto p = pkce_challenge_from(counting_uuids(0));
    EXPECT_EQ(p.verifier.substr(0, 4), "AAEC");
    EXPECT_EQ(p.state, base64_url_no_pad(counting_uuids(0)[3]));
}

TEST(Base64Url, RemaindersAndAlphabet) {
    const std::vector<std::uint8_t> one = {0xFB}, two = {0xFB, 0xFF}, three = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64_url_no_pad(one), "-w");
    EXPECT_EQ(base64_url_no_pad(two), "-_8");
    EXPECT_EQ(base64_url_no_pad(three), "-_-_");
    EXPECT_EQ(base64_url_no_pad({}), "");
}

TEST(QueryCoding, EncodeTable) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"", ""}, {"a b", "a%20b"}, {"+", "%2B"}, {"/", "%2F"}, {"~._-", "~._-"}, {"中", "%E4%B8%AD"},
        {"http://127.0.0.1:5173/callback", "http%3A%2F%2F127.0.0.1%3A5173%2Fcallback"},
        {"?&=%", "%3F%26%3D%25"}, {std::string("\x00\xff", 2), "%00%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_query_component(c.in), c.out) << c.in;
}

TEST(QueryCoding, DecodeTable) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"a+b", "a b"}, {"%e4%B8%ad", "中"}, {"100%", "100%"}, {"%zz%4", "%zz%4"}, {"%41%2", "A%2"},
        {"%FF", "\uFFFD"}, {"%2B", "+"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_percent_encoding(c.in), c.out) << c.in;
    for (const std::string s : {"a b/中?&=", "~%+"})
        EXPECT_EQ(decode_percent_encoding(encode_query_component(s)), s);
}

TEST(ParseAuthRedirect, Table) {
    const std::string st = "S1";
    struct Case { std::string redirect; Result<std::string> want; };
    const Case cases[] = {
        {"  http://127.0.0.1:18492/callback?code=%20abc%20&state=S1#state=x  ", std::string("abc")},
        {"http://h/cb", fail("QERB 认证中心未返回有效的回调参数")},
        {"http://h/cb?error=access_denied&error_description=&state=S1", fail("QERB 账号登录失败: ")},
        {"http://h/cb?error=access_denied&state=S1", fail("QERB 账号登录失败: access_denied")},
        {"http://h/cb?error=x&error_description=%E6%8B%92%E7%BB%9D", fail("QERB 账号登录失败: 拒绝")},
        {"http://h/cb?error=%20&code=c&state=S1", std::string("c")},
        {"http://h/cb?state=bad&state=S1&code=c", std::string("c")},
        {"http://h/cb?state=S1&state=bad&code=c", fail("登录状态校验失败，请重试")},
        {"http://h/cb?code=c&state=s1", fail("登录状态校验失败，请重试")},
        {"http://h/cb?code=c", fail("登录状态校验失败，请重试")},
        {"http://h/cb?state=S1", fail("QERB 认证中心未返回授权码，请重试")},
        {"http://h/cb?state=S1&code=+", fail("QERB 认证中心未返回授权码，请重试")},
        {"http://h/cb?state=S1&flag&&code=k1&code=k2", std::string("k2")},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_auth_redirect(c.redirect, st), c.want) << c.redirect;
}

TEST(CsrfCookie, FirstUsableQerbCookieWins) {
    struct Case { std::vector<std::string> headers; std::optional<std::string> token; };
    const Case cases[] = {
        {{"sid=1; Path=/", "qerb_auth_csrf=; Path=/", "qerb_auth_csrf=  tok-3  ; HttpOnly"}, "tok-3"},
        {{}, std::nullopt},
        {{"Qerb_auth_csrf=a", "qerb_auth_csrfx=b", "xqerb_auth_csrf=c"}, std::nullopt},
        {{"qerb_auth_csrf=\x01" "bad", "qerb_auth_csrf=good"}, "good"},
        {{"qerb_auth_csrf=\xe4\xb8\xad", " \tqerb_auth_csrf=t\t"}, "t"},
        {{"qerb_auth_csrf=first", "qerb_auth_csrf=second"}, "first"},
    };
    for (const auto& c : cases) EXPECT_EQ(csrf_token_from_set_cookies(c.headers), c.token);
}

TEST(LoopbackCallback, StateIsTestedFirstAndOnlyDecisiveCallbacksEndTheWait) {
    using Kind = LoopbackCallbackAnswer::Kind;
    const std::string st = "St4te";
    struct Case {
        std::string request;
        Kind kind;
        std::string title;
        bool ends;
        Result<std::string> outcome;
    };
    const std::string ok_code = std::string("code");
    const Case cases[] = {
        {"", Kind::None, "", false, ok_code},
        {"GET\r\n\r\n", Kind::BareBadRequest, "", false, ok_code},
        {"   \r\n", Kind::BareBadRequest, "", false, ok_code},
        {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", Kind::NoContent, "", false, ok_code},
        {"GET /callback/x?state=St4te&code=c HTTP/1.1\r\n", Kind::NoContent, "", false, ok_code},
        // Anyone on the machine can send this: without the attempt's state it never ends the wait.
        {"GET /callback?error=x HTTP/1.1\r\n", Kind::Page, "安全校验失败", false, ok_code},
        {"GET /callback?error=access_denied&state=wrong HTTP/1.1\r\n", Kind::Page, "安全校验失败", false, ok_code},
        {"GET /callback?code=c&state=st4te HTTP/1.1\r\n", Kind::Page, "安全校验失败", false, ok_code},
        {"GET /callback?code=c HTTP/1.1\r\n", Kind::Page, "安全校验失败", false, ok_code},
        {"GET /callback?error=access_denied&state=St4te HTTP/1.1\r\n", Kind::Page, "登录未完成", true,
         fail("QERB 账号登录被拒绝或取消: access_denied")},
        {"GET /callback?error=e&error_description=%E7%94%A8%E6%88%B7+%E5%8F%96%E6%B6%88&state=St4te HTTP/1.1\r\n",
         Kind::Page, "登录未完成", true, fail("QERB 账号登录被拒绝或取消: 用户 取消")},
        {"GET /callback?error=&state=St4te&code=k HTTP/1.1\r\n", Kind::Page, "登录成功", true, std::string("k")},
        {"GET /callback?state=St4te&code= HTTP/1.1\r\n", Kind::Page, "缺少授权码", true, fail("登录回调缺少授权码")},
        {"GET /callback?state=St4te&code HTTP/1.1\r\n", Kind::Page, "缺少授权码", true, fail("登录回调缺少授权码")},
        {"POST  /callback?code=a&state=St4te&code=%20b%20#x HTTP/1.1\n", Kind::Page, "登录成功", true,
         std::string(" b #x")},
    };
    for (const auto& c : cases) {
        const auto a = answer_loopback_callback(c.request, st);
        EXPECT_EQ(a.kind, c.kind) << c.request;
        EXPECT_EQ(a.title, c.title) << c.request;
        EXPECT_EQ(a.ends_wait, c.ends) << c.request;
        if (c.ends) {
            EXPECT_EQ(a.outcome, c.outcome) << c.request;
        }
    }
}

TEST(LoopbackCallback, RepliesAndPages) {
    LoopbackCallbackAnswer bare;
    bare.kind = LoopbackCallbackAnswer::Kind::BareBadRequest;
    EXPECT_EQ(loopback_http_response(bare), "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
    const auto ok = answer_loopback_callback("GET /callback?state=s&code=c HTTP/1.1\r\n", "s");
    const auto reply = loopback_http_response(ok);
    const auto head_end = reply.find("\r\n\r\n");
    const auto body = reply.substr(head_end + 4);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n"));
    EXPECT_NE(body.find("登录成功，正在返回珂梵 Corvane，可关闭此标签页。"), std::string::npos);
    EXPECT_NE(body.find("window.close()"), std::string::npos);
    const auto page = render_sign_in_result_page("<t>", "a&b", false);
    EXPECT_NE(page.find("<title>&lt;t&gt; - 珂梵 Corvane</title>"), std::string::npos);
    EXPECT_NE(page.find("<p>a&amp;b</p>"), std::string::npos);
    EXPECT_NE(page.find("#DC2626"), std::string::npos);
    EXPECT_EQ(page.find("window.close()"), std::string::npos);
}

TEST(HttpStatusText, KnownAndUnknown) {
    EXPECT_EQ(http_status_text(302), "302 Found");
    EXPECT_EQ(http_status_text(401), "401 Unauthorized");
    EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

TEST(PingOverride, OnlyHttpsOrPlainLoopbackWithoutUserInformation) {
    struct Case { const char* url; bool ok; };
    const Case cases[] = {
        {"https://ping.example/api/v1/inquiry/device-ping", true},
        {"http://127.0.0.1:8123/api/v1/inquiry/device-ping", true},
        {"http://127.0.0.1/p", true},
        {"http://127.0.0.1", true},
        {"http://127.0.0.1?x", true},
        {"https://[::1]:9/x", true},
        {"http://127.0.0.1.evil.example/", false},
        {"http://127.0.0.1@evil.example/", false},
        {"http://127.0.0.1:80@evil.example/", false},
        {"https://user:pw@ping.example/", false},
        {"http://127.0.0.1:/x", false},
        {"http://127.0.0.1:99999/x", false},
        {"http://127.0.0.1:8a/x", false},
        {"http://127.0.0.10/x", false},
        {"http://localhost:80/x", false},
        {"http://example.com/", false},
        {"HTTPS://ping.example/", false},
        {"Http://127.0.0.1/", false},
        {"https:///path", false},
        {"https://a b/", false},
        {"http://127.0.0.1\\@evil.example/", false},
        {"ftp://127.0.0.1/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_acceptable_ping_override(c.url), c.ok) << c.url;
}

TEST(OptOutWords, Table) {
    struct Case { std::optional<std::string> v; bool out; };
    const Case cases[] = {
        {" YES ", true}, {"1", true}, {"On", true}, {"TRUE", true}, {"2", false}, {"y", false},
        {"false", false}, {"0", false}, {"", false}, {std::nullopt, false}, {"yes please", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_opt_out_word(c.v), c.out) << c.v.value_or("<unset>");
}

TEST(DevicePing, PayloadIsCompactInKeyOrderWithAStablePseudonym) {
    const auto p = make_device_ping_payload("  abc123  ", " Linux x64 (box) ", "1.10.3", "linux");
    EXPECT_EQ(p.deviceId, pseudonymous_device_id("abc123"));
    EXPECT_EQ(p.deviceId.size(), 32u);
    EXPECT_EQ(p.deviceId.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(p.deviceId, pseudonymous_device_id("abc124"));
    EXPECT_EQ(dump_json_compact(json_write(p)),
              R"({"appKey":"corvane","deviceId":")" + p.deviceId +
                  R"(","appVersion":"1.10.3","os":"linux","arch":"x86_64","channel":"desktop-linux",)"
                  R"J("deviceName":"Linux x64 (box)"})J");
    std::string long_label;
    for (int i = 0; i < 70; ++i) long_label += "机";
    const auto cut = make_device_ping_payload("id", long_label, "1", "linux");
    EXPECT_EQ(cut.deviceName.size(), 64u * 3);
}

}  // namespace
}  // namespace corvane
