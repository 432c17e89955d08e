// Commands of translation and of images the page renders: saving and testing the translation
// service, translating recognised blocks, and storing, copying or saving a rendered PNG.
#pragma once

#include <vector>

#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> translation_commands();

}  // namespace corvane::app
