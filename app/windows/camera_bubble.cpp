/*
 * Shows, places and hides the floating camera window and keeps its configuration in step. The
 * record in the shared state is the master copy: showing or hiding changes it under its lock,
 * copies it, then uses the copy for the settings file, the window and the update event. Commands
 * and the toggle all go through the same show and hide functions, which also refresh the recording
 * border. Window work runs on the UI thread, and the display query on a blocking task.
 */
#include "windows/camera_bubble.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "corvane/media/recording_targets.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/window_system.h"
#include "corvane/shell/application.h"
#include "lib/events.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "windows/recording_border.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

void emit_camera_bubble_updated(const CameraBubbleConfig& config) { emit_event("camera-bubble-updated", json_write(config)); }

// NaN needs its own case because clamp lets it through, and converting it to an integer is
// undefined.
std::int32_t round_sat(double v) {
    if (std::isnan(v)) return 0;
    return std::int32_t(std::clamp(std::round(v), double(INT32_MIN), double(INT32_MAX)));
}

std::int32_t sat(std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

// Stores the record as the settings' cameraBubble and writes settings.json (a failure is let be).
void save_bubble_setting(AppState& state, const CameraBubbleConfig& config) {
    // The settings are copied under the lock and written after it is released, so the file write
    // does not hold up other readers.
    std::optional<AppSettings> copy;
    if (auto settings = state.settings.lock()) {
        (*settings)->cameraBubble = config;
        copy = **settings;
    }
    if (copy) (void)persist_settings(state, *copy);
}

Status ensure_bubble(shell::Application& app, int width, int height) {
    // Hiding keeps the window, so a later show finds it here and reuses it; the given size then
    // matters only through the resize that follows.
    if (app.window(kCameraBubbleLabel)) return ok();
    shell::WindowOptions o = hidden_tool_window_options(kCameraBubbleLabel, "index.html?view=camera-bubble",
                                                        "珂梵 Corvane 摄像头画中画", width, height);
    o.media_streams = true;
    o.background = shell::Rgba{0x0F, 0x17, 0x2A, 0xFF};
    auto created = app.create_window(o);
    if (!created) return fail("failed to open camera bubble window: " + created.error());
    disable_window_transitions(**created);
    return ok();
}

}  // namespace

// Sizes are logical pixels, with a row per shape and a column per size. The enumerators serve as
// indices, so their order must match the table: row 1, column 2 gives 296 x 296.
std::pair<int, int> camera_bubble_size(CameraBubbleShape shape, CameraBubbleSize size) {
    static constexpr int table[3][3][2] = {
        {{164, 164}, {216, 216}, {272, 272}},
        {{184, 184}, {236, 236}, {296, 296}},
        {{240, 152}, {304, 188}, {372, 228}},
    };
    const auto& s = table[int(shape)][int(size)];
    return {s[0], s[1]};
}

// The area is in physical pixels, the bubble's size and its margin of 24 in logical ones. For an
// area of 1920 x 1040 at 0,0, scale 1.5 and a 216 x 216 bubble, the size becomes 324 and the
// margin 36, so bottom right is 1560,680. The sums run in 64 bits and are clamped at the end, so
// extreme coordinates cannot overflow.
std::pair<std::int32_t, std::int32_t> camera_bubble_position(const RectArea& a, double scale, int width, int height,
                                                             CameraBubbleCorner corner) {
    const double s = std::isfinite(scale) ? std::clamp(scale, 0.5, 4.0) : 1.0;
    const std::int64_t pw = round_sat(width * s), ph = round_sat(height * s), m = round_sat(24 * s);
    const std::int32_t left = sat(a.x + m), right = sat(std::int64_t(a.x) + a.width - pw - m);
    const std::int32_t top = sat(a.y + m), bottom = sat(std::int64_t(a.y) + a.height - ph - m);
    switch (corner) {
        case CameraBubbleCorner::BottomLeft: return {left, bottom};
        case CameraBubbleCorner::BottomRight: return {right, bottom};
        case CameraBubbleCorner::TopLeft: return {left, top};
        case CameraBubbleCorner::TopRight: return {right, top};
    }
    // Reached only when corner holds a value outside the enumerators.
    return {left, bottom};
}

