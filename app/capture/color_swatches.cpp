#include "capture/color_swatches.h"

#include <algorithm>

#include "corvane/platform/atomic_file.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "windows/toast.h"

namespace corvane::app {

std::string swatches_file_text(const std::vector<ColorSwatchItem>& swatches) {
    return swatches.empty() ? std::string("[]") : dump_json_pretty(json_write(swatches));
}

void write_swatches_file(const std::filesystem::path& config_dir, const std::vector<ColorSwatchItem>& swatches) {
    (void)platform::write_file_atomically(config_dir / "swatches.json", swatches_file_text(swatches));
}

void save_color_swatch(AppState& state, ColorSwatchItem swatch, const std::string& copied_text, bool keep_open) {
    {
        auto list = state.color_swatches.lock_ignoring_poison();
        std::erase_if(*list, [&](const ColorSwatchItem& item) { return ascii_iequals(item.hex, swatch.hex); });
        list->insert(list->begin(), std::move(swatch));
        if (list->size() > kMaxColorSwatches) list->resize(kMaxColorSwatches);
        write_swatches_file(state.config_dir, *list);
    }
    emit_event(kSwatchesUpdated, true);
    if (!keep_open) notify_corner_toast(state, "色值已复制", copied_text, "success");
}

Result<std::vector<ColorSwatchItem>> copy_color_swatches(AppState& state) {
    auto list = CORVANE_TRY(state.color_swatches.lock());
    return *list;
}

Result<std::vector<ColorSwatchItem>> remove_color_swatch(AppState& state, std::string_view swatch_id) {
    auto list = CORVANE_TRY(state.color_swatches.lock());
    std::erase_if(*list, [&](const ColorSwatchItem& item) { return item.id == swatch_id; });
    write_swatches_file(state.config_dir, *list);
    return *list;
}

Status remove_all_color_swatches(AppState& state) {
    auto list = CORVANE_TRY(state.color_swatches.lock());
    list->clear();
    write_swatches_file(state.config_dir, *list);
    return ok();
}

}  // namespace corvane::app
