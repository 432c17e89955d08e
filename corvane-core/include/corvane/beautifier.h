// The beautifier: a screenshot drawn as a window (rounded corners, an optional dark title bar
// with three buttons) casting a soft shadow onto a larger canvas filled with a linear gradient.
// The watermark is not drawn here: the page burns it in before the pixels arrive.
//
// Pure: no state, no I/O. Blocks for a few tens of milliseconds on a 4K source (it splits the
// rows over a few threads of its own), so callers run it on the blocking pool. Any thread; any
// number of renders may run at once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "corvane/beautify_config.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane {

inline constexpr std::string_view kBeautifyInvalidSource = "无效源图像，无法生成美化导出";

struct BeautifiedImage {
    std::vector<std::uint8_t> pixels;  // RGBA8, rows tightly packed, every pixel opaque
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Where the window lands on the canvas; the renderer's geometry, exposed for its callers' tests.
struct BeautifyLayout {
    std::uint32_t canvas_width = 0;
    std::uint32_t canvas_height = 0;
    std::uint32_t window_x = 0;
    std::uint32_t window_y = 0;
    std::uint32_t content_width = 0;
    std::uint32_t content_height = 0;
    std::uint32_t title_bar_height = 0;
    std::uint32_t corner_radius = 0;
};

// The geometry alone. Fails like the renderer on an empty or oversized source (the buffer is not
// looked at).
Result<BeautifyLayout> beautify_layout(std::uint32_t width, std::uint32_t height, const BeautifyConfig& config);

// `source` holds width × height RGBA8 pixels, rows tightly packed; bytes past them are ignored.
// Fails with kBeautifyInvalidSource on a zero side, a pixel count of 2^62 or more, or a short buffer.
Result<BeautifiedImage> render_beautified_image(std::span<const std::uint8_t> source, std::uint32_t width,
                                                std::uint32_t height, const BeautifyConfig& config);

// The same for a frame, answered as a new frame.
Result<RgbaFrame> render_beautified_frame(const RgbaFrame& source, const BeautifyConfig& config);

}  // namespace corvane
