/*
 * Encrypts and decrypts byte strings with AES-256-GCM through OpenSSL. A sealed string is the
 * 8-byte magic, a 12-byte nonce, the ciphertext and a 16-byte tag, so it is 36 bytes longer than
 * the plain text. Opening takes the same layout apart, and each failure, from a wrong key length
 * to a wrong tag, gives nullopt.
 */
#include "corvane/sealed_bytes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace corvane {
namespace {

constexpr std::string_view kMagic = "CVSEAL1\n";
// Twelve bytes is the default nonce length of GCM in OpenSSL, so no call has to set it.
constexpr int kNonceBytes = 12, kTagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::optional<std::string> new_seal_key() {
    std::string key(kSealKeyBytes, '\0');
    if (RAND_bytes(bytes(key), int(key.size())) != 1) return std::nullopt;
    return key;
}

std::optional<std::string> seal_bytes(std::string_view key, std::string_view plain) {
    // OpenSSL takes lengths as int; the margin of 64 also keeps the sum with the tail in range.
    if (key.size() != kSealKeyBytes || plain.size() > std::size_t(INT32_MAX) - 64) return std::nullopt;
    // Drawn anew on each call, because repeating a nonce under one key breaks GCM. Sealing the
    // same text twice therefore gives different results.
    std::string nonce(kNonceBytes, '\0');
    if (RAND_bytes(bytes(nonce), kNonceBytes) != 1) return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1)
        return std::nullopt;
    std::string cipher(plain.size() + kTagBytes, '\0');
    int written = 0, tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), bytes(cipher), &written, bytes(plain), int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), bytes(cipher) + written, &tail) != 1)
        return std::nullopt;
    cipher.resize(std::size_t(written + tail));
    std::string tag(kTagBytes, '\0');
    // The tag exists only after EncryptFinal, so this cannot move up.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes(tag)) != 1) return std::nullopt;
    return std::string(kMagic) + nonce + cipher + tag;
}

std::optional<std::string> open_sealed_bytes(std::string_view key, std::string_view sealed) {
    if (key.size() != kSealKeyBytes || !sealed.starts_with(kMagic)) return std::nullopt;
    sealed.remove_prefix(kMagic.size());
    // Exactly nonce and tag with nothing between them is valid and opens to an empty string. The
    // check also keeps the subtraction below from wrapping.
    if (sealed.size() < std::size_t(kNonceBytes + kTagBytes)) return std::nullopt;
    const std::string_view nonce = sealed.substr(0, kNonceBytes);
    const std::string_view cipher = sealed.substr(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
    // Copied because the control call takes a pointer to writable bytes.
    std::string tag(sealed.substr(sealed.size() - kTagBytes));
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1)
        return std::nullopt;
    std::string plain(cipher.size(), '\0');
    int written = 0, tail = 0;
    if (EVP_DecryptUpdate(ctx.get(), bytes(plain), &written, bytes(cipher), int(cipher.size())) != 1) return std::nullopt;
    // The expected tag must be set before DecryptFinal, which compares it. The bytes already in
    // plain are unverified until then and are not returned earlier.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag)) != 1) return std::nullopt;
    // The tag is checked here: a changed byte anywhere fails.
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + written, &tail) != 1) return std::nullopt;
    plain.resize(std::size_t(written + tail));
    return plain;
}

}  // namespace corvane
