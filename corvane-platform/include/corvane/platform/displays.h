// The displays of the desktop, the cursor, and the screen-grabbing facility behind both.
//
// Coordinates are desktop coordinates in physical pixels: (0, 0) is the top-left corner of the
// X screen, and every display is a rectangle of it. Every call enumerates afresh; nothing is cached,
// so a monitor that appears or disappears is seen at the next call.
//
// Threads: every function here may be called from any thread. Each blocks while the display server
// answers (and, for grabs, while pixels are copied), so features call them from worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/json.h"
#include "corvane/platform/platform_error.h"
#include "corvane/rect_area.h"
#include "corvane/rgba_frame.h"

namespace corvane::platform {

template <class T>
using PlatformResult = std::expected<T, PlatformError>;

struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// One display as the page sees it (JSON keys: displayId, name, x, y, widthPx, heightPx,
// scaleFactor, isDefault, in this order).
struct DisplayInfo {
    std::uint32_t display_id = 0;
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width_px = 1920;
    std::uint32_t height_px = 1080;
    double scale_factor = 1.0;
    bool is_default = false;
    bool operator==(const DisplayInfo&) const = default;
};

const RecordFields<DisplayInfo>& json_fields(DisplayInfo*);

// A display as the facility reports it: each property may be unreadable on its own.
struct RawDisplay {
    std::uint32_t id = 0;
    std::optional<std::string> name;
    std::optional<double> scale_factor;
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<bool> primary;
};

enum class CursorInGrab { Leave, Draw };

// The screen-grabbing facility. Errors are the facility's own texts; the operations below wrap
// them into PlatformError values. Implementations are thread-safe.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // The displays in the system's enumeration order.
    virtual Result<std::vector<RawDisplay>> enumerate_displays() = 0;
    // Pixels of a rectangle in desktop coordinates (width and height at least 1), opaque RGBA.
    // Windows registered in capture_exclusion.h that are visible in the area are left out.
    virtual Result<RgbaFrame> grab_area(const RectArea& area, CursorInGrab cursor) = 0;
    virtual std::optional<ScreenPoint> cursor_position() = 0;
    virtual Status move_cursor(ScreenPoint point) = 0;
};

// The process-wide facility: XCB when a display server is reachable at first use, else the null
// source that answers "unsupported". Never null; lives until exit.
ScreenSource& screen_source();
std::unique_ptr<ScreenSource> make_null_screen_source();

// The labelled display list ("主屏幕 · …" / "显示器 #n · …").
PlatformResult<std::vector<DisplayInfo>> list_display_infos(ScreenSource& source = screen_source());

// The id of the first display containing the point; else the primary one; else the first; none
// for an empty list. Right and bottom edges belong to the next display.
std::optional<std::uint32_t> display_at_point(const std::vector<DisplayInfo>& displays,
                                              std::optional<ScreenPoint> point);

std::optional<ScreenPoint> cursor_position(ScreenSource& source = screen_source());
PlatformResult<void> set_cursor_position(std::int32_t x, std::int32_t y, ScreenSource& source = screen_source());

// Reads the facility's list into DisplayInfo records with every fallback applied; names are the
// displays' own names (or "Display n"), not labels. Shared by the grab operations.
std::vector<DisplayInfo> displays_with_fallbacks(const std::vector<RawDisplay>& raw);

}  // namespace corvane::platform
