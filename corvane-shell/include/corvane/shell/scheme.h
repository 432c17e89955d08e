// Requests of the page on our own URI scheme, as the shell hands them to the program, and the
// answers the program gives back. Plain values: no GTK or WebKit type crosses this interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/json.h"
#include "corvane/result.h"

namespace corvane::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Header names compare without ASCII case.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

struct SchemeRequest {
    std::string method;  // "GET", "HEAD", "OPTIONS", …
    std::string uri;     // the full URI: scheme, host, path and query
    HeaderList headers;
    std::string window_label;  // the requesting web view's window; empty when unknown

    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct SchemeResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
    // When set, the body is streamed from this file instead: `file_length` bytes from `file_offset`.
    // The file is opened when the answer is sent; failing then ends the load with an error.
    std::string file_path;
    std::uint64_t file_offset = 0;
    std::uint64_t file_length = 0;

    void set_header(std::string name, std::string value);
    void remove_header(std::string_view name);
    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// Sends the one answer of a request. Callable once from any thread; later calls do nothing.
using SchemeResponder = std::function<void(SchemeResponse)>;
// Runs on the UI thread for every request except the page bridge's calls.
using SchemeHandler = std::function<void(const SchemeRequest&, SchemeResponder)>;

// One command call of the page, received through the bridge.
struct IpcCall {
    std::string name;  // as called, percent-decoded, not normalised
    bool is_bytes = false;
    Json json;          // the argument body when !is_bytes (an empty body reads as {})
    std::string bytes;  // the raw body when is_bytes
    std::string window_label;
    HeaderList headers;
};

// The one-shot reply channel of a call. Callable from any thread; only the first reply counts. A
// call whose every copy of its reply is dropped unanswered is answered with an error, so the page
// never waits forever.
class IpcReply {
public:
    using Sink = std::function<void(const Result<Json>&)>;
    explicit IpcReply(Sink sink);
    void operator()(Result<Json> result) const;
    bool replied() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Returns false when no handler bears the name; the shell then answers "Command <name> not found".
using IpcHandler = std::function<bool(IpcCall, IpcReply)>;

}  // namespace corvane::shell
