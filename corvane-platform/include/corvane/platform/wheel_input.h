// Turning the mouse wheel by program, at the pointer's current position, without moving it.
//
// Wheel amounts are in the usual units of 120 per notch; negative turns towards the user (the
// content moves up, as when reading down a page). On X11 each notch is one press and release of
// button 5 (button 4 for the other way) sent through XTEST; a server without XTEST refuses.
//
// Threads: any thread; a call blocks until the server has checked its requests.
#pragma once

#include <cstdint>
#include <memory>

#include "corvane/result.h"

namespace corvane::platform {

struct WheelNotches {
    std::uint8_t button = 0;  // X pointer button: 4 away from the user, 5 towards; 0 for none
    std::uint32_t count = 0;
    bool operator==(const WheelNotches&) const = default;
};

// Whole notches of a wheel amount; a part of a notch is dropped.
WheelNotches wheel_notches(std::int32_t delta);

class WheelInjector {
public:
    virtual ~WheelInjector() = default;
    // Turns the wheel by `delta`. Fails when the system refuses the synthetic input.
    virtual Status scroll_wheel(std::int32_t delta) = 0;
};

// The process-wide injector: XTEST on the shared X connection when one is reachable at first use,
// else the null injector.
WheelInjector& wheel_injector();
// An injector that refuses every call, for processes without a display server and for tests.
std::unique_ptr<WheelInjector> make_null_wheel_injector();

}  // namespace corvane::platform
