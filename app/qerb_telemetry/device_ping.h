// The usage ping: at start (after a delay) and then every period, one compact JSON POST saying
// that an installation runs, unless the user opted out or has not accepted the privacy statement.
// Its answer and failures are ignored; nothing is logged or shown.
#pragma once

#include <optional>
#include <string>

#include "corvane/qerb_account.h"
#include "corvane/result.h"

namespace corvane::app {

struct AppState;

// CORVANE_TELEMETRY_OPT_OUT, then QERB_TELEMETRY_OPT_OUT, read afresh on every call.
bool is_telemetry_opted_out();

// The trimmed override when it passes `is_acceptable_ping_override`, else the default address.
std::string choose_ping_address(const std::optional<std::string>& override_value, const std::string& default_url);

// None without privacy consent (then neither the device id nor the label is read). Blocking on
// the first device-id read: call from the blocking pool.
std::optional<DevicePingPayload> build_device_ping_payload(AppState& state);

// One POST of the payload (6 s in all, 4 s to connect, no redirect followed). Blocking.
Status send_device_ping(const std::string& url, const DevicePingPayload& payload, const std::string& ca_file);

// Starts the ping task on the runtime's timers and returns at once; it sleeps without holding a
// thread and ends early only when opted out at its start. Any thread; the state outlives it.
void run_device_ping_task(AppState& state);

}  // namespace corvane::app
