/*
 * Builds the one command table by calling each feature's row function once and moving its rows
 * into a single list. Nothing is registered or run here: the caller gets plain specs, each with
 * the name, kind and handler its feature gave it. Rows keep the order of the calls below, and
 * within a feature the order of its own list.
 */
#include "commands/registry.h"
#include "commands/account.h"
#include "commands/capture.h"
#include "commands/clipboard.h"
#include "commands/clipboard_pins.h"
#include "commands/history.h"
#include "commands/history_export.h"
#include "commands/history_items.h"
#include "commands/history_stitch.h"
#include "commands/ocr.h"
#include "commands/ocr_engine.h"
#include "commands/pin.h"
#include "commands/qr.h"
#include "commands/scroll.h"
#include "commands/gif_recording.h"
#include "commands/recording.h"
#include "commands/color.h"
#include "commands/photo.h"
#include "commands/privacy_vault.h"
#include "commands/settings.h"
#include "commands/shell.h"
#include "commands/sop_guide.h"
#include "commands/sop_recorder.h"
#include "commands/split/split_compare.h"
#include "commands/split/split_dock.h"
#include "commands/staging_shelf.h"
#include "commands/storage.h"
#include "commands/studio.h"
#include "commands/tools.h"
#include "commands/tray_start.h"
#include "commands/translation.h"
#include "commands/upload.h"
#include "windows/camera_bubble.h"
#include "commands/video_tools.h"

namespace corvane::app {

// Every call builds a fresh vector, so a caller may move rows out of the result without touching a
// later one. Names are not compared here: two features that use the same name both end up in the
// list.
std::vector<CommandSpec> all_commands() {
    std::vector<CommandSpec> rows;
    // Takes the vector by value, so the temporary a feature returns is owned here and its rows can
    // be moved rather than copied.
    auto add = [&rows](std::vector<CommandSpec> feature) {
        for (auto& row : feature) rows.push_back(std::move(row));
    };
    (void)add;  // one add(<feature>_commands()) line per feature below
    add(shell_commands());
    add(settings_commands());
    add(storage_commands());
    add(capture_commands());
    add(history_commands());
    add(history_export_commands());
    add(history_item_commands());
    add(history_stitch_commands());
    add(ocr_commands());
    add(ocr_engine_commands());
    add(pin_commands());
    add(qr_commands());
    add(color_commands());
    add(account_commands());
    add(photo_commands());
    add(scroll_commands());
    add(tool_commands());
    add(translation_commands());
    add(recording_commands());
    add(studio_commands());
    add(gif_recording_commands());
    add(camera_bubble_commands());
    add(clipboard_commands());
    add(clipboard_pin_commands());
    add(staging_shelf_commands());
    add(privacy_vault_commands());
    add(upload_commands());
    add(sop_recorder_commands());
    add(sop_guide_commands());
    add(split_dock_commands());
    add(split_compare_commands());
    add(video_tool_commands());
    add(tray_start_commands());
    return rows;
}

}  // namespace corvane::app
