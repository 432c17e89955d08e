// The window, monitor and dock helpers over the WindowSystem and ScreenSource facilities.
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>

#include "corvane/platform/window_system.h"

namespace corvane::platform {
namespace {

constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

std::int32_t saturate_i32(std::int64_t v) {
    return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), kI32Max));
}

std::atomic<std::uint32_t> g_fit_target{0};

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims Unicode white space and keeps at most max_units UTF-16 code units; invalid UTF-8 becomes
// U+FFFD.
std::string trimmed_title(const std::string& raw, std::size_t max_units) {
    gchar* valid = g_utf8_make_valid(raw.data(), gssize(raw.size()));
    std::u32string chars;
    for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) chars.push_back(g_utf8_get_char(p));
    g_free(valid);
    std::size_t units = 0, keep = 0;
    while (keep < chars.size() && units + (chars[keep] > 0xFFFF ? 2 : 1) <= max_units)
        units += chars[keep++] > 0xFFFF ? 2 : 1;
    chars.resize(keep);
    std::size_t b = 0, e = chars.size();
    while (b < e && is_white_space(chars[b])) ++b;
    while (e > b && is_white_space(chars[e - 1])) --e;
    std::string out;
    for (std::size_t i = b; i < e; ++i) {
        char buf[6];
        out.append(buf, std::size_t(g_unichar_to_utf8(gunichar(chars[i]), buf)));
    }
    return out;
}

std::string executable_name_of(std::uint32_t pid) {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || path.empty()) return {};
    auto name = path.filename().string();
    return name.empty() ? path.string() : name;
}

std::string lower_unicode(std::string_view text) {
    gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    gchar* lower = g_utf8_strdown(valid, -1);
    std::string out(lower);
    g_free(lower);
    g_free(valid);
    return out;
}

// Whether a monitor lies beyond the monitor's left or right edge and shares some of its rows.
bool monitor_beyond_edge(const MonitorInfo& info, DockEdge edge, ScreenSource& screens) {
    auto raw = screens.enumerate_displays();
    if (!raw) return false;
    for (const DisplayInfo& m : displays_with_fallbacks(*raw)) {
        const std::int64_t left = m.x, right = std::int64_t(m.x) + m.width_px;
        const std::int64_t top = m.y, bottom = std::int64_t(m.y) + m.height_px;
        if (bottom <= info.bounds.top || top >= info.bounds.bottom) continue;
        if (edge == DockEdge::Right ? left >= info.bounds.right : right <= info.bounds.left) return true;
    }
    return false;
}

}  // namespace

const RecordFields<CaptureWindowRect>& json_fields(CaptureWindowRect*) {
    using W = CaptureWindowRect;
    static constexpr JsonField<W> fields[] = {
        field<&W::window_id>("windowId", FieldRule::Required),
        field<&W::title>("title", FieldRule::Required),
        field<&W::app_name>("appName", FieldRule::Required),
        field<&W::rect>("rect", FieldRule::Required),
        field<&W::z_order>("zOrder", FieldRule::Required),
    };
    static constexpr RecordFields<W> record{"CaptureWindowRect", fields};
    return record;
}

Guarded<AppBarState>& appbar_state() {
    static Guarded<AppBarState> state("appbar state");
    return state;
}

Guarded<FittedWindowState>& fitted_window_state() {
    static Guarded<FittedWindowState> state("fitted window state");
    return state;
}

std::optional<MonitorInfo> monitor_info_for_rect(const DisplayInfo& display, ScreenSource& screens,
                                                 WindowSystem& windows) {
    auto raw = screens.enumerate_displays();
    if (!raw || raw->empty()) return std::nullopt;
    std::int64_t cx = std::min<std::int64_t>(std::int64_t(display.x) + display.width_px / 2, kI32Max);
    std::int64_t cy = std::min<std::int64_t>(std::int64_t(display.y) + display.height_px / 2, kI32Max);
    const DisplayInfo* best = nullptr;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    auto monitors = displays_with_fallbacks(*raw);
    for (const DisplayInfo& m : monitors) {
        std::int64_t right = std::int64_t(m.x) + m.width_px, bottom = std::int64_t(m.y) + m.height_px;
        std::int64_t dx = cx < m.x ? m.x - cx : (cx >= right ? cx - right + 1 : 0);
        std::int64_t dy = cy < m.y ? m.y - cy : (cy >= bottom ? cy - bottom + 1 : 0);
        std::int64_t distance = dx * dx + dy * dy;
        if (distance < best_distance) best_distance = distance, best = &m;
    }
    MonitorInfo info;
    info.monitor = best->display_id;
    info.bounds = {best->x, best->y, saturate_i32(std::int64_t(best->x) + best->width_px),
                   saturate_i32(std::int64_t(best->y) + best->height_px)};
    info.work_area = info.bounds;
    if (auto desk = windows.desktop_work_area()) {
        Edges w{std::max(desk->left, info.bounds.left), std::max(desk->top, info.bounds.top),
                std::min(desk->right, info.bounds.right), std::min(desk->bottom, info.bounds.bottom)};
        if (w.left < w.right && w.top < w.bottom) info.work_area = w;
    }
    return info;
}

