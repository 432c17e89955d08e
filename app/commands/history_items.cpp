/*
 * Brings a stored history image back into use: on the clipboard, as a pinned image or in the
 * capture overlay for editing. Each command first takes a copy of the item through
 * find_history_item, so the history lock is free again before any file is read. The image is then
 * loaded on the blocking pool, and a failure there ends the command before a pin or an editing
 * session is created.
 */
#include "commands/history_items.h"

#include <algorithm>
#include <filesystem>

#include "capture/image_overlay.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "pin/pin_image.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "state/storage_paths.h"

namespace corvane::app {
namespace fs = std::filesystem;
namespace {

struct FoundItem {
    CaptureHistoryItem item;
    fs::path source;
};

// A copy of the item, taken under the lock, and where its file lies now.
Result<FoundItem> find_history_item(AppState& state, const std::string& id) {
    FoundItem found;
    {
        auto list = CORVANE_TRY(lock_history_store(state));
        auto it = std::find_if(list->begin(), list->end(), [&](const auto& i) { return i.id == id; });
        if (it == list->end()) return fail("未找到目标历史记录");
        // The item is copied whole, so the path can be resolved after the lock is let go.
        found.item = *it;
    }
    auto resolved = resolve_stored_media_path(state, found.item.filePath, found.item.kind);
    // An unresolved path falls back to the recorded one; a missing file is then reported by the
    // image loading, not here.
    found.source = resolved ? *resolved : fs::path(found.item.filePath);
    return found;
}

Result<RgbaFrame> load_history_image(const fs::path& path) {
    auto frame = platform::load_own_image_file(path);
    if (!frame) return fail("读取历史图片失败: " + frame.error().text());
    return std::move(*frame);
}

// Loading comes first, so an unreadable file leaves the clipboard as it was.
Status copy_history_image_to_clipboard(const fs::path& path) {
    auto frame = CORVANE_TRY(load_history_image(path));
    if (auto written = platform::write_image_to_clipboard(frame); !written)
        return fail("复制图片失败: " + written.error().text());
    return ok();
}

CommandResult copy_history_item(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("historyId"));
    auto found = CORVANE_TRY(find_history_item(state, id));
    // The task owns its copy of the path. Loading and the clipboard write both happen inside it,
    // so the caller only waits for the status.
    CORVANE_TRY(platform::await_blocking([source = found.source]() { return copy_history_image_to_clipboard(source); },
                                         "复制历史图片线程异常: "));
    return nullptr;
}

CommandResult pin_history_item(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("historyId"));
    auto found = CORVANE_TRY(find_history_item(state, id));
    auto image = CORVANE_TRY(platform::await_blocking([source = found.source]() { return load_history_image(source); },
                                                      "读取历史图片线程异常: "));
    // The decoded frame is moved into the pin, not copied, and image must not be used afterwards.
    auto pinned = CORVANE_TRY(pin_new_image(state, "hist_pin", std::move(image)));
    return json_write(pinned.meta);
}

CommandResult re_edit_history_item(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("historyId"));
    auto found = CORVANE_TRY(find_history_item(state, id));
    // Refused by kind before any file is read. Copying and pinning have no such check and depend
    // on whether the file loads as an image.
    if (found.item.kind == CaptureHistoryKind::Gif || found.item.kind == CaptureHistoryKind::Recording)
        return fail("视频或 GIF 记录不支持图片标注重编辑");
    auto image = CORVANE_TRY(platform::await_blocking([source = found.source]() { return load_history_image(source); },
                                                      "读取历史图片线程异常: "));
    auto session = CORVANE_TRY(open_image_in_capture_overlay(state, std::move(image), std::nullopt, "reedit"));
    return json_write(session);
}

}  // namespace

std::vector<CommandSpec> history_item_commands() {
    return {
        {"copy_history_item", CommandKind::Async, copy_history_item},
        {"pin_history_item", CommandKind::Async, pin_history_item},
        {"re_edit_history_item", CommandKind::Async, re_edit_history_item},
    };
}

}  // namespace corvane::app
