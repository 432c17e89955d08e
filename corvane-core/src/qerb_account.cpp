/*
 * Turns the values of a browser sign-in into requests and back. Four uuids become the PKCE
 * verifier, challenge and state, and the browser's answer is then read in one of two ways: from a
 * pasted or captured redirect address, or from the raw HTTP request that reached a loopback
 * listener. Both ways go through the same query parser and compare the state with the one the
 * caller expects before a code is handed out. The loopback answer is afterwards rendered to an
 * HTTP response. The rest prepares the device ping, which carries a salted hash instead of the
 * device id. The functions share no mutable state.
 */
#include "corvane/qerb_account.h"

#include <map>
#include <vector>

#include "corvane/content_hash.h"
#include "corvane/text_utils.h"

namespace corvane {
namespace {

// Fixed for every installation and release, so that one machine always gives the same id.
constexpr std::string_view kPingSalt = "corvane-ping-v1::";
// Any change to the salt gives every machine a new id. This check notices a changed length, but
// not other text of the same 17 characters.
static_assert(kPingSalt.size() == 17);

// The -1 lets decode_percent_encoding tell a real escape from a stray percent sign, since 0 is a
// valid digit value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The input must consist of hex digits, because hex_value's -1 is not tested here. "4f" gives 4 *
// 16 + 15 = 79, and an odd last digit is dropped.
std::vector<std::uint8_t> bytes_of_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(hex_value(hex[i]) * 16 + hex_value(hex[i + 1])));
    return out;
}

// The hash arrives as hex text and must become raw bytes again before encoding: PKCE's S256 method
// encodes the 32-byte digest, which gives 43 characters, not its 64 hex digits.
std::string sha256_base64_url(std::string_view text) {
    const auto digest = bytes_of_hex(sha256_hex_of_parts({text}));
    return base64_url_no_pad(digest);
}

// The two readers differ on a piece such as "state" without "=". For "state=abc&state" the
// skipping mode keeps "abc", while the other mode lets the bare key replace it with an empty
// value.
enum class BareKeys { Skipped, EmptyValue };

// Pairs of a query, decoded; a later key replaces an earlier one. A piece without "=" is skipped
// or read as a key with an empty value.
std::map<std::string, std::string> parse_query_pairs(std::string_view query, BareKeys bare = BareKeys::Skipped) {
    std::map<std::string, std::string> pairs;
    while (true) {
        // The text is split at "&" and the first "=" before anything is decoded, so an escaped %26
        // or %3D inside a value stays part of it. "a=b=c" gives key "a" with value "b=c".
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        const auto eq = piece.find('=');
        if (!piece.empty() && eq != std::string_view::npos)
            pairs[decode_percent_encoding(piece.substr(0, eq))] = decode_percent_encoding(piece.substr(eq + 1));
        else if (!piece.empty() && bare == BareKeys::EmptyValue)
            pairs[decode_percent_encoding(piece)] = std::string();
        // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop
        // forever on the last piece.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string decode_percent_encoding_free_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // The loop has no step of its own; next_utf8_char moves pos past what it read.
    for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, next_utf8_char(bytes, pos));
    return out;
}

bool has_non_blank(std::string_view text) { return !trim_white_space(text).empty(); }

// Stricter than std::stoi, which would also take a sign or leading blanks, as in "+80".
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// Three bytes become four characters, and no "=" padding is added. Thus 16 bytes give 22
// characters, 32 give 43 and 48 give 64, which is what the reserve formula rounds up to.
std::string base64_url_no_pad(std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(v >> shift) & 63]);
    }
    // One leftover byte gives two characters and two give three, with the absent low bits taken as
    // zero. A single 0xFF gives indexes 63 and 48, so "_w".
    if (const auto rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    }
    return out;
}

// The first three uuids fill the 48 bytes behind a 64-character verifier, inside the 43 to 128
// that PKCE allows. The fourth is kept for the state, which travels openly through the browser and
// so must not share bytes with the verifier.
PkceChallenge pkce_challenge_from(const std::array<UuidBytes, 4>& uuids) {
    std::array<std::uint8_t, 48> buffer{};
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t b = 0; b < 16; ++b) buffer[k * 16 + b] = uuids[k][b];
    PkceChallenge pkce;
    pkce.verifier = base64_url_no_pad(buffer);
    // Hashes the encoded verifier text, not the buffer, because the server later hashes the string
    // it is sent.
    pkce.challenge = sha256_base64_url(pkce.verifier);
    pkce.state = base64_url_no_pad(uuids[3]);
    return pkce;
}

