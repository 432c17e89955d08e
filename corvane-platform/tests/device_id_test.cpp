/*
 * Checks how a device id is made from a machine identity string or, without a usable one, from a
 * random anchor kept in a store, and how the device's readable name is chosen. FakeSecrets hands
 * the code under test four callbacks: machine identity, read, write and new uuid. The last three
 * share its map and counters, so a second derivation on the same object sees what the first one
 * stored.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "corvane/platform/device_id.h"

namespace corvane::platform {
namespace {

// A credential store in memory that can refuse writes, recording what was written.
struct FakeSecrets {
    std::map<std::string, std::string> items;
    bool refuse = false;
    int writes = 0;
    int uuids = 0;
    // The callbacks keep a pointer to this object, so it must outlive the returned sources. The
    // machine identity is copied, so one store can be asked with a different machine each time.
    DeviceIdSources sources(std::optional<std::string> machine) {
        return {
            [machine] { return machine; },
            [this](std::string_view e) -> std::optional<std::string> {
                auto it = items.find(std::string(e));
                // An entry holding an empty string reads as absent.
                return it == items.end() || it->second.empty() ? std::nullopt : std::optional(it->second);
            },
            [this](std::string_view e, std::string_view v) -> Status {
                // Counted before the refusal, so `writes` is the number of attempts.
                writes++;
                if (refuse) return fail("storage error: refused");
                items[std::string(e)] = v;
                return ok();
            },
            [this] { return "0000000" + std::to_string(uuids++) + "-1111-4222-8333-444444444444"; },
        };
    }
};

TEST(HardwareDeviceId, NormalisesCaseAndSpacesAndRefusesPlaceholders) {
    const auto lower = hardware_device_id("4c4c4544-0042-3510-8052-b4c04f4d4e32");
    ASSERT_TRUE(lower);
    EXPECT_TRUE(std::regex_match(*lower, std::regex("^hw2-[0-9a-f]{32}$"))) << *lower;
    EXPECT_EQ(hardware_device_id("4C4C4544-0042-3510-8052-B4C04F4D4E32"), lower);
    EXPECT_EQ(hardware_device_id("  4c4c4544-0042-3510-8052-b4c04f4d4e32\n"), lower);
    // The explicit length 38 is 36 characters plus two NUL bytes; without it the string would end
    // at the first NUL.
    EXPECT_EQ(hardware_device_id(std::string("4c4c4544-0042-3510-8052-b4c04f4d4e32\0\0", 38)), lower);
    EXPECT_NE(hardware_device_id("{4c4c4544-0042-3510-8052-b4c04f4d4e32}"), lower) << "braces are hashed as they are";
    // "a-b-c-d-e" is nine characters long but has just five besides its hyphens.
    for (const char* bad : {"00000000-0000-0000-0000-000000000000", "{0000-0000}", "abcde", "", "a-b-c-d-e"})
        EXPECT_EQ(hardware_device_id(bad), std::nullopt) << bad;
}

TEST(DeriveDeviceId, RemembersHardwareIdOnlyWhenItChanged) {
    FakeSecrets store;
    const auto id = derive_device_id(store.sources("4c4c4544-0042-3510-8052-b4c04f4d4e32"));
    EXPECT_EQ(store.items["device_id"], id);
    EXPECT_EQ(store.writes, 1);
    EXPECT_EQ(derive_device_id(store.sources("4c4c4544-0042-3510-8052-b4c04f4d4e32")), id);
    EXPECT_EQ(store.writes, 1) << "an unchanged id is not written again";
}

TEST(DeriveDeviceId, RandomAnchorWithoutMachineIdentity) {
    FakeSecrets store;
    const auto first = derive_device_id(store.sources(std::nullopt));
    // The fake's first uuid, made with counter 0, behind the prefix "cv-".
    EXPECT_EQ(first, "cv-00000000-1111-4222-8333-444444444444");
    // An identity of zeros counts as none, so the stored anchor decides; a new uuid would have
    // begun with 00000001.
    EXPECT_EQ(derive_device_id(store.sources("0000-0000-0000")), first) << "the kept anchor is reused";

    FakeSecrets refusing;
    refusing.refuse = true;
    EXPECT_NE(derive_device_id(refusing.sources(std::nullopt)), derive_device_id(refusing.sources(std::nullopt)))
        << "without a store every computation is new";
}

TEST(DeviceInfo, NamesAndFallback) {
    struct Case { std::optional<std::string> computer, host, kernel; std::string out; };
    // The names are tried in the order computer, host, kernel. Blank or invalid UTF-8 names are
    // passed over, a tab is dropped, and 40 letters are cut to 36.
    const Case cases[] = {
        {std::nullopt, std::string("   "), std::nullopt, "linux-x86_64"},
        {std::string("WORKSTATION"), std::string("other"), std::nullopt, "Linux x64 (WORKSTATION)"},
        {std::string(40, 'a'), std::nullopt, std::nullopt, "Linux x64 (" + std::string(36, 'a') + ")"},
        {std::string("a\tb"), std::nullopt, std::nullopt, "Linux x64 (ab)"},
        {std::nullopt, std::nullopt, std::string("debian"), "Linux x64 (debian)"},
        {std::string("\xff"), std::nullopt, std::string("debian"), "Linux x64 (debian)"},
    };
    for (const auto& c : cases) EXPECT_EQ(device_info_from(c.computer, c.host, c.kernel), c.out);
}

}  // namespace
}  // namespace corvane::platform
