/*
 * Turns presses from the click source into recorded steps, one at a time on the watcher's thread.
 * A press has to pass the pause, timing, own-window and step-limit checks before
 * capture_sop_step() takes the picture; record_step() then updates the shared snapshot and
 * announces it. The snapshot is locked only to pick the number and to store the result, not during
 * the capture.
 */
#include "sop/sop_click_watcher.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "commands/sop_recorder.h"
#include "corvane/platform/click_watcher.h"
#include "corvane/platform/window_system.h"
#include "corvane/shell/application.h"
#include "lib/events.h"
#include "sop/sop_step.h"
#include "state/app_state.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kStartGuard{450};
constexpr std::chrono::milliseconds kStepSpacing{420};
constexpr std::chrono::milliseconds kSettleDelay{45};
constexpr std::chrono::milliseconds kWaitSlice{250};

// Plain values copied on the UI thread, so the rest of the point check can run elsewhere without
// touching window objects.
struct OwnWindow {
    std::string label;
    bool visible = false;
    std::uint64_t xid = 0;
};

// An unavailable pin list or an unknown label gives false, so that window is treated as keeping
// its clicks.
bool click_through_pin(AppState& state, const std::string& label) {
    auto pins = state.pins.lock();
    if (!pins) return false;
    auto it = std::find_if((*pins)->begin(), (*pins)->end(), [&](const PinMeta& p) { return p.windowLabel == label; });
    return it != (*pins)->end() && it->clickThrough;
}

// The step number for the next capture, or none when the click is not to be taken.
std::optional<std::uint32_t> next_step_number(SopSnapshot& snapshot) {
    auto state = snapshot.lock();
    // The limit goes by the saved items, while the number comes from stepCount.
    if (!state || (*state)->capturedHistoryIds.size() >= kSopMaxSteps) return std::nullopt;
    const std::uint32_t count = (*state)->stepCount;
    return count == UINT32_MAX ? count : count + 1;
}

void record_step(const SopWatcherInputs& in, const SopStepResult& step) {
    // Copied under the lock so that the JSON is written and the event sent after it is released.
    SopRecorderState copy;
    {
        auto state = in.snapshot->lock();
        if (!state) return;  // the saved item stays in history
        SopRecorderState& s = **state;
        // Counts up as next_step_number() does: from 4, the picture is stamped 5 and the message
        // says 5, provided nothing else changed the count meanwhile.
        if (s.stepCount != UINT32_MAX) ++s.stepCount;
        s.elapsedMs = sop_elapsed_ms(in.started_at_ms);
        s.capturedHistoryIds.push_back(step.history_id);
        s.lastStepTitle = step.title;
        s.statusMessage = "已自动捕获第 " + std::to_string(s.stepCount) + " 步";
        copy = s;
    }
    emit_event("sop-recorder-updated", json_write(copy));
}

}  // namespace

bool is_own_window_point(shell::Application& app, AppState& state, platform::ScreenPoint point) {
    const auto windows = run_on_ui([&app] {
        std::vector<OwnWindow> list;
        for (auto* w : app.windows()) list.push_back({w->label(), w->is_visible(), w->native_handle()});
        return list;
    });
    for (const auto& w : windows) {
        if (w.label == "toast" || w.label == "recording-border" || !w.visible || w.xid == 0) continue;
        if (w.label.starts_with("pin-") && click_through_pin(state, w.label)) continue;
        const auto rect = platform::window_system().outer_rect(std::uint32_t(w.xid));
        if (!rect) continue;
        // Right and bottom edges lie outside: a window from 100 to 300 covers x 100 to 299.
        if (point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom) return true;
    }
    return false;
}

void run_sop_click_watcher(shell::Application* app, AppState& state, SopWatcherInputs in) {
    const auto thread_start = Clock::now();
    std::optional<Clock::time_point> last_step_at;
    auto stopping = [&] { return in.stop_requested->load(); };
    while (!stopping()) {
        const platform::ClickWait click = in.clicks->wait(kWaitSlice);
        if (click.end == platform::ClickWaitEnd::Stopped || stopping()) return;
        if (click.end != platform::ClickWaitEnd::Pressed || in.paused->load()) continue;
        const auto now = Clock::now();
        // With a step finished at 1000 ms, a press handled at 1300 ms is dropped and one at 1420
        // ms passes. The spacing runs from the end of the capture, and a failed capture does not
        // restart it.
        if (now - thread_start < kStartGuard || (last_step_at && now - *last_step_at < kStepSpacing)) continue;
        // Without a click point or an application there is nothing to compare, and the press goes
        // on as a step.
        if (click.point && app && is_own_window_point(*app, state, *click.point)) continue;
        const auto number = next_step_number(*in.snapshot);
        if (!number) continue;
        if (!in.clicks->sleep_unless_stopped(kSettleDelay) || stopping()) return;
        auto step = capture_sop_step(state, click.point, *number, in.capture_active_window->load());
        // Presses made while the step was taken are not replayed as later steps.
        in.clicks->discard_pending();
        if (!step) {
            // A full disk or a lost display would otherwise swallow every click without a word.
            show_forced_toast(state, "SOP 步骤捕获失败", step.error(), "warning");
            continue;
        }
        last_step_at = Clock::now();
        record_step(in, *step);
    }
}

}  // namespace corvane::app
