// SVG and gzip-compressed SVG (SVGZ) before the system's SVG loader draws them. That loader hands
// every picture an SVG embeds as a data: URL to the system's raster loaders, the very loaders our
// readers stand in for (one spins on a damaged JPEG, others paint a picture that ends early as a
// blank one): each embedded picture must first pass our own readers, or the SVG is refused. An
// SVGZ is inflated here, to a bounded size, and handed on as the SVG it holds.
//
// The SVG loader reads the XML with libxml2, expanding the general entities the document declares
// (and no others) and resolving no reference but data: URLs, as it is given no base location.
// The scan below reads the document the same way, as far as a URL can hide in it: attribute values
// and text with their character and entity references expanded, entities that hold markup read
// as markup, nested SVG documents in data: URLs read in turn.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include <zlib.h>

#include "image_decode_internal.h"

namespace corvane::platform::detail {
namespace {

// An SVG embedded in an SVG embedded in ...: no drawing needs more.
constexpr int kMostSvgNesting = 4;

RawError refusal(std::string message) { return RawError(std::move(message), true); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view s, std::size_t at, std::string_view prefix) {
    if (s.size() < at + prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(s[at + i]) != prefix[i]) return false;
    return true;
}

bool is_gzip(ByteView b) { return b.size() >= 2 && b[0] == 0x1f && b[1] == 0x8b; }

// Past a UTF-8 byte order mark and white space: where markup would begin.
std::size_t markup_start(std::string_view s) {
    std::size_t at = s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < s.size() && is_space(s[at])) ++at;
    return at;
}

bool looks_like_markup(std::string_view s) {
    const std::size_t at = markup_start(s);
    return at < s.size() && s[at] == '<';
}

std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The whole gzip stream, refused once the text would pass `room` bytes.
std::expected<std::string, RawError> inflate_bounded(ByteView bytes, std::uint64_t room) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::unexpected(refusal("SVGZ 图片无法解压"));
    std::string out;
    std::array<char, 65536> chunk{};
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = uInt(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - stream.avail_out;
        if (out.size() + produced > room) {
            inflateEnd(&stream);
            return std::unexpected(refusal(text("SVGZ 图片解压后超过 ", kMostSvgTextBytes >> 20, " MiB，可能是压缩炸弹，已拒绝打开")));
        }
        out.append(chunk.data(), produced);
    }
    inflateEnd(&stream);
    if (rc != Z_STREAM_END) return std::unexpected(refusal("SVGZ 图片的压缩数据不完整或已损坏"));
    return out;
}

// The encodings in which the markup's own characters are the ASCII bytes the scan looks for.
bool ascii_compatible_encoding(std::string_view name) {
    static constexpr std::array<std::string_view, 16> kPrefixes = {
        "utf-8", "utf8", "us-ascii", "ascii", "iso-8859-", "iso8859-", "latin", "windows-125",
        "cp125", "gb2312", "gbk", "gb18030", "big5", "shift_jis", "euc-", "koi8-"};
    std::string lowered(name);
    for (char& c : lowered) c = lower(c);
    return std::ranges::any_of(kPrefixes, [&](std::string_view p) { return lowered.starts_with(p); });
}

class SvgScan {
public:
    explicit SvgScan(std::uint64_t room) : room_(room) {}

    // Checks one document, and each document embedded in it.
    std::expected<void, RawError> document(std::string_view text, int nesting) {
        if (nesting > kMostSvgNesting) return std::unexpected(refusal("SVG 图片内嵌的 SVG 层数过多，已拒绝打开"));
        if (std::memchr(text.data(), 0, text.size()))
            return std::unexpected(refusal("SVG 图片含有空字节，不是有效的文本"));
        std::map<std::string, std::string, std::less<>> entities;
        std::swap(entities, entities_);
        const int saved = nesting_;
        nesting_ = nesting;
        auto result = markup(text, 0);
        nesting_ = saved;
        std::swap(entities, entities_);
        return result;
    }

private:
    using Result = std::expected<void, RawError>;

    Result spend(std::uint64_t bytes) {
        if (bytes > room_) return std::unexpected(refusal(text("SVG 图片展开后的文本超过 ", kMostSvgTextBytes >> 20, " MiB，已拒绝打开")));
        room_ -= bytes;
        return {};
    }

    // The end of the reference name after the '&' at `amp` (at its ';'), or nothing when no name
    // follows: the '&' is then read as itself.
    static std::optional<std::size_t> reference_end(std::string_view s, std::size_t amp) {
        std::size_t at = amp + 1;
        while (at < s.size() && (std::isalnum(static_cast<unsigned char>(s[at])) || std::strchr("#_:.-", s[at]) ||
                                 static_cast<unsigned char>(s[at]) >= 0x80))
            ++at;
        if (at == amp + 1 || at >= s.size() || s[at] != ';') return std::nullopt;
        return at;
    }