// A given record replaces the stored one whole, but enabled is forced on. The record is stored and
// saved before the window is touched, so it stays enabled even if opening the window then fails.
Result<CameraBubbleConfig> show_camera_bubble(AppState& state, std::optional<CameraBubbleConfig> given) {
    CameraBubbleConfig record;
    {
        auto slot = CORVANE_TRY(state.camera_bubble_config.lock());
        if (given) *slot = *given;
        slot->enabled = true;
        record = *slot;
    }
    save_bubble_setting(state, record);
    media::DisplayChoice choice;
    // A negative id leaves the choice empty. The upper bound keeps a large 64-bit id from wrapping
    // into another display's number.
    if (auto settings = state.settings.lock(); settings && (*settings)->selectedDisplayId >= 0)
        choice = std::uint32_t(std::min<std::int64_t>((*settings)->selectedDisplayId, UINT32_MAX));
    auto placed = CORVANE_TRY(platform::await_blocking(
        [choice]() -> Result<std::optional<std::pair<platform::DisplayInfo, RectArea>>> {
            auto [display, listed] = media::pick_capture_monitor(choice);
            // With no display listed the bubble is still shown, just not moved.
            if (listed.empty()) return std::nullopt;
            return std::pair{display, platform::work_area_for_rect(display)};
        },
        "查询显示器失败: "));
    auto* app = shell::Application::current();
    if (!app) return fail("failed to open camera bubble window: application not running");
    const auto [w, h] = camera_bubble_size(record.shape, record.size);
    CORVANE_TRY(run_on_ui([&]() -> Status {
        CORVANE_TRY(ensure_bubble(*app, w, h));
        shell::WebWindow* window = app->window(kCameraBubbleLabel);
        if (!window) return fail("failed to open camera bubble window: window missing");
        // Window sizes are multiplied by the window's whole-number scale, so 216 becomes 432 at
        // factor 2, while the position uses the display's own scale, which may be fractional.
        const int logical = std::max(1, window->scale_factor());
        window->resize(w * logical, h * logical);
        if (placed) {
            const auto [x, y] = camera_bubble_position(placed->second, placed->first.scale_factor, w, h, record.corner);
            window->move_to(x, y);
            window->resize(w * logical, h * logical);
            window->move_to(x, y);
        }
        window->set_always_on_top(true);
        // Set before the window is shown, so that an excluded bubble does not first appear in a
        // running capture.
        set_window_capture_excluded(*window, record.excludeFromCapture);
        window->show_inactive();
        wake_window_paint(*window, true);
        return ok();
    }));
    emit_camera_bubble_updated(record);
    sync_recording_border(state, std::nullopt);
    return record;
}

// The record is switched off and saved even when no application is running or the window was never
// created.
Result<CameraBubbleConfig> hide_camera_bubble(AppState& state) {
    CameraBubbleConfig record;
    {
        auto slot = CORVANE_TRY(state.camera_bubble_config.lock());
        slot->enabled = false;
        record = *slot;
    }
    save_bubble_setting(state, record);
    if (auto* app = shell::Application::current()) {
        run_on_ui([app] {
            if (shell::WebWindow* w = app->window(kCameraBubbleLabel)) w->hide();
            return 0;
        });
    }
    sync_recording_border(state, std::nullopt);
    emit_camera_bubble_updated(record);
    return record;
}

// The lock ends with the if statement, which matters because show and hide take the same lock. An
// unreadable record counts as off.
void toggle_camera_bubble(AppState& state) {
    bool enabled = false;
    if (auto slot = state.camera_bubble_config.lock()) enabled = (*slot)->enabled;
    if (enabled) (void)hide_camera_bubble(state);
    else (void)show_camera_bubble(state, std::nullopt);
}

namespace {

// With enabled off, the rest of the passed record is ignored and the stored shape, size and corner
// survive for the next show.
CommandResult update_camera_bubble(AppState& state, const CommandArgs& args) {
    auto config = CORVANE_TRY(args.required<CameraBubbleConfig>("config"));
    if (!config.enabled) return json_write(CORVANE_TRY(hide_camera_bubble(state)));
    return json_write(CORVANE_TRY(show_camera_bubble(state, config)));
}

// Without a config the bubble comes back as it was last stored.
CommandResult open_camera_bubble(AppState& state, const CommandArgs& args) {
    auto config = CORVANE_TRY(args.optional<CameraBubbleConfig>("config"));
    return json_write(CORVANE_TRY(show_camera_bubble(state, std::move(config))));
}

CommandResult get_camera_bubble_config(AppState& state, const CommandArgs&) {
    return json_write(*CORVANE_TRY(state.camera_bubble_config.lock()));
}

CommandResult close_camera_bubble(AppState& state, const CommandArgs&) {
    return json_write(CORVANE_TRY(hide_camera_bubble(state)));
}

}  // namespace

// The two commands that can show the bubble are Async because showing waits for the display query.
std::vector<CommandSpec> camera_bubble_commands() {
    return {
        {"update_camera_bubble", CommandKind::Async, update_camera_bubble},
        {"open_camera_bubble", CommandKind::Async, open_camera_bubble},
        {"get_camera_bubble_config", CommandKind::Sync, get_camera_bubble_config},
        {"close_camera_bubble", CommandKind::Sync, close_camera_bubble},
    };
}

}  // namespace corvane::app
