/*
 * Turns a list of history ids into source files, renders them into one picture, then saves, copies
 * or pins it. The history list is read on the calling thread, while decoding, rendering, the save
 * and the clipboard writes go through await_blocking. The recorder gets its own copy of the
 * picture before the action starts, because pinning moves the picture away. A save, copy or pin
 * that then fails still leaves the stitch with the recorder. The follow-up is a parameter, so the
 * same path runs with a detached or an in-place recorder.
 */
#include "commands/history_stitch.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture_executor.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "history/save_to_history.h"
#include "lib/events.h"
#include "pin/pin_image.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"

namespace corvane::app {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMinPictures = 2;
constexpr std::size_t kMaxPictures = 6;

enum class StitchAction { Save, Copy, Pin };

// Case and outer spaces do not matter, so " Save " gives Save. An empty or unknown word falls
// through to Copy and is not an error.
StitchAction stitch_action_from(std::string_view text) {
    const std::string word = ascii_lower(trim_white_space(text));
    if (word == "save") return StitchAction::Save;
    if (word == "pin") return StitchAction::Pin;
    return StitchAction::Copy;
}

// The sources in the order asked, repeats kept; GIF and recording items and unknown ids add none.
Result<std::vector<fs::path>> collect_stitch_sources(AppState& state, const std::vector<std::string>& ids) {
    // The list is copied so that the lock is gone before paths are resolved and files are looked
    // for.
    std::vector<CaptureHistoryItem> items;
    {
        auto list = CORVANE_TRY(lock_history_store(state));
        items = *list;
    }
    std::vector<fs::path> sources;
    for (const auto& id : ids) {
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == id; });
        if (it == items.end() || it->kind == CaptureHistoryKind::Gif || it->kind == CaptureHistoryKind::Recording)
            continue;
        // When the stored path cannot be resolved, it is used as written. The item then stays in
        // the list, and a file that cannot be read shows up as a load error in
        // render_multi_stitch_files instead of a picture silently left out.
        auto resolved = resolve_stored_media_path(state, it->filePath, it->kind);
        sources.push_back(resolved ? *resolved : fs::path(it->filePath));
    }
    return sources;
}

Result<CaptureActionResult> save_stitch(AppState& state, const RgbaFrame& image, const AppSettings& settings,
                                        const std::optional<std::string>& target) {
    const fs::path images_dir = images_storage_dir(state);
    auto saved = CORVANE_TRY(platform::await_blocking(
        [&]() -> Result<std::string> {
            // The lambda borrows the picture, settings and folder by reference, which holds
            // because this call waits for the worker's result.
            auto path = CORVANE_TRY(save_image_to_images_dir(image, "Stitch", settings, non_blank_text(target), images_dir));
            // The extra clipboard copy is best effort: its result is dropped, so a busy clipboard
            // does not turn a finished save into a failure.
            if (settings.autoCopyAfterCapture) (void)platform::write_image_to_clipboard(image);
            return path;
        },
        "保存拼图线程异常: "));
    return CaptureActionResult{"save", true, saved, "", "拼图已保存至 " + saved, std::nullopt};
}

Result<CaptureActionResult> copy_stitch(const RgbaFrame& image) {
    CORVANE_TRY(platform::await_blocking(
        [&]() -> Status {
            // Here the clipboard is the whole point of the action, so a failed write fails the
            // command, unlike the extra copies made by save_stitch and pin_stitch.
            if (auto written = platform::write_image_to_clipboard(image); !written)
                return fail("复制拼图失败: " + written.error().text());
            return ok();
        },
        "复制拼图线程异常: "));
    return CaptureActionResult{"copy", true, "", "", "拼图已复制到系统剪贴板", std::nullopt};
}

Result<CaptureActionResult> pin_stitch(AppState& state, RgbaFrame image, const AppSettings& settings) {
    // The copy must be taken before the picture is moved into pin_new_image. It duplicates all the
    // pixels, so it is made only when the setting asks for it.
    std::optional<RgbaFrame> copy;
    if (settings.autoCopyAfterCapture) copy = image;
    auto pinned = CORVANE_TRY(pin_new_image(state, "stitch_pin", std::move(image)));
    // Reached only once the pin exists: a failed pin returns above and leaves the clipboard alone.
    if (copy)
        (void)platform::await_blocking([&]() -> Status { (void)platform::write_image_to_clipboard(*copy); return ok(); },
                                       "复制拼图线程异常: ");
    return CaptureActionResult{"pin", true, "", pinned.frameId, "拼图已置顶贴图", json_write(pinned.meta)};
}

