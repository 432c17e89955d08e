// What the program and its web module agree on to have a web process give back the memory a page
// has let go of: the message the program sends the page (no parameters, no answer).
#pragma once

namespace corvane::page_memory {

inline constexpr const char* kReturnMessage = "corvane-return-memory";

}  // namespace corvane::page_memory
