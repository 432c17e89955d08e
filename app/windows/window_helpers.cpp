/*
 * Holds the window work the features share: placing windows, showing and waking them, reloading
 * failed pages and keeping windows out of captures. Much of it runs on the UI thread, either
 * posted without waiting or through run_on_ui, whose result the caller gets back. Two tables keyed
 * by window label carry state between calls: a guarded one of page reload budgets, and an
 * unguarded one of planned origins for the UI thread alone. For a screen grab the order matters:
 * hide_windows_before_grab first, then wait_for_hidden_windows with its result, then the grab.
 */
#include "windows/window_helpers.h"

#include <gtk/gtk.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "corvane/guarded.h"
#include "corvane/platform/capture_exclusion.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/window_system.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "lib/run.h"
#include "state/storage_paths.h"
#include "windows/app_state_access.h"
#include "windows/window_placement.h"

namespace corvane::app {
namespace {

// Together these form a sliding window: a fourth reload is refused until the oldest of the last
// three is 15 s old.
constexpr auto kReloadWindow = std::chrono::seconds(15);
constexpr std::size_t kMaxReloadsInWindow = 3;
// Floor and limit are both measured from the same start in wait_for_hidden_windows, so the floor
// is not added on top of the compositor wait.
constexpr auto kHiddenWaitFloor = std::chrono::milliseconds(75);
constexpr auto kCompositorWaitLimit = std::chrono::milliseconds(250);

// Truncates toward zero and maps NaN to 0. The bounds are tested before the cast because
// converting an out-of-range double to an integer is undefined behaviour.
std::int32_t saturate(double v) {
    if (!(v == v)) return 0;
    if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}

// The sum is formed in 64 bits and then clamped, so 2147483000 + 1000 gives 2147483647 instead of
// wrapping to a negative coordinate.
std::int32_t saturating_add(std::int32_t a, std::int64_t b) { return saturate(double(std::int64_t(a) + b)); }

// Windows whose page-process handler is in place, by label, each with its own reload budget.
struct Hooked {
    // Shared ownership lets on_webview_process_failed go on using a budget after the lock is
    // released, even if forget_hooked_window erases the entry meanwhile. The transparent
    // comparator allows lookups by string_view without building a string.
    std::map<std::string, std::shared_ptr<CrashReloadBudget>, std::less<>> budgets;
};
// Built on first use. lock() can come back empty, so each user tests the guard before reaching for
// the table.
Guarded<Hooked>& hooked() {
    static Guarded<Hooked> g("recovery_hooked_windows");
    return g;
}

// Only ever adds an exclusion: with false, one made earlier stays in place.
void apply_exclusion_decision(shell::WebWindow& window, bool exclude) {
    if (exclude) set_window_capture_excluded(window, true);
}

}  // namespace

bool on_ui_thread() { return shell::Application::on_ui_thread(); }

// open_tool_window keeps windows with these labels out of captures whatever the user's setting
// says.
bool is_tool_bar_window_label(std::string_view label) {
    for (std::string_view l : {"toast", "gif-bar", "sop-bar", "scroll-hud", "recorder-bar", "teleprompter", "recording-border"})
        if (label == l) return true;
    return false;
}

// set_window_capture_excluded and refresh_window_by_label leave these windows alone. "toast" and
// "recording-border" are tool bar labels too, and there this list wins, since the exclusion call
// returns before touching them.
bool is_self_managed_window_label(std::string_view label) {
    return label == "toast" || label == "overlay" || label == "recording-border" ||
           (label.size() >= 4 && label.starts_with("pin-"));
}

// Centres the bar near the display's top edge. On a display at (0, 0), 1920 wide with scale 1.5, a
// 540 wide bar goes to x = (1920 - 540) / 2 = 690 and y = 1.5 * 20 = 30. A scale that is not
// finite keeps the margin of 20.
std::pair<std::int32_t, std::int32_t> tool_bar_position(const platform::DisplayInfo& display, std::int32_t bar_width) {
    std::int32_t margin = 20;
    if (std::isfinite(display.scale_factor))
        margin = saturate(std::round(std::clamp(display.scale_factor, 0.5, 4.0) * 20.0));
    // Widths from 0 to 200 count as 200, and a negative one counts as 540.
    const std::int64_t bar = bar_width >= 201 ? bar_width : bar_width >= 0 ? 200 : 540;
    // The display width is unsigned here; one beyond the signed range counts as unknown.
    const std::int64_t width = display.width_px > std::uint32_t(std::numeric_limits<std::int32_t>::max())
                                   ? 1920
                                   : std::int64_t(display.width_px);
    // Negative when the bar is wider than the display, so it overhangs both sides alike: width 400
    // and bar 540 give -70.
    const std::int64_t offset = (width - bar) / 2;  // truncates toward zero
    return {saturating_add(display.x, offset), saturating_add(display.y, margin)};
}

// The queue holds the times of granted reloads, oldest first. With reloads at 0, 2 and 4 s, a try
// at 5 s is refused, and one at 15 s passes because the first entry has just expired. A refused
// try is not recorded, so repeated failures do not prolong the refusal.
bool CrashReloadBudget::try_reload(Clock::time_point now) {
    std::lock_guard lk(m_mutex);
    while (!m_reloads.empty() && now - m_reloads.front() >= kReloadWindow) m_reloads.pop_front();
    if (m_reloads.size() >= kMaxReloadsInWindow) return false;
    m_reloads.push_back(now);
    return true;
}

// Safe to repeat, as wake_window_paint does on each call: try_emplace keeps an existing budget, so
// reloads already spent still count.
void ensure_webview_recovery_hook(shell::WebWindow& window) {
    auto guard = hooked().lock();
    if (!guard) return;
    (*guard)->budgets.try_emplace(window.label(), std::make_shared<CrashReloadBudget>());
}

// A window later created under the same label then starts with a full budget.
void forget_hooked_window(std::string_view label) {
    auto guard = hooked().lock();
    if (!guard) return;
    if (auto it = (*guard)->budgets.find(label); it != (*guard)->budgets.end()) (*guard)->budgets.erase(it);
}

bool is_recovery_hooked(std::string_view label) {
    auto guard = hooked().lock();
    return guard && (*guard)->budgets.find(label) != (*guard)->budgets.end();
}

// Reloads the page while its budget lasts. Once that is spent the window is only redrawn, which
// stops a page that fails on every load from reloading endlessly. A window without a hook gets
// neither.
void on_webview_process_failed(shell::WebWindow& window, shell::WebProcessEnd end) {
    // A process we ended on purpose is no failure.
    if (end == shell::WebProcessEnd::TerminatedByApi) return;
    std::shared_ptr<CrashReloadBudget> budget;
    {
        // The table's lock covers just the lookup. The budget has its own mutex, and the reload
        // runs with neither held.
        auto guard = hooked().lock();
        if (guard)
            if (auto it = (*guard)->budgets.find(window.label()); it != (*guard)->budgets.end()) budget = it->second;
    }
    if (!budget) return;
    if (budget->try_reload(CrashReloadBudget::Clock::now())) window.reload();
    window.queue_redraw();
}

void disable_window_transitions(shell::WebWindow& window) {
    // X11 window managers animate nothing we could switch off per window; what remains is the hook.
    ensure_webview_recovery_hook(window);
}

// Brings the platform's list of excluded windows in line with the wish, in either direction.
void set_window_capture_excluded(shell::WebWindow& window, bool exclude) {
    if (is_self_managed_window_label(window.label())) return;
    const auto handle = window.native_handle();
    if (handle == 0) {
        // Not realized yet (a window created on first need): applied the moment it has a handle,
        // before it can show in a grab; wishes run in order, so the latest holds.
        window.when_realized([&window, exclude] { set_window_capture_excluded(window, exclude); });
        return;
    }
    // The list takes 32-bit ids. A wider handle is ignored, since cutting it down could name some
    // other window.
    if (handle > std::numeric_limits<std::uint32_t>::max()) return;
    const auto id = std::uint32_t(handle);
    const auto current = platform::excluded_windows();
    const bool is_excluded = std::find(current.begin(), current.end(), id) != current.end();
    // Already as wished: repeated calls cost no second registration and no redraw.
    if (is_excluded == exclude) return;
    if (exclude) platform::register_excluded_window(id);
    else platform::unregister_excluded_window(id);
    if (window.is_visible()) window.queue_redraw();
}

// `force` asks for a redraw even while the window does not yet count as visible, as right after
// show(). The script runs either way and does nothing on a page that has not defined the function.
void wake_window_paint(shell::WebWindow& window, bool force) {
    ensure_webview_recovery_hook(window);
    if (force || window.is_visible()) window.queue_redraw();
    window.evaluate_script("window.__corvaneWakePaint && window.__corvaneWakePaint()");
}

// The label is copied because the caller's view may be gone when the posted task runs. The window
// is looked up only then, so one closed meanwhile is skipped.
void refresh_window_by_label(shell::Application& app, std::string_view label) {
    if (is_self_managed_window_label(label)) return;
    shell::Application::post([&app, label = std::string(label)] {
        auto* window = app.window(label);
        if (window && window->is_visible()) wake_window_paint(*window, false);
    });
}

namespace {

// Origins planned for the next appearance of a window, by label. UI thread only.
std::map<std::string, std::pair<std::int32_t, std::int32_t>, std::less<>>& planned_origins() {
    // An entry serves one appearance: place_appearing_tool_window removes it on use, and the next
    // opening is centred again.
    static std::map<std::string, std::pair<std::int32_t, std::int32_t>, std::less<>> planned;
    return planned;
}

// UI thread. Centres a window that is about to appear on the display of `near`, else the pointer's.
void place_appearing_tool_window(shell::WebWindow& window, std::optional<platform::ScreenPoint> near, int width,
                                 int height) {
    // A planned origin wins over `near` and the pointer, and is taken as it stands, without
    // checking that it lies on a display.
    if (auto it = planned_origins().find(window.label()); it != planned_origins().end()) {
        window.move_to(it->second.first, it->second.second);
        planned_origins().erase(it);
        return;
    }
    if (!near) near = platform::cursor_position();
    // With no pointer position, no display list or no display at that point, the window is not
    // moved and appears where the window manager puts it.
    if (!near) return;
    auto displays = platform::list_display_infos();
    if (!displays) return;
    // The size comes in logical pixels while displays are measured in physical ones: 400 x 300 at
    // scale 2 is centred as 800 x 600.
    const int scale = std::max(1, window.scale_factor());
    if (auto origin = tool_window_origin(*displays, *near, width * scale, height * scale))
        window.move_to(origin->first, origin->second);
}

}  // namespace

void focus_main_window(shell::Application& app, AppState* state) {
    shell::Application::post([&app, state] {
        // Must be asked before ensure_main_window, after which the window exists in either case.
        const bool made_now = app.window("main") == nullptr;
        auto* window = ensure_main_window(app);
        if (!window) return;
        // Made only now (after a start for the tray): it appears on the pointer's display as the
        // tool windows do, where GTK's centring would take the primary monitor.
        if (made_now) {
            const auto g = window->frame_geometry();
            // The frame is in physical pixels, and place_appearing_tool_window multiplies by the
            // scale again, so it is divided out here: 1200 at scale 2 goes in as 600.
            const int scale = std::max(1, window->scale_factor());
            place_appearing_tool_window(*window, std::nullopt, g.width / scale, g.height / scale);
        }
        disable_window_transitions(*window);
        window->unminimize();
        window->show();
        // Called directly and not through apply_exclusion_decision, so that a false also lifts an
        // earlier exclusion.
        set_window_capture_excluded(*window, state_hides_self_from_capture(state));
        window->focus();
        wake_window_paint(*window, true);
        // A second wake-up once the window has had time to appear. It goes by label, so a window
        // closed within the 120 ms is simply not found.
        platform::Runtime::instance().run_after(std::chrono::milliseconds(120),
                                                [&app] { refresh_window_by_label(app, "main"); });
    });
}

namespace {
// The pauses alone add up to about 15 s before an unheard event is dropped.
constexpr int kHeardTries = 300;
constexpr guint kHeardPauseMs = 50;

// One event still waiting for a listener. It keeps the window's label and not a pointer, because
// the window may close between two tries.
struct HeardEmit {
    shell::Application* app;
    std::string label, name;
    Json payload;
    int tries_left;
};

// Asks the page's bridge to emit the event and takes a positive number as heard. A missing bridge
// answers 0, which like a failed call leads to another try after a pause. If the window is gone,
// the event is dropped.
void try_emit_heard(std::unique_ptr<HeardEmit> emit) {
    auto* window = emit->app->window(emit->label);
    if (!window) return;
    // Name and payload are written as JSON, so quotes and line breaks in them cannot break the
    // script. Invalid UTF-8 in the payload is replaced, where the default handler would throw.
    const std::string body = "const bridge = window.__CORVANE__;\nreturn bridge ? bridge.__emit(" +
                             Json(emit->name).dump() + ", " +
                             emit->payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ") : 0;";
    window->call_async_function(body, [emit = std::shared_ptr<HeardEmit>(std::move(emit))](Result<Json> heard) {
        if (heard && heard->is_number() && heard->get<double>() > 0) return;
        if (--emit->tries_left <= 0) return;
        // The timer takes a bare pointer, so ownership passes through it, and the timer callback
        // puts it back into a unique_ptr at once.
        auto* again = new HeardEmit(*emit);
        g_timeout_add(kHeardPauseMs, +[](gpointer data) -> gboolean {
            try_emit_heard(std::unique_ptr<HeardEmit>(static_cast<HeardEmit*>(data)));
            // Each timer fires once; a further try arms its own.
            return G_SOURCE_REMOVE;
        }, again);
    });
}
}  // namespace

// The first try runs at once on the calling thread, not posted. The window must already exist,
// since an unknown label ends the attempt without a retry.
void emit_once_heard(shell::Application& app, std::string label, std::string name, Json payload) {
    try_emit_heard(std::make_unique<HeardEmit>(HeardEmit{&app, std::move(label), std::move(name), std::move(payload), kHeardTries}));
}

bool split_dock_capture_exclusion(AppState* state) { return state_split_dock_excludes(state); }

shell::WindowOptions hidden_tool_window_options(std::string label, std::string url, std::string title, int width, int height) {
    shell::WindowOptions o;
    o.label = std::move(label);
    o.url = std::move(url);
    o.title = std::move(title);
    o.width = width;
    o.height = height;
    o.resizable = false;
    o.decorations = false;
    // Created hidden, so the caller can place it before it is first seen.
    o.visible = false;
    o.skip_taskbar = true;
    o.always_on_top = true;
    return o;
}

// Top-left corner that centres a window of this physical size on the display containing `near`, or
// nothing when no display contains it. On a display at (1920, 0) of 1920 x 1080, an 800 x 600
// window goes to (2480, 240).
std::optional<std::pair<std::int32_t, std::int32_t>> tool_window_origin(const std::vector<platform::DisplayInfo>& displays,
                                                                        platform::ScreenPoint near, std::int32_t width,
                                                                        std::int32_t height) {
    const auto id = platform::display_at_point(displays, near);
    auto it = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return id && d.display_id == *id; });
    if (it == displays.end()) return std::nullopt;
    const std::int64_t w = std::max(width, 0), h = std::max(height, 0);
    const std::int64_t dw = std::min<std::int64_t>(it->width_px, std::numeric_limits<std::int32_t>::max());
    const std::int64_t dh = std::min<std::int64_t>(it->height_px, std::numeric_limits<std::int32_t>::max());
    // A window larger than the display keeps its top-left corner on it.
    return std::pair{saturating_add(it->x, std::max<std::int64_t>((dw - w) / 2, 0)),
                     saturating_add(it->y, std::max<std::int64_t>((dh - h) / 2, 0))};
}

