/*
 * Keeps the one process-wide update configuration behind a mutex and hands it out by value, so a
 * caller goes on working with a consistent copy while another thread replaces it.
 */
#include "settings/updater_config.h"

#include <cstdlib>
#include <mutex>

namespace corvane::app {
namespace {

std::mutex g_mutex;
UpdaterConfig g_config;

}  // namespace

UpdaterConfig updater_config() {
    std::lock_guard lock(g_mutex);
    return g_config;
}

void set_updater_config(UpdaterConfig config) {
    std::lock_guard lock(g_mutex);
    g_config = std::move(config);
}

void apply_updater_test_seam() {
    const auto env = [](const char* name) -> const char* {
        const char* v = std::getenv(name);
        // A variable set to the empty string counts as unset, so it leaves the configured value
        // alone.
        return v && *v ? v : nullptr;
    };
    if (!env("CORVANE_TEST_HOOK_SOCKET")) return;
    UpdaterConfig c = updater_config();
    if (const char* v = env("CORVANE_TEST_UPDATE_MANIFEST_URL")) c.manifest_url = v;
    if (const char* v = env("CORVANE_TEST_UPDATE_CA_FILE")) c.extra_ca_file = v;
    c.allow_loopback = true;
    set_updater_config(std::move(c));
}

}  // namespace corvane::app
