#include "commands/registry.h"
#include "commands/capture.h"
#include "commands/photo.h"
#include "commands/settings.h"
#include "commands/shell.h"
#include "commands/storage.h"

namespace corvane::app {

std::vector<CommandSpec> all_commands() {
    std::vector<CommandSpec> rows;
    auto add = [&rows](std::vector<CommandSpec> feature) {
        for (auto& row : feature) rows.push_back(std::move(row));
    };
    (void)add;  // one add(<feature>_commands()) line per feature below
    add(shell_commands());
    add(settings_commands());
    add(storage_commands());
    add(capture_commands());
    add(photo_commands());
    return rows;
}

}  // namespace corvane::app
