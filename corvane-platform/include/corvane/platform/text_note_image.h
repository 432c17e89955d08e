// A text drawn as a small note card picture (520 pixels wide, a dark "CORVANE NOTE" header, the
// text wrapped below), so a text can be pinned or docked like an image. The text is set by Pango in
// Noto Sans CJK, so Chinese and every other script read as they are written.
// Any thread (Pango's Cairo font map is per thread).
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

}  // namespace corvane::platform