RectArea work_area_for_rect(const DisplayInfo& display, ScreenSource& screens, WindowSystem& windows) {
    RectArea own{display.x, display.y, display.width_px, display.height_px};
    auto info = monitor_info_for_rect(display, screens, windows);
    if (!info) return own;
    if (auto bar = appbar_state().lock()) {
        const AppBarState& s = **bar;
        if (s.registered && s.width != 0 && s.height != 0 && s.monitor == info->monitor)
            return {s.x, s.y, s.width, s.height};
    }
    const Edges& w = info->work_area;
    if (w.left < w.right && w.top < w.bottom)
        return {w.left, w.top, std::uint32_t(std::int64_t(w.right) - w.left), std::uint32_t(std::int64_t(w.bottom) - w.top)};
    return own;
}

bool reserve_dock_appbar(std::uint32_t window, DockEdge edge, std::uint32_t thickness, const DisplayInfo& display,
                         ScreenSource& screens, WindowSystem& windows) {
    auto info = monitor_info_for_rect(display, screens, windows);
    if (!info) return false;
    if (monitor_beyond_edge(*info, edge, screens)) return false;
    std::optional<AppBarState> before;
    {
        auto bar = appbar_state().lock_ignoring_poison();
        if (bar->registered && bar->monitor == info->monitor) before = *bar;
    }
    if (!windows.set_dock_strut(window, edge, thickness, info->bounds)) return false;
    AppBarState s = before.value_or(AppBarState{});
    if (!before) {
        const Edges& w = info->work_area;
        s.x = w.left;
        s.y = w.top;
        s.width = std::uint32_t(std::max<std::int64_t>(std::int64_t(w.right) - w.left, 0));
        s.height = std::uint32_t(std::max<std::int64_t>(std::int64_t(w.bottom) - w.top, 0));
    }
    s.registered = true;
    s.window = window;
    s.monitor = info->monitor;
    s.edge = edge;
    s.thickness = thickness;
    *appbar_state().lock_ignoring_poison() = s;
    return true;
}

void remove_dock_appbar(WindowSystem& windows) {
    AppBarState noted;
    {
        auto bar = appbar_state().lock_ignoring_poison();
        noted = *bar;
        bar->registered = false;
    }
    if (noted.registered) windows.set_dock_strut(noted.window, noted.edge, 0, Edges{});
}

void foreground_is_taskbar(WindowSystem& windows) {
    auto window = windows.active_window();
    if (!window || !windows.is_visible(*window) || windows.is_minimized(*window)) return;
    if (windows.is_shell_window(*window)) return;
    auto pid = windows.window_pid(*window);
    if (!pid || *pid == 0 || *pid == std::uint32_t(getpid())) return;
    g_fit_target.store(*window, std::memory_order_release);
}

std::uint32_t fit_target_window() { return g_fit_target.load(std::memory_order_acquire); }

bool fit_window_into_rect(const RectArea& rect, WindowSystem& windows, FitMaximized maximized) {
    if (rect.width < 200 || rect.height < 160) return false;
    std::uint32_t window = fit_target_window();
    if (window == 0 || !windows.is_window(window) || !windows.is_visible(window)) return false;
    if (windows.is_minimized(window)) windows.unminimize(window);
    const bool was_maximized = windows.is_maximized(window);
    if (was_maximized && maximized == FitMaximized::Remaximize) {
        windows.set_maximized(window, false);
        windows.set_maximized(window, true);
        return true;
    }
    auto outer = windows.outer_rect(window);
    if (!outer) return false;
    if (auto fitted = fitted_window_state().lock()) {
        FittedWindowState& s = **fitted;
        if (!s.active || s.window != window) s = {true, window, *outer, was_maximized};
    }
    if (was_maximized) windows.set_maximized(window, false);
    // X11 frames are drawn by the window manager and visible, so there is no invisible border to
    // make up for: the outer rectangle is placed on the rectangle itself.
    return windows.move_outer_rect(window, rect);
}

