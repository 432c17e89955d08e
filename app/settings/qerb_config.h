// Where the QERB account server, the feedback service and the usage ping live. Built like
// UpdaterConfig: https only. Loopback peers, a test CA and the ping's timings change only through
// the end-to-end test seam (present with CORVANE_TEST_HOOK_SOCKET), never through settings.json
// or a normal run's environment.
#pragma once

#include <chrono>
#include <string>

namespace corvane::app {

struct QerbServiceConfig {
    // The account server; its endpoints are this base followed by "/authorize", "/token", ….
    std::string account_auth_base = "https://corvane.com/auth";
    // The feedback service; "/submit", "/mine" and "/mark-read" follow it.
    std::string feedback_service_base = "https://corvane.com/api/v1/inquiry/feedback";
    // The usage ping's address unless QERB_PLATFORM_PING_URL names an acceptable one.
    std::string default_ping_url = "https://corvane.com/api/v1/inquiry/device-ping";
    // Off except in tests: lets the account and feedback addresses name 127.0.0.1.
    bool allow_loopback = false;
    // Trust anchors (PEM file) used instead of the system's, for a test CA. Empty: the system's.
    std::string extra_ca_file;
    std::chrono::milliseconds ping_start_delay{5'000};
    std::chrono::milliseconds ping_period{1'800'000};
};

// A copy of the configuration in force. Any thread.
QerbServiceConfig qerb_service_config();
void set_qerb_service_config(QerbServiceConfig config);

// With the test seam present, takes CORVANE_TEST_QERB_AUTH_BASE, CORVANE_TEST_QERB_FEEDBACK_BASE,
// CORVANE_TEST_QERB_PING_URL (the default ping address), CORVANE_TEST_QERB_CA_FILE, CORVANE_TEST_PING_DELAY_MS and CORVANE_TEST_PING_PERIOD_MS into the
// configuration (loopback then allowed). Without it, changes nothing. UI thread, at start.
void apply_qerb_test_seam();

}  // namespace corvane::app