// Places two windows side by side, centred as a pair. In a 1920 x 1040 area at (0, 0), windows of
// 600 x 400 and 500 x 700 with a gap of 20 take 1120, leaving 400 on the left: the first goes to
// (400, 320), the second to (1020, 170). Negative sizes and gaps count as 0.
PairOrigins pair_origins(const RectArea& work, std::pair<std::int32_t, std::int32_t> first,
                         std::pair<std::int32_t, std::int32_t> second, std::int32_t gap) {
    const std::int64_t ww = std::min<std::int64_t>(work.width, std::numeric_limits<std::int32_t>::max());
    const std::int64_t wh = std::min<std::int64_t>(work.height, std::numeric_limits<std::int32_t>::max());
    const std::int64_t w1 = std::max(first.first, 0), h1 = std::max(first.second, 0);
    const std::int64_t w2 = std::max(second.first, 0), h2 = std::max(second.second, 0);
    const std::int64_t g = std::max(gap, 0);
    // Each window's top edge inside the area: centred where it fits, else at the area's top.
    const auto centred_y = [&](std::int64_t h) { return saturating_add(work.y, std::max<std::int64_t>((wh - h) / 2, 0)); };
    if (w1 + g + w2 <= ww) {
        const std::int64_t left = (ww - (w1 + g + w2)) / 2;
        return {{saturating_add(work.x, left), centred_y(h1)}, {saturating_add(work.x, left + w1 + g), centred_y(h2)}};
    }
    // Too wide for one row: the first takes the top-left corner and the second the bottom-right,
    // which keeps their overlap as small as the area allows. A second window larger than the area
    // starts at the area's own corner.
    return {{work.x, work.y},
            {saturating_add(work.x, std::max<std::int64_t>(ww - w2, 0)), saturating_add(work.y, std::max<std::int64_t>(wh - h2, 0))}};
}

