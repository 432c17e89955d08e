// Window helpers: opening and focusing the program's labelled windows, keeping them out of
// captures, repainting pages that come back, reloading a page whose web process died (at most 3
// times in 15 s), and hiding our own windows before a screen grab.
//
// Functions taking the application may be called from any thread; window work runs on the UI
// thread. Those returning a value wait for it when called off the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/platform/displays.h"
#include "corvane/platform/screen_repaint.h"
#include "corvane/result.h"
#include "corvane/shell/application.h"

namespace corvane::app {

struct AppState;

bool is_tool_bar_window_label(std::string_view label);
bool is_self_managed_window_label(std::string_view label);

// A tool bar centred at the top of the display, one margin (20 × scale) below its top edge.
std::pair<std::int32_t, std::int32_t> tool_bar_position(const platform::DisplayInfo& display, std::int32_t bar_width);

// The reload limit of one web view: a reload is allowed when fewer than three reloads happened
// within the last 15 seconds. Thread-safe.
class CrashReloadBudget {
public:
    using Clock = std::chrono::steady_clock;
    bool try_reload(Clock::time_point now);

private:
    std::mutex m_mutex;
    std::deque<Clock::time_point> m_reloads;
};

// UI thread.
void disable_window_transitions(shell::WebWindow& window);
void set_window_capture_excluded(shell::WebWindow& window, bool exclude);
void wake_window_paint(shell::WebWindow& window, bool force);
void ensure_webview_recovery_hook(shell::WebWindow& window);
void forget_hooked_window(std::string_view label);
// Delivered by the window-event handler for a web view's lost page process.
void on_webview_process_failed(shell::WebWindow& window, shell::WebProcessEnd end);
bool is_recovery_hooked(std::string_view label);

// Any thread. `state` may be null before the state exists.
void focus_main_window(shell::Application& app, AppState* state);
// Emits `name` to the window's page once the page listens for it: at once where it does, else
// asked again every 50 ms for up to 15 s (a page still loading, as the main window's is when
// focus_main_window has just made it). Dropped if the window goes. UI thread.
void emit_once_heard(shell::Application& app, std::string label, std::string name, Json payload);
void refresh_window_by_label(shell::Application& app, std::string_view label);
// Opens or raises a tool window. One that appears (new or hidden before) is centred on the display
// that holds `near` (a point of what it came from: the capture's display, the calling window),
// else on the pointer's display; a window already on the screen stays where it is.
Status open_tool_window(shell::Application& app, AppState* state, const std::string& label, const std::string& view,
                        const std::string& title, int width, int height, bool always_on_top,
                        std::optional<platform::ScreenPoint> near = std::nullopt);
// The top-left corner that centres a window of width × height physical pixels on the display
// holding `near` (the primary one when none holds it), kept on that display; none without displays.
std::optional<std::pair<std::int32_t, std::int32_t>> tool_window_origin(const std::vector<platform::DisplayInfo>& displays,
                                                                        platform::ScreenPoint near, std::int32_t width,
                                                                        std::int32_t height);
// The centre of a window of ours, as a point on the screen; none when it is missing or hidden.
std::optional<platform::ScreenPoint> window_centre(shell::Application& app, std::string_view label);
bool split_dock_capture_exclusion(AppState* state);
// The options of a companion window of ours: created hidden, undecorated, not resizable, above
// other windows and off the taskbar and pager.
shell::WindowOptions hidden_tool_window_options(std::string label, std::string url, std::string title, int width, int height);
void close_window_by_label(shell::Application& app, std::string_view label);
// Where a save dialog for this file name starts when the page names no folder: the videos folder
// for videos and GIFs, the images folder for everything else.
std::string save_dialog_folder(AppState& state, std::string_view file_name);
// Windows hidden before a grab, and under a compositing manager the watch that sees the screen
// repainted without them.
struct HiddenOwnWindows {
    bool any = false;  // some window was hidden
    std::vector<std::string> labels;  // the windows hidden, for showing them again
    std::shared_ptr<platform::HiddenWindowWatch> watch;
};
// Hides those of `labels` that are visible, watching them go first.
HiddenOwnWindows hide_windows_before_grab(shell::Application& app, std::vector<std::string_view> labels);
// Hides "main", "overlay", "clipboard-popup" and "toast" when visible.
HiddenOwnWindows hide_own_windows(shell::Application& app);
// Returns at once when nothing was hidden. Otherwise until the X server has processed the hides
// and at least 75 ms; under a compositing manager also until it has repainted where the windows
// were, at most 250 ms in all. Blocks the calling task; call it off the UI thread.
void wait_for_hidden_windows(const HiddenOwnWindows& hidden);

// Runs fn on the UI thread and returns its result; runs it at once when already there.
template <class F>
auto run_on_ui(F fn) -> decltype(fn());

bool on_ui_thread();

}  // namespace corvane::app

#include <future>
#include <memory>

namespace corvane::app {
template <class F>
auto run_on_ui(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_ui_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto future = task->get_future();
    shell::Application::post([task] { (*task)(); });
    return future.get();
}
}  // namespace corvane::app
