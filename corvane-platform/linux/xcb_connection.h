// The process's shared connection to the X server for the screen and window backends (internal).
// XCB requests are thread-safe; the atom cache has its own lock.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::x11 {

struct XcbConnection {
    xcb_connection_t* conn = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t root = XCB_NONE;
    int screen_number = 0;
    bool has_shm = false;
    bool has_xfixes = false;
    bool has_composite = false;
    bool has_randr = false;
};

// The shared connection, opened at first use; null when no X server can be reached.
XcbConnection* shared_xcb();
// Opens a new connection of its own for a caller that reads events (null when none can be opened).
XcbConnection* open_private_xcb();
// Closes a connection from open_private_xcb.
void close_private_xcb(XcbConnection* x);

xcb_atom_t atom(XcbConnection& x, std::string_view name);
std::optional<std::string> atom_name(XcbConnection& x, xcb_atom_t a);

// Property readers: none when the property is absent or of another format.
std::optional<std::vector<std::uint32_t>> property_u32(XcbConnection& x, xcb_window_t w, xcb_atom_t prop,
                                                       xcb_atom_t type);
std::optional<std::string> property_text(XcbConnection& x, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type);

// The window's title: _NET_WM_NAME (UTF-8), else WM_NAME.
std::optional<std::string> window_title(XcbConnection& x, xcb_window_t w);

}  // namespace corvane::platform::x11