// Work area of the pointer's display, else of the default display, else of the first one listed.
// The check for an empty list is what makes that last step valid.
std::optional<RectArea> pointer_work_area() {
    auto displays = platform::list_display_infos();
    if (!displays || displays->empty()) return std::nullopt;
    const auto near = platform::cursor_position();
    const auto id = near ? platform::display_at_point(*displays, *near) : std::nullopt;
    auto it = std::find_if(displays->begin(), displays->end(), [&](const auto& d) { return id && d.display_id == *id; });
    if (it == displays->end()) it = std::find_if(displays->begin(), displays->end(), [](const auto& d) { return d.is_default; });
    if (it == displays->end()) it = displays->begin();
    return platform::work_area_for_rect(*it);
}

// Call on the UI thread, as the table has no lock. A second plan replaces the first.
// open_tool_window does not use the plan while the window is visible, so it then waits for the
// next appearance.
void plan_tool_window_origin(std::string label, std::pair<std::int32_t, std::int32_t> origin) {
    planned_origins()[std::move(label)] = origin;
}

// Withdraws a plan whose window is not going to appear after all, so that it cannot steer a later
// opening.
void forget_planned_origin(std::string_view label) {
    if (auto it = planned_origins().find(label); it != planned_origins().end()) planned_origins().erase(it);
}

