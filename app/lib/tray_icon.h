// The tray icon: the brand mark (the white "珂" on the blue tile that the page's sidebar shows),
// drawn for each panel size so that its edges and strokes fall on whole pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace corvane::app {

enum class PanelShade { Light, Dark };

// The sizes panels commonly ask for; others are scaled from the nearest.
inline constexpr int kTrayIconSizes[] = {16, 22, 24, 32};

// A `size` × `size` RGBA PNG of the mark. On a dark panel the tile is a lighter blue with a faint
// light rim, so that its edge stays visible. Empty when drawing fails. Any thread.
std::vector<std::uint8_t> brand_mark_png(int size, PanelShade shade);

}  // namespace corvane::app
