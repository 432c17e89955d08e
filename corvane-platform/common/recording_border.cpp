// The border's shared records, independent of the window system.
#include <algorithm>
#include <mutex>

#include "corvane/guarded.h"
#include "corvane/platform/recording_border.h"
#include "recording_border_internal.h"

namespace corvane::platform {
namespace {

Guarded<NativeBorderGeometry>& geometry_record() {
    static Guarded<NativeBorderGeometry> record("native border geometry");
    return record;
}

std::mutex g_handler_mutex;
std::function<void(ScreenPoint)> g_handler;

std::mutex g_below_mutex;
std::optional<std::uint32_t> g_below;

}  // namespace

void store_border_geometry(const NativeBorderGeometry& geometry) { *geometry_record().lock_ignoring_poison() = geometry; }

NativeBorderGeometry border_geometry() { return *geometry_record().lock_ignoring_poison(); }

// Returns whether the border is visible, read under the same lock as the write, so the caller
// learns if the new colour shows now.
bool store_border_colour(std::uint32_t colour) {
    auto record = geometry_record().lock_ignoring_poison();
    record->colour = colour;
    return record->visible;
}

// Clears only the flag; position, size and colour stay in the record.
void hide_border_geometry() { geometry_record().lock_ignoring_poison()->visible = false; }

// The band takes at most a third of the shorter side: thickness 12 on a 300 by 30 area gives 10.
// Negative sides count as 0.
std::int32_t border_band(std::int32_t width, std::int32_t height, std::int32_t thickness) {
    if (thickness < 2) return 2;
    const auto smaller = std::uint32_t(std::max(0, std::min(width, height)));
    return std::min(thickness, std::int32_t(smaller / 3));
}

bool border_shown(const NativeBorderGeometry& g) { return g.visible && g.width >= 8 && g.height >= 8; }

void keep_border_below(std::optional<std::uint32_t> window) {
    {
        // The scope ends before the update is posted: the new value is then in place, and code
        // that reads it through border_kept_below can take this mutex.
        std::lock_guard lock(g_below_mutex);
        g_below = window;
    }
    if (existing_native_border_window()) (void)post_border_update();
}

std::optional<std::uint32_t> border_kept_below() {
    std::lock_guard lock(g_below_mutex);
    return g_below;
}

void set_border_context_menu_handler(std::function<void(ScreenPoint)> handler) {
    std::lock_guard lock(g_handler_mutex);
    g_handler = std::move(handler);
}

void call_border_context_menu_handler(ScreenPoint at) {
    // Called through a copy, so a handler may install another one without deadlocking on the
    // mutex, and the running one stays alive when replaced.
    std::function<void(ScreenPoint)> handler;
    {
        std::lock_guard lock(g_handler_mutex);
        handler = g_handler;
    }
    if (handler) handler(at);
}

}  // namespace corvane::platform
