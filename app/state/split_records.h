// The split dock's state with its reference cards, and the two-image compare session: the
// records kept in AppState's `split_dock` and `split_compare`, and their JSON (written only).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/json.h"
#include "corvane/rect_area.h"
#include "settings/app_settings.h"

namespace corvane::app {

enum class SplitDockItemKind { Image, Text };
constexpr auto json_enum_table(SplitDockItemKind*) {
    return std::to_array<std::pair<SplitDockItemKind, std::string_view>>(
        {{SplitDockItemKind::Image, "image"}, {SplitDockItemKind::Text, "text"}});
}

struct SplitDockItem {
    std::string id;
    SplitDockItemKind kind = SplitDockItemKind::Image;
    std::string title;
    std::string frameId;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string textContent;
    std::uint64_t createdAt = 0;
    bool operator==(const SplitDockItem&) const = default;
};

struct SplitDockState {
    bool open = false;
    bool collapsed = false;
    SplitDockEdge edge = SplitDockEdge::Right;
    std::uint32_t widthLogical = 380;
    bool reserveWorkArea = true;
    bool workAreaReservedActive = false;
    bool excludeFromCapture = true;
    std::uint32_t displayId = 0;
    RectArea dockRect;
    RectArea remainingWorkRect;
    std::vector<SplitDockItem> items;
    bool operator==(const SplitDockState&) const = default;
};

const RecordFields<SplitDockItem>& json_fields(SplitDockItem*);
const RecordFields<SplitDockState>& json_fields(SplitDockState*);

// The state at start-up: closed, no cards, the four choices copied from the settings unchanged.
SplitDockState initial_split_dock_state(const SplitDockConfig& config);
SplitDockConfig split_dock_config_of(const SplitDockState& state);

enum class SplitCompareMode { Curtain, SideBySide, Onion, Diff };
constexpr auto json_enum_table(SplitCompareMode*) {
    return std::to_array<std::pair<SplitCompareMode, std::string_view>>(
        {{SplitCompareMode::Curtain, "curtain"}, {SplitCompareMode::SideBySide, "side_by_side"},
         {SplitCompareMode::Onion, "onion"}, {SplitCompareMode::Diff, "diff"}});
}

struct SplitCompareSlot {
    std::string label;
    std::string frameId;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::string sourceKind;
    bool operator==(const SplitCompareSlot&) const = default;
};

// An absent side is left out of the JSON altogether.
struct SplitCompareSession {
    std::optional<SplitCompareSlot> left;
    std::optional<SplitCompareSlot> right;
    SplitCompareMode defaultMode = SplitCompareMode::Curtain;
    std::uint64_t updatedAt = 0;
    bool operator==(const SplitCompareSession&) const = default;
};

const RecordFields<SplitCompareSlot>& json_fields(SplitCompareSlot*);
const RecordFields<SplitCompareSession>& json_fields(SplitCompareSession*);

}  // namespace corvane::app
