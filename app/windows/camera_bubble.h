// The camera bubble: a small always-on-top web view (`camera-bubble`, view `camera-bubble`) in a
// corner of a display's work area, whose page shows the camera. This layer keeps its record (the
// AppState slot and the settings' `cameraBubble`), creates, sizes and places the window, and
// offers the four commands.
//
// Threads: any thread except where noted; window work runs on the UI thread and is waited for.
// The record's lock and the settings lock are taken one after the other, never together.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "lib/command.h"
#include "settings/app_settings.h"

namespace corvane::app {

struct AppState;

inline constexpr const char* kCameraBubbleLabel = "camera-bubble";

std::vector<CommandSpec> camera_bubble_commands();

// The window's logical size for the shape and size step.
std::pair<int, int> camera_bubble_size(CameraBubbleShape shape, CameraBubbleSize size);
// Its physical top-left corner in a work area of a display of that scale.
std::pair<std::int32_t, std::int32_t> camera_bubble_position(const RectArea& work_area, double scale, int width, int height,
                                                             CameraBubbleCorner corner);

// Opens the bubble (with a new record, or the stored one) and returns the stored record.
Result<CameraBubbleConfig> show_camera_bubble(AppState& state, std::optional<CameraBubbleConfig> config);
Result<CameraBubbleConfig> hide_camera_bubble(AppState& state);
// The tray's and the border menu's item: closes an open bubble, opens a closed one.
void toggle_camera_bubble(AppState& state);

}  // namespace corvane::app
