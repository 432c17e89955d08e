// Joining two to six saved captures into one picture (stitch_history_items), then saving, copying
// or pinning it. Every rendered stitch is also offered to the history as a new item.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "corvane/multi_stitch.h"
#include "corvane/rgba_frame.h"
#include "lib/command.h"

namespace corvane::app {

struct AppState;

std::vector<CommandSpec> history_stitch_commands();

// What becomes of a rendered stitch beside the action: the command hands a copy of the picture and
// the number of pictures loaded to a detached record_stitch_to_history; tests record in place.
using StitchRecorder = std::function<void(AppState&, RgbaFrame, std::size_t)>;

// stitch_history_items with the follow-up given. Asynchronous-runtime worker thread.
CommandResult stitch_history_items_with(AppState& state, const CommandArgs& args, const StitchRecorder& record);

// Decodes the files in order and renders them. Blocking worker thread.
Result<MultiStitchResult> render_multi_stitch_files(const std::vector<std::filesystem::path>& paths,
                                                    const MultiStitchOptions& options);

// Adds the stitch to the history when autoSaveToHistory is on, then announces "history-updated"
// either way. Blocking worker thread; the command starts it detached and does not wait.
void record_stitch_to_history(AppState& state, const RgbaFrame& image, std::size_t count);

}  // namespace corvane::app
