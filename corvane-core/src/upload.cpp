/*
 * Turns an endpoint, a folder and a file name into object URLs, signs S3 requests and shapes the
 * links shown after an upload. Object names go through split_path_segments first and are
 * percent-encoded only afterwards, so build_object_url, build_public_object_url and
 * sign_s3_request spell the same name alike. Signing covers the very path that it returns in the
 * URL. For a custom image host, find_custom_host_link digs the link out of the answer. No state
 * outlives a call except the hash context inside a Sha256Stream, and refused endpoints, buckets
 * and dates come back as failed results.
 */
#include "corvane/upload.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <charconv>
#include <ctime>
#include <span>

#include "corvane/text_utils.h"

namespace corvane {
namespace {

// Takes a decoded code point, not a byte: 0x80 to 0x9F also occur as continuation bytes inside
// ordinary UTF-8 letters.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Touches only a to z, so the result does not depend on the locale and UTF-8 bytes pass unchanged.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The non-empty pieces of a text split at "/".
std::vector<std::string_view> slash_pieces(std::string_view text) {
    // The pieces are views into the argument, so the caller has to keep that text alive while
    // using them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The test includes equality so that a start at the very end is still handled; the last round
    // sets start to size + 1 and ends the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Encodes after splitting, so the slashes added here stay separators while one inside a segment
// would become %2F.
std::string join_encoded(const std::vector<std::string>& segments) {
    std::string out;
    for (const auto& s : segments) {
        if (!out.empty()) out += '/';
        out += percent_encode_unreserved(s);
    }
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Three bytes make 24 bits, read as four 6-bit indexes. Writing the test as i + 2 < size
    // avoids subtracting from an unsigned size, which would wrap for short input.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    }
    // One or two bytes may remain. They sit at the top of the 24 bits and padding fills the group
    // to four characters: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// One or more digits with an optional "+", fitting 64 bits.
std::optional<std::uint64_t> parse_index(std::string_view text) {
    text = trim_white_space(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    // from_chars takes no sign for itself and reports overflow through ec. Comparing end with the
    // end of the text refuses trailing characters, so "+3" gives 3 while "3x" and "++3" give
    // nothing.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Line breaks dropped and square brackets turned to parentheses, so the text cannot end the link.
std::string markdown_link_text(std::string_view text) {
    std::string prepared;
    for (const char c : text) {
        if (c == '\r' || c == '\n') continue;
        prepared += c == '[' ? '(' : c == ']' ? ')' : c;
    }
    return prepared;
}

// Gives null for a malformed index, for a value that is not an array and for an index past the
// end. The checks run in that order, so the element access below stays in range.
template <class J>
const J* element_at(const J* current, std::string_view index_text) {
    const auto index = parse_index(index_text);
    if (!index || !current->is_array() || *index >= current->size()) return nullptr;
    return &(*current)[static_cast<std::size_t>(*index)];
}

}  // namespace

// ---- remote object names ----------------------------------------------------------------------

std::string trim_path_separators(std::string_view text) {
    while (!text.empty() && is_separator(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Trims white space before separators and joins with a slash only if both sides have text: " /a/ "
// and "b/" give "a/b", and a lone side is returned by itself.
std::string join_remote_dir(std::string_view path_prefix, std::string_view folder) {
    const std::string prefix = trim_path_separators(trim_white_space(path_prefix));
    const std::string sub = trim_path_separators(trim_white_space(folder));
    if (!prefix.empty() && !sub.empty()) return prefix + "/" + sub;
    return prefix.empty() ? sub : prefix;
}

// Appends to out without clearing it; join_object_path relies on this to gather the folder and the
// file name in one list. Dot segments are dropped, not resolved, so "a/../b" yields "a" and "b",
// not "b". A backslash splits just as a slash does.
void split_path_segments(std::string_view text, std::vector<std::string>& out) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !is_separator(text[end])) ++end;
        const std::string_view piece = text.substr(start, end - start);
        std::string kept;
        // There is no increment here because next_utf8_char moves pos on. The bytes from the old
        // to the new position are copied as they stand.
        for (std::size_t pos = 0; pos < piece.size();) {
            const std::size_t from = pos;
            const char32_t c = next_utf8_char(piece, pos);
            if (!is_control(c)) kept.append(piece.substr(from, pos - from));
        }
        // Control characters have to be gone before this test: two dots with a control character
        // between them would otherwise pass as a name and become ".." later.
        const std::string_view trimmed = trim_white_space(kept);
        if (!trimmed.empty() && trimmed != "." && trimmed != "..") out.emplace_back(trimmed);
        start = end + 1;
    }
}

std::string join_object_path(std::string_view directory, std::string_view file_name) {
    std::vector<std::string> segments;
    split_path_segments(directory, segments);
    split_path_segments(file_name, segments);
    // Nothing usable was left, for example from "../" and an empty file name, so a fixed name is
    // used to keep the key from being empty.
    if (segments.empty()) return std::string(kDefaultObjectName);
    std::string key;
    for (const auto& s : segments) {
        if (!key.empty()) key += '/';
        key += s;
    }
    return key;
}

// Works on bytes, so a two-byte letter such as C3 A9 becomes "%C3%A9". A percent sign is encoded
// too, as "%25", so text that is already encoded gets encoded a second time.
std::string percent_encode_unreserved(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Plain char may be signed; without the cast a byte above 0x7F could turn negative and
        // index outside kHex.
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::vector<std::string> percent_encode_segments(const std::vector<std::string>& segments) {
    std::vector<std::string> out;
    out.reserve(segments.size());
    for (const auto& s : segments) out.push_back(percent_encode_unreserved(s));
    return out;
}

// A cursor over the pieces between slashes: pos is moved past each piece taken, so the caller
// starts at 0 and passes the same variable until nothing comes back. Empty pieces are skipped.
std::optional<std::string> next_encoded_segment(std::string_view text, std::size_t& pos) {
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find('/', pos), text.size());
        const std::string_view piece = text.substr(pos, end - pos);
        pos = end + 1;
        if (!piece.empty()) return percent_encode_unreserved(piece);
    }
    return std::nullopt;
}

bool contains_space_or_control(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_utf8_char(text, pos);
        if (is_unicode_white_space(c) || is_control(c)) return true;
    }
    return false;
}

// The pointer argument carries no data; its type alone picks the overload. The tables are static,
// so the returned reference stays valid after the call.
const RecordFields<StorageEndpoint>& json_fields(StorageEndpoint*) {
    using R = StorageEndpoint;
    static constexpr JsonField<R> fields[] = {
        field<&R::scheme>("scheme"),
        field<&R::authority>("authority"),
        field<&R::pathSegments>("pathSegments"),
    };
    static constexpr RecordFields<R> record{"StorageEndpoint", fields};
    return record;
}

Result<StorageEndpoint> parse_storage_endpoint(std::string_view endpoint) {
    const std::string_view text = trim_white_space(endpoint);
    const std::size_t mark = text.find("://");
    if (mark == std::string_view::npos) return fail(std::string(kEndpointSchemeRefused));
    const std::string scheme = ascii_lower(text.substr(0, mark));
    if (scheme != "https" && scheme != "http") return fail(std::string(kEndpointSchemeRefused));
    const std::string_view rest = text.substr(mark + 3);
    // A query or fragment is refused up front, since object segments are later added to the end of
    // the path and would land inside it.
    if (rest.find_first_of("?#") != std::string_view::npos) return fail(std::string(kEndpointQueryRefused));
    const std::size_t slash = rest.find('/');
    // Without a slash, slash is npos and substr takes the whole rest as the authority; the path is
    // then left empty.
    const std::string_view authority_text = trim_white_space(rest.substr(0, slash));
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The emptiness test has to come first, because front() on an empty view is undefined. A
    // leading colon means a port without a host, and "@" means a user name or password.
    if (authority_text.empty() || authority_text.front() == ':' || authority_text.find('@') != std::string_view::npos ||
        contains_space_or_control(authority_text))
        return fail(std::string(kEndpointHostRefused));
    StorageEndpoint out;
    out.scheme = scheme;
    out.authority = ascii_lower(authority_text);
    const std::string_view default_port = scheme == "https" ? ":443" : ":80";
    // The colon is part of the match, so ":8443" is not cut. Dropping the default port matters to
    // signing, where the signed host has to equal the Host header, and HTTP clients commonly leave
    // that port out.
    if (out.authority.ends_with(default_port)) out.authority.resize(out.authority.size() - default_port.size());
    split_path_segments(path, out.pathSegments);
    return out;
}

Result<std::string> build_object_url(std::string_view endpoint, std::string_view directory,
                                     std::string_view file_name) {
    StorageEndpoint parsed = CORVANE_TRY(parse_storage_endpoint(endpoint));
    const std::string key = join_object_path(directory, file_name);
    // The key is split again so that each name is encoded by itself and its slashes survive.
    for (const auto piece : slash_pieces(key)) parsed.pathSegments.emplace_back(piece);
    return parsed.scheme + "://" + parsed.authority + "/" + join_encoded(parsed.pathSegments);
}

std::vector<std::string> webdav_folder_urls(std::string_view endpoint, std::string_view key) {
    auto parsed = parse_storage_endpoint(endpoint);
    if (!parsed) return {};
    const auto pieces = slash_pieces(key);
    std::vector<std::string> out;
    std::vector<std::string> segments = parsed->pathSegments;
    // The last piece is the file itself and gets no URL. Comparing i + 1 with the size also copes
    // with an empty key, where size() - 1 would wrap.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        segments.emplace_back(pieces[i]);
        out.push_back(parsed->scheme + "://" + parsed->authority + "/" + join_encoded(segments) + "/");
    }
    return out;
}

// Falls back to the trimmed object URL if the base is blank, is not http or https, or has user
// information.
std::string build_public_object_url(std::string_view public_base, std::string_view object_url,
                                    std::string_view key) {
    std::string_view base = trim_white_space(public_base);
    const std::string lower = ascii_lower(base);
    // A base carrying a user name or password would hand them out with every link.
    if ((!lower.starts_with("https://") && !lower.starts_with("http://")) || url_has_user_info(base))
        return std::string(trim_white_space(object_url));
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // Uses the same cleaning as the upload path, so the public link names the object under the key
    // it was stored with.
    const std::string cleaned = join_object_path("", key);
    std::string path;
    std::size_t pos = 0;
    while (auto piece = next_encoded_segment(cleaned, pos)) {
        if (!path.empty()) path += '/';
        path += *piece;
    }
    return std::string(base) + "/" + path;
}

// The user name is trimmed but the secret is used byte for byte, so spaces around it count. User
// "a" with secret "b" encodes "a:b" and gives "Basic YTpi".
std::string basic_authorization(std::string_view user, std::string_view secret) {
    std::string credentials(trim_white_space(user));
    credentials += ':';
    credentials += secret;
    return "Basic " + base64(credentials);
}

bool url_has_user_info(std::string_view url) {
    std::string_view text = trim_white_space(url);
    const std::size_t mark = text.find("://");
    if (mark == std::string_view::npos) return false;
    text.remove_prefix(mark + 3);
    return text.substr(0, text.find_first_of("/?#")).find('@') != std::string_view::npos;
}

std::string redact_url_for_display(std::string_view url) {
    std::string_view text = trim_white_space(url);
    text = text.substr(0, text.find_first_of("?#"));
    const std::size_t mark = text.find("://");
    if (mark == std::string_view::npos) return std::string(text);
    const std::size_t host_start = mark + 3;
    const std::size_t slash = std::min(text.find('/', host_start), text.size());
    std::string_view authority = text.substr(host_start, slash - host_start);
    // Searches from the right, so everything up to the last "@" goes even if the password holds
    // one.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return std::string(text.substr(0, host_start)) + std::string(authority) + std::string(text.substr(slash));
}

// Unknown or empty format words fall through to Markdown image syntax. The plain forms return the
// URL unescaped, while HTML and Markdown each apply their own escaping.
std::string format_upload_link(std::string_view url, std::string_view format, std::string_view alt) {
    const std::string link(trim_white_space(url));
    std::string text(trim_white_space(alt));
    if (text.empty()) text = "Corvane";
    const std::string word = ascii_lower(trim_white_space(format));
    if (word == "url" || word == "plain" || word == "raw") return link;
    if (word == "html") return "<img src=\"" + escape_html(link) + "\" alt=\"" + escape_html(text) + "\" />";
    return "![" + markdown_link_text(text) + "](" + markdown_link_url(link) + ")";
}

std::string format_video_link(std::string_view url, std::string_view format, std::string_view alt) {
    const std::string word = ascii_lower(trim_white_space(format));
    if (word == "url" || word == "plain" || word == "raw" || word == "html") return format_upload_link(url, format, alt);
    std::string text(trim_white_space(alt));
    if (text.empty()) text = "Corvane";
    // Without a leading "!", Markdown renders a link to follow rather than an embedded image.
    return "[" + markdown_link_text(text) + "](" + markdown_link_url(url) + ")";
}

// A space or an unbalanced parenthesis would end a Markdown link target early. Percent signs are
// kept, so a URL that is already encoded is not encoded twice.
std::string markdown_link_url(std::string_view url) {
    std::string out;
    for (const char c : trim_white_space(url)) {
        if (c == ' ') out += "%20";
        else if (c == '(') out += "%28";
        else if (c == ')') out += "%29";
        else out += c;
    }
    return out;
}

// Goes by the leading bytes, not by a file name; an unknown or too short start gives nothing.
std::optional<std::string_view> sniff_image_content_type(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    // RIFF is a general container, so its type at offset 8, after four size bytes, must be checked
    // as well. The length test comes first because substr throws if the offset lies past the end.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
    // Two letters alone would match ordinary text, so at least the 14 bytes of a BMP file header
    // are required.
    if (bytes.size() >= 14 && bytes.starts_with("BM")) return "image/bmp";
    return std::nullopt;
}

// ---- the secret and its header ----------------------------------------------------------------

Result<std::string> validate_custom_header_name(std::string_view name) {
    const std::string_view t = trim_white_space(name);
    // Together with letters and digits, these are the characters HTTP allows in a header name; a
    // space, a colon or a line break is therefore refused.
    static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
    for (const char c : t) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c);
        if (!alnum && kTokenMarks.find(c) == std::string_view::npos) return fail(std::string(kCustomHeaderNameRefused));
    }
    // A blank name passes the loop untouched and is returned as an empty string, not as a failure.
    return std::string(t);
}