    static std::size_t find_or_end(std::string_view s, std::string_view what, std::size_t from) {
        const std::size_t at = s.find(what, from);
        return at == std::string_view::npos ? s.size() : at;
    }

    // Markup and text; `depth` counts the entities being expanded around it.
    Result markup(std::string_view s, int depth) {
        std::size_t at = 0;
        std::string content;
        while (at < s.size()) {
            if (s[at] != '<') {
                const std::size_t end = find_or_end(s, "<", at);
                if (auto r = content_text(s.substr(at, end - at), depth, content); !r) return r;
                at = end;
                continue;
            }
            if (auto r = scan_value(content, false); !r) return r;
            content.clear();
            if (s.substr(at).starts_with("<!--")) {
                at = find_or_end(s, "-->", at + 4) + 3;
            } else if (s.substr(at).starts_with("<![CDATA[")) {
                const std::size_t end = find_or_end(s, "]]>", at + 9);
                if (auto r = scan_value(s.substr(at + 9, end - std::min(end, at + 9)), false); !r) return r;
                at = end + 3;
            } else if (s.substr(at).starts_with("<!DOCTYPE")) {
                auto end = doctype(s, at + 9);
                if (!end) return std::unexpected(end.error());
                at = *end;
            } else if (s.substr(at).starts_with("<?")) {
                const std::size_t end = find_or_end(s, "?>", at + 2);
                if (s.substr(at).starts_with("<?xml") && depth == 0) {
                    if (auto r = declaration(s.substr(at, end - at)); !r) return r;
                }
                at = end + 2;
            } else {
                auto end = tag(s, at + 1, depth);
                if (!end) return std::unexpected(end.error());
                at = *end;
            }
        }
        return scan_value(content, false);
    }

    Result declaration(std::string_view decl) {
        const std::size_t at = decl.find("encoding");
        if (at == std::string_view::npos) return {};
        const std::size_t open = decl.find_first_of("\"'", at);
        if (open == std::string_view::npos) return {};
        const std::size_t close = decl.find(decl[open], open + 1);
        const std::string_view name = decl.substr(open + 1, close == std::string_view::npos ? 0 : close - open - 1);
        if (!ascii_compatible_encoding(name))
            return std::unexpected(refusal(text("SVG 图片使用了不支持的字符编码 ", std::string(name).substr(0, 40))));
        return {};
    }

    // The internal subset's general entities; a parameter entity is refused, as it could declare
    // entities the scan would not see. Returns where the declaration ends.
    std::expected<std::size_t, RawError> doctype(std::string_view s, std::size_t at) {
        while (at < s.size() && s[at] != '[' && s[at] != '>') {
            if (s[at] == '"' || s[at] == '\'') at = find_or_end(s, std::string_view(&s[at], 1), at + 1);
            ++at;
        }
        if (at >= s.size() || s[at] == '>') return at + 1;
        ++at;
        while (at < s.size() && s[at] != ']') {
            if (is_space(s[at])) {
                ++at;
            } else if (s.substr(at).starts_with("<!--")) {
                at = find_or_end(s, "-->", at + 4) + 3;
            } else if (s[at] == '%') {
                return std::unexpected(refusal("SVG 图片的文档类型声明使用了参数实体，已拒绝打开"));
            } else if (s.substr(at).starts_with("<!ENTITY")) {
                auto end = entity_declaration(s, at + 8);
                if (!end) return std::unexpected(end.error());
                at = *end;
            } else {
                // Other declarations: to their end, past what they quote.
                while (at < s.size() && s[at] != '>') {
                    if (s[at] == '"' || s[at] == '\'') at = find_or_end(s, std::string_view(&s[at], 1), at + 1);
                    ++at;
                }
                ++at;
            }
        }
        return find_or_end(s, ">", at) + 1;
    }

