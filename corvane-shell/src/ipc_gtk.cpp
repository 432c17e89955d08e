// The page bridge's transport: POST corvane://localhost/ipc/<name> with the invoke key.
#include <gio/gio.h>

#include <cstring>
#include <memory>

#include "application_impl.h"
#include "held_request_gtk.h"

namespace corvane::shell {
namespace {

// Takes a command the page posts, checks who sent it, collects its body and answers with JSON. A
// PendingCall carries the call and a hold on the request through handle_ipc_request, the read_more
// loop and route_call, and whichever step owns it last frees it. route_call picks the plugin
// branch, a shell operation or the application's handler; a reply from the latter two may come
// after the PendingCall is gone, so it has its own hold. Answers built here end in
// finish_scheme_request, which can also serve a file.
constexpr gsize kBodyChunk = 4 * 1024 * 1024;

// ORs the differences of all bytes together instead of stopping at the first mismatch, so the time
// taken does not tell how much of a guess was right. An empty expected key matches nothing, not
// even an empty header.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || b.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Turns "a%7Cb" into "a|b" (7 * 16 + 12 = 124). A malformed or cut-off escape such as "%zz" or a
// final "%4" is copied as it stands.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(char(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            // Skips the two digits, and the loop's own step passes the percent sign. Decoded text
            // is not scanned again, so "%2541" gives "%41".
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

HeaderList collect_headers(SoupMessageHeaders* headers) {
    HeaderList out;
    if (headers)
        soup_message_headers_foreach(
            headers, [](const char* n, const char* v, gpointer d) { static_cast<HeaderList*>(d)->emplace_back(n, v); }, &out);
    return out;
}

// A null request is accepted because held_request yields null once WebKit has ended it; the answer
// is then dropped.
void answer(WebKitURISchemeRequest* request, int status, const std::string& body) {
    if (!request) return;
    SchemeResponse response;
    response.status = status;
    response.set_header("Content-Type", "application/json; charset=utf-8");
    response.set_header("Cache-Control", "no-store");
    response.body = body;
    finish_scheme_request(request, std::move(response));
}

// Bytes that are not valid UTF-8 are replaced, since the JSON library would otherwise throw. A
// percent-decoded command name echoed in an error can contain such bytes.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A call the page makes; the body is read asynchronously, then the call is routed.
// Made in place and never copied: a copy's destructor would give the request back twice.
struct PendingCall {
    PendingCall(Application::Impl* owner, WebKitURISchemeRequest* request) : impl(owner), held(hold_request(request)) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    Application::Impl* impl;
    HeldRequest held;
    // Owned reference, null when the request has no body.
    GInputStream* stream = nullptr;
    IpcCall call;
    std::string body;
    ~PendingCall() {
        if (stream) g_object_unref(stream);
        release_request(held);
    }
    // Null once WebKit has ended the request: the answer then has nowhere to go.
    WebKitURISchemeRequest* request() const { return held_request(held); }
};

void route_call(std::unique_ptr<PendingCall> pending);

void read_more(std::unique_ptr<PendingCall> pending) {
    // Ownership passes through GLib as a raw pointer. The callback puts it back into a unique_ptr
    // first, so each of its return paths frees the call or hands it on.
    auto* raw = pending.release();
    g_input_stream_read_bytes_async(
        raw->stream, kBodyChunk, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
            GError* error = nullptr;
            GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
            if (!bytes) {
                const std::string message = error ? error->message : "read failed";
                g_clear_error(&error);
                return answer(pending->request(), 400, dump(Json("request body unreadable: " + message)));
            }
            // Short reads are normal; only an empty one marks the end of the body. A 10 MiB body
            // takes at least three reads with data and then the empty one.
            gsize size = 0;
            const auto* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            if (size > 0) pending->body.append(data_ptr, size);
            g_bytes_unref(bytes);
            if (size == 0) return route_call(std::move(pending));
            read_more(std::move(pending));
        },
        raw);
}

void handle_plugin(std::unique_ptr<PendingCall> pending) {
    const auto& call = pending->call;
    // The order of the tests matters: a byte call never had its JSON filled in, and indexing a
    // const object requires the key to exist.
    if (call.name == "plugin:opener|open_url" && !call.is_bytes && call.json.is_object() && call.json.contains("url") &&
        call.json["url"].is_string()) {
        auto status = pending->impl->self->open_external(call.json["url"].get<std::string>());
        return status ? answer(pending->request(), 200, "null") : answer(pending->request(), 400, dump(Json(status.error())));
    }
    // What arrived of a byte body, for end-to-end tests of the transport only.
    if (call.name == "plugin:test|body_digest" && pending->impl->test_hook_enabled && call.is_bytes) {
        std::uint64_t h = 1469598103934665603ull;
        for (unsigned char c : call.bytes) h = (h ^ c) * 1099511628211ull;
        // The hash goes out as a string because a JavaScript number cannot hold every 64-bit
        // integer exactly.
        return answer(pending->request(), 200, dump(Json{{"length", call.bytes.size()}, {"fnv1a", std::to_string(h)}}));
    }
    answer(pending->request(), 400, dump(Json("Command " + call.name + " not found")));
}

void route_call(std::unique_ptr<PendingCall> pending) {
    auto& call = pending->call;
    if (call.is_bytes) {
        call.bytes = std::move(pending->body);
    } else if (pending->body.empty()) {
        // A call without a body counts as one without arguments and gets an empty object, where
        // parsing empty text would fail.
        call.json = Json::object();
    } else {
        auto parsed = parse_json_strict(pending->body);
        if (!parsed) return answer(pending->request(), 400, dump(Json("invalid JSON arguments: " + parsed.error())));
        call.json = std::move(*parsed).take();
    }
    if (call.name.starts_with(kPluginPrefix)) return handle_plugin(std::move(pending));
    auto* impl = pending->impl;
    // Shell operations do not need the application's handler, so they work even when none is set.
    const bool shell_operation = call.name.starts_with(kShellOperationPrefix);
    if (!shell_operation && !impl->ipc_handler)
        return answer(pending->request(), 400, dump(Json("Command " + call.name + " not found")));

    WebKitURISchemeRequest* request = pending->request();
    if (!request) return;
    // A second hold, independent of the one in PendingCall, which is released when this function
    // returns. The reply captures only the token, so copies of it do not multiply the reference.
    const HeldRequest held = hold_request(request);
    IpcReply reply([held](const Result<Json>& result) {
        const int status = result ? 200 : 400;
        std::string body = result ? dump(*result) : dump(Json(result.error()));
        // The result is serialized first and the request is touched only in the posted task, as
        // held requests belong to the UI thread.
        Application::post([held, status, body = std::move(body)] {
            // Answer before release, since the token yields null afterwards. That also makes a
            // second reply to the same call do nothing.
            answer(held_request(held), status, body);
            release_request(held);
        });
    });
    if (shell_operation) return run_shell_operation(*impl, call, [reply](Result<Json> result) { reply(result); });
    // Copied now because the call is moved into the handler before the error text may need its
    // name.
    const std::string name = call.name;
    if (!impl->ipc_handler(std::move(call), reply)) reply(fail("Command " + name + " not found"));
}

}  // namespace

