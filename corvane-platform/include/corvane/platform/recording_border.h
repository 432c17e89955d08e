// The native recording border: a hollow coloured band drawn just outside a recorded or scrolled
// region, so the user sees what is captured while the band stays out of every grab.
//
// One process-wide window, created on first use, lives on its own thread ("corvane-win-border")
// with a connection of its own. Other threads only write the shared geometry record and post
// messages to it. On X11 the window is override-redirect and never takes the focus; the SHAPE
// extension cuts its bounding and input shapes to the band, so the wheel and clicks inside the
// hole reach the window beneath. Its id is registered for capture exclusion.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "corvane/platform/displays.h"
#include "corvane/result.h"

namespace corvane::platform {

struct NativeBorderGeometry {
    std::int32_t x = 0;  // top-left of the window, physical screen pixels
    std::int32_t y = 0;
    std::int32_t width = 320;
    std::int32_t height = 200;
    std::int32_t thickness = 4;     // width of the visible band
    std::uint32_t colour = 0xEF4444;  // 0xRRGGBB
    bool visible = false;
    bool operator==(const NativeBorderGeometry&) const = default;
};

// The shared record the window reads at every update.
void store_border_geometry(const NativeBorderGeometry& geometry);
NativeBorderGeometry border_geometry();
// Changes only the colour; false when the record was not visible (nothing to repaint).
bool store_border_colour(std::uint32_t colour);

// The band the window shows for a width x height window: 2 under a thickness of 2, else the
// thickness limited to a third of the smaller side.
std::int32_t border_band(std::int32_t width, std::int32_t height, std::int32_t thickness);
// Whether a geometry leaves the window shown: visible and at least 8 x 8.
bool border_shown(const NativeBorderGeometry& geometry);

// The window's id, creating the window and its thread on first use; none when it cannot be made
// (no display server). The first caller waits for the thread's answer; concurrent callers get the
// one window.
std::optional<std::uint32_t> native_border_window();
// The window's id when it exists, without creating it.
std::optional<std::uint32_t> existing_native_border_window();
// Asks the window to re-read the geometry (move, reshape, recolour, show or hide). Fails when there
// is no window or the message cannot be sent.
Status post_border_update();
// Clears `visible` and asks the window to close; its thread then ends. Safe without a window.
void close_native_border_window();

// While one of the program's dialogs is up the band stays below it, so the dialog is not crossed
// by the band: `window` is the dialog's X window, none once it has gone. The window is restacked
// at once when it exists.
void keep_border_below(std::optional<std::uint32_t> window);
// The dialog the band keeps below, if any.
std::optional<std::uint32_t> border_kept_below();

// Called on the border thread when the band is right-clicked, with the pointer's screen position.
// The handler must return at once (hand the work to another thread).
void set_border_context_menu_handler(std::function<void(ScreenPoint)> handler);

}  // namespace corvane::platform
