/*
 * Parses a minisign public key and signature, then checks two Ed25519 signatures with libsodium:
 * one over the package, one over the trusted comment. Both texts go through file_lines, which
 * yields their non-blank lines, and base64_decode turns the payload lines into raw bytes. The
 * decoded key and signature each start with a 2-byte algorithm tag and an 8-byte key id, so the
 * part libsodium needs begins at offset 10. The first failed check returns its error, so success
 * means that both signatures held.
 */
#include "settings/minisign_verify.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

namespace corvane::app {
namespace {

std::string trim_line(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
    return std::string(s);
}

Result<std::string> base64_decode(std::string_view text) {
    std::string clean = trim_line(text);
    // The input length is enough room, since four Base64 characters give at most three bytes; the
    // resize below cuts the excess.
    std::string out(clean.size(), '\0');
    std::size_t len = 0;
    // Line breaks inside the text are skipped. With no end pointer passed, another stray character
    // makes the call fail instead of ending the decoding early.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), clean.data(), clean.size(),
                          "\n\r", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail("invalid base64");
    out.resize(len);
    return out;
}

// Blank lines are dropped, so an index into the result counts non-blank lines: "a\r\n\nb" gives
// "a" and "b".
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = trim_line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// Accepts the file itself or its Base64 form.
Result<std::vector<std::string>> file_lines(std::string_view text, std::size_t expected) {
    auto lines = lines_of(text);
    // The size test comes first, so lines[0] is not read when the text is empty.
    if (lines.size() >= expected && lines[0].starts_with("untrusted comment:")) return lines;
    auto decoded = base64_decode(text);
    if (!decoded) return fail("unreadable minisign file");
    lines = lines_of(*decoded);
    if (lines.size() < expected || !lines[0].starts_with("untrusted comment:")) return fail("unreadable minisign file");
    return lines;
}

}  // namespace

Status verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key) {
    if (sodium_init() < 0) return fail("libsodium unavailable");
    auto key_lines = CORVANE_TRY(file_lines(public_key, 2));
    auto key = CORVANE_TRY(base64_decode(key_lines[1]));
    // A key is 2 + 8 + 32 = 42 bytes; the exact size keeps the reads at fixed offsets below in
    // bounds.
    if (key.size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || key.compare(0, 2, "Ed") != 0)
        return fail("unsupported public key");

    auto sig_lines = CORVANE_TRY(file_lines(signature, 4));
    auto sig = CORVANE_TRY(base64_decode(sig_lines[1]));
    if (sig.size() != 2 + 8 + crypto_sign_BYTES) return fail("malformed signature");
    const bool prehashed = sig.compare(0, 2, "ED") == 0;
    if (!prehashed && sig.compare(0, 2, "Ed") != 0) return fail("unsupported signature algorithm");
    if (sig.compare(2, 8, key, 2, 8) != 0) return fail("signature made with another key");

    const auto* pk = reinterpret_cast<const unsigned char*>(key.data() + 10);
    const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig.data() + 10);
    int checked;
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        // For "ED" the signed message is the unkeyed 64-byte BLAKE2b hash of the data, not the
        // data itself.
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(sig_bytes, digest.data(), digest.size(), pk);
    } else {
        checked = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()),
                                              data.size(), pk);
    }
    if (checked != 0) return fail("signature verification failed");

    constexpr std::string_view trusted_prefix = "trusted comment: ";
    if (!sig_lines[2].starts_with(trusted_prefix)) return fail("missing trusted comment");
    std::string trusted = sig_lines[2].substr(trusted_prefix.size());
    auto global = CORVANE_TRY(base64_decode(sig_lines[3]));
    if (global.size() != crypto_sign_BYTES) return fail("malformed global signature");
    // The global signature covers the 64 raw signature bytes followed by the comment without its
    // prefix, which ties the comment to this signature: for the comment "v1" the message is 66
    // bytes.
    std::string signed_comment = sig.substr(10) + trusted;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), pk) != 0)
        return fail("trusted comment verification failed");
    return ok();
}

}  // namespace corvane::app
