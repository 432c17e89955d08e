/*
 * Holds one process-wide service configuration behind a mutex and hands it out by value, so a
 * reader keeps a consistent copy while another thread replaces it. The test seam copies it,
 * overrides the fields whose variables are set, and stores the result whole.
 */
#include "settings/qerb_config.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace corvane::app {
namespace {

std::mutex g_mutex;
QerbServiceConfig g_config;

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// The whole text must be a non-negative decimal number: "250" gives 250 ms, while "250ms" and "-1"
// give nothing and leave the caller's value in place.
std::optional<std::chrono::milliseconds> env_millis(const char* name) {
    auto text = env_text(name);
    if (!text) return std::nullopt;
    char* end = nullptr;
    const long long v = std::strtoll(text->c_str(), &end, 10);
    if (*end != '\0' || v < 0) return std::nullopt;
    return std::chrono::milliseconds(v);
}

}  // namespace

QerbServiceConfig qerb_service_config() {
    std::lock_guard lock(g_mutex);
    return g_config;
}

void set_qerb_service_config(QerbServiceConfig config) {
    std::lock_guard lock(g_mutex);
    g_config = std::move(config);
}

void apply_qerb_test_seam() {
    if (!env_text("CORVANE_TEST_HOOK_SOCKET")) return;
    QerbServiceConfig c = qerb_service_config();
    if (auto v = env_text("CORVANE_TEST_QERB_AUTH_BASE")) c.account_auth_base = *v;
    if (auto v = env_text("CORVANE_TEST_QERB_FEEDBACK_BASE")) c.feedback_service_base = *v;
    if (auto v = env_text("CORVANE_TEST_QERB_PING_URL")) c.default_ping_url = *v;
    if (auto v = env_text("CORVANE_TEST_QERB_CA_FILE")) c.extra_ca_file = *v;
    if (auto v = env_millis("CORVANE_TEST_PING_DELAY_MS")) c.ping_start_delay = *v;
    if (auto v = env_millis("CORVANE_TEST_PING_PERIOD_MS")) c.ping_period = *v;
    // Set whenever the seam is present, even if none of the variables above is.
    c.allow_loopback = true;
    set_qerb_service_config(std::move(c));
}

}  // namespace corvane::app