    std::expected<std::size_t, RawError> entity_declaration(std::string_view s, std::size_t at) {
        while (at < s.size() && is_space(s[at])) ++at;
        if (at < s.size() && s[at] == '%') return std::unexpected(refusal("SVG 图片的文档类型声明使用了参数实体，已拒绝打开"));
        const std::size_t name_at = at;
        while (at < s.size() && !is_space(s[at]) && s[at] != '"' && s[at] != '\'' && s[at] != '>') ++at;
        const std::string name(s.substr(name_at, at - name_at));
        while (at < s.size() && is_space(s[at])) ++at;
        if (at < s.size() && (s[at] == '"' || s[at] == '\'')) {
            const std::size_t end = find_or_end(s, std::string_view(&s[at], 1), at + 1);
            // Character references are expanded where the entity is declared; the first
            // declaration of a name is the one that counts.
            std::string value;
            if (auto r = expand_characters(s.substr(at + 1, end - at - 1), value); !r) return std::unexpected(r.error());
            entities_.try_emplace(name, std::move(value));
            at = end + 1;
        }
        // An external entity (SYSTEM or PUBLIC) is not loaded by the SVG loader: it is left out.
        while (at < s.size() && s[at] != '>') {
            if (s[at] == '"' || s[at] == '\'') at = find_or_end(s, std::string_view(&s[at], 1), at + 1);
            ++at;
        }
        return at + 1;
    }

    // A start or end tag from after its '<'; returns where it ends.
    std::expected<std::size_t, RawError> tag(std::string_view s, std::size_t at, int depth) {
        while (at < s.size() && s[at] != '>') {
            if (s[at] == '"' || s[at] == '\'') {
                const std::size_t end = find_or_end(s, std::string_view(&s[at], 1), at + 1);
                std::string value;
                if (auto r = expand(s.substr(at + 1, end - at - 1), depth, value); !r) return std::unexpected(r.error());
                if (auto r = scan_value(value); !r) return std::unexpected(r.error());
                at = end;
            }
            ++at;
        }
        return at + 1;
    }

    // Copies s to out, calling on_reference(name) for each reference in it instead.
    template <class OnReference>
    static Result with_references(std::string_view s, std::string& out, OnReference on_reference) {
        std::size_t at = 0;
        while (at < s.size()) {
            const std::size_t amp = find_or_end(s, "&", at);
            out.append(s.substr(at, amp - at));
            if (amp == s.size()) break;
            const auto semi = reference_end(s, amp);
            if (!semi) {
                out += '&';
                at = amp + 1;
                continue;
            }
            if (auto r = on_reference(s.substr(amp + 1, *semi - amp - 1)); !r) return r;
            at = *semi + 1;
        }
        return {};
    }

    // Text between tags: references to entities that hold markup are read as markup.
    Result content_text(std::string_view s, int depth, std::string& out) {
        return with_references(s, out, [&](std::string_view name) -> Result {
            if (auto found = entities_.find(name); found != entities_.end() && found->second.find('<') != std::string::npos) {
                if (depth >= kMostSvgNesting * 4) return std::unexpected(refusal("SVG 图片的实体嵌套过深，已拒绝打开"));
                if (auto r = spend(found->second.size()); !r) return r;
                if (auto r = scan_value(out, false); !r) return r;
                out.clear();
                return markup(found->second, depth + 1);
            }
            return reference(name, depth, out);
        });
    }

    // Character references only (&#...; and &#x...;), as in an entity's declared value.
    static Result expand_characters(std::string_view s, std::string& out) {
        return with_references(s, out, [&](std::string_view name) -> Result {
            if (name.starts_with("#")) character(name.substr(1), out);
            else out.append("&").append(name).append(";");
            return {};
        });
    }

    static void character(std::string_view digits, std::string& out) {
        const bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
        std::uint32_t code = 0;
        for (char c : hex ? digits.substr(1) : digits) {
            const int v = c >= '0' && c <= '9' ? c - '0' : hex && lower(c) >= 'a' && lower(c) <= 'f' ? lower(c) - 'a' + 10 : -1;
            if (v < 0 || code > 0x10FFFF) return;
            code = code * (hex ? 16 : 10) + std::uint32_t(v);
        }
        // Only what the scan looks for matters: ASCII as itself, anything else as a placeholder.
        out += code < 0x80 ? char(code) : '?';
    }

    // Attribute values: every reference expanded, entities within entities too.
    Result expand(std::string_view s, int depth, std::string& out) {
        return with_references(s, out, [&](std::string_view name) { return reference(name, depth, out); });
    }