// Grows a size with the desktop's font scale and never shrinks it. At 1.25 a width of 400 becomes
// 500, with room for 450 it becomes 450, and with room for only 300 it stays 400. A room of 0 or
// less sets no limit.
std::pair<int, int> font_scaled_size(std::pair<int, int> size, double font_scale, std::pair<int, int> room) {
    // Scales beyond what any desktop sets are taken as unreadable.
    if (!std::isfinite(font_scale) || font_scale <= 1.0 || font_scale > 4.0) return size;
    const auto grown = [&](int given, int limit) {
        const int wanted = saturate(std::ceil(double(given) * font_scale));
        return std::max(given, limit > 0 ? std::min(wanted, limit) : wanted);
    };
    return {grown(size.first, room.first), grown(size.second, room.second)};
}

// 96 dots per inch is scale 1, so a setting of 147456 is 144 dpi and gives 1.5.
double desktop_font_scale() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return 1.0;
    gint dpi = 0;  // in 1024ths of a dot per inch; 0 or less when unset
    g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
    return dpi > 0 ? double(dpi) / 1024.0 / 96.0 : 1.0;
}

// Waits for the UI thread. The result fits the `near` of open_tool_window, to open one window on
// the display where another is shown.
std::optional<platform::ScreenPoint> window_centre(shell::Application& app, std::string_view label) {
    return run_on_ui([&]() -> std::optional<platform::ScreenPoint> {
        const auto* window = app.window(label);
        if (!window || !window->is_visible()) return std::nullopt;
        const auto g = window->frame_geometry();
        return platform::ScreenPoint{saturating_add(g.x, g.width / 2), saturating_add(g.y, g.height / 2)};
    });
}


