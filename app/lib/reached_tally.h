// How often named entry points were reached, kept only while the program runs with its test hook:
// an end-to-end test reads it to tell that a button, key or menu item reached what it should, once.
#pragma once

#include <string_view>

#include "corvane/json.h"

namespace corvane::app {

// Counts one arrival at `name` when the test hook is on; does nothing otherwise. Any thread.
void note_reached(std::string_view name);

// Every name noted so far with its count, as one JSON object. Any thread.
Json reached_tally();

}  // namespace corvane::app
