/*
 * Seals a text under a fresh key, then checks that it opens unchanged with that key and is refused
 * with another key, a flipped bit or a missing last byte.
 */
#include "corvane/sealed_bytes.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(SealedBytes, OpensOnlyWithTheKeyAndUnchangedBytes) {
    const auto key = new_seal_key();
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), kSealKeyBytes);
    const std::string plain = "[{\"textContent\":\"110101199003074514\"}]";
    const auto sealed = seal_bytes(*key, plain);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->find("110101199003074514"), std::string::npos);
    EXPECT_EQ(open_sealed_bytes(*key, *sealed), plain);
    // A fresh nonce each time: the same text never seals to the same bytes.
    EXPECT_NE(seal_bytes(*key, plain), sealed);

    const auto other = new_seal_key();
    EXPECT_FALSE(open_sealed_bytes(*other, *sealed));
    // Damage at the first and last byte must be noticed just as damage in the body is.
    for (std::size_t at : {std::size_t(0), std::size_t(10), sealed->size() / 2, sealed->size() - 1}) {
        std::string changed = *sealed;
        changed[at] = char(changed[at] ^ 0x01);
        EXPECT_FALSE(open_sealed_bytes(*key, changed)) << "byte " << at;
    }
    EXPECT_FALSE(open_sealed_bytes(*key, sealed->substr(0, sealed->size() - 1)));
    EXPECT_FALSE(open_sealed_bytes(*key, plain));
    EXPECT_FALSE(seal_bytes("short key", plain));
    // An empty text is a valid success, so callers must test the result itself, not whether the
    // opened text is empty.
    EXPECT_EQ(open_sealed_bytes(*key, *seal_bytes(*key, "")), "");
}

}  // namespace
}  // namespace corvane
