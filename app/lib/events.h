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

// The same for the one window of that label only (progress meant for a single page).
using WindowEventListener = std::function<void(std::string_view label, std::string_view name, const Json& payload)>;
void emit_event_to(std::string_view label, std::string_view name, const Json& payload);
void set_window_event_listener(WindowEventListener listener);

}  // namespace corvane::app
