/*
 * Passes named events to two replaceable listeners, one for all pages and one for a single window
 * label. Emitting copies the listener's shared pointer under the mutex and calls it after
 * unlocking, so a listener may itself emit or install another without deadlock, and one replaced
 * meanwhile lives until its call ends. With no listener set, the event is dropped.
 */
#include "lib/events.h"

#include <memory>
#include <mutex>

namespace corvane::app {
namespace {

std::mutex g_mutex;
std::shared_ptr<const EventListener> g_listener;
std::shared_ptr<const WindowEventListener> g_window_listener;

}  // namespace

void emit_event(std::string_view name, const Json& payload) {
    std::shared_ptr<const EventListener> listener;
    {
        std::lock_guard lk(g_mutex);
        listener = g_listener;
    }
    // Emitting never fails a caller: events are announcements, not requests.
    if (listener && *listener) {
        try {
            (*listener)(name, payload);
        } catch (...) {
        }
    }
}

void set_event_listener(EventListener listener) {
    std::lock_guard lk(g_mutex);
    g_listener = std::make_shared<const EventListener>(std::move(listener));
}

void emit_event_to(std::string_view label, std::string_view name, const Json& payload) {
    std::shared_ptr<const WindowEventListener> listener;
    {
        std::lock_guard lk(g_mutex);
        listener = g_window_listener;
    }
    // The second test covers an empty function having been installed, which would throw when
    // called.
    if (listener && *listener) {
        try {
            (*listener)(label, name, payload);
        } catch (...) {
        }
    }
}

void set_window_event_listener(WindowEventListener listener) {
    std::lock_guard lk(g_mutex);
    g_window_listener = std::make_shared<const WindowEventListener>(std::move(listener));
}

}  // namespace corvane::app
