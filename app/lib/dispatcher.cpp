/*
 * Turns a page's call into arguments, looks its name up in a sorted table and runs the row by one
 * of three routes. A row with a deferred form takes that route whatever its kind; a Sync row runs
 * here and replies before returning; an Async row becomes a runtime task. The last two go through
 * run_handler, which turns a throw into an error result.
 */
#include "lib/dispatcher.h"

#include <algorithm>
#include <exception>

#include "commands/registry.h"
#include "corvane/platform/runtime.h"

namespace corvane::app {
namespace {

// Moves the body out of `call`, so use it once per call; the name and label are copied.
CommandArgs make_args(shell::IpcCall& call) {
    return call.is_bytes ? CommandArgs::from_bytes(call.name, std::move(call.bytes), call.window_label)
                         : CommandArgs(call.name, std::move(call.json), call.window_label);
}

}  // namespace

CommandResult run_handler(const CommandHandler& handler, AppState& state, const CommandArgs& args) {
    try {
        return handler(state, args);
    } catch (const std::exception& e) {
        return fail(std::string(e.what()));
    } catch (...) {
        return fail("command " + args.command() + " failed");
    }
}

CommandHandler waiting_for(DeferredHandler deferred) {
    return [deferred = std::move(deferred)](AppState& state, const CommandArgs& args) -> CommandResult {
        // Shared because std::function needs a copyable callable and a promise can only be moved.
        auto done = std::make_shared<std::promise<CommandResult>>();
        auto answer = done->get_future();
        deferred(state, args, [done](CommandResult result) { done->set_value(std::move(result)); });
        // Blocks this thread until the reply is called, so the reply must not depend on this
        // thread going on.
        return answer.get();
    };
}

CommandTable::CommandTable(std::vector<CommandSpec> rows) : m_rows(std::move(rows)) {
    std::sort(m_rows.begin(), m_rows.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
}

const CommandSpec* CommandTable::find(std::string_view name) const {
    // The search lands on the first row not less than `name`, which may be another command:
    // looking for "copy" can stop at "copy_all", and the equality test then gives nullptr.
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), name, [](const auto& row, std::string_view n) { return row.name < n; });
    return it != m_rows.end() && it->name == name ? &*it : nullptr;
}

const CommandTable& command_table() {
    static const CommandTable table(all_commands());
    return table;
}

bool dispatch_command(const CommandTable& table, AppState& state, shell::IpcCall call, shell::IpcReply reply) {
    const CommandSpec* row = table.find(call.name);
    if (!row) return false;
    if (row->deferred) {
        try {
            row->deferred(state, make_args(call), [reply](CommandResult result) { reply(std::move(result)); });
        } catch (const std::exception& e) {
            reply(fail(std::string(e.what())));
        }
        return true;
    }
    if (row->kind == CommandKind::Sync) {
        const CommandArgs args = make_args(call);
        reply(run_handler(row->handler, state, args));
        return true;
    }
    // The table row outlives the task: the table is fixed for the life of the process.
    auto args = std::make_shared<CommandArgs>(make_args(call));
    platform::Runtime::instance().spawn([row, &state, args, reply] { reply(run_handler(row->handler, state, *args)); });
    return true;
}

bool dispatch_command(AppState& state, shell::IpcCall call, shell::IpcReply reply) {
    return dispatch_command(command_table(), state, std::move(call), std::move(reply));
}

}  // namespace corvane::app
