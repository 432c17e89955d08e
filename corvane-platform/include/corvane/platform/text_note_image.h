// A text drawn as a small note card picture (520 pixels wide, a dark "CORVANE NOTE" header, the
// text wrapped below in a built-in 5x7 pixel font), so a text can be pinned or docked like an image.
// Pure computation: any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/rgba_frame.h"

namespace corvane::platform {

struct NoteColor {
    std::uint8_t r = 0, g = 0, b = 0;
};

RgbaFrame render_text_note_image(std::string_view text);

// The display lines of a text: split at line feeds, wrapped at 40 units, at most 18 lines.
std::vector<std::u32string> note_display_lines(std::string_view text);

// Draws one line at (x, y) on a 520-pixel-wide canvas of the given height.
void draw_note_text(std::span<std::uint8_t> pixels, std::uint32_t height, std::int32_t x, std::int32_t y,
                    std::u32string_view text, NoteColor color);

}  // namespace corvane::platform
