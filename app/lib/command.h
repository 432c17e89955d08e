// The contract between the page and a command handler.
//
// A handler receives the shared state and the call's arguments and returns a JSON value or the
// user-facing error text. Synchronous handlers run on the UI thread; asynchronous ones run on the
// runtime's worker pool and move blocking work to its blocking pool.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json.h"
#include "corvane/result.h"

namespace corvane::app {

struct AppState;

enum class CommandKind { Sync, Async };

// The body of one call: a JSON object keyed by camelCase argument names, or raw bytes (the
// pixel-carrying commands). Reading an argument yields the exact argument-error texts the page
// expects; read arguments in their declared order and stop at the first error.
class CommandArgs {
public:
    CommandArgs(std::string command, Json body, std::string window_label = {});
    static CommandArgs from_bytes(std::string command, std::string bytes, std::string window_label = {});

    template <class T>
    Result<T> required(std::string_view key) const {
        auto v = CORVANE_TRY(lookup(key));
        if (!v) return fail(arg_error(key, "command " + m_command + " missing required key " + std::string(key)));
        T out{};
        if (auto s = json_read(*v, out); !s) return fail(arg_error(key, s.error()));
        return out;
    }

    // Absent and null both give none.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const {
        auto v = CORVANE_TRY(lookup(key));
        if (!v || v->is_null()) return std::optional<T>{};
        T out{};
        if (auto s = json_read(*v, out); !s) return fail(arg_error(key, s.error()));
        return std::optional<T>(std::move(out));
    }

    // The raw body of a pixel-carrying command; a JSON body fails with the payload-format text.
    Result<std::string_view> bytes() const;

    bool is_bytes() const { return m_is_bytes; }
    const std::string& command() const { return m_command; }
    const std::string& window_label() const { return m_window_label; }
    const Json& body() const { return m_body; }

private:
    CommandArgs() = default;
    // A missing key gives nullptr; a byte body fails, since keyed arguments cannot be read from it.
    Result<const Json*> lookup(std::string_view key) const;
    std::string arg_error(std::string_view key, const std::string& detail) const;

    std::string m_command;
    Json m_body;
    std::string m_bytes;
    bool m_is_bytes = false;
    std::string m_window_label;
};

using CommandResult = Result<Json>;
using CommandHandler = std::function<CommandResult(AppState&, const CommandArgs&)>;
// A handler that answers later: called where the call came in, it starts its work elsewhere and
// returns at once, so that nothing waits for it; `reply` may be called from any thread, once.
using CommandReply = std::function<void(CommandResult)>;
using DeferredHandler = std::function<void(AppState&, CommandArgs, CommandReply)>;

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    CommandHandler handler;
    DeferredHandler deferred = {};  // when set, the dispatcher calls it instead of `handler`
};

// The blocking form of a deferred handler, for callers that wait for the answer anyway.
CommandHandler waiting_for(DeferredHandler deferred);

inline constexpr std::string_view kBinaryPayloadRequired = "二进制图像载荷格式无效（需要 Uint8Array）";

}  // namespace corvane::app