void record_detached(AppState& state, RgbaFrame image, std::size_t count) {
    // The closure holds the picture through a shared pointer, so copying the closure does not copy
    // the pixels. The task outlives this call, so the state it refers to must outlive the task.
    auto owned = std::make_shared<const RgbaFrame>(std::move(image));
    platform::Runtime::instance().spawn_blocking(
        [&state, owned, count] { record_stitch_to_history(state, *owned, count); });
}

CommandResult stitch_history_items(AppState& state, const CommandArgs& args) {
    return stitch_history_items_with(state, args, record_detached);
}

}  // namespace

CommandResult stitch_history_items_with(AppState& state, const CommandArgs& args, const StitchRecorder& record) {
    auto ids = CORVANE_TRY(args.required<std::vector<std::string>>("historyIds"));
    auto options = CORVANE_TRY(args.required<MultiStitchOptions>("options"));
    auto action = CORVANE_TRY(args.required<std::string>("action"));
    auto target = CORVANE_TRY(args.optional<std::string>("targetPath"));
    // Counts the ids as sent, repeats included: the same id twice passes as 2, and seven ids fail
    // even if some of them would be skipped later.
    if (ids.size() < kMinPictures || ids.size() > kMaxPictures) return fail("请选择 2 至 6 张图片进行拼图");

    const auto sources = CORVANE_TRY(collect_stitch_sources(state, ids));
    // One snapshot serves the whole action, so a settings change made during rendering does not
    // affect it.
    const AppSettings settings = load_settings_snapshot(state);
    auto rendered = CORVANE_TRY(platform::await_blocking(
        [&]() { return render_multi_stitch_files(sources, options); }, "多图拼图线程异常: "));

    // Passes the picture as an lvalue, which fills the recorder's by-value parameter with a copy
    // and leaves the original for the action below.
    record(state, rendered.image, rendered.loaded);

    CaptureActionResult result;
    switch (stitch_action_from(action)) {
    case StitchAction::Save: result = CORVANE_TRY(save_stitch(state, rendered.image, settings, target)); break;
    case StitchAction::Copy: result = CORVANE_TRY(copy_stitch(rendered.image)); break;
    // The last use of the picture, so it can be moved into the pin.
    case StitchAction::Pin: result = CORVANE_TRY(pin_stitch(state, std::move(rendered.image), settings)); break;
    }
    return json_write(result);
}

Result<MultiStitchResult> render_multi_stitch_files(const std::vector<fs::path>& paths,
                                                    const MultiStitchOptions& options) {
    // Reached with no paths when the asked ids were all unknown, GIF or recording items.
    if (paths.empty()) return fail("有效图片素材不足 2 张");
    std::vector<RgbaFrame> pictures;
    pictures.reserve(paths.size());
    for (const auto& path : paths) {
        auto frame = platform::load_own_image_file(path);
        // One unreadable file fails the whole stitch, so the result is not missing a picture
        // without notice.
        if (!frame) return fail("读取拼图素材失败: " + frame.error().text());
        pictures.push_back(std::move(*frame));
    }
    return render_multi_stitch(pictures, options);
}

// The count becomes part of the title, so 3 gives "多图拼图 (3 张)". The item is stored as
// LongScreenshot, a kind collect_stitch_sources accepts, so a stitch can itself be a source of a
// later one.
void record_stitch_to_history(AppState& state, const RgbaFrame& image, std::size_t count) {
    (void)save_capture_to_history_if_enabled(state, image, "多图拼图 (" + std::to_string(count) + " 张)",
                                             CaptureHistoryKind::LongScreenshot, "");
    emit_event("history-updated", true);
}

std::vector<CommandSpec> history_stitch_commands() {
    return {{"stitch_history_items", CommandKind::Async, stitch_history_items}};
}

}  // namespace corvane::app
