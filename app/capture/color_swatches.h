// The colour swatches: the last colours picked, newest first, at most 16 after every pick, kept
// in AppState::color_swatches and written whole to swatches.json in the configuration folder
// after every change (while the list's lock is held, so writes land in the order of changes).
//
// Every function may be called from any thread; the changing ones write a file, so commands run
// them on the blocking pool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvane/result.h"
#include "state/small_stores.h"

namespace corvane::app {

struct AppState;

inline constexpr std::string_view kSwatchesUpdated = "swatches-updated";
inline constexpr std::size_t kMaxColorSwatches = 16;

// The file's bytes: two-space pretty JSON, texts unescaped but for quotes, backslashes and
// controls, "[]" for no swatches, no newline at the end.
std::string swatches_file_text(const std::vector<ColorSwatchItem>& swatches);
// Swatches have no writer of their own to retry: a change the file does not take is refused
// whole ("色板保存失败：磁盘空间不足"), the list and the old file staying as they were.
inline constexpr std::string_view kSwatchStoreName = "色板";
Status write_swatches_file(const std::filesystem::path& config_dir, const std::vector<ColorSwatchItem>& swatches);

// Puts the swatch first, dropping those of the same hex (ASCII letters folded) and those past the
// 16th, writes the file, emits "swatches-updated" and, unless the picker stays open, shows the
// toast "色值已复制" with the copied text. A poisoned list is used all the same.
Status save_color_swatch(AppState& state, ColorSwatchItem swatch, const std::string& copied_text, bool keep_open);

// "color_swatches lock poisoned" when an earlier holder failed.
Result<std::vector<ColorSwatchItem>> copy_color_swatches(AppState& state);
// Both write the file (also when nothing matched) but emit nothing; the commands do.
// After a refused write (the text above) the list is as it was.
Result<std::vector<ColorSwatchItem>> remove_color_swatch(AppState& state, std::string_view swatch_id);
Status remove_all_color_swatches(AppState& state);

}  // namespace corvane::app
