// Authenticated encryption of small files the program must keep but nobody else may read:
// AES-256-GCM with a fresh 96-bit nonce per seal. Sealed form: "CVSEAL1\n", the nonce, the
// cipher text and the 16-byte tag. The 32-byte key is the caller's (it lives in the Secret Service).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::size_t kSealKeyBytes = 32;

// A new random key; none when the system's random source fails.
std::optional<std::string> new_seal_key();
// None when the key is not 32 bytes or the cipher fails.
std::optional<std::string> seal_bytes(std::string_view key, std::string_view plain);
// None when the key is wrong, the bytes were changed or cut, or they are no sealed form at all.
std::optional<std::string> open_sealed_bytes(std::string_view key, std::string_view sealed);

}  // namespace corvane
