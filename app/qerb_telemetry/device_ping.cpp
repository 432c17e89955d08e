/*
 * Repeats a small report on the runtime's timers. Start-up settles the address, certificate file
 * and period once, in a record that every later cycle shares. Each cycle runs on the blocking
 * pool, asks again about opt-out and consent, sends at most one request and then schedules its
 * successor, so cycles do not overlap.
 */
#include "qerb_telemetry/device_ping.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "corvane/platform/device_id.h"
#include "corvane/platform/error_causes.h"
#include "corvane/platform/platform_info.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "lib/app_identity.h"
#include "settings/qerb_config.h"
#include "settings/settings_secrets.h"
#include "state/app_state.h"

namespace corvane::app {
namespace {

constexpr long kRequestTimeoutSeconds = 6;
constexpr long kConnectTimeoutSeconds = 4;

// A variable that is set but empty gives an empty string, not none.
std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// libcurl takes any count other than the one delivered as a write error and would end the
// transfer. Without a callback it would print the answer to standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct PingLoop {
    AppState* state;
    std::string url;
    std::string ca_file;
    std::chrono::milliseconds period;
};

// Each closure holds the shared pointer, which keeps the loop record alive between cycles. The
// next cycle is scheduled even when nothing was sent, so consent given later takes effect without
// a restart.
void ping_cycle(std::shared_ptr<PingLoop> loop) {
    platform::Runtime::instance().spawn_blocking([loop] {
        if (!is_telemetry_opted_out()) {
            if (auto payload = build_device_ping_payload(*loop->state))
                (void)send_device_ping(loop->url, *payload, loop->ca_file);
        }
        // The period runs from the end of one cycle to the start of the next.
        platform::Runtime::instance().run_after(loop->period, [loop] { ping_cycle(loop); });
    });
}

}  // namespace

bool is_telemetry_opted_out() {
    return is_opt_out_word(env_value("CORVANE_TELEMETRY_OPT_OUT")) ||
           is_opt_out_word(env_value("QERB_TELEMETRY_OPT_OUT"));
}

std::string choose_ping_address(const std::optional<std::string>& override_value, const std::string& default_url) {
    if (override_value) {
        const std::string trimmed(trim_white_space(*override_value));
        // An override that fails either test is dropped silently and the default address is used.
        if (is_valid_utf8(trimmed) && is_acceptable_ping_override(trimmed)) return trimmed;
    }
    return default_url;
}

std::optional<DevicePingPayload> build_device_ping_payload(AppState& state) {
    if (!privacy_consent_accepted(state)) return std::nullopt;
    return make_device_ping_payload(get_device_id(state), platform::device_info(), kVersion, platform::kPlatformName);
}

Status send_device_ping(const std::string& url, const DevicePingPayload& payload, const std::string& ca_file) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("curl_easy_init failed");
    CURL* c = curl.get();
    // libcurl does not copy the POST body or the header list, so both must live until the transfer
    // has ended.
    const std::string body = dump_json_compact(json_write(payload));
    const std::string agent = "Corvane-Desktop/" + std::string(kVersion);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Limits the transfer to these two schemes, whatever the address says.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which matters in a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    // An empty path leaves libcurl's own choice of certificates in place.
    if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    const CURLcode rc = curl_easy_perform(c);
    // Only a failed transfer counts: an HTTP error status such as 500 still returns success.
    if (rc != CURLE_OK) return fail(platform::curl_failure_text(rc, curl_easy_strerror(rc)));
    return ok();
}

void run_device_ping_task(AppState& state) {
    // Opted out at start: nothing in this run, even if the variable goes away later.
    if (is_telemetry_opted_out()) return;
    static std::once_flag curl_once;
    // Global set-up runs once per process, before this task makes its first handle.
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const QerbServiceConfig config = qerb_service_config();
    auto loop = std::make_shared<PingLoop>();
    loop->state = &state;
    loop->url = choose_ping_address(env_value("QERB_PLATFORM_PING_URL"), config.default_ping_url);
    loop->ca_file = config.extra_ca_file;
    loop->period = config.ping_period;
    platform::Runtime::instance().run_after(config.ping_start_delay, [loop] {
        // A client that cannot be made ends the task without a word.
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), curl_easy_cleanup);
        if (probe) ping_cycle(loop);
    });
}

}  // namespace corvane::app
