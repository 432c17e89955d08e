/*
 * Stores, reads, replaces and deletes secrets in a running Secret Service. Values are keyed by
 * service and entry together, and a read that finds nothing gives nullopt, as does one of an empty
 * value.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "corvane/platform/ids.h"
#include "corvane/platform/secret_store.h"

namespace corvane::platform {
namespace {

// Runs against the gnome-keyring of the test world; a service of its own per run keeps
// parallel runs apart.
struct SecretStoreTest : ::testing::Test {
    // Built anew for each test, since every test gets its own fixture object.
    std::string service = "com.corvane.test." + new_uuid_hex();
    void SetUp() override {
        if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world's Secret Service";
    }
    void TearDown() override {
        // An entry name added to a test belongs in this list too, or it stays in the keyring.
        // Names already deleted, or not stored by this test, do no harm.
        for (const char* e : {"entry_a_v1", "entry_b_v1", "blank_v1"}) delete_secret(service, e);
    }
};

TEST_F(SecretStoreTest, RoundTripPerEntryAndService) {
    ASSERT_TRUE(store_secret(service, "entry_a_v1", "第一 secret"));
    ASSERT_TRUE(store_secret(service, "entry_b_v1", "second"));
    EXPECT_EQ(read_secret(service, "entry_a_v1"), "第一 secret");
    EXPECT_EQ(read_secret(service, "entry_b_v1"), "second");
    EXPECT_EQ(read_secret(service + ".other", "entry_a_v1"), std::nullopt) << "another service sees nothing";
    // Storing under an existing entry replaces its value.
    ASSERT_TRUE(store_secret(service, "entry_a_v1", "replaced"));
    EXPECT_EQ(read_secret(service, "entry_a_v1"), "replaced");
    delete_secret(service, "entry_a_v1");
    EXPECT_EQ(read_secret(service, "entry_a_v1"), std::nullopt);
    EXPECT_EQ(read_secret(service, "entry_b_v1"), "second");
}

TEST_F(SecretStoreTest, EmptyValueReadsAsNoneAndDeletingNothingIsQuiet) {
    ASSERT_TRUE(store_secret(service, "blank_v1", ""));
    EXPECT_EQ(read_secret(service, "blank_v1"), std::nullopt);
    delete_secret(service, "never_stored_v1");
    EXPECT_EQ(read_secret(service, "never_stored_v1"), std::nullopt);
}

}  // namespace
}  // namespace corvane::platform
