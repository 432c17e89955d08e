/*
 * Looks up and edits headers without regard to ASCII case, and makes sure that a command's sink
 * hears one result, be it the handler's answer or an error when the reply is dropped.
 */
#include "corvane/shell/scheme.h"

#include <algorithm>
#include <atomic>

namespace corvane::shell {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (same_name(k, name)) return v;
    return std::nullopt;
}

void SchemeResponse::set_header(std::string name, std::string value) {
    // Removal comes first because the next line moves name away. An old "content-type" gives way
    // to a new "Content-Type".
    remove_header(name);
    headers.emplace_back(std::move(name), std::move(value));
}

void SchemeResponse::remove_header(std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return same_name(h.first, name); });
}

struct IpcReply::State {
    Sink sink;
    std::atomic<bool> done{false};
    // Runs once the last owner of the state lets go, so a forgotten reply still ends in an error.
    ~State() {
        if (!done.exchange(true) && sink) sink(fail("command dropped without a reply"));
    }
};

IpcReply::IpcReply(Sink sink) : m_state(std::make_shared<State>()) { m_state->sink = std::move(sink); }

void IpcReply::operator()(Result<Json> result) const {
    // The atomic exchange lets one caller through even if two threads answer at once; later
    // results are ignored.
    if (m_state->done.exchange(true)) return;
    m_state->sink(result);
}

bool IpcReply::replied() const { return m_state->done.load(); }

}  // namespace corvane::shell
