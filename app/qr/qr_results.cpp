/*
 * Stores the result and gives up the lock before telling the windows about it.
 */
#include "qr/qr_results.h"

#include "lib/events.h"
#include "state/app_state.h"

namespace corvane::app {

void publish_qr_result(AppState& state, const QrScanResult& result) {
    if (auto slot = state.active_qr.lock()) **slot = result;
    emit_event(kQrResultUpdated, true);
}

}  // namespace corvane::app