// Accepts printable ASCII and inner tabs. A line break is refused because it would end the header
// the secret is sent in. Blank input succeeds with an empty string.
Result<std::string> validate_upload_secret_text(std::string_view secret) {
    const std::string_view t = trim_white_space(secret);
    for (const char c : t) {
        const auto b = static_cast<unsigned char>(c);
        if (b != 0x09 && (b < 0x20 || b > 0x7E)) return fail(std::string(kUploadSecretRefused));
    }
    return std::string(t);
}

// ---- S3 signing -------------------------------------------------------------------------------

const RecordFields<S3SigningInput>& json_fields(S3SigningInput*) {
    using R = S3SigningInput;
    static constexpr JsonField<R> fields[] = {
        field<&R::method>("method"),       field<&R::endpoint>("endpoint"),
        field<&R::bucket>("bucket"),       field<&R::key>("key"),
        field<&R::region>("region"),       field<&R::accessKey>("accessKey"),
        field<&R::secretKey>("secretKey"), field<&R::contentType>("contentType"),
        field<&R::payloadHash>("payloadHash"), field<&R::amzDate>("amzDate"),
        field<&R::pathStyle>("pathStyle"),
    };
    static constexpr RecordFields<R> record{"S3SigningInput", fields};
    return record;
}

const RecordFields<SignedS3Request>& json_fields(SignedS3Request*) {
    using R = SignedS3Request;
    static constexpr JsonField<R> fields[] = {
        field<&R::url>("url"),
        field<&R::host>("host"),
        field<&R::authorization>("authorization"),
        field<&R::amzDate>("amzDate"),
        field<&R::payloadHash>("payloadHash"),
    };
    static constexpr RecordFields<R> record{"SignedS3Request", fields};
    return record;
}