    Result reference(std::string_view name, int depth, std::string& out) {
        if (name.starts_with("#")) {
            character(name.substr(1), out);
            return {};
        }
        static constexpr std::array<std::pair<std::string_view, char>, 5> kPredefined = {
            {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
        for (const auto& [predefined, c] : kPredefined)
            if (name == predefined) {
                out += c;
                return {};
            }
        const auto found = entities_.find(name);
        if (found == entities_.end()) return {};
        if (depth >= kMostSvgNesting * 4) return std::unexpected(refusal("SVG 图片的实体嵌套过深，已拒绝打开"));
        if (auto r = spend(found->second.size()); !r) return r;
        return expand(found->second, depth + 1, out);
    }

    // Where a URL may begin in a value the loader reads one from: at its start, after "url(" or
    // after "@import", past white space and a quote.
    static bool begins_url(std::string_view s, std::size_t at, bool whole_value_counts) {
        std::size_t i = at;
        while (i > 0 && (is_space(s[i - 1]) || s[i - 1] == '"' || s[i - 1] == '\'')) --i;
        return (i == 0 && whole_value_counts) || (i >= 4 && starts_with_nocase(s, i - 4, "url(")) || (i >= 7 && starts_with_nocase(s, i - 7, "@import"));
    }

    // A value may be a URL as a whole (an href); text between tags only names one in a style sheet.
    Result scan_value(std::string_view s, bool whole_value_counts = true) {
        for (std::size_t at = 0; (at = s.find_first_of("dD", at)) != std::string_view::npos; ++at) {
            if (!starts_with_nocase(s, at, "data:") || !begins_url(s, at, whole_value_counts)) continue;
            const std::size_t end = std::min(s.find_first_of("\"')", at), s.size());
            if (auto r = data_url(s.substr(at + 5, end - at - 5)); !r) return r;
            at = end - 1;
        }
        return {};
    }

    Result data_url(std::string_view url) {
        const std::size_t comma = url.find(',');
        if (comma == std::string_view::npos) return {};  // no URL the loader would read
        const std::string_view head = url.substr(0, comma), body = url.substr(comma + 1);
        const bool base64 = head.size() >= 7 && starts_with_nocase(head, head.size() - 7, ";base64");
        std::string payload;
        if (auto r = spend(body.size()); !r) return r;
        if (!(base64 ? decode_base64(body, payload) : decode_percent(body, payload)))
            return std::unexpected(refusal("SVG 图片内嵌的数据无法读取，已拒绝打开"));
        if (is_gzip(as_bytes(payload))) {
            auto inflated = inflate_bounded(as_bytes(payload), room_);
            if (!inflated) return std::unexpected(inflated.error());
            if (auto r = spend(inflated->size()); !r) return r;
            payload = std::move(*inflated);
        }
        if (looks_like_markup(payload)) return document(payload, nesting_ + 1);
        auto decoded = decode_with_builtin_codec(as_bytes(payload), std::nullopt);
        if (!decoded) return std::unexpected(refusal(text("SVG 图片内嵌的位图无法解码，已拒绝打开（", decoded.error().detail, "）")));
        return {};
    }

    static bool decode_base64(std::string_view s, std::string& out) {
        std::uint32_t bits = 0;
        int held = 0;
        for (char c : s) {
            if (is_space(c)) continue;
            if (c == '=') break;
            const int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
                        : c == '+' || c == '-' ? 62 : c == '/' || c == '_' ? 63 : -1;
            if (v < 0) return false;
            bits = (bits << 6) | std::uint32_t(v);
            held += 6;
            if (held >= 8) {
                held -= 8;
                out += char((bits >> held) & 0xFF);
            }
        }
        return true;
    }

    static bool decode_percent(std::string_view s, std::string& out) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '%' || i + 2 >= s.size()) {
                out += s[i];
                continue;
            }
            auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : lower(c) >= 'a' && lower(c) <= 'f' ? lower(c) - 'a' + 10 : -1; };
            const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
            if (hi < 0 || lo < 0) {
                out += s[i];
                continue;
            }
            out += char(hi * 16 + lo);
            i += 2;
        }
        return true;
    }

    std::uint64_t room_;
    int nesting_ = 0;
    std::map<std::string, std::string, std::less<>> entities_;
};

}  // namespace

bool is_svg_candidate(ByteView bytes) { return is_gzip(bytes) || looks_like_markup(as_text(bytes)); }

std::expected<std::string, RawError> checked_svg_text(ByteView bytes) {
    std::string inflated;
    if (is_gzip(bytes)) {
        auto text = inflate_bounded(bytes, kMostSvgTextBytes);
        if (!text) return std::unexpected(text.error());
        if (!looks_like_markup(*text)) return std::unexpected(refusal("SVGZ 文件解压后不是 SVG 图片"));
        inflated = std::move(*text);
    }
    const std::string_view text = inflated.empty() ? as_text(bytes) : std::string_view(inflated);
    SvgScan scan(kMostSvgTextBytes);
    if (auto checked = scan.document(text, 0); !checked) return std::unexpected(checked.error());
    return inflated.empty() ? std::string(text) : std::move(inflated);
}

}  // namespace corvane::platform::detail
