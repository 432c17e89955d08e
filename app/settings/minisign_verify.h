// Verifies a package against a minisign signature (Ed25519, legacy "Ed" or prehashed "ED").
#pragma once

#include <string>
#include <string_view>

#include "corvane/result.h"

namespace corvane::app {

// `public_key`: the two-line minisign public-key file, or its Base64 encoding.
// `signature`: the four-line .minisig file, or its Base64 encoding.
// Checks the key id, the signature over the data and the global signature over the trusted
// comment. Errors are short English texts.
Status verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key);

}  // namespace corvane::app