// Checks the shape alone: eight digits, T, six digits, Z. The length test comes first, which makes
// the fixed positions valid to read.
bool is_valid_amz_date(std::string_view text) {
    if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return false;
    for (std::size_t i = 0; i < 15; ++i)
        if (i != 8 && !is_ascii_digit(text[i])) return false;
    return true;
}

// Accepts the word in any letter case; sign_s3_request then writes it in capitals, the spelling S3
// expects.
bool is_unsigned_payload_word(std::string_view text) {
    return text.size() == 16 && ascii_iequals(text, "UNSIGNED-PAYLOAD");
}

std::string encode_hex_lower(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // EVP_MAX_MD_SIZE is larger than a SHA-256 digest, so only the reported 32 bytes are turned
    // into 64 hex digits.
    return encode_hex_lower({reinterpret_cast<const char*>(digest.data()), length});
}

// Hashes bytes that arrive in parts, with the same result as sha256_hex over all of them joined.
// The object owns its OpenSSL context from here until the destructor frees it.
Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}
Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }
void Sha256Stream::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}
// Closes the digest, so it belongs after the last update; OpenSSL allows no further updates on the
// context until it is initialised again.
std::string Sha256Stream::finish_hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length);
    return encode_hex_lower({reinterpret_cast<const char*>(digest.data()), length});
}

