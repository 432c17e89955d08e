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

// Line breaks become " | ", token-like spans and cloud keys "<redacted>", paths "<path>" (also
// quoted or bracketed ones, with spaces inside, "~/…" and "file:/…"), e-mail-like words "<email>";
// the result is cut to 400 characters. Applying it again changes nothing.
std::string redact_crash_text(std::string_view text);

// One word of the text (no white space inside): "<email>", the word with its paths replaced by
// "<path>", or the word itself.
std::string redact_crash_word(std::string_view word);

// Each word that begins with one of the token prefixes ("CORVANE1.", "CV-", "Bearer " in any case,
// "ghp_", "sk-", "eyJ"), applied in that order, replaced from the prefix to the next white space,
// quote, apostrophe, comma or bar by "<redacted>". Linear in the length of the text.
std::string redact_tokens(std::string_view text);

// Every path in the text replaced by "<path>"; a path starts with "/", "~/", "file:/" or a drive
// ("C:\…") at the start of a word or after an opening quote or bracket, and runs to the closing one
// or, unquoted, to the end of its word and over following words that still look like parts of it.
std::string redact_paths(std::string_view text);

// One line of crash_log.txt as it is kept: invalid bytes replaced by U+FFFD, the text after an
// entry head "[<ms>] PANIC: " (or the whole line, when it has none) redacted.
std::string redact_crash_log_line(std::string_view line);

// "[<ms>] PANIC: <redacted text>".
std::string crash_log_entry(std::int64_t at_ms, std::string_view text);

// The new content of crash_log.txt: the newest 9 non-blank lines of `existing`, each redacted,
// plus the entry, each ending in a line feed.
std::string append_crash_log_entry(std::string_view existing, std::string_view entry_line);

// `existing` as it is kept: its newest 10 non-blank lines, each redacted and ending in a line feed.
std::string redact_crash_log(std::string_view existing);

}  // namespace corvane