// Works byte by byte, so a multi-byte character becomes several escapes. A space becomes %20 and a
// plus sign %2B, so decode_percent_encoding, which reads "+" as a space, gives the same text back
// for valid UTF-8.
std::string encode_query_component(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char would make c >> 4 a negative index into digits.
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// A percent sign without two hex digits after it is kept as it stands, so "100%" decodes to itself
// rather than failing.
std::string decode_percent_encoding(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    // UTF-8 is checked after all escapes are resolved, since one character may be spread over
    // several of them, as in %C3%A9.
    if (is_valid_utf8(bytes)) return bytes;
    std::string out;
    for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, next_utf8_char(bytes, pos));
    return out;
}

// An error reported by the server is looked at first, so it reaches the user even when the state
// is absent or different. The code is returned, trimmed, after the state has matched exactly.
Result<std::string> parse_auth_redirect(std::string_view redirect_to, std::string_view expected_state) {
    const auto trimmed = trim_white_space(redirect_to);
    const auto question = trimmed.find('?');
    if (question == std::string_view::npos) return fail("QERB 认证中心未返回有效的回调参数");
    auto query = trimmed.substr(question + 1);
    // Without this cut a fragment would stick to the last value: "state=abc#top" would give the
    // state "abc#top". With no "#", find gives npos and the whole query stays.
    query = query.substr(0, query.find('#'));
    const auto pairs = parse_query_pairs(query);
    if (auto error = pairs.find("error"); error != pairs.end() && has_non_blank(error->second)) {
        const auto description = pairs.find("error_description");
        return fail("QERB 账号登录失败: " + (description != pairs.end() ? description->second : error->second));
    }
    const auto state = pairs.find("state");
    if (state == pairs.end() || state->second != expected_state) return fail("登录状态校验失败，请重试");
    const auto code = pairs.find("code");
    const auto value = code == pairs.end() ? std::string_view() : trim_white_space(code->second);
    if (value.empty()) return fail("QERB 认证中心未返回授权码，请重试");
    return std::string(value);
}

// Returns the first usable token in the order of the headers; values that fail a test are passed
// over instead of ending the search.
std::optional<std::string> csrf_token_from_set_cookies(std::span<const std::string> set_cookie_values) {
    const std::string prefix = std::string(kQerbCsrfCookie) + "=";
    for (const auto& value : set_cookie_values) {
        // One control or non-ASCII byte disqualifies the whole header value, attributes included.
        // A tab is allowed.
        bool visible = true;
        for (unsigned char c : value)
            if (c != '\t' && (c < 0x20 || c > 0x7E)) visible = false;
        if (!visible) continue;
        // Only the part before the first semicolon is name and value. Attributes such as Path
        // follow it and must not end up in the token.
        const auto pair = trim_white_space(std::string_view(value).substr(0, value.find(';')));
        if (!pair.starts_with(prefix)) continue;
        const auto token = trim_white_space(pair.substr(prefix.size()));
        if (!token.empty()) return std::string(token);
    }
    return std::nullopt;
}

