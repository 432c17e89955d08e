// Commands of the PP-OCR engine pack: install from a local ZIP, uninstall, status, download.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> ocr_engine_commands();

}  // namespace corvane::app
