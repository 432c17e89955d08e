#include "commands/registry.h"

namespace corvane::app {

std::vector<CommandSpec> all_commands() {
    std::vector<CommandSpec> rows;
    auto add = [&rows](std::vector<CommandSpec> feature) {
        for (auto& row : feature) rows.push_back(std::move(row));
    };
    (void)add;  // one add(<feature>_commands()) line per feature below
    return rows;
}

}  // namespace corvane::app
