// The command dispatcher: finds a call's handler by its exact name and runs it, synchronous
// handlers on the UI thread before returning, asynchronous ones as tasks on the runtime; a deferred
// one starts its work on the UI thread and answers from wherever that work ends.
#pragma once

#include <string_view>
#include <vector>

#include "corvane/shell/scheme.h"
#include "lib/command.h"

namespace corvane::app {

struct AppState;

// A fixed name -> handler table, matched byte for byte (no case folding, trimming or aliases).
class CommandTable {
public:
    explicit CommandTable(std::vector<CommandSpec> rows);
    const CommandSpec* find(std::string_view name) const;
    const std::vector<CommandSpec>& rows() const { return m_rows; }

private:
    std::vector<CommandSpec> m_rows;  // sorted by name
};

// The handler's value, its error text, or the text of an exception it let escape.
CommandResult run_handler(const CommandHandler& handler, AppState& state, const CommandArgs& args);

// The table of every built handler (all_commands()), made once.
const CommandTable& command_table();

// Call on the UI thread. Returns false, without replying, when no handler bears the name; the shell
// then answers "Command <name> not found". Otherwise the call gets exactly one reply: the handler's
// value, its error text, or the text of an exception it let escape.
bool dispatch_command(const CommandTable& table, AppState& state, shell::IpcCall call, shell::IpcReply reply);
bool dispatch_command(AppState& state, shell::IpcCall call, shell::IpcReply reply);

}  // namespace corvane::app
