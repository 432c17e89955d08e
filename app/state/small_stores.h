// The small lists of the configuration folder that the state loads at start-up: pin groups
// (pin_groups.json) and colour swatches (swatches.json), each a JSON array of records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/json.h"

namespace corvane::app {

struct PinGroupInfo {
    std::string id;
    std::string name;
    bool visible = true;
    std::uint64_t createdAt = 0;

    bool operator==(const PinGroupInfo&) const = default;
};

struct ColorSwatchItem {
    std::string id;
    std::string hex;
    std::string rgb;
    std::string hsl;
    std::uint64_t createdAt = 0;

    bool operator==(const ColorSwatchItem&) const = default;
};

// All keys required; unknown keys skipped.
const RecordFields<PinGroupInfo>& json_fields(PinGroupInfo*);
const RecordFields<ColorSwatchItem>& json_fields(ColorSwatchItem*);

// {"default", "默认分组", visible, createdAt 0}: the group an empty list gets.
PinGroupInfo default_pin_group();

// pin_groups.json replaced whole (two-space JSON array); the error is the system's reason.
Status write_pin_groups_file(const std::filesystem::path& config_dir, const std::vector<PinGroupInfo>& groups);

// Missing, unreadable or malformed files give an empty list; the group list then gets the default.
// `loaded`, when given, is set false when a file stood at the path but was kept aside.
std::vector<PinGroupInfo> load_pin_groups(const std::filesystem::path& config_dir, bool* loaded = nullptr);
std::vector<ColorSwatchItem> load_color_swatches(const std::filesystem::path& config_dir, bool* loaded = nullptr);

}  // namespace corvane::app
