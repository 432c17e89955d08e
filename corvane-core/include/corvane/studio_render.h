// The studio export's canvas: the once-per-export layout (size, placement, background, shadow,
// window mask and chrome) and the anti-aliased drawing primitives it shares with the per-frame
// renderer. RGBA8 buffers, 4 × width bytes a row; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "corvane/i420_frame.h"
#include "corvane/video_studio.h"

namespace corvane {

struct StudioRgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const StudioRgb&) const = default;
};

// "#RRGGBB" in either case (leading number signs and white space ignored); anything else gives
// `fallback`.
StudioRgb parse_studio_color(std::string_view text, StudioRgb fallback);

// Coverage-blended primitives; every pixel outside the buffer is skipped, whatever the values.
void draw_disc(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, float cx, float cy,
               float radius, StudioRgb color, std::uint8_t alpha);
void draw_ring(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, float cx, float cy,
               float radius, float thickness, StudioRgb color, std::uint8_t alpha);
void draw_line(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, float x0, float y0,
               float x1, float y1, float line_width, StudioRgb color, std::uint8_t alpha);

// An overlay stamp the export decoded from its PNG: straight-alpha RGBA8 at its own size, placed
// with its top-left pixel at (x, y) on the canvas between the two source times.
struct DecodedOverlayStamp {
    std::string id;
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct StudioRenderContext {
    VideoStudioProject project;
    std::vector<std::uint8_t> background;   // canvas_width × canvas_height RGBA8, fill, shadow and chrome drawn
    std::vector<std::uint8_t> window_mask;  // window_width × window_height coverage, chrome rows first
    // Per window row: first and end column of its full cover, 0 0 for none. Derived from
    // window_mask: the layout sets the two together, and a change to one must remake both.
    std::vector<std::uint32_t> window_runs;
    std::vector<DecodedOverlayStamp> stamps;
    std::uint32_t canvas_width = 0, canvas_height = 0;
    std::uint32_t window_x = 0, window_y = 0, window_width = 0, window_height = 0, chrome_height = 0;
    std::uint32_t video_x = 0, video_y = 0, video_width = 0, video_height = 0;
    std::uint32_t corner_radius = 0;
};

// The export's resolution choice: "source", "720p", "1080p" or "4k"; another word counts as
// "source".
StudioRenderContext layout_studio_canvas(const VideoStudioProject& project, std::string_view resolution,
                                         std::vector<DecodedOverlayStamp> stamps);

}  // namespace corvane

namespace corvane {

// The cursor's position (fractions 0..1 of the source) at time t from the recorded samples
// (ascending), smoothed over a window that grows with `smoothing`; nothing without samples, and
// nothing while the sample in effect at t (the last at or before it) lay outside the recorded
// area: the pointer then leaves and comes back at the edge where those samples hold it.
struct StudioPoint {
    float x = 0, y = 0;
    bool operator==(const StudioPoint&) const = default;
};
std::optional<StudioPoint> sample_cursor_position(const std::vector<CursorSample>& samples, std::uint64_t t,
                                                  float smoothing);

// The zoom at time t: magnification and the visible part of the source (origin and size, as
// fractions). Without an active zoom, or in one that follows a pointer now outside the recorded
// area: 1, origin 0, size 1.
struct StudioZoomState {
    float zoom = 1;
    float center_x = 0.5f, center_y = 0.5f;
    float view = 1;
    float origin_x = 0, origin_y = 0;
};
StudioZoomState studio_zoom_state(const VideoStudioProject& project, std::uint64_t t);

void draw_cursor_arrow(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, float tip_x,
                       float tip_y, float scale);

// Composes one output frame: background, the zoomed video in its rounded window, annotations,
// cursor and ripple, stamps. `source` is RGBA8 of source_width × source_height (alpha ignored);
// t is source time. A frame of size 0, a short source or a short output leaves `out` unchanged.
void render_studio_frame(const StudioRenderContext& ctx, std::span<const std::uint8_t> source,
                         std::uint32_t source_width, std::uint32_t source_height, std::uint64_t t,
                         std::span<std::uint8_t> out);

// The same frame's canvas rows [first_row, end_row) only, into the whole-frame buffer `out`; the
// other rows are not touched, so the export can give each thread its own band of one frame. The
// bands together equal the whole frame byte for byte. An empty or out-of-range band draws nothing.
void render_studio_frame_rows(const StudioRenderContext& ctx, std::span<const std::uint8_t> source,
                              std::uint32_t source_width, std::uint32_t source_height, std::uint64_t t,
                              std::span<std::uint8_t> out, std::uint32_t first_row, std::uint32_t end_row);

// Whether the frame at t is the canvas and the whole video alone (no zoom, annotation, pointer or
// stamp shows) with the video on even pixels: such a frame can be laid out in 4:2:0, the video
// scaled there by the decoder, without the RGBA road.
bool studio_frame_is_plain(const StudioRenderContext& ctx, std::uint64_t t);

// That frame: `canvas` is the background in 4:2:0 at the canvas size, `video` the picture scaled to
// the video area; the window mask rounds its corners as render_studio_frame does. Sizes that do
// not match leave `out` unchanged.
void place_studio_video_i420(const StudioRenderContext& ctx, const I420Frame& canvas, const I420Frame& video, I420Frame& out);

}  // namespace corvane