// Shows the window with this label, creating it on first use, and waits until the UI thread has
// done so. An existing window keeps its page, title and size; the arguments for those count only
// at creation.
Status open_tool_window(shell::Application& app, AppState* state, const std::string& label, const std::string& view,
                        const std::string& title, int width, int height, bool always_on_top,
                        std::optional<platform::ScreenPoint> near) {
    // The dock follows its own rule, tool bars are always excluded, and other windows follow the
    // user's setting.
    const bool exclude = label == "split-dock"            ? split_dock_capture_exclusion(state)
                         : is_tool_bar_window_label(label) ? true
                                                           : state_hides_self_from_capture(state);
    const Status status = run_on_ui([&]() -> Status {
        if (auto* window = app.window(label)) {
            window->unminimize();
            // A window already on screen stays where the user has put it. A hidden one is placed
            // before show(), so that it does not appear in one spot and jump to another.
            if (!window->is_visible()) place_appearing_tool_window(*window, near, width, height);
            window->show();
            apply_exclusion_decision(*window, exclude);
            window->set_always_on_top(always_on_top);
            window->focus();
            wake_window_paint(*window, true);
            return ok();
        }
        shell::WindowOptions o;
        o.label = label;
        o.url = "index.html?view=" + view;
        o.title = title;
        o.width = width;
        o.height = height;
        o.always_on_top = always_on_top;
        o.visible = false;
        o.map_after_view = true;
        if (label == "video-preview") {
            o.min_width = 760;
            o.min_height = 560;
            o.background = shell::Rgba{0x0F, 0x17, 0x2A, 0xFF};
        }
        auto created = app.create_window(o);
        if (!created) return fail("failed to open tool window '" + label + "': " + created.error());
        auto* window = *created;
        disable_window_transitions(*window);
        // Comes before the first show(). If the window has no native handle yet, the wish is
        // stored and applied when it gets one.
        apply_exclusion_decision(*window, exclude);
        place_appearing_tool_window(*window, near, width, height);
        window->show();
        wake_window_paint(*window, true);
        return ok();
    });
    if (!status) return status;
    // Sent for a reopened window as well as for a new one, but not after a failed creation.
    emit_event(label + "-updated", true);
    return ok();
}

