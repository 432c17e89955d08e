/*
 * Cuts a rectangle out of a stored frame: the frame is looked up by id, the rectangle is clipped
 * to it one axis at a time, and the remaining part is copied. Each step that can fail returns its
 * own message. The async form runs the same steps on the blocking pool and waits for them.
 */
#include "capture/frame_region.h"

#include <algorithm>
#include <limits>
#include <string>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "state/frame_ops.h"

namespace corvane::app {

namespace {

// Clips one axis: the start may be negative; the length shrinks by what lies before 0 and is
// limited to what remains of the frame.
std::optional<std::pair<std::int64_t, std::int64_t>> clip_axis(std::int64_t start, std::int64_t length,
                                                               std::int64_t limit) {
    // On an axis of 80, start -30 and length 100 become start 0 and length 70, while start 60 and
    // length 100 become length 20. Start -30 with length 20 gives 0 and so no result.
    if (start < 0) {
        length = std::max<std::int64_t>(length + start, 0);
        start = 0;
    }
    length = std::min(length, limit - start);
    if (length <= 0) return std::nullopt;
    return std::pair{start, length};
}

}  // namespace

std::optional<RectArea> clip_rect_to_frame(const RectArea& rect, std::uint32_t width, std::uint32_t height) {
    // With both sides capped here, a clipped start is below the int32 maximum and the casts at the
    // end lose nothing.
    constexpr std::int64_t kCap = std::numeric_limits<std::int32_t>::max();
    const std::int64_t w = std::min<std::int64_t>(width, kCap);
    const std::int64_t h = std::min<std::int64_t>(height, kCap);
    // A start equal to the size is already outside: x = 1920 has no pixel in a frame 1920 wide.
    if (w == 0 || h == 0 || rect.width == 0 || rect.height == 0 || rect.x >= w || rect.y >= h) return std::nullopt;
    const auto xs = clip_axis(rect.x, rect.width, w);
    const auto ys = clip_axis(rect.y, rect.height, h);
    if (!xs || !ys) return std::nullopt;
    return RectArea{static_cast<std::int32_t>(xs->first), static_cast<std::int32_t>(ys->first),
                    static_cast<std::uint32_t>(xs->second), static_cast<std::uint32_t>(ys->second)};
}

Result<RgbaFrame> crop_frame_region(AppState& state, std::string_view frame_id, const RectArea& rect) {
    const auto frame = resolve_frame(state, frame_id);
    if (!frame) return fail(std::string(kRegionFrameMissing));
    const auto clipped = clip_rect_to_frame(rect, frame->width, frame->height);
    if (!clipped) return fail(std::string(kRegionOutsideFrame));
    auto cropped = platform::crop_frame(*frame, *clipped);
    if (!cropped) return fail(std::string(kRegionCropFailed) + cropped.error().text());
    return std::move(*cropped);
}

Result<RgbaFrame> crop_frame_region_async(AppState& state, std::string_view frame_id, const RectArea& rect) {
    // The rectangle and id are copied into the task; the state is only referenced, which holds
    // because this call waits for the result.
    return platform::await_blocking(
        [&state, id = std::string(frame_id), rect] { return crop_frame_region(state, id, rect); },
        kRegionCropTaskFailed);
}

}  // namespace corvane::app
