// Copying a rectangle out of a stored frame, for the commands that read part of a capture (QR
// codes, redaction). The rectangle may reach past the frame; only what lies inside is taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "corvane/rect_area.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kRegionFrameMissing = "源图像帧不存在或已释放";
inline constexpr std::string_view kRegionOutsideFrame = "选区超出画面边界，请重新框选";
inline constexpr std::string_view kRegionCropFailed = "裁剪选区失败: ";
inline constexpr std::string_view kRegionCropTaskFailed = "裁剪图像线程异常: ";

// The part of `rect` inside a width × height frame, or nothing when no pixel of it is inside.
std::optional<RectArea> clip_rect_to_frame(const RectArea& rect, std::uint32_t width, std::uint32_t height);

// The clipped rectangle of the frame (or history item) `frame_id`, copied. Blocking.
Result<RgbaFrame> crop_frame_region(AppState& state, std::string_view frame_id, const RectArea& rect);

// The same on the blocking pool; call it from a command's thread.
Result<RgbaFrame> crop_frame_region_async(AppState& state, std::string_view frame_id, const RectArea& rect);

}  // namespace corvane::app
