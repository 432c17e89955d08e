// Sensitive clipboard entries that must outlive a restart: pinned ones, and those recorded with
// the auto-burn off. clipboard.json holds no sensitive entry (it is uploaded by the cloud sync
// and readable by anyone with the disk, and a hash of a short ID or card number gives the number
// back by trial); these few are kept in "sensitive.sealed" beside it, sealed with AES-256-GCM
// under a key that lives only in the Secret Service. Without the key they stay in memory only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/clipboard_entry.h"

namespace corvane::app {

inline constexpr std::string_view kSealedClipboardFile = "sensitive.sealed";
inline constexpr std::string_view kClipboardSealKeySecret = "clipboard_seal_key_v1";

bool clipboard_entry_outlives_restart(const ClipboardEntry& entry);

// Gets the sealing key (32 bytes); `create` makes and stores one when there is none. None when the
// credential store cannot give or keep one.
using ClipboardSealKey = std::function<std::optional<std::string>(bool create)>;
// The Secret Service's key under the application identifier, kept in memory once read.
ClipboardSealKey secret_service_seal_key();

// The entries that outlive a restart with their places in the list; taken under the entries
// lock, sealed and written after it is released (the first seal may wait for the store).
struct SealedClipboardEntries {
    std::vector<std::size_t> places;
    std::vector<ClipboardEntry> entries;
};
SealedClipboardEntries collect_sealed_clipboard_entries(const std::vector<ClipboardEntry>& list);
// Writes the sealed file, or removes it when there is nothing to keep. Returns false when entries
// could not be sealed (they then stay in memory only; nothing is written in the clear).
bool write_sealed_clipboard_entries(const std::filesystem::path& file, const SealedClipboardEntries& kept,
                                    const ClipboardSealKey& key);
// Puts the sealed entries back at their places in the list read from clipboard.json. A file that
// cannot be opened (no key, changed bytes), and anything at the path that is not a regular file
// of a clipboard store's size, is set aside as "<file>.corrupt-<ms>" so the next write does not
// replace what may still be opened later; returns false then.
bool restore_sealed_clipboard_entries(const std::filesystem::path& file, std::vector<ClipboardEntry>& list,
                                      const ClipboardSealKey& key);

}  // namespace corvane::app
