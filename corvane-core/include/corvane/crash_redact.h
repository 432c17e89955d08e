// The scrubbing of crash-log entries and the rules of crash_log.txt, without any I/O, so the
// signal-safe writer and the ordinary one share one definition.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::size_t kCrashTextMaxChars = 400;
inline constexpr std::size_t kCrashLogMaxEntries = 10;

// "panicked at <location>" and, with a payload, ":\n<payload>".
std::string crash_text(std::string_view location, const std::optional<std::string_view>& payload);

// Line breaks become " | ", token-like spans "<redacted>", e-mail-like words "<email>", path-like
// words "<path>"; the result is cut to 400 characters.
std::string redact_crash_text(std::string_view text);

// One word of the text (no white space inside): "<email>", "<path>" or the word itself.
std::string redact_crash_word(std::string_view word);

// "[<ms>] PANIC: <redacted text>".
std::string crash_log_entry(std::int64_t at_ms, std::string_view text);

// The new content of crash_log.txt: the non-blank lines of `existing` (all of it dropped when it
// is not valid UTF-8) plus the entry, the newest 10 kept, each ending in a line feed.
std::string append_crash_log_entry(std::string_view existing, std::string_view entry_line);

}  // namespace corvane
