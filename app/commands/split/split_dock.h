// The side dock: laying its window out on a display edge (reserving that strip of the work area
// where it can), its window commands, its cards, and the release of its effects when its window
// goes or the program ends.
//
// Functions taking the application may be called from any thread but the UI thread's own
// command handlers (they wait for window work on the UI thread); none holds a lock of the state
// during window, platform or event work.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/result.h"
#include "corvane/rgba_frame.h"
#include "corvane/shell/application.h"
#include "lib/command.h"
#include "state/split_records.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kSplitDockLabel = "split-dock";
inline constexpr std::string_view kSplitDockUpdated = "split-dock-updated";

// The running application, for the commands that open or place windows.
Result<shell::Application*> split_application();

// Snapshot of the dock's state, or "split_dock lock poisoned".
Result<SplitDockState> split_dock_snapshot(AppState& state);
void emit_split_dock_updated(const SplitDockState& snapshot);

// Brings the screen in line with the dock's state; `fit` moves the remembered foreground window
// into the area left beside the dock. Emits "split-dock-updated" with the state it returns.
Result<SplitDockState> apply_split_dock_layout(shell::Application& app, AppState& state, bool fit);

// The toggle of the hotkey, the tray and open_or_toggle_split_dock.
Result<SplitDockState> toggle_split_dock(shell::Application& app, AppState& state, std::optional<SplitDockEdge> edge,
                                         std::optional<std::uint32_t> display_id);

// A new image card first in the dock (a retained "dock_" frame), the dock opened and laid out.
Result<SplitDockState> add_frame_to_split_dock(shell::Application& app, AppState& state, RgbaFrame image,
                                               std::string title, std::optional<std::string> text);

// Gives the reserved strip back and moves a fitted window back. Any thread; no X call when nothing
// is reserved or fitted.
void release_split_dock_effects();
// The window-event side: the dock window was closed or destroyed by the system. UI thread.
void on_split_dock_window_gone(AppState* state);

// After a settings save that changed the dock's choices: copies them into the dock state and lays
// an open dock out again (without fitting).
void apply_saved_split_dock_config(shell::Application& app, AppState& state, const SplitDockConfig& config);

// The first line of the text (one trailing carriage return dropped), at most 28 characters; the
// default only for an empty text.
std::string title_from_text(std::string_view text, std::string_view default_title);

// The dock's width in physical pixels beside a work area `work_width` wide: a strip of 32 × scale
// when collapsed, else the logical width (240..760) × scale kept within 96 (or the whole area when
// narrower) and half the area.
std::uint32_t split_dock_width(bool collapsed, std::uint32_t width_logical, double scale, std::uint32_t work_width);

std::vector<CommandSpec> split_dock_commands();

}  // namespace corvane::app
