// A reusable grabber of one screen rectangle for recorders: every capture fills the caller's own
// buffer with B, G, R, X bytes (rows top-down, width × 4 bytes each), with no allocation per frame.
// Our excluded windows (capture_exclusion.h) are left out; the cursor is drawn in when asked.
//
// Threads: a grabber belongs to one thread at a time; several may exist at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "corvane/platform/displays.h"

namespace corvane::platform {

class RectGrabber {
public:
    virtual ~RectGrabber() = default;
    // The rectangle in desktop coordinates; sides of at least 2.
    virtual RectArea area() const = 0;
    // `bgrx` must hold area().width × area().height × 4 bytes.
    virtual Status capture(std::span<std::uint8_t> bgrx) = 0;
};

// Sides below 2 become 2. Fails with "capture dimensions overflow" for sizes that cannot be
// addressed, and with the server's refusal when the rectangle is off the screen.
Result<std::unique_ptr<RectGrabber>> create_rect_grabber(const RectArea& area, bool draw_cursor);

// The cursor position and whether the left button is down, in one round trip.
struct PointerState {
    ScreenPoint position;
    bool left_down = false;
};
std::optional<PointerState> pointer_state();

}  // namespace corvane::platform
