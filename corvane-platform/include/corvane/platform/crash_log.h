// crash_log.txt: a scrubbed line for every unexpected internal failure, the newest ten kept.
//
// install_crash_hook makes std::terminate and the fatal signals (SIGSEGV, SIGABRT, SIGBUS,
// SIGFPE, SIGILL) write an entry before the process ends. Writes are serialised inside the process
// and replace the file atomically. Only the redacted text ever leaves the hook: the terminate path
// reports it on stderr itself instead of calling the default handler, which would print the
// exception's own, unredacted message.
//
// The signal path is async-signal-safe: it formats into buffers prepared at install time, uses
// only read/write/open/rename/fsync, and writes a fixed text naming the signal (signal handlers
// cannot see a message, so there is nothing to redact); it keeps ASCII-blank-free lines of the
// old file as they are. It then restores the previous disposition and re-raises the signal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "corvane/result.h"

namespace corvane::platform {

// Receives the redacted text of a failure that ends the process (default: a line on stderr).
using CrashForward = std::function<void(std::string_view redacted_text)>;

// Call once at start-up, from the main thread. A second call replaces path and forward.
void install_crash_hook(const std::filesystem::path& crash_log_path, CrashForward forward = {});

// Runs after every entry written by terminate or record_crash (the split dock gives back its
// screen area there). Never called from a signal handler.
void set_crash_screen_restore(std::function<void()> restore);

// Records a failure the program survives (a task that threw). Does nothing before the hook is
// installed. Any thread.
void record_crash(std::string_view text);

// Appends one entry for `text` (redacted) at `at_ms`, keeping the newest ten lines. Serialised
// with every other writer of the crash log in this process.
Status write_crash_log_entry(const std::filesystem::path& crash_log_path, std::string_view text, std::int64_t at_ms);

}  // namespace corvane::platform
