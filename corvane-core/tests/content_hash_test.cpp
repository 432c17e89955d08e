#include <gtest/gtest.h>

#include <vector>

#include "corvane/content_hash.h"

namespace corvane {
namespace {

// Expected digests were computed independently with Python's hashlib.
TEST(ContentHash, KnownDigests) {
    EXPECT_EQ(sha256_hex_of_parts({"abc"}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex_of_parts({"ab", "c"}), sha256_hex_of_parts({"abc"})) << "parts are fed back to back";
    EXPECT_EQ(sha256_hex_of_parts({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(text_content_hash("你好 Corvane"), "5c049844d915eaa59534e0b86cbb091a80c0552200b0383cbcf92ec6a8600782");
}

TEST(ContentHash, ImageKeyCoversSizeAsLittleEndian) {
    const std::vector<std::uint8_t> px{1, 2, 3, 4, 250, 251, 252, 253};
    EXPECT_EQ(rgba_content_hash(2, 1, px), "2474e0096008bc121727426dd1afee46d4447ec360f27dccd74eb2653a503004");
    // The same bytes laid out as 1x2 are another picture.
    EXPECT_NE(rgba_content_hash(1, 2, px), rgba_content_hash(2, 1, px));
}

}  // namespace
}  // namespace corvane
