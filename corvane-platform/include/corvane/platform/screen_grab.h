// Grabbing a whole display, a region of one, or one window into an RgbaFrame.
//
// Threads: any thread; every call blocks while pixels are copied (a full 1920x1080 grab takes a few
// milliseconds through shared memory), so features run them on worker threads.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "corvane/platform/displays.h"

namespace corvane::platform {

struct ActiveDisplayGrab {
    DisplayInfo display;
    RgbaFrame frame;
};

// Grabs the display with the given id (the first display when none has it), or, without an id,
// the display under the cursor. Fails with "no active display detected" when there is none.
PlatformResult<ActiveDisplayGrab> find_active_display(std::optional<std::uint32_t> display_id,
                                                      CursorInGrab cursor = CursorInGrab::Leave,
                                                      ScreenSource& source = screen_source());

// Grabs a region given relative to the display's top-left corner. The region is clamped to the
// display (at least one pixel each way); when the direct copy fails, the whole display is grabbed
// and cropped instead.
PlatformResult<RgbaFrame> capture_display_rgba(std::optional<std::uint32_t> display_id, const RectArea& region,
                                               CursorInGrab cursor = CursorInGrab::Leave,
                                               ScreenSource& source = screen_source());

// The clamped rectangle capture_display_rgba copies from a display of width x height.
RectArea clamp_region_to_display(const RectArea& region, std::uint32_t width, std::uint32_t height);

// The content of one top-level window (its frame included) from its own off-screen picture, so
// windows above it do not show. Falls back to its on-screen area when the server cannot name it.
// The window may be a client of the window manager (its frame is grabbed) or a top-level. Fails
// with "window id <id> not found" when no such window exists and "Capture window failed" when it
// has no picture (unmapped, minimised, off the screen without Composite).
PlatformResult<RgbaFrame> capture_window_rgba(std::uint32_t window_id);

}  // namespace corvane::platform