// Gives the number and its phrase: 404 becomes "404 Not Found", and 599, which is not in the
// table, "599 <unknown status code>".
std::string http_status_text(long status) {
    static const std::map<long, std::string_view> reasons = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
        {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {408, "Request Timeout"},
        {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Payload Too Large"}, {415, "Unsupported Media Type"}, {422, "Unprocessable Entity"},
        {429, "Too Many Requests"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    };
    const auto it = reasons.find(status);
    return std::to_string(status) + " " + (it == reasons.end() ? "<unknown status code>" : std::string(it->second));
}

// Reads just the request line. The kind says how to answer, ends_wait whether the request settles
// the sign-in, and outcome holds the code or the failure. Here the state is compared before an
// error is read, the reverse of parse_auth_redirect.
LoopbackCallbackAnswer answer_loopback_callback(std::string_view request, std::string_view expected_state) {
    using Kind = LoopbackCallbackAnswer::Kind;
    LoopbackCallbackAnswer a;
    if (request.empty()) return a;
    // Owns the bytes that line, pieces and target point into, so it has to live until the query
    // has been parsed.
    const std::string text = decode_percent_encoding_free_utf8(request);
    std::string_view line(text);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    // Runs of blanks count as one separator. "GET /callback?code=a&state=b HTTP/1.1" gives three
    // pieces, the second being the target. Two are enough, so the version may be absent.
    std::vector<std::string_view> pieces;
    for (std::size_t i = 0; i < line.size();) {
        while (i < line.size() && is_ascii_space(line[i])) ++i;
        std::size_t j = i;
        while (j < line.size() && !is_ascii_space(line[j])) ++j;
        if (j > i) pieces.push_back(line.substr(i, j - i));
        i = j;
    }
    if (pieces.size() < 2) {
        a.kind = Kind::BareBadRequest;
        return a;
    }
    const auto target = pieces[1];
    const auto question = target.find('?');
    // The path must match exactly. Other requests a browser makes on its own, such as one for an
    // icon, get an empty answer and leave ends_wait untouched.
    if (target.substr(0, question) != "/callback") {
        a.kind = Kind::NoContent;
        return a;
    }
    const auto pairs = parse_query_pairs(question == std::string_view::npos ? std::string_view() : target.substr(question + 1),
                                         BareKeys::EmptyValue);
    // Keeps an absent key apart from one with an empty value, and copies the value out of the map.
    auto value = [&](const char* key) -> std::optional<std::string> {
        auto it = pairs.find(key);
        return it == pairs.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    a.kind = Kind::Page;
    // Preset for every page that reports a failure; the success path at the end replaces it.
    a.status = "400 Bad Request";
    if (value("state").value_or("") != expected_state) {
        a.title = "安全校验失败";
        a.message = "登录安全校验未通过，请回到珂梵 Corvane 重新发起登录。";
        return a;
    }
    // Set after the state has matched, so a request with another state gets an error page but
    // cannot end a sign-in still under way.
    a.ends_wait = true;
    if (auto error = value("error"); error && has_non_blank(*error)) {
        auto description = value("error_description");
        // A blank description falls back to the error code, so that the page does not show an
        // empty message.
        const std::string detail = description && has_non_blank(*description) ? *description : *error;
        a.title = "登录未完成";
        a.message = detail;
        a.outcome = fail("QERB 账号登录被拒绝或取消: " + detail);
        return a;
    }
    const auto code = value("code").value_or("");
    if (code.empty()) {
        a.title = "缺少授权码";
        a.message = "登录回调缺少有效授权码，请回到珂梵 Corvane 重试。";
        a.outcome = fail("登录回调缺少授权码");
        return a;
    }
    a.status = "200 OK";
    a.title = "登录成功";
    a.message = "登录成功，正在返回珂梵 Corvane，可关闭此标签页。";
    a.success = true;
    a.outcome = code;
    return a;
}

// Title and message are escaped because the message can be text taken from the callback's query.
// The accent and the icon are literals chosen here and go in as markup.
std::string render_sign_in_result_page(std::string_view title, std::string_view message, bool success) {
    const std::string accent = success ? "#1D5CE0" : "#DC2626";
    const std::string icon =
        success ? R"(<polyline points="20 6 9 17 4 12"/>)"
                : R"(<line x1="12" y1="8" x2="12" y2="13"/><circle cx="12" cy="17" r="0.8" fill="currentColor"/>)";
    std::string page = "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                       "<title>" + escape_html(title) + " - 珂梵 Corvane</title><style>"
                       "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
                       "font-family:-apple-system,BlinkMacSystemFont,'Segoe UI Variable','Segoe UI','PingFang SC',"
                       "'Microsoft YaHei',sans-serif;background:#F5F6F8;color:#0F172A}"
                       ".card{max-width:420px;width:calc(100% - 32px);padding:34px 30px;border-radius:18px;"
                       "border:1px solid rgba(15,23,42,.08);background:#FFFFFF;box-shadow:0 1px 2px rgba(15,23,42,.04),"
                       "0 18px 40px rgba(15,23,42,.08);text-align:center}"
                       ".icon{width:52px;height:52px;border-radius:999px;margin:0 auto 18px;background:" + accent +
                       ";color:#FFF;display:flex;align-items:center;justify-content:center;"
                       "box-shadow:0 8px 20px rgba(29,92,224,.22)}"
                       "h1{margin:0 0 10px;font-size:20px;font-weight:700;letter-spacing:-0.01em}"
                       "p{margin:0;font-size:14px;line-height:1.65;color:#475569}"
                       ".foot{margin-top:20px;font-size:12px;color:#94A3B8}</style></head><body>"
                       "<div class=\"card\"><div class=\"icon\"><svg width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "
                       "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2.6\" stroke-linecap=\"round\" "
                       "stroke-linejoin=\"round\">" + icon + "</svg></div><h1>" + escape_html(title) + "</h1><p>" +
                       escape_html(message) + "</p><div class=\"foot\">珂梵 Corvane · Corvane</div></div>";
    // Browsers may refuse to close a tab that no script opened. The page then simply stays, which
    // is why the message also says it can be closed.
    if (success) page += "<script>setTimeout(function(){try{window.close();}catch(e){}},1800);</script>";
    page += "</body></html>";
    return page;
}

// An answer of kind None gives an empty string, so there is nothing to send. The two bare answers
// have no body, and only a page is rendered.
std::string loopback_http_response(const LoopbackCallbackAnswer& answer) {
    using Kind = LoopbackCallbackAnswer::Kind;
    switch (answer.kind) {
        case Kind::None: return {};
        case Kind::BareBadRequest: return "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
        case Kind::NoContent: return "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        case Kind::Page: break;
    }
    // The body is built first because Content-Length needs its size. size() counts bytes, as HTTP
    // requires, not the fewer characters of the Chinese text.
    const std::string body = render_sign_in_result_page(answer.title, answer.message, answer.success);
    return "HTTP/1.1 " + answer.status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

bool is_acceptable_ping_override(std::string_view url) {
    // A backslash is a separator to some parsers and a path byte to others: refused outright.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F || c == '\\') return false;
    const bool https = url.starts_with("https://");
    if (!https && !url.starts_with("http://")) return false;
    auto rest = url.substr(https ? 8 : 7);
    // The authority ends at the first slash, question mark or hash. Anything with "@" is refused,
    // since the text before that sign is user information that can look like a host.
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    // An IPv6 literal keeps its colons inside the brackets.
    std::string_view host = authority, port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return false;
            port = after.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) return false;
    }
    // The order matters: digits and a length of at most 5 are checked first, so std::stoi can
    // neither throw nor overflow. 65535 passes and 65536 does not.
    if (host.empty() || (!port.empty() && (!all_digits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535)))
        return false;
    return https || host == "127.0.0.1";
}

// Blanks around the word and its case do not count, so " TRUE " opts out. An absent value or other
// text, such as "0", does not.
bool is_opt_out_word(const std::optional<std::string>& value) {
    if (!value) return false;
    const auto word = ascii_lower(trim_white_space(*value));
    return word == "1" || word == "on" || word == "yes" || word == "true";
}

// Trimming keeps a stray line break in a stored id from changing the result. The first 32 hex
// digits keep 128 bits of the hash.
std::string pseudonymous_device_id(std::string_view device_id) {
    return sha256_hex_of_parts({kPingSalt, trim_white_space(device_id)}).substr(0, 32);
}

// The pointer is unnamed and unread; its type alone selects the overload. The strings are the
// names used in JSON and are independent of the member names.
const RecordFields<DevicePingPayload>& json_fields(DevicePingPayload*) {
    using R = DevicePingPayload;
    static constexpr JsonField<R> fields[] = {
        field<&R::appKey>("appKey"), field<&R::deviceId>("deviceId"), field<&R::appVersion>("appVersion"),
        field<&R::os>("os"),         field<&R::arch>("arch"),         field<&R::channel>("channel"),
        field<&R::deviceName>("deviceName"),
    };
    static constexpr RecordFields<R> record{"DevicePingPayload", fields};
    return record;
}

// The raw device id is not copied into the payload. appKey and arch are not set here and keep the
// values their type starts with.
DevicePingPayload make_device_ping_payload(std::string_view device_id, std::string_view device_label,
                                           std::string_view version, std::string_view platform) {
    DevicePingPayload p;
    p.deviceId = pseudonymous_device_id(device_id);
    p.appVersion = std::string(version);
    p.os = std::string(platform);
    p.channel = "desktop-" + std::string(platform);
    // Trimmed before the cut, so leading blanks do not use up the limit of 64.
    p.deviceName = std::string(utf8_prefix(trim_white_space(device_label), 64));
    return p;
}

}  // namespace corvane
