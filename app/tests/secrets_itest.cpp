/*
 * Puts two secrets into the Secret Service, starts an app state on a temporary home that already
 * has consent saved, and then searches each regular file under that home for the secret texts.
 * Secrets and consent have to be stored before init_app_state, because the flags and the device id
 * are expected right after start. The keyring is read back and the secrets deleted only at the
 * end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "settings/privacy_consent.h"
#include "settings/settings_store.h"
#include "state/app_secrets.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;

// Against the gnome-keyring of the test world: the secrets of a consenting user reach the state
// only as hasSecret flags, and no file the program writes holds them.
TEST(SecretsItest, SecretsStayInTheKeyring) {
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world's Secret Service";
    TempHome home;
    // The random part makes the text unique to this run, so neither a file match nor the read at
    // the end can come from an earlier run.
    const std::string upload_secret = "upload-" + platform::new_uuid_hex();
    const std::string translate_secret = "translate-" + platform::new_uuid_hex();
    ASSERT_TRUE(store_secret(kImageUploadSecret, upload_secret));
    ASSERT_TRUE(store_secret(kTranslationSecret, translate_secret));
    ASSERT_TRUE(save_privacy_consent(home.config, {true, kPrivacyNoticeVersion, 1}));

    auto state = init_app_state(home.config, home.config, false);
    {
        auto settings = state->settings.lock_ignoring_poison();
        EXPECT_TRUE(settings->imageUpload.hasSecret);
        EXPECT_TRUE(settings->translationConfig.hasSecret);
    }
    const auto device = *state->device_id.lock_ignoring_poison();
    ASSERT_TRUE(device.has_value()) << "with consent the device id is computed at start";
    EXPECT_TRUE(device->starts_with("hw2-") || device->starts_with("cv-")) << *device;
    EXPECT_EQ(get_device_id(*state), *device);

    // Everything the program writes to its folders at start and on the usual saves.
    ASSERT_TRUE(persist_settings_to({home.config, home.config, false}, *state->settings.lock_ignoring_poison()));
    insert_history_item(*state, {.id = "hist_secret00", .filePath = "/x/hist_secret00.png"});
    // The history goes through its own writer, so it is flushed before the folder is scanned.
    state->history_writer->flush();
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(home.root)) {
        if (!e.is_regular_file()) continue;
        files++;
        const auto text = platform::read_file(e.path());
        ASSERT_TRUE(text);
        EXPECT_EQ(text->find(upload_secret), std::string::npos) << e.path();
        EXPECT_EQ(text->find(translate_secret), std::string::npos) << e.path();
    }
    // Without a minimum count the search would also pass on an empty folder, where the loop checks
    // nothing.
    EXPECT_GE(files, 3u) << "settings.json, privacy.json and history.json were written";
    EXPECT_EQ(read_secret(kImageUploadSecret), upload_secret);
    delete_secret(kImageUploadSecret);
    delete_secret(kTranslationSecret);
}

}  // namespace
}  // namespace corvane::app
