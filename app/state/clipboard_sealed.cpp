#include "state/clipboard_sealed.h"

#include <mutex>
#include <system_error>

#include "corvane/json.h"
#include "corvane/json_list.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/store_file.h"
#include "corvane/sealed_bytes.h"
#include "state/app_secrets.h"

namespace corvane::app {
namespace fs = std::filesystem;
namespace {

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
    }
    return out;
}

void set_aside(const fs::path& file) { (void)platform::keep_store_aside(file, ".corrupt-"); }

}  // namespace

bool clipboard_entry_outlives_restart(const ClipboardEntry& e) { return e.isSensitive && (e.pinned || !e.expiresAt); }

ClipboardSealKey secret_service_seal_key() {
    return [](bool create) -> std::optional<std::string> {
        static std::mutex guard;
        static std::optional<std::string> cached;
        std::lock_guard lock(guard);
        if (cached) return cached;
        const auto stored = lookup_secret(kClipboardSealKeySecret);
        if (stored.value)
            if (auto key = from_hex(*stored.value); key && key->size() == kSealKeyBytes) return cached = *key;
        // A store that did not answer may well hold the key: a new one would orphan the file.
        if (!create || !stored.answered) return std::nullopt;
        auto key = new_seal_key();
        if (!key || !store_secret(kClipboardSealKeySecret, to_hex(*key))) return std::nullopt;
        // Read back: only a key the store really keeps may seal, or the file could never be opened.
        auto kept = read_secret(kClipboardSealKeySecret);
        if (!kept || from_hex(*kept) != key) return std::nullopt;
        return cached = *key;
    };
}

SealedClipboardEntries collect_sealed_clipboard_entries(const std::vector<ClipboardEntry>& list) {
    // Places count the entries a restart brings back (clipboard.json's and these), so the ones
    // that burn with the process leave no gap.
    SealedClipboardEntries kept;
    std::size_t place = 0;
    for (const auto& e : list) {
        if (clipboard_entry_outlives_restart(e)) {
            kept.places.push_back(place);
            kept.entries.push_back(e);
        }
        if (!e.isSensitive || clipboard_entry_outlives_restart(e)) ++place;
    }
    return kept;
}

bool write_sealed_clipboard_entries(const fs::path& file, const SealedClipboardEntries& kept,
                                    const ClipboardSealKey& key) {
    std::error_code ec;
    if (kept.entries.empty()) {
        fs::remove(file, ec);
        return true;
    }
    const auto k = key(true);
    if (!k) return false;
    const Json payload{{"places", kept.places}, {"entries", Json::parse(serialize_clipboard_entries(kept.entries))}};
    const auto sealed = seal_bytes(*k, payload.dump());
    return sealed && platform::write_file_atomically(file, *sealed);
}

bool restore_sealed_clipboard_entries(const fs::path& file, std::vector<ClipboardEntry>& list,
                                      const ClipboardSealKey& key) {
    // Read like the other stores: a FIFO or a link to a device in its place neither hangs the
    // start nor fills memory, and is kept aside like a file that does not open.
    auto bytes = platform::read_store_text(file, {platform::kClipboardFileMaxBytes});
    if (bytes && !*bytes) return true;
    const auto k = bytes ? key(false) : std::nullopt;
    const auto plain = k ? open_sealed_bytes(*k, **bytes) : std::nullopt;
    JsonTree tree;
    if (plain)
        if (auto parsed = parse_store_json_strict(*plain)) tree = std::move(*parsed);
    const Json& payload = *tree;
    if (!payload.is_object() || !payload.contains("places") || !payload.contains("entries") ||
        !payload["places"].is_array()) {
        set_aside(file);
        return false;
    }
    auto entries = parse_clipboard_entries(payload["entries"].dump());
    if (!entries || entries->size() != payload["places"].size()) {
        set_aside(file);
        return false;
    }
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const Json& at = payload["places"][i];
        const std::size_t place = at.is_number_unsigned() ? at.get<std::size_t>() : list.size();
        list.insert(list.begin() + std::ptrdiff_t(std::min(place, list.size())), std::move((*entries)[i]));
    }
    return true;
}

}  // namespace corvane::app
