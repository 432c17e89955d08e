// The clipboard popup ("clipboard-popup", at the mouse cursor) and the teleprompter
// ("teleprompter", always kept out of captures). Both are created on first use and hidden, never
// destroyed, when closed.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "corvane/platform/displays.h"
#include "corvane/result.h"
#include "corvane/shell/application.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kClipboardPopupLabel = "clipboard-popup";
inline constexpr std::string_view kTeleprompterLabel = "teleprompter";
inline constexpr std::string_view kClipboardPopupOpened = "clipboard-popup-opened";
inline constexpr std::string_view kTeleprompterUpdated = "teleprompter-updated";

// Where the popup's top-left goes, in physical pixels: centred on the cursor horizontally, a
// quarter of its height above it, kept one margin (24 × scale) inside the cursor's monitor.
// None when no monitor holds the cursor.
std::optional<std::pair<int, int>> clipboard_popup_origin(platform::ScreenPoint cursor,
                                                          const std::vector<platform::DisplayInfo>& displays);
// A new teleprompter's top-left on its monitor: centred near the top edge.
std::pair<int, int> teleprompter_origin(const platform::DisplayInfo& display);
// Whether a teleprompter whose top-left is there can still be reached on some monitor.
bool teleprompter_on_screen(int x, int y, const std::vector<platform::DisplayInfo>& displays);

// Any thread. Fail only when the window cannot be created.
Status show_clipboard_popup_window(shell::Application& app, AppState* state);
void close_clipboard_popup_window(shell::Application& app);
Status show_teleprompter_window(shell::Application& app);
void close_teleprompter_window(shell::Application& app);
// Whether the window with that label exists and is shown. Any thread.
bool floating_window_visible(shell::Application& app, std::string_view label);

}  // namespace corvane::app
