/*
 * Builds lower-case hex SHA-256 keys for text and for RGBA images. Both go through one incremental
 * digest, each behind its own tag, so a text and an image with equal bytes still hash different
 * input.
 */
#include "corvane/content_hash.h"

#include <openssl/evp.h>

#include <memory>

namespace corvane {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string hex_of(const unsigned char* bytes, unsigned int size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // The high half of the byte goes first, so 0xAF gives "af".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
    }
    return out;
}

// Shifting fixes the byte order whatever the machine: 800 is 0x320 and becomes the bytes 20 03 00
// 00.
std::string little_endian_u32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace

std::string sha256_hex_of_parts(std::span<const std::string_view> parts) {
    DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // SHA-256 of in-memory bytes cannot fail short of memory exhaustion; an empty text stands
    // for that case so that no caller compares against a stale key.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
    // Parts run together without lengths or separators, so {"ab", "c"} and {"a", "bc"} give the
    // same key.
    for (auto part : parts)
        if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return {};
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return {};
    return hex_of(digest, size);
}

std::string sha256_hex_of_parts(std::initializer_list<std::string_view> parts) {
    return sha256_hex_of_parts(std::span<const std::string_view>(parts.begin(), parts.size()));
}

std::string text_content_hash(std::string_view text) { return sha256_hex_of_parts({"cb:text:v1:", text}); }

std::string rgba_content_hash(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    // Both sizes take exactly four bytes, so pixels start at a fixed offset, and a 2×8 image
    // differs from a 4×4 one holding the same 64 bytes.
    const std::string w = little_endian_u32(width), h = little_endian_u32(height);
    const std::string_view pixels(reinterpret_cast<const char*>(rgba.data()), rgba.size());
    return sha256_hex_of_parts({"cb:rgba:v1:", w, h, pixels});
}

}  // namespace corvane