// Returns 32 raw bytes, possibly with zeros among them, not hex. The key derivation in
// sign_s3_request feeds them straight back in as the next key.
std::string hmac_sha256(std::string_view key, std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), digest.data(), &length);
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

// Builds an AWS Signature Version 4 request. Input is trimmed and checked first, then host and
// path are fixed, and only then is anything hashed, because the signature covers the final
// spelling of these values.
Result<SignedS3Request> sign_s3_request(const S3SigningInput& input) {
    const StorageEndpoint endpoint = CORVANE_TRY(parse_storage_endpoint(input.endpoint));
    const std::string bucket(trim_white_space(input.bucket));
    // The bucket becomes either a path segment or part of the host name, so a separator or a space
    // in it would change the shape of the URL.
    if (bucket.empty() || bucket.find_first_of("/\\") != std::string::npos || bucket == ".." ||
        contains_space_or_control(bucket))
        return fail(std::string(kS3BucketRefused));
    const std::string access_key(trim_white_space(input.accessKey));
    const std::string secret_key(trim_white_space(input.secretKey));
    if (access_key.empty() || secret_key.empty()) return fail(std::string(kS3KeysMissing));
    const std::string amz_date(trim_white_space(input.amzDate));
    if (!is_valid_amz_date(amz_date)) return fail(std::string(kS3AmzDateRefused));
    const std::string date_stamp = amz_date.substr(0, 8);
    std::string payload(trim_white_space(input.payloadHash));
    if (payload.empty()) return fail(std::string(kS3PayloadHashMissing));
    // The normalised spelling is used in both signed places and handed back in payloadHash, so the
    // header sent can match what was signed.
    payload = is_unsigned_payload_word(payload) ? std::string("UNSIGNED-PAYLOAD") : ascii_lower(payload);
    std::string method = ascii_upper(trim_white_space(input.method));
    if (method.empty()) method = "PUT";
    std::string region(trim_white_space(input.region));
    if (region.empty()) region = "auto";
    const std::string key = join_object_path("", input.key);

    std::string host = endpoint.authority;
    std::vector<std::string> segments = endpoint.pathSegments;
    if (input.pathStyle)
        segments.push_back(bucket);
    else
        host = ascii_lower(bucket) + "." + endpoint.authority;
    for (const auto piece : slash_pieces(key)) segments.emplace_back(piece);
    // Encoded once and used for both the signature and the URL; encoding the two separately could
    // make them drift apart and the server refuse the request.
    const std::string canonical_uri = "/" + join_encoded(segments);

    // Names must be in lower case, sorted and in the same order as the header lines below. Adding
    // a header means changing both.
    static constexpr std::string_view kSignedHeaders = "host;x-amz-content-sha256;x-amz-date";
    // The order is set by the signing scheme: method, path, query, headers, an empty line, the
    // header names, the payload hash. The lone line break after the path is the empty query, which
    // holds because endpoints with a query are refused.
    const std::string canonical_request = method + "\n" + canonical_uri + "\n" + "\n" + "host:" + host + "\n" +
                                          "x-amz-content-sha256:" + payload + "\n" + "x-amz-date:" + amz_date +
                                          "\n" + "\n" + std::string(kSignedHeaders) + "\n" + payload;
    // Ties the signature to one day, region and service; the same text appears again in the
    // Credential part of the header.
    const std::string scope = date_stamp + "/" + region + "/s3/aws4_request";
    const std::string string_to_sign =
        "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" + sha256_hex(canonical_request);
    // Each HMAC result is the key of the next, in the order date, region, service, terminator. The
    // region and day here must equal those in scope, or the signature will not verify.
    const std::string k_date = hmac_sha256("AWS4" + secret_key, date_stamp);
    const std::string k_region = hmac_sha256(k_date, region);
    const std::string k_service = hmac_sha256(k_region, "s3");
    const std::string k_signing = hmac_sha256(k_service, "aws4_request");
    const std::string signature = encode_hex_lower(hmac_sha256(k_signing, string_to_sign));

    SignedS3Request out;
    out.url = endpoint.scheme + "://" + host + canonical_uri;
    out.host = host;
    out.authorization = "AWS4-HMAC-SHA256 Credential=" + access_key + "/" + scope +
                        ", SignedHeaders=" + std::string(kSignedHeaders) + ", Signature=" + signature;
    // The caller has to send this date and the payload hash unchanged as the x-amz headers, since
    // both were signed.
    out.amzDate = amz_date;
    out.payloadHash = payload;
    return out;
}