void restore_fitted_window(WindowSystem& windows) {
    FittedWindowState noted;
    {
        auto fitted = fitted_window_state().lock_ignoring_poison();
        noted = *fitted;
        fitted->active = false;
    }
    if (!noted.active || !windows.is_window(noted.window)) return;
    if (windows.is_maximized(noted.window) || windows.is_minimized(noted.window)) return;
    if (noted.was_maximized) return windows.set_maximized(noted.window, true);
    std::int64_t width = std::int64_t(noted.rect.right) - noted.rect.left;
    std::int64_t height = std::int64_t(noted.rect.bottom) - noted.rect.top;
    if (width >= 100 && height >= 80)
        windows.move_outer_rect(noted.window, {noted.rect.left, noted.rect.top, std::uint32_t(width), std::uint32_t(height)});
}

std::optional<WindowSource> foreground_window_source(WindowSystem& windows) {
    auto window = windows.active_window();
    if (!window) return std::nullopt;
    WindowSource source;
    if (auto title = windows.window_title(*window)) source.title = trimmed_title(*title, 255);
    if (auto pid = windows.window_pid(*window); pid && *pid != 0) source.app_name = executable_name_of(*pid);
    if (!source.app_name.empty()) return source;
    if (!source.title.empty()) return WindowSource{{}, source.title};
    return std::nullopt;
}

bool is_own_window_title(std::string_view title) {
    static constexpr std::string_view kLowerMarkers[] = {"overlay", "toast", "gif 录制栏", "gif-bar", "sop-bar",
                                                         "split-dock", "split-compare"};
    static constexpr std::string_view kExactMarkers[] = {"录制区域边框", "录屏控制栏",     "滚动长截图",
                                                         "SOP 录制栏",   "分屏参考停靠栏", "双图分屏对比",
                                                         "剪贴板",       "提词器",         "摄像头画中画"};
    std::string lower = lower_unicode(title);
    if (lower.find("corvane") == std::string::npos && title.find("珂梵") == std::string_view::npos) return false;
    for (auto m : kLowerMarkers)
        if (lower.find(m) != std::string::npos) return true;
    for (auto m : kExactMarkers)
        if (title.find(m) != std::string_view::npos) return true;
    return false;
}

std::vector<CaptureWindowRect> list_top_level_windows(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                      std::uint32_t height, WindowSystem& windows) {
    std::vector<CaptureWindowRect> out;
    auto listed = windows.list_windows();
    if (!listed) return out;
    std::int64_t area_right = std::min<std::int64_t>(std::int64_t(x) + width, kI32Max);
    std::int64_t area_bottom = std::min<std::int64_t>(std::int64_t(y) + height, kI32Max);
    for (std::size_t i = 0; i < listed->size(); ++i) {
        const RawWindow& w = (*listed)[i];
        if (w.minimized) continue;
        std::int64_t ww = w.width.value_or(0), wh = w.height.value_or(0);
        if (ww < 32 || wh < 32) continue;
        std::int64_t wx = w.x.value_or(0), wy = w.y.value_or(0);
        std::int64_t left = std::max<std::int64_t>(wx, x), top = std::max<std::int64_t>(wy, y);
        std::int64_t visible_w = std::min(wx + ww, area_right) - left;
        std::int64_t visible_h = std::min(wy + wh, area_bottom) - top;
        if (visible_w < 32 || visible_h < 32) continue;
        std::string title = w.title.value_or(""), app = w.app_name.value_or("");
        if (is_own_window_title(title) || lower_unicode(app) == "window server" || (title.empty() && app.empty()))
            continue;
        out.push_back({w.id, std::move(title), std::move(app),
                       RectArea{std::int32_t(left - x), std::int32_t(top - y), std::uint32_t(visible_w), std::uint32_t(visible_h)},
                       std::int32_t(i)});
    }
    return out;
}

std::optional<RectArea> find_window_by_id(std::uint32_t id, WindowSystem& windows) {
    auto listed = windows.list_windows();
    if (!listed) return std::nullopt;
    auto it = std::find_if(listed->begin(), listed->end(), [id](const RawWindow& w) { return w.id == id; });
    if (it == listed->end() || !it->width || !it->height || *it->width < 16 || *it->height < 16) return std::nullopt;
    return RectArea{it->x.value_or(0), it->y.value_or(0), *it->width, *it->height};
}

}  // namespace corvane::platform
