// Named events from the core to every open page. emit_event may be called from any thread; the
// shell installs the listener that delivers them to the web views (on the UI thread), and tests
// install a recorder.
#pragma once

#include <functional>
#include <string_view>

#include "corvane/json.h"

namespace corvane::app {

using EventListener = std::function<void(std::string_view name, const Json& payload)>;

void emit_event(std::string_view name, const Json& payload = nullptr);
void set_event_listener(EventListener listener);

}  // namespace corvane::app
