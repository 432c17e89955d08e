// Corner toasts: the one small window at the bottom right of the primary display that reports a
// result (saved, copied, failed). It never takes the focus, lets clicks pass through and hides
// itself 2.2 s after the latest toast.
//
// Every function here may be called from any thread or task; the window work is posted to the UI
// thread and the caller does not wait for it. A missing toast never fails the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/json.h"
#include "corvane/result.h"

namespace corvane::shell {
class Application;
}

namespace corvane::app {

struct AppState;

// What a toast shows. From the page, missing keys take these defaults and other keys are ignored.
struct CornerToastPayload {
    std::string title;
    std::string subtitle;
    std::string kind = "info";  // "info", "success", "warning"; passed to the page unchecked
};
const RecordFields<CornerToastPayload>& json_fields(CornerToastPayload*);

inline constexpr std::string_view kToastLabel = "toast";

// The normal toast: quiet while hide_self_from_capture is set, when showCornerToast is off, and,
// unless the kind is "warning", while the main window is visible.
void notify_corner_toast(AppState& state, std::string_view title, std::string_view subtitle, std::string_view kind);
void notify_corner_toast(shell::Application& app, AppState& state, std::string_view title,
                         std::string_view subtitle, std::string_view kind);

// A result the user must see ("warning" or "success"): ignores showCornerToast and the main window,
// still quiet while hide_self_from_capture is set. The subtitle is cut to 120 characters.
void show_forced_toast(AppState& state, std::string_view title, std::string_view subtitle, std::string_view kind);
void show_forced_toast(shell::Application& app, AppState& state, std::string_view title,
                       std::string_view subtitle, std::string_view kind);

// Makes the toast window hidden with its page loaded, so that the first toast's card shows at
// once. Fails only with "failed to create toast window: {}".
Status prewarm_toast_window(shell::Application& app);
// Shows (creating on first use) the toast window and restarts its 2.2 s hide timer. Fails only
// with "failed to create toast window: {}". `hide_self_from_capture` may be null (no state yet).
Status show_toast_window(shell::Application& app, std::atomic<std::uint64_t>& toast_generation,
                         const CornerToastPayload& payload, const std::atomic<bool>* hide_self_from_capture);

// While one lives, a toast waits, and the latest of those that waited shows once the last hold
// ends: a capture hides the toast before it grabs the screen, and a toast shown in between (the
// previous capture's "copied", arriving late on a busy machine) would be in the picture.
class ToastHold {
public:
    ToastHold();
    ~ToastHold();
    ToastHold(const ToastHold&) = delete;
    ToastHold& operator=(const ToastHold&) = delete;
};

// The lines, 1 to kToastSubtitleLines, the card's subtitle is given: a refusal's cause is told
// whole, not cut off at the card's edge. Judged from the text's width in the card's font (a CJK
// character a full em, any other about half), never short of what the page wraps it to.
inline constexpr int kToastSubtitleLines = 3;
int toast_subtitle_lines(std::string_view subtitle);

// The toast's position and size in physical pixels for a display of that geometry and scale, tall
// enough for a subtitle of `subtitle_lines` lines.
struct ToastGeometry {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};
ToastGeometry toast_geometry(std::int32_t display_x, std::int32_t display_y, std::int32_t display_width,
                             std::int32_t display_height, double scale, int subtitle_lines = 1);

}  // namespace corvane::app
