// Presses of the left mouse button anywhere on the screen, as the step recorder needs them: in
// other programs' windows, without grabbing the pointer or taking anything from those programs.
//
// On X11 the source selects XInput 2.2 raw button events on the root window over a connection of
// its own; a server without XInput 2.2 is polled for the button state instead (a press shorter
// than the poll interval can then be missed).
//
// Threads: one thread calls wait(); stop() may be called from any thread and wakes that wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "corvane/platform/displays.h"

namespace corvane::platform {

enum class ClickWaitEnd { Pressed, TimedOut, Stopped };

struct ClickWait {
    ClickWaitEnd end = ClickWaitEnd::TimedOut;
    std::optional<ScreenPoint> point;  // where the pointer was when the press was read
};

class ClickSource {
public:
    virtual ~ClickSource() = default;
    // Until the next press of the left button, the timeout, or stop().
    virtual ClickWait wait(std::chrono::milliseconds timeout) = 0;
    // Sleeps without taking presses; false when stop() ended the sleep.
    virtual bool sleep_unless_stopped(std::chrono::milliseconds duration) = 0;
    // Forgets presses that arrived until now (those made while the caller was busy).
    virtual void discard_pending() = 0;
    // Ends the current and every later wait with Stopped.
    virtual void stop() = 0;
    virtual bool stopped() const = 0;
    // False for a source that can never report a press (no display server reached).
    virtual bool sees_presses() const = 0;
};

// The display server's source, or the null source when none can be reached.
std::unique_ptr<ClickSource> open_click_source();
// Sees no presses; its waits end only by timeout or stop().
std::unique_ptr<ClickSource> make_null_click_source();

}  // namespace corvane::platform
