// Accepting consent against the real Secret Service of the test world: privacy.json, the shortcut
// pass and the hasSecret flags read from the credential store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "commands/settings.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "lib/events.h"
#include "settings/hotkey_registrar.h"
#include "settings/settings_secrets.h"
#include "state/app_secrets.h"
#include "state/app_state.h"

using namespace corvane;
using namespace corvane::app;
namespace fs = std::filesystem;

namespace {

// Runs accept_privacy_consent through the command table on a fresh configuration folder and
// compares the state before and after. A key is stored first, so the flag that stays false until
// acceptance shows that presence in the store is not enough. CountingRegistrar takes the place of
// the desktop's shortcut grabbing and reports success for each accelerator. The registrar and the
// listener are installed after start-up and taken down before the state.
class CountingRegistrar : public HotkeyRegistrar {
public:
    std::vector<HotkeyRegistrationOutcome> register_all(const std::vector<Accelerator>& wanted,
                                                        const std::vector<HotkeyAction>&) override {
        // Assigned, not added, so a repeated pass replaces the count instead of doubling it.
        held = wanted.size();
        return std::vector<HotkeyRegistrationOutcome>(wanted.size(), {HotkeyRegistration::Registered, ""});
    }
    void unregister_all() override { held = 0; }
    std::atomic<std::size_t> held{0};
};

// An unknown name comes back as a failed result, which the caller's ASSERT_TRUE turns into a test
// failure.
CommandResult call(AppState& state, std::string_view name, Json args = Json::object()) {
    for (auto& row : settings_commands())
        if (row.name == name) return row.handler(state, CommandArgs(std::string(name), std::move(args)));
    return fail("no such command");
}

}  // namespace

TEST(SettingsConsent, AcceptingWritesTheRecordGrabsShortcutsAndReadsSecretFlags) {
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
    const fs::path root = fs::temp_directory_path() / ("corvane-consent-" + platform::new_uuid_hex());
    fs::create_directories(root / "home");
    // Set before init_app_state, so that paths taken from the environment during start-up land
    // under the temporary root.
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
    // The keyring is shared by parallel tests: only the translation entry is touched here.
    ASSERT_TRUE(store_secret(kTranslationSecretEntry, "  key-123  "));

    auto state = init_app_state(root / "config", root / "data", false);
    auto registrar = std::make_shared<CountingRegistrar>();
    set_hotkey_registrar(registrar);
    std::vector<std::string> events;
    set_event_listener([&](std::string_view name, const Json&) { events.emplace_back(name); });

    EXPECT_FALSE(state->settings.lock_ignoring_poison()->translationConfig.hasSecret) << "no consent yet";
    EXPECT_FALSE(read_consented_secret(*state, kTranslationSecretEntry));
    auto before = call(*state, "get_privacy_consent");
    ASSERT_TRUE(before);
    // The version is reported before acceptance too; acceptedAt stays 0 until then.
    EXPECT_EQ(*before, Json::parse(R"({"accepted":false,"version":"2.0.0","acceptedAt":0})"));

    auto accepted = call(*state, "accept_privacy_consent");
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_TRUE((*accepted)["accepted"].get<bool>());
    EXPECT_GT((*accepted)["acceptedAt"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(registrar->held.load(), 18u);
    // The whole list is compared, so a second event or a different one fails as well.
    EXPECT_EQ(events, std::vector<std::string>{"privacy-consent-updated"});
    auto file = parse_json_strict(platform::read_file(root / "config" / "privacy.json").value()).value().take();
    EXPECT_EQ(file, *accepted);
    EXPECT_TRUE(state->settings.lock_ignoring_poison()->translationConfig.hasSecret);
    // Stored above with two spaces on each side, the key is read back without them.
    EXPECT_EQ(read_consented_secret(*state, kTranslationSecretEntry), "key-123");

    // The keyring entry lives outside root, so remove_all would leave it behind.
    delete_secret(kTranslationSecretEntry);
    // The listener holds a reference to the local events vector and must be gone before that
    // vector is.
    set_event_listener({});
    set_hotkey_registrar(nullptr);
    state.reset();
    fs::remove_all(root);
}
