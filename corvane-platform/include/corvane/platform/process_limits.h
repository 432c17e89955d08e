// Limits of the running process.
#pragma once

namespace corvane::platform {

// Raises the soft limit on open descriptors to the hard limit, so a burst of connections or files
// does not starve the program of descriptors at the 1024 that many sessions start with. Call once
// at start, before any thread; failures leave the limit as it was.
void raise_open_file_limit();

// Hands the heap's free pages back to the system a moment after the last call, and again a while
// later (calls in a burst make one pass of each): after a capture's frames, encodings and their
// threads' scratch are freed, the allocator would otherwise keep tens of megabytes of them for as
// long as the tray program runs. Any thread.
void return_freed_memory_soon();

}  // namespace corvane::platform
