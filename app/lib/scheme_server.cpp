/*
 * Turns a web-view request into an answer: it works out the allowed origin, replies to OPTIONS at
 * once and hands other methods to a blocking thread. There the page assets are tried first, then
 * the media, thumbnail and frame routes, and the origin headers are put on last, over whatever the
 * route had set. Media files are answered here, whole or as a byte range. The shared state is
 * reached through one atomic pointer; until it is set, page assets still work and the id routes
 * answer 404.
 */
#include "lib/scheme_server.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <variant>

#include "corvane/frame_store.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "corvane/shell/byte_range.h"
#include "lib/scheme_routes.h"

namespace corvane::app {
namespace {

// Atomic because it is set on one thread and read on the blocking threads. It is not owned here,
// so the state must outlive the requests that use it.
std::atomic<AppState*> g_state{nullptr};

// A script from another origin can read a header such as Content-Range only if the answer exposes
// it.
constexpr std::string_view kExposeHeaders = "Content-Range, Accept-Ranges, Content-Length";

// With `typed` false the answer carries no Content-Type. For HEAD the text is dropped and the
// status and headers stay.
shell::SchemeResponse text_answer(int status, std::string_view body, bool head, bool typed = true) {
    shell::SchemeResponse r;
    r.status = status;
    if (typed) r.set_header("Content-Type", "text/plain");
    r.set_header("Access-Control-Allow-Origin", "*");
    if (!head) r.body = std::string(body);
    return r;
}

bool is_visible_ascii(std::string_view s) {
    // Read as unsigned, so that bytes from 0x80 up fail the upper limit instead of turning
    // negative.
    for (unsigned char c : s)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    return true;
}

std::string path_of(std::string_view uri) {
    const std::string_view origin = shell::kPageOrigin;
    std::string_view rest = uri.starts_with(origin) ? uri.substr(origin.size()) : std::string_view{};
    // The query and fragment are no part of an asset's name: "/app.js?v=2" is looked up as
    // "/app.js".
    if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    return std::string(rest.empty() ? "/" : rest);
}

}  // namespace

void set_scheme_state(AppState* state) { g_state.store(state); }

// Gives the text behind the prefix without the query and without slashes at either end: for
// "/media/", a URI ending in "/media//abc/?t=1" yields "abc". An empty id counts as no match, so
// the caller goes on to its next route.
std::optional<std::string> strip_scheme_route(std::string_view uri, std::string_view prefix) {
    if (const auto q = uri.find('?'); q != std::string_view::npos) uri = uri.substr(0, q);
    const auto at = uri.find(prefix);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view id = uri.substr(at + prefix.size());
    while (!id.empty() && id.front() == '/') id.remove_prefix(1);
    while (!id.empty() && id.back() == '/') id.remove_suffix(1);
    if (id.empty()) return std::nullopt;
    return std::string(id);
}

namespace {

// What a frame's query asks for: a shrink factor it knows ("shrink=2"), or one strip
// ("strip=0" to "strip=7"); any other value means the whole frame.
FramePart frame_part_of(std::string_view uri) {
    FramePart part;
    const auto q = uri.find('?');
    if (q == std::string_view::npos) return part;
    std::string_view query = uri.substr(q + 1);
    if (const auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    while (!query.empty()) {
        const auto amp = query.find('&');
        // Pairs are compared as exact text, so "shrink=02" is ignored like any unknown pair. When
        // a key is repeated, the last known value stays. Both parts may end up set; the choice
        // between them is made where the PNG is produced.
        const std::string_view pair = query.substr(0, amp);
        for (const std::uint32_t f : kFrameShrinkFactors)
            if (pair == "shrink=" + std::to_string(f)) part.shrink = f;
        for (std::uint32_t i = 0; i < kFrameStrips; ++i)
            if (pair == "strip=" + std::to_string(i)) part.strip = i;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return part;
}

}  // namespace

// Yields the value for the allow-origin header: "*" when the request names no origin, the origin
// itself when it is one of the program's own, and none for a foreign one, which then gets no such
// header.
std::optional<std::string> cors_value(const std::optional<std::string>& origin) {
    if (!origin) return "*";
    for (unsigned char c : *origin)
        if ((c < 0x20 && c != '\t') || c >= 0x7F) return "*";
    std::string_view bare = *origin;
    while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
    if (bare == shell::kPageOrigin || bare == "http://corvane.localhost" || bare == "https://corvane.localhost")
        return *origin;
    return std::nullopt;
}

// Has to run after the route has built its answer, because the routes put in "*" themselves and
// this replaces or removes it. The vary header tells caches that the answer depends on the asking
// origin.
void apply_cors_headers(shell::SchemeResponse& response, const std::optional<std::string>& cors) {
    response.remove_header("Access-Control-Allow-Origin");
    if (cors) response.set_header("Access-Control-Allow-Origin", *cors);
    response.set_header("vary", "Origin");
}

// Goes by the file's extension alone, in either case, and does not look at the content. Any other
// name is labelled PNG.
std::string_view image_content_type(std::string_view path) {
    std::string lower(path);
    for (auto& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (lower.ends_with(".gif")) return "image/gif";
    if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) return "image/jpeg";
    if (lower.ends_with(".webp")) return "image/webp";
    return "image/png";
}

// Without a range the answer names the file to stream; with one, the asked bytes are read into the
// body here. A file that cannot be opened gives 404, a range that cannot be parsed 400, and one
// outside the file 416.
shell::SchemeResponse media_file_response(const std::string& path, const std::optional<std::string>& range, bool head) {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return text_answer(404, "media not found", head);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return text_answer(500, "media stat failed", head, false);
    const auto size = std::uint64_t(st.st_size);
    shell::SchemeResponse r;
    r.set_header("Content-Type", std::string(shell::media_content_type(path)));
    r.set_header("Accept-Ranges", "bytes");
    if (!range) {
        r.set_header("Content-Length", std::to_string(size));
        r.set_header("Cache-Control", "no-store");
        r.set_header("Access-Control-Allow-Origin", "*");
        r.set_header("Access-Control-Expose-Headers", std::string(kExposeHeaders));
        // The whole file is streamed when the answer is sent, never read into memory.
        if (!head && size > 0) {
            r.file_path = path;
            r.file_length = size;
        }
        return r;
    }
    const auto outcome = shell::parse_byte_range(*range, size);
    if (std::holds_alternative<shell::RangeMalformed>(outcome)) return text_answer(400, "malformed range header", head, false);
    if (std::holds_alternative<shell::RangeNotSatisfiable>(outcome)) {
        shell::SchemeResponse n;
        n.status = 416;
        n.set_header("Accept-Ranges", "bytes");
        // The form that goes with a 416: no range, only the full size, from which the client can
        // ask again.
        n.set_header("Content-Range", "bytes */" + std::to_string(size));
        n.set_header("Access-Control-Allow-Origin", "*");
        return n;
    }
    const auto span = std::get<shell::ByteRange>(outcome);
    std::uint64_t end = span.end;
    r.status = 206;
    if (!head) {
        // Both ends are inclusive, hence the 1: bytes 200 to 299 are 100 bytes.
        std::string bytes(std::size_t(span.end - span.start + 1), '\0');
        probe.seekg(std::streamoff(span.start));
        if (!probe) return text_answer(500, "media read failed", head, false);
        probe.read(bytes.data(), std::streamsize(bytes.size()));
        if (probe.bad()) return text_answer(500, "media read failed", head, false);
        // The file may have become shorter since its size was taken. A short read is no error; the
        // body and the stated end shrink to what was read, so 60 bytes from offset 200 are
        // reported as 200-259.
        bytes.resize(std::size_t(probe.gcount()));
        end = bytes.empty() ? span.start : span.start + bytes.size() - 1;
        r.body = std::move(bytes);
    }
    r.set_header("Content-Range", "bytes " + std::to_string(span.start) + "-" + std::to_string(end) + "/" + std::to_string(size));
    // A HEAD request reads nothing, so its length comes from the range; otherwise it is the number
    // of bytes really read.
    r.set_header("Content-Length", std::to_string(head ? span.end - span.start + 1 : r.body.size()));
    r.set_header("Cache-Control", "no-store");
    r.set_header("Access-Control-Allow-Origin", "*");
    r.set_header("Access-Control-Expose-Headers", std::string(kExposeHeaders));
    return r;
}

shell::SchemeResponse serve_scheme_resource(const std::string& uri, const std::optional<std::string>& range, bool head,
                                            const std::optional<std::string>& cors) {
    // Loaded once, so that the whole request works with the same state even if the pointer is set
    // meanwhile.
    AppState* state = g_state.load();
    shell::SchemeResponse r;
    if (auto asset = serve_page_asset(path_of(uri), head)) {
        r = std::move(*asset);
    } else if (auto id = strip_scheme_route(uri, "/media/")) {
        auto path = state ? find_media_path(*state, *id) : std::nullopt;
        r = path ? media_file_response(*path, range, head) : text_answer(404, "media not found", head);
    } else if (auto tid = strip_scheme_route(uri, "/thumb/")) {
        r = serve_thumbnail(state, *tid, head);
    } else if (auto fid = strip_scheme_route(uri, "/frame/")) {
        r = serve_frame(state, *fid, head, frame_part_of(uri));
    } else {
        r = text_answer(404, "frame not found", head);
    }
    // The one place where the routes' own origin header is settled, so a new route needs no origin
    // check of its own.
    apply_cors_headers(r, cors);
    return r;
}

shell::SchemeResponse frame_not_found(bool head) { return text_answer(404, "frame not found", head); }

shell::SchemeResponse image_answer(std::string bytes, std::string_view type, std::string_view cache, bool head) {
    shell::SchemeResponse r;
    r.set_header("Content-Type", std::string(type));
    // Taken before the bytes are moved away, and also sent for HEAD, where the body stays empty.
    r.set_header("Content-Length", std::to_string(bytes.size()));
    r.set_header("Cache-Control", std::string(cache));
    r.set_header("Access-Control-Allow-Origin", "*");
    if (!head) r.body = std::move(bytes);
    return r;
}

// The responder is called once on either path: at once for OPTIONS, otherwise from the blocking
// thread when the answer is ready.
void serve_custom_scheme_request(const shell::SchemeRequest& request, shell::SchemeResponder responder) {
    const auto cors = cors_value(request.header("Origin"));
    if (request.method == "OPTIONS") {
        shell::SchemeResponse r;
        r.status = 204;
        r.set_header("Access-Control-Allow-Origin", "*");
        r.set_header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
        r.set_header("Access-Control-Allow-Headers", "Range, *");
        r.set_header("Access-Control-Expose-Headers", std::string(kExposeHeaders));
        apply_cors_headers(r, cors);
        return responder(std::move(r));
    }
    auto range = request.header("Range");
    // A range header with other bytes in it is treated as absent, so the client gets the whole
    // file instead of an error.
    if (range && !is_visible_ascii(*range)) range.reset();
    const bool head = request.method == "HEAD";
    // File reads and image encoding would hold up the calling thread. The lambda captures copies,
    // because the request is only a reference and may be gone by the time the work runs.
    platform::Runtime::instance().spawn_blocking(
        [uri = request.uri, range, head, cors, responder] { responder(serve_scheme_resource(uri, range, head, cors)); });
}

}  // namespace corvane::app
