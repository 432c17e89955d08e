// Random identifiers. All randomness comes from the kernel's cryptographic source (getrandom).
#pragma once

#include <string>
#include <string_view>

namespace corvane::platform {

// A version-4 UUID as 32 lower-case hexadecimal digits (frame ids, media ids, temporary names).
std::string new_uuid_hex();
// The same in the hyphenated 8-4-4-4-12 form (only the random device id uses it).
std::string new_uuid_hyphenated();
// "<prefix>_<32 hex digits>".
std::string new_id(std::string_view prefix);

}  // namespace corvane::platform
