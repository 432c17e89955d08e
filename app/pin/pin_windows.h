// Pin windows: the one way an image or a text card becomes a pin (its record in `pins` and its
// frameless always-on-top window), the rule that shows a pin window now or holds it back, the
// group-visibility lookups, and the window side of transforms and click-through.
//
// Functions taking the application run their window work on the UI thread and may be called from
// any thread (off the UI thread they wait for it). No lock of the state is held during window work.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/pin_meta.h"
#include "corvane/pin_transform.h"
#include "corvane/rect_area.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"
#include "corvane/shell/application.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kPinsUpdated = "pins-updated";
inline constexpr std::string_view kPinUpdated = "pin-updated";
inline constexpr std::string_view kPinNotFound = "未找到目标贴图窗口";

bool is_pin_window_label(std::string_view label);

// Takes over `frame_id` (stored and retained by the caller). Emits "pins-updated". With
// `made_ahead` (what make_pin_window_ahead gave) the pin takes that window and its loaded page.
Result<PinMeta> create_pin_window(shell::Application& app, AppState& state, std::string frame_id,
                                  std::uint32_t original_width, std::uint32_t original_height,
                                  std::optional<RectArea> rect, bool is_text_card, std::optional<std::string> card_text,
                                  std::optional<std::string> made_ahead = std::nullopt);

// Builds a hidden pin window and starts its page before the picture is known, so the page loads
// while the picture is read and decoded; the page shows nothing until its pin exists. The name
// to hand to create_pin_window, none when the window could not be made.
std::optional<std::string> make_pin_window_ahead(shell::Application& app);
// Closes a window made ahead that no pin took.
void drop_pin_window_ahead(shell::Application& app, std::string_view made_ahead);

// Closes the pin's window and lets its frame go unless another holder shows it (after its record
// left `pins`).
void close_pin_window_and_release(shell::Application& app, AppState& state, const PinMeta& meta);
// Takes the pin out of `pins`, closes its window and releases its frame; false when no pin has the
// id. Emits "pins-updated" either way. Fails only on a poisoned pins lock.
Result<bool> close_pin_by_id(shell::Application& app, AppState& state, std::string_view pin_id);

// The annotated image of a re-annotation becomes the pin's new frame (retained, "pin_" id); the
// pin's turns, flips and grey return to neutral (the image shows them) and its window follows the
// new size. Emits "pins-updated". Fails with "原置顶贴图已关闭，请重新贴图" for a closed pin.
Result<PinMeta> replace_reannotated_pin(shell::Application& app, AppState& state, std::string_view pin_id,
                                        RgbaFrame image);

// UI thread.
void show_pin_window_or_defer(AppState& state, shell::WebWindow& window, const std::string& label);

bool is_scroll_capture_active(AppState& state);
std::optional<PinMeta> find_pin_meta_by_id(const std::vector<PinMeta>& pins, std::string_view pin_id);
bool is_pin_window_group_visible(AppState& state, std::string_view label);
bool is_pin_group_visible(AppState& state, std::string_view group_id);

void emit_pin_updated(const PinMeta& meta);

// Sizes and places the pin's window for its mode and click-through; the new position when it moved
// or turned compact. Emits "pin-updated" with `meta` when the window exists.
std::optional<PinPoint> apply_pin_window_geometry(shell::Application& app, const PinMeta& meta, bool was_compact);

// Nothing (and success) when no such window exists.
Status set_pin_window_click_through(shell::Application& app, std::string_view label, bool enabled);

// The monitors of the desktop as pins see them (empty when they cannot be read).
std::vector<PinDisplay> pin_displays();

}  // namespace corvane::app
