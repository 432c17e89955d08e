// Joining two to six decoded pictures into one: stacked at a common width or side by side at a
// common height, separated by a gap, framed by a margin, each with rounded anti-aliased corners,
// on a solid background. The canvas is capped at 8192 pixels a side and 16,777,216 pixels.
//
// Pure functions; any thread (the command runs them on the blocking pool).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvane/json.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane {

enum class StitchDirection { Vertical, Horizontal };
constexpr auto json_enum_table(StitchDirection*) {
    return std::to_array<std::pair<StitchDirection, std::string_view>>(
        {{StitchDirection::Vertical, "vertical"}, {StitchDirection::Horizontal, "horizontal"}});
}

// The page's options; missing keys keep these defaults, unknown keys are ignored.
struct MultiStitchOptions {
    StitchDirection direction = StitchDirection::Vertical;
    std::uint32_t gapPx = 12;           // above 120 counts as 120
    std::uint32_t paddingPx = 16;       // above 120 counts as 120
    std::uint32_t cornerRadiusPx = 10;  // limited per image to half its placed width and height
    std::string backgroundColor = "#F8FAFC";
};

const RecordFields<MultiStitchOptions>& json_fields(MultiStitchOptions*);

MultiStitchOptions default_stitch_options();

// Where one usable picture lands; `index` is its position among the pictures handed in.
struct StitchPlacement {
    std::size_t index = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const StitchPlacement&, const StitchPlacement&) = default;
};

struct StitchLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<StitchPlacement> placements;
};

struct StitchSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The canvas and placements for pictures of these sizes, the size cap applied. Pictures with a
// zero side are left out; none usable fails with "无效图片尺寸，无法拼图".
Result<StitchLayout> layout_multi_stitch(std::span<const StitchSize> sizes, const MultiStitchOptions& options);

struct MultiStitchResult {
    RgbaFrame image;         // fully opaque
    std::size_t loaded = 0;  // pictures handed in
};

// Renders the decoded pictures in order. Fewer than two fails with "有效图片素材不足 2 张"; a
// picture whose buffer is shorter than width × height × 4 with "第 {n} 张图片缓冲区长度不足".
Result<MultiStitchResult> render_multi_stitch(std::span<const RgbaFrame> pictures, const MultiStitchOptions& options);

}  // namespace corvane
