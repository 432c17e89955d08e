// Top-level windows, the foreground window, work areas and the dock's reserved screen edge, from
// the window manager's EWMH properties.
//
// Window ids are X window ids of the managed client windows (not the window manager's frames).
// Rectangles are outer rectangles (frame included) in desktop coordinates.
//
// Threads: every function may be called from any thread (commands, window events, exit paths). The
// two state records are locked only while read or written, never during a call to the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/guarded.h"
#include "corvane/platform/displays.h"
#include "corvane/rect_area.h"

namespace corvane::platform {

// One element of a capture session's window list (JSON keys windowId, title, appName, rect, zOrder).
struct CaptureWindowRect {
    std::uint32_t window_id = 0;
    std::string title;
    std::string app_name;
    RectArea rect;
    std::int32_t z_order = 0;
    bool operator==(const CaptureWindowRect&) const = default;
};

const RecordFields<CaptureWindowRect>& json_fields(CaptureWindowRect*);

// A top-level window as the window system reports it; each property may be unreadable.
struct RawWindow {
    std::uint32_t id = 0;
    std::optional<std::string> title;
    std::optional<std::string> app_name;
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    bool minimized = false;
};

struct Edges {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const Edges&) const = default;
};

struct MonitorInfo {
    std::uint32_t monitor = 0;  // the display id of the monitor
    Edges bounds;
    Edges work_area;
};

enum class DockEdge : std::uint32_t { Left = 0, Right = 2 };

// The dock's reservation of a monitor edge and the work area as it was before it.
struct AppBarState {
    bool registered = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t window = 0;
    std::uint32_t monitor = 0;
    DockEdge edge = DockEdge::Left;
    std::uint32_t thickness = 0;
};

// A window fitted beside the dock and its outer rectangle before its first fit; `was_maximized`
// when it was maximised then (restoring maximises it again).
struct FittedWindowState {
    bool active = false;
    std::uint32_t window = 0;
    Edges rect;
    bool was_maximized = false;
};

Guarded<AppBarState>& appbar_state();
Guarded<FittedWindowState>& fitted_window_state();

// The window-manager side of the helpers. Implementations are thread-safe.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // Top-level client windows, topmost first.
    virtual Result<std::vector<RawWindow>> list_windows() = 0;
    virtual std::optional<std::uint32_t> active_window() = 0;
    virtual std::optional<std::string> window_title(std::uint32_t window) = 0;
    virtual std::optional<std::uint32_t> window_pid(std::uint32_t window) = 0;
    // Docks, desktops and the like: windows that are part of the desktop shell.
    virtual bool is_shell_window(std::uint32_t window) = 0;
    virtual bool is_window(std::uint32_t window) = 0;
    virtual bool is_visible(std::uint32_t window) = 0;
    virtual bool is_minimized(std::uint32_t window) = 0;
    virtual bool is_maximized(std::uint32_t window) = 0;
    virtual void unminimize(std::uint32_t window) = 0;
    virtual void set_maximized(std::uint32_t window, bool maximized) = 0;
    virtual std::optional<Edges> outer_rect(std::uint32_t window) = 0;
    // Moves the window so that its outer rectangle is the given one, without raising or focusing it.
    virtual bool move_outer_rect(std::uint32_t window, const RectArea& rect) = 0;
    // The current work area of the desktop (the screen less every reserved edge).
    virtual std::optional<Edges> desktop_work_area() = 0;
    // The work area once it differs from `before`, or when `limit` has passed, whichever is first.
    // Without a window manager to announce a change there is nothing to wait for.
    virtual std::optional<Edges> wait_for_work_area_change(const std::optional<Edges>& before,
                                                           std::chrono::milliseconds limit) {
        (void)before, (void)limit;
        return desktop_work_area();
    }
    // Reserves (thickness > 0) or frees (0) a strip along one edge of a monitor for a dock window.
    virtual bool set_dock_strut(std::uint32_t window, DockEdge edge, std::uint32_t thickness, const Edges& monitor) = 0;
    // The class part of WM_CLASS (the program's name as it names itself).
    virtual std::optional<std::string> window_class(std::uint32_t) { return std::nullopt; }
};

// The process-wide window system: EWMH over XCB when a display server is reachable, else null.
WindowSystem& window_system();
std::unique_ptr<WindowSystem> make_null_window_system();

// The monitor nearest to the display's centre, with its bounds and current work area.
std::optional<MonitorInfo> monitor_info_for_rect(const DisplayInfo& display, ScreenSource& screens = screen_source(),
                                                 WindowSystem& windows = window_system());
// The display's work area; while the dock reserves part of that monitor, the one before it.
RectArea work_area_for_rect(const DisplayInfo& display, ScreenSource& screens = screen_source(),
                            WindowSystem& windows = window_system());

// Makes the window a dock holding a strip of the display's edge; remembers the work area before.
// The shell calls it for the split dock's window. False when the server refused, and when another
// monitor lies beyond that edge in the display's rows: a strut is measured from the screen's edge,
// so it would take that monitor's strip as well.
bool reserve_dock_appbar(std::uint32_t window, DockEdge edge, std::uint32_t thickness, const DisplayInfo& display,
                         ScreenSource& screens = screen_source(), WindowSystem& windows = window_system());
// Gives the reserved strip back; does nothing when none is reserved.
void remove_dock_appbar(WindowSystem& windows = window_system());

// Remembers the foreground window as the one the dock fits beside itself, unless it is part of
// the shell, hidden, minimised or one of ours.
void foreground_is_taskbar(WindowSystem& windows = window_system());
std::uint32_t fit_target_window();
// What fitting does with a maximised window: maximise it again into a work area that the reserved
// strip has shrunk, or, where nothing is reserved, take it out of maximised into the rectangle
// (restore_fitted_window maximises it again).
enum class FitMaximized { Remaximize, Unmaximize };
bool fit_window_into_rect(const RectArea& rect, WindowSystem& windows = window_system(),
                          FitMaximized maximized = FitMaximized::Remaximize);
void restore_fitted_window(WindowSystem& windows = window_system());

struct WindowSource {
    std::string app_name;  // executable file name of the window's process, or empty
    std::string title;
    bool operator==(const WindowSource&) const = default;
};
std::optional<WindowSource> foreground_window_source(WindowSystem& windows = window_system());

bool is_own_window_title(std::string_view title);

// A window a recording may target: its visible frame on the desktop and the display holding its centre.
struct RecordableWindowInfo {
    std::uint32_t window_id = 0;
    std::string title;
    std::string app_name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t display_id = 0;
    bool operator==(const RecordableWindowInfo&) const = default;
};

// JSON keys windowId, title, appName, x, y, width, height, displayId, in this order.
const RecordFields<RecordableWindowInfo>& json_fields(RecordableWindowInfo*);

// Other processes' windows, topmost first, at most 40: not minimised, no dock or desktop, at least
// 120 × 80, titled by their title or else their program (WM_CLASS class, else the process name).
std::vector<RecordableWindowInfo> list_recordable_windows(WindowSystem& windows = window_system(),
                                                          ScreenSource& screens = screen_source());

// Windows showing at least 32x32 pixels inside the area, relative to its top-left, topmost first.
std::vector<CaptureWindowRect> list_top_level_windows(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                      std::uint32_t height, WindowSystem& windows = window_system());
std::optional<RectArea> find_window_by_id(std::uint32_t id, WindowSystem& windows = window_system());

}  // namespace corvane::platform
