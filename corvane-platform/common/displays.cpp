/*
 * Turns the raw display list of a ScreenSource into complete DisplayInfo records and answers which
 * display holds a point. list_display_infos fetches the raw list, lets displays_with_fallbacks
 * fill the gaps and then rewrites the names for the user. display_at_point works on such a
 * finished list, while the cursor functions go straight to the source. Failures come back as
 * PlatformError values.
 */
#include "corvane/platform/displays.h"

#include <algorithm>
#include <string>
#include <limits>

namespace corvane::platform {
namespace {

constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

PlatformError screen_error(std::string detail) { return {PlatformErrorKind::ScreenCapture, std::move(detail)}; }

// Sum that stops at i32::MAX instead of wrapping.
std::int64_t saturating_end(std::int32_t start, std::uint32_t length) {
    // The sum is made in 64 bits: start -1920 with length 1920 ends at 0, and start 2147483000
    // with length 1000 ends at 2147483647.
    return std::min<std::int64_t>(std::int64_t(start) + std::min<std::int64_t>(length, kI32Max), kI32Max);
}

}  // namespace

const RecordFields<DisplayInfo>& json_fields(DisplayInfo*) {
    using D = DisplayInfo;
    // Static, like the record below, so that the returned reference stays valid after the call.
    static constexpr JsonField<D> fields[] = {
        field<&D::display_id>("displayId", FieldRule::Required),
        field<&D::name>("name", FieldRule::Required),
        field<&D::x>("x", FieldRule::Required),
        field<&D::y>("y", FieldRule::Required),
        field<&D::width_px>("widthPx", FieldRule::Required),
        field<&D::height_px>("heightPx", FieldRule::Required),
        field<&D::scale_factor>("scaleFactor", FieldRule::Required),
        field<&D::is_default>("isDefault", FieldRule::Required),
    };
    static constexpr RecordFields<D> record{"DisplayInfo", fields};
    return record;
}

std::vector<DisplayInfo> displays_with_fallbacks(const std::vector<RawDisplay>& raw) {
    std::vector<DisplayInfo> out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const RawDisplay& r = raw[i];
        DisplayInfo d;
        d.display_id = r.id;
        d.name = r.name.value_or("Display " + std::to_string(i + 1));
        // A missing scale counts as 1.0, and a reported one below 0.5 is raised to 0.5.
        d.scale_factor = std::max(r.scale_factor.value_or(1.0), 0.5);
        d.x = r.x.value_or(0);
        d.y = r.y.value_or(0);
        d.width_px = r.width.value_or(1920);
        d.height_px = r.height.value_or(1080);
        // The first display becomes the default only when it does not say whether it is primary.
        // Explicit answers are kept, so the list can hold no default at all.
        d.is_default = r.primary.value_or(i == 0);
        out.push_back(std::move(d));
    }
    return out;
}

PlatformResult<std::vector<DisplayInfo>> list_display_infos(ScreenSource& source) {
    auto raw = source.enumerate_displays();
    if (!raw) return std::unexpected(screen_error(raw.error()));
    auto displays = displays_with_fallbacks(*raw);
    for (std::size_t i = 0; i < displays.size(); ++i) {
        DisplayInfo& d = displays[i];
        // Display 1 becomes "主屏幕 · Display 1 (1920×1080)" when it is the default; others carry
        // their place in the list, counted from 1.
        d.name = d.is_default ? "主屏幕 · " + d.name + " (" + std::to_string(d.width_px) + "×" + std::to_string(d.height_px) + ")"
                              : "显示器 #" + std::to_string(i + 1) + " · " + d.name + " (" + std::to_string(d.width_px) + "×" + std::to_string(d.height_px) + ")";
    }
    return displays;
}

std::optional<std::uint32_t> display_at_point(const std::vector<DisplayInfo>& displays,
                                              std::optional<ScreenPoint> point) {
    if (point) {
        for (const DisplayInfo& d : displays) {
            // The right and bottom edges are exclusive: with two 1920 wide displays side by side,
            // x = 1920 belongs to the second. Where displays overlap, the earlier one wins.
            if (point->x >= d.x && point->x < saturating_end(d.x, d.width_px) && point->y >= d.y &&
                point->y < saturating_end(d.y, d.height_px))
                return d.display_id;
        }
    }
    // Reached without a point or with one outside every display. The first display stands in when
    // none is marked as default.
    for (const DisplayInfo& d : displays)
        if (d.is_default) return d.display_id;
    if (!displays.empty()) return displays.front().display_id;
    return std::nullopt;
}

std::optional<ScreenPoint> cursor_position(ScreenSource& source) { return source.cursor_position(); }

PlatformResult<void> set_cursor_position(std::int32_t x, std::int32_t y, ScreenSource& source) {
    auto moved = source.move_cursor({x, y});
    if (!moved)
        return std::unexpected(
            PlatformError{PlatformErrorKind::InputAutomation, "SetCursorPos(" + std::to_string(x) + ", " + std::to_string(y) + ") failed: " + moved.error()});
    return {};
}

}  // namespace corvane::platform
