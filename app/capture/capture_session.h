// The capture session: one frozen image of a display that the overlay window shows full-screen
// while the user selects a region of it. At most one session exists; it lives in the capture
// slot, its pixels in the frame store under its frameId.
//
// The overlay window ("overlay") is created hidden at start-up and reused for every session:
// publishing a session places it over the session's display and shows it; ending the session hides
// it again. Window work runs on the UI thread; the functions here may be called from any thread
// (none holds a lock across a window call, a frame-store call or an event).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/guarded.h"
#include "corvane/json.h"
#include "corvane/platform/displays.h"
#include "corvane/platform/window_system.h"
#include "corvane/rgba_frame.h"
#include "corvane/shell/web_window.h"
#include "corvane/smart_snap.h"
#include "capture/capture_session_record.h"

namespace corvane::shell {
class Application;
}  // namespace corvane::shell

namespace corvane::app {

struct AppState;



inline constexpr std::string_view kOverlayLabel = "overlay";
inline constexpr std::string_view kOverlayPage = "index.html?view=overlay";
inline constexpr std::string_view kOverlayTitle = "珂梵 Corvane Capture Overlay";
inline constexpr std::string_view kCaptureSessionUpdated = "capture-session-updated";
inline constexpr std::string_view kCaptureSessionCleared = "capture-session-cleared";
// The overlay page's background, "#0B1120".
inline constexpr shell::Rgba kOverlayBackdrop{0x0B, 0x11, 0x20, 0xFF};

using CaptureSlot = Guarded<std::optional<CaptureSession>>;

// The capture slot of the state; poison text "active_capture lock poisoned".
CaptureSlot& active_capture(AppState& state);

// A copy of the session in the slot; none when empty. Fails only when the lock is poisoned.
Result<std::optional<CaptureSession>> copy_capture_session(AppState& state);
// Puts the session into the slot and returns the frameId of the one it replaced. A poisoned slot
// stores nothing and returns none.
std::optional<std::string> replace_capture_session(AppState& state, CaptureSession session);
// Empties the slot and returns the frameId of the session it held (none when empty or poisoned).
std::optional<std::string> take_capture_session(AppState& state);

// Everything of a new session but its ids and time, which publishing gives it.
struct SessionFields {
    DisplayInfo display;
    std::uint32_t screenWidthPx = 0;
    std::uint32_t screenHeightPx = 0;
    CaptureMode mode = CaptureMode::Standard;
    std::vector<CaptureWindowRect> windowRects;
    std::vector<SmartSnapRect> smartSnapRects;
    std::vector<DisplayInfo> availableDisplays;
    std::optional<std::string> sourcePinId;
};

// Stores the frame under `tag`, installs the new session (releasing the replaced session's frame)
// and shows the overlay over the display. Fails with "frame store lock poisoned" (nothing
// changed) or with the overlay's text (the session is stored all the same).
Result<CaptureSession> publish_capture_session(AppState& state, RgbaFrame frame, std::string_view tag,
                                               SessionFields fields);

// The window operations below do nothing without a running application.
Status prewarm_overlay_window(shell::Application& app);
// The overlay's size for a display: never below 320 x 240 physical pixels.
std::pair<std::uint32_t, std::uint32_t> overlay_size_for_display(const DisplayInfo& display);
// The overlay shows what the display showed (the frozen frame) until its page has painted the
// session; `frame` is the session's frame, and `pixels`, the same shared, go to its page first.
Status show_capture_overlay(const DisplayInfo& display, const CaptureSession& session,
                            std::shared_ptr<const RgbaFrame> frame = nullptr,
                            std::optional<shell::SharedFrame> pixels = std::nullopt);
// Input of the whole screen goes to the overlay and is held there, from a capture's start until
// its page shows the session, which then receives it in order as if it had been there; a capture
// that ends before that drops it. Any thread.
inline constexpr std::chrono::milliseconds kOverlayInputHoldLimit{8000};
// Once the overlay is shown: the page's start (up to the limit above) and its paint (up to 6 s).
inline constexpr std::chrono::milliseconds kOverlayShownHoldLimit = kOverlayInputHoldLimit + std::chrono::seconds(8);
void hold_overlay_input();
void drop_overlay_input();
// Also drops held input.
void hide_overlay_window();
void emit_capture_session_cleared();
// UI thread.
void force_window_to_foreground(shell::WebWindow& window);
void focus_overlay_window();

// Takes the session out, releases its frame unless something else shows it, hides the overlay
// and announces the end. Never fails.
void end_capture_session(AppState& state);

}  // namespace corvane::app
