// Reading the program's own store files (settings.json, history.json, clipboard.json, privacy.json,
// the small lists) without trusting what sits at their path.
//
// A store path may hold anything a user or another program put there: a FIFO (an open() that
// never returns), a link to /dev/zero (a read that never ends), a folder, a huge file. A store is
// only ever read from a regular file of bounded size, opened without blocking, with the type and
// size checked on the opened descriptor; anything else is refused like a malformed file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/result.h"

namespace corvane::platform {

// Largest store files read, each just above the most the program writes, so a file beyond it is
// not ours. The settings record has a fixed set of keys (a few KB, with long paths and lists of
// ignored apps still far below 1 MiB). The history keeps 1000 items (starred ones may stay past
// it) of at most 34 KB: a 4,000-character OCR text and a 200-character preview with every
// character escaped, and two 4 KiB paths. The clipboard keeps up to 1000 entries (pinned ones may
// stay past it) with texts of up to 64,000 characters, 256 KB of UTF-8. The small lists (pin
// groups, swatches, the privacy choice) hold a few hundred bytes per entry the user made.
inline constexpr std::uint64_t kSettingsFileMaxBytes = 1ull << 20;
inline constexpr std::uint64_t kHistoryFileMaxBytes = 48ull << 20;
inline constexpr std::uint64_t kClipboardFileMaxBytes = 256ull << 20;
inline constexpr std::uint64_t kSmallStoreFileMaxBytes = 1ull << 20;

enum class StoreLinks {
    Refuse,                 // a symbolic link at the path is refused (the program never makes one)
    FollowToRegularFile,    // followed, but only a regular file at its end is read
};

struct StoreFileRules {
    std::uint64_t max_bytes = kSmallStoreFileMaxBytes;
    StoreLinks links = StoreLinks::Refuse;
};

// The whole file, or none when nothing is at the path (a dangling link counts as nothing when
// links are followed). Fails, without blocking, when the entry is not a regular file, is larger
// than the rules allow, or cannot be opened or read; the error names the path and the reason.
// Any thread.
Result<std::optional<std::string>> read_store_text(const std::filesystem::path& path, const StoreFileRules& rules);

// Moves whatever is at `path` (file, link, FIFO, folder) to "<path><tag><ms>", e.g.
// "history.json.corrupt-1700000000000", so that the next write of the store cannot destroy it.
// Returns the new path, or none when the rename failed or nothing was there.
std::optional<std::filesystem::path> keep_store_aside(const std::filesystem::path& path, std::string_view tag);

}  // namespace corvane::platform