// Formats in UTC, as the trailing Z states; 5400 seconds has the time part "T013000Z". strftime
// returns 0 if the text does not fit, which would give an empty string.
std::string amz_date_of_unix_seconds(long long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::array<char, 32> text{};
    const std::size_t n = std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text.data(), n);
}

// ---- the custom image host ---------------------------------------------------------------------

namespace {

// For both document types: a host's answer is read into plain nlohmann::json, whose keyed objects
// make parsing an answer of many keys linear where the ordered kind's lookups make it quadratic.
template <class J>
std::optional<std::string> lookup_path_in(const J& value, std::string_view path) {
    // Walks down by pointer without copying, so the document has to outlive the walk.
    // "data.images[0].url" steps through the key data, the key images, element 0 and the key url.
    const J* current = &value;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('.', start), path.size());
        const std::string_view piece = trim_white_space(path.substr(start, end - start));
        start = end + 1;
        // Empty pieces are skipped, so doubled or trailing dots do no harm, and an empty path
        // stays on the root.
        if (piece.empty()) continue;
        if (const std::size_t open = piece.find('['); open != std::string_view::npos) {
            const std::string_view name = piece.substr(0, open);
            // A piece may begin with a bracket, as in "[0].url"; the index then applies to the
            // current value directly.
            if (!name.empty()) {
                if (!current->is_object()) return std::nullopt;
                const auto it = current->find(std::string(name));
                if (it == current->end()) return std::nullopt;
                current = &*it;
            }
            std::size_t at = open;
            // Repeats for nested arrays, so "grid[1][2]" takes element 1 and then element 2 of
            // that.
            while (at < piece.size() && piece[at] == '[') {
                const std::size_t close = piece.find(']', at);
                if (close == std::string_view::npos) return std::nullopt;
                current = element_at(current, piece.substr(at + 1, close - at - 1));
                if (!current) return std::nullopt;
                at = close + 1;
            }
        } else if (current->is_array()) {
            // Inside an array a bare number works as an index, so "files.0.url" equals
            // "files[0].url". On an object the same "0" is looked up as a key.
            current = element_at(current, piece);
            if (!current) return std::nullopt;
        } else if (current->is_object()) {
            const auto it = current->find(std::string(piece));
            if (it == current->end()) return std::nullopt;
            current = &*it;
        } else {
            return std::nullopt;
        }
    }
    // Only a string counts as a find; numbers, objects and blank strings are treated as missing.
    if (!current->is_string()) return std::nullopt;
    const std::string_view text = trim_white_space(current->template get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace

std::optional<std::string> lookup_json_path(const Json& value, std::string_view path) {
    return lookup_path_in(value, path);
}

// Tries the body as JSON first and as a bare link second. A configured path replaces the default
// candidates rather than adding to them.
Result<std::string> find_custom_host_link(std::string_view body, std::string_view response_path) {
    // The last argument turns exceptions off: a body that is not JSON, such as a bare URL, yields
    // a discarded value and goes on to the plain-text check.
    const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_discarded()) {
        std::optional<std::string> found;
        const std::string_view path = trim_white_space(response_path);
        if (!path.empty()) {
            found = lookup_path_in(parsed, path);
        } else {
            // The first candidate that holds a non-blank string wins, even if that string turns
            // out not to be a link.
            for (const auto candidate : kDefaultCustomAnswerPaths)
                if ((found = lookup_path_in(parsed, candidate))) break;
        }
        // A string found in the JSON settles the matter: if it is no valid link, the call fails
        // here without trying the whole body.
        if (found) {
            if (is_valid_http_url(*found)) return *found;
            return fail(std::string(kCustomHostNoLink));
        }
    }
    const std::string_view plain = trim_white_space(body);
    if (is_valid_http_url(plain)) return std::string(plain);
    return fail(std::string(kCustomHostNoLink));
}

}  // namespace corvane
