// Taking history items out of the program: export_history_to_pdf merges their images into one
// PDF (one image per page), export_history_items_to_folder copies their stored files into a folder
// the user chose. Neither changes the history.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/json.h"
#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> history_export_commands();

// The result of the folder export.
struct HistoryExportResult {
    std::uint32_t exported = 0;
    std::uint32_t failed = 0;
    std::string targetDir;
};
const RecordFields<HistoryExportResult>& json_fields(HistoryExportResult*);

}  // namespace corvane::app