void handle_ipc_request(Application::Impl& impl, WebKitURISchemeRequest* request) {
    const auto headers = collect_headers(webkit_uri_scheme_request_get_http_headers(request));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    WebWindow* window = impl.window_of_view(webkit_uri_scheme_request_get_web_view(request));
    const auto key = find_header(headers, "X-Corvane-Invoke-Key");
    // A request without this header is accepted; one that has it must match the page origin
    // exactly.
    const auto origin = find_header(headers, "Origin");
    const char* page_uri = window ? webkit_web_view_get_uri(window->web_view()) : nullptr;
    // The trailing slash keeps a longer host that merely begins with the same text from matching
    // the prefix.
    const std::string own_prefix = std::string(kPageOrigin) + "/";
    // Only our own page in one of our windows, holding this run's key, may call; a foreign origin
    // (or an opaque one, "null") never reaches a handler.
    const bool allowed = window && method && std::strcmp(method, "POST") == 0 && key && same_secret(*key, impl.invoke_key) &&
                         (!origin || *origin == kPageOrigin) && page_uri &&
                         std::strncmp(page_uri, own_prefix.c_str(), own_prefix.size()) == 0;
    if (!allowed) return answer(request, 403, dump(Json("forbidden")));

    std::string_view path = webkit_uri_scheme_request_get_path(request);
    const std::string_view ipc_prefix = "/ipc/";
    if (path.starts_with(ipc_prefix)) path.remove_prefix(ipc_prefix.size());

    auto pending = std::make_unique<PendingCall>(&impl, request);
    pending->call.name = percent_decode(path);
    pending->call.window_label = window->label();
    pending->call.headers = headers;
    const auto type = find_header(headers, "Content-Type");
    pending->call.is_bytes = type && type->starts_with("application/octet-stream");
    if (const auto length = find_header(headers, "Content-Length")) {
        // Only a hint for reserving memory; the body's real size comes from the reads. Text that
        // is not a number parses as 0 and reserves nothing.
        const auto n = std::strtoull(length->c_str(), nullptr, 10);
        if (n > 0 && n < (1ull << 34)) pending->body.reserve(std::size_t(n));
    }
    pending->stream = webkit_uri_scheme_request_get_http_body(request);
    if (!pending->stream) return route_call(std::move(pending));
    read_more(std::move(pending));
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (!response.file_path.empty()) {
        GFile* file = g_file_new_for_path(response.file_path.c_str());
        GFileInputStream* input = g_file_read(file, nullptr, nullptr);
        g_object_unref(file);
        // Nothing has been sent yet, so a file that cannot be opened or positioned still ends as a
        // load error instead of a response.
        if (!input || (response.file_offset > 0 &&
                       !g_seekable_seek(G_SEEKABLE(input), goffset(response.file_offset), G_SEEK_SET, nullptr, nullptr))) {
            if (input) g_object_unref(input);
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "file vanished");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        stream = G_INPUT_STREAM(input);
        length = gint64(response.file_length);
    } else {
        // The string moves to the heap so the stream can use its bytes without a copy. It must
        // outlive this function, and the free callback deletes it with the last reference to the
        // bytes.
        auto* body = new std::string(std::move(response.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        length = gint64(g_bytes_get_size(bytes));
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(answer, guint(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        // WebKit takes the content type through its own setter, so it is set there as well as in
        // the header list.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(answer, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
}

}  // namespace corvane::shell
