/*
 * Cleans up the inputs of a capture request: turns an action name into its enum value, and cuts a
 * requested rectangle down to the part that lies inside the frame. The rectangle is handled one
 * axis at a time, and no result means that nothing of it is visible.
 */
#include "corvane/capture_action_request.h"

#include <algorithm>
#include <limits>

#include "corvane/text_utils.h"

namespace corvane {

std::string normalize_capture_action(std::string_view action) { return ascii_lower(trim_white_space(action)); }

Result<CaptureAction> parse_capture_action(std::string_view action) {
    // The error carries the cleaned name, not the raw input.
    const std::string name = normalize_capture_action(action);
    if (auto known = enum_from_name<CaptureAction>(name)) return *known;
    return fail(std::string(kUnsupportedCaptureAction) + name);
}

namespace {

struct Span1d {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

// One axis: the part of [at, at + length) inside [0, limit). The caller has checked at < limit.
Span1d clamp_axis(std::int32_t at, std::uint32_t length, std::uint32_t limit) {
    const std::uint32_t start = at < 0 ? 0u : static_cast<std::uint32_t>(at);
    std::uint32_t usable = length;
    if (at < 0) {
        // |INT32_MIN| still fits in 32 unsigned bits.
        const std::uint32_t cut = static_cast<std::uint32_t>(-(static_cast<std::int64_t>(at)));
        usable = length > cut ? length - cut : 0;
    }
    // start is below limit by the caller's check, so the subtraction cannot wrap.
    return {start, std::min(usable, limit - start)};
}

}  // namespace

std::optional<RectArea> clamp_rect_to_frame(const RectArea& rect, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || rect.width == 0 || rect.height == 0) return std::nullopt;
    constexpr std::uint32_t kMaxSigned = std::numeric_limits<std::int32_t>::max();
    // Capping the side at INT32_MAX keeps the cast from turning a huge frame size negative. This
    // test also provides the start < limit that clamp_axis needs.
    if (rect.x >= static_cast<std::int32_t>(std::min(width, kMaxSigned)) ||
        rect.y >= static_cast<std::int32_t>(std::min(height, kMaxSigned)))
        return std::nullopt;
    const Span1d h = clamp_axis(rect.x, rect.width, width);
    const Span1d v = clamp_axis(rect.y, rect.height, height);
    // Catches rectangles that end left of or above the frame.
    if (h.length == 0 || v.length == 0) return std::nullopt;
    return RectArea{static_cast<std::int32_t>(h.start), static_cast<std::int32_t>(v.start), h.length, v.length};
}

}  // namespace corvane
