// The photo editor window's size, for whatever places it beside other windows.
#pragma once

namespace corvane::app {

// Logical pixels.
inline constexpr int kPhotoEditorWidth = 1260, kPhotoEditorHeight = 820;

}  // namespace corvane::app
