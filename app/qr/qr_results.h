// The active QR result: every scan (the QR commands, the capture overlay's "qr" action and a
// pin's scan) publishes here, so the slot always holds the most recent scan, whoever made it.
#pragma once

#include <string_view>

#include "corvane/qr_scan.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kQrResultUpdated = "qr-result-updated";
inline constexpr std::string_view kQrScanTaskFailed = "二维码识别线程异常: ";

// Replaces active_qr with a copy of `result` (a poisoned lock stores nothing) and sends
// "qr-result-updated" to every window. Any thread; call it holding no lock of the state.
void publish_qr_result(AppState& state, const QrScanResult& result);

}  // namespace corvane::app
