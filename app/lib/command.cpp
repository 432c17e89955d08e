#include "lib/command.h"

namespace corvane::app {

CommandArgs::CommandArgs(std::string command, Json body, std::string window_label)
    : m_command(std::move(command)), m_body(std::move(body)), m_window_label(std::move(window_label)) {}

CommandArgs CommandArgs::from_bytes(std::string command, std::string bytes, std::string window_label) {
    CommandArgs args;
    args.m_command = std::move(command);
    args.m_bytes = std::move(bytes);
    args.m_is_bytes = true;
    args.m_window_label = std::move(window_label);
    return args;
}

Result<std::string_view> CommandArgs::bytes() const {
    if (!m_is_bytes) return fail(std::string(kBinaryPayloadRequired));
    return std::string_view(m_bytes);
}

Result<const Json*> CommandArgs::lookup(std::string_view key) const {
    if (m_is_bytes)
        return fail(arg_error(key, "command " + m_command + " expected a value for key " + std::string(key) +
                                       " but the IPC call used a bytes payload"));
    if (!m_body.is_object()) return static_cast<const Json*>(nullptr);
    auto it = m_body.find(key);
    return it == m_body.end() ? nullptr : &*it;
}

std::string CommandArgs::arg_error(std::string_view key, const std::string& detail) const {
    return "invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + detail;
}

}  // namespace corvane::app
