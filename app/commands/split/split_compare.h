// The two-image compare: its session commands, the window, and emptying the slots when the window
// is destroyed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/platform/displays.h"
#include "corvane/result.h"
#include "corvane/shell/application.h"
#include "lib/command.h"
#include "state/split_records.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kSplitCompareLabel = "split-compare";
inline constexpr std::string_view kSplitCompareUpdated = "split-compare-updated";

struct CompareSources {
    std::optional<std::string> leftKind, leftId, rightKind, rightId;
    std::optional<SplitCompareMode> mode;
};

// Resolves the sources (filling empty sides from the pins, the dock and the history), writes the
// session, opens or raises the window (on the display of `near`, the calling window, when it
// appears) and emits "split-compare-updated". Worker thread.
Result<SplitCompareSession> open_split_compare_window(shell::Application& app, AppState& state, const CompareSources& sources,
                                                      std::optional<platform::ScreenPoint> near = std::nullopt);

// Empties both slots and lets their frames go; no event. Any thread, holding no lock.
void clear_split_compare_slots(AppState& state);

std::vector<CommandSpec> split_compare_commands();

}  // namespace corvane::app
