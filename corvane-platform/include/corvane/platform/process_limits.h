// Limits of the running process.
#pragma once

namespace corvane::platform {

// Raises the soft limit on open descriptors to the hard limit, so a burst of connections or files
// does not starve the program of descriptors at the 1024 that many sessions start with. Call once
// at start, before any thread; failures leave the limit as it was.
void raise_open_file_limit();

}  // namespace corvane::platform
