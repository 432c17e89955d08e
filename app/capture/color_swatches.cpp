/*
 * Keeps the list of picked colours in memory and its file in step. Each change goes through
 * change_swatches while the caller holds the list's lock: it edits the list in place, writes the
 * whole file and puts the old list back if the write fails. Saving a pick then emits an event and
 * may show a toast; the removing functions only report the outcome.
 */
#include "capture/color_swatches.h"

#include <algorithm>

#include "corvane/platform/atomic_file.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/store_write_failures.h"
#include "windows/toast.h"

namespace corvane::app {

std::string swatches_file_text(const std::vector<ColorSwatchItem>& swatches) {
    return swatches.empty() ? std::string("[]") : dump_json_pretty(json_write(swatches));
}

Status write_swatches_file(const std::filesystem::path& config_dir, const std::vector<ColorSwatchItem>& swatches) {
    if (auto written = platform::write_file_atomically_detailed(config_dir / "swatches.json", swatches_file_text(swatches));
        !written)
        return fail(store_write_failure_title(kSwatchStoreName, written.error().os_error));
    return ok();
}

namespace {

// Applies the change to the list and keeps it only when the file took it.
template <class Change>
Status change_swatches(std::vector<ColorSwatchItem>& list, const std::filesystem::path& config_dir, Change&& change) {
    // This copy is the way back, because the change edits the list before it is known whether the
    // file takes it.
    auto before = list;
    change(list);
    if (auto written = write_swatches_file(config_dir, list); !written) {
        list = std::move(before);
        return written;
    }
    return ok();
}

}  // namespace

Status save_color_swatch(AppState& state, ColorSwatchItem swatch, const std::string& copied_text, bool keep_open) {
    {
        // The inner braces release the lock before the event and the toast, so neither runs with
        // the list held.
        auto list = state.color_swatches.lock_ignoring_poison();
        CORVANE_TRY(change_swatches(*list, state.config_dir, [&](std::vector<ColorSwatchItem>& items) {
            std::erase_if(items, [&](const ColorSwatchItem& item) { return ascii_iequals(item.hex, swatch.hex); });
            // The erase above compares against swatch.hex, so it must come before this move. With
            // 16 stored, a new hex makes 17 and the resize drops the oldest; a hex stored once
            // leaves 15, and the insert makes 16 again.
            items.insert(items.begin(), std::move(swatch));
            if (items.size() > kMaxColorSwatches) items.resize(kMaxColorSwatches);
        }));
    }
    emit_event(kSwatchesUpdated, true);
    if (!keep_open) notify_corner_toast(state, "色值已复制", copied_text, "success");
    return ok();
}

Result<std::vector<ColorSwatchItem>> copy_color_swatches(AppState& state) {
    auto list = CORVANE_TRY(state.color_swatches.lock());
    return *list;
}

Result<std::vector<ColorSwatchItem>> remove_color_swatch(AppState& state, std::string_view swatch_id) {
    auto list = CORVANE_TRY(state.color_swatches.lock());
    CORVANE_TRY(change_swatches(*list, state.config_dir, [&](std::vector<ColorSwatchItem>& items) {
        std::erase_if(items, [&](const ColorSwatchItem& item) { return item.id == swatch_id; });
    }));
    // The copy is made while the lock is still held, so it matches what was just written.
    return *list;
}

Status remove_all_color_swatches(AppState& state) {
    auto list = CORVANE_TRY(state.color_swatches.lock());
    return change_swatches(*list, state.config_dir, [](std::vector<ColorSwatchItem>& items) { items.clear(); });
}

}  // namespace corvane::app