// Returns before the window has closed; a label without a window is ignored.
void close_window_by_label(shell::Application& app, std::string_view label) {
    shell::Application::post([&app, label = std::string(label)] {
        if (auto* window = app.window(label)) window->close();
    });
}

// Hides those of the named windows that are visible and reports which they were. On return the
// hides have been requested, but the windows may still be on screen, so pass the result to
// wait_for_hidden_windows before grabbing.
HiddenOwnWindows hide_windows_before_grab(shell::Application& app, std::vector<std::string_view> labels) {
    return run_on_ui([&app, &labels] {
        std::vector<shell::WebWindow*> visible;
        for (std::string_view label : labels) {
            auto* window = app.window(label);
            if (!window) continue;
            disable_window_transitions(*window);
            if (window->is_visible()) visible.push_back(window);
        }
        HiddenOwnWindows hidden;
        // `any` stays false here, and the later wait returns at once.
        if (visible.empty()) return hidden;
        std::vector<std::uint32_t> ids;
        for (auto* window : visible)
            if (const auto id = window->native_handle(); id != 0 && id <= std::numeric_limits<std::uint32_t>::max())
                ids.push_back(std::uint32_t(id));
        // Armed before the hides, so that the compositor's repaint after them cannot be missed.
        hidden.watch = platform::HiddenWindowWatch::arm(ids);
        for (auto* window : visible) {
            // Only windows that were really visible are listed, so restoring from this list does
            // not bring up one that was hidden before.
            hidden.labels.push_back(window->label());
            window->hide();
        }
        hidden.any = true;
        return hidden;
    });
}

HiddenOwnWindows hide_own_windows(shell::Application& app) {
    return hide_windows_before_grab(app, {"main", "overlay", "clipboard-popup", "toast"});
}

// Blocks the calling thread until the hidden windows should be off the screen. On the UI thread
// the round trip to the X server is left out.
void wait_for_hidden_windows(const HiddenOwnWindows& hidden) {
    if (!hidden.any) return;
    // Taken before the round trip, so its time counts towards both the limit and the floor.
    const auto start = std::chrono::steady_clock::now();
    // The X server has unmapped the windows once a round trip after the hides has come back.
    if (!on_ui_thread()) run_on_ui([] {
        if (GdkDisplay* d = gdk_display_get_default()) gdk_display_sync(d);
        return 0;
    });
    // A compositor shows the windows until its next repaint of where they were.
    if (hidden.watch) hidden.watch->wait_until_repainted(start + kCompositorWaitLimit);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // If the steps above took 30 ms, this sleeps another 45; after 75 ms or more it does not
    // sleep.
    if (elapsed < kHiddenWaitFloor) std::this_thread::sleep_for(kHiddenWaitFloor - elapsed);
}

// Chooses the folder by the text after the last dot, ignoring case: "clip.final.MP4" goes to the
// videos folder. A name without a dot or with another extension goes to the images folder.
std::string save_dialog_folder(AppState& state, std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1);
    bool video = false;
    for (std::string_view v : {"mp4", "gif", "webm", "mov", "mkv"}) video = video || ascii_iequals(ext, v);
    return (video ? videos_storage_dir(state) : images_storage_dir(state)).string();
}

}  // namespace corvane::app
