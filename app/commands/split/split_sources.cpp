/*
 * Turns a source kind and an id into a compare slot, and prepares retained frames from decoded
 * images and pins. Control enters at resolve_compare_image_source, which normalizes the kind and
 * hands over to the resolver for it. The resolver finds or loads the picture and packs its frame
 * id, size, label and kind through slot_of. Newly decoded or rendered images enter the frame store
 * through store_split_frame. Lookups in shared state sit in inner blocks, so their locks are gone
 * before a file is decoded, a pin is rendered or the next lock is taken.
 */
#include "commands/split/split_sources.h"

#include <algorithm>
#include <filesystem>

#include "corvane/pin_transform.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "pin/pin_windows.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/history_ops.h"
#include "state/storage_paths.h"

namespace corvane::app {
namespace {

// A width of 0 becomes 1 while 640 stays 640, matching the lower bound SplitFrame starts with.
std::uint32_t at_least_one(std::uint32_t v) { return std::max<std::uint32_t>(v, 1); }

bool holds_text(std::string_view text) { return !trim_white_space(text).empty(); }

SplitCompareSlot slot_of(const SplitFrame& frame, std::string label, std::string_view kind) {
    return {std::move(label), frame.frameId, frame.width, frame.height, std::string(kind)};
}

// `decode` is the road the file's bytes take: the program's own for its captures, the outside
// road for clipboard pictures and the user's files.
Result<RgbaFrame> decode_file(const std::filesystem::path& path,
                              platform::CodecResult<RgbaFrame> (*decode)(const std::filesystem::path&),
                              std::string_view failure) {
    auto decoded = decode(path);
    // The detail follows the failure text with nothing put between them, so each text passed in
    // ends with its own colon and space.
    if (!decoded) return fail(std::string(failure) + decoded.error().detail);
    return std::move(*decoded);
}

Result<SplitCompareSlot> pin_source(AppState& state, const std::optional<std::string>& id) {
    if (!id) return fail("缺少贴图 ID");
    std::optional<PinMeta> pin;
    {
        // The pin is copied out and the lock ends with this block, because pin_split_frame takes
        // the frame store's lock next and may have to render.
        auto pins = CORVANE_TRY(state.pins.lock());
        pin = find_pin_meta_by_id(*pins, *id);
    }
    if (!pin) return fail("未找到目标置顶贴图");
    auto frame = CORVANE_TRY(pin_split_frame(state, *pin, "cmp"));
    std::string label = pin->isTextCard ? "文字贴图" : "桌面贴图 (" + size_text(frame.width, frame.height) + ")";
    return slot_of(frame, std::move(label), "pin");
}

Result<SplitCompareSlot> dock_source(AppState& state, const std::optional<std::string>& id) {
    if (!id) return fail("缺少分屏卡 ID");
    // A copy of the card outlives the lock; an iterator into the items could become invalid as
    // soon as another thread changed the dock.
    std::optional<SplitDockItem> card;
    {
        auto dock = CORVANE_TRY(state.split_dock.lock());
        auto it = std::find_if(dock->items.begin(), dock->items.end(), [&](const SplitDockItem& i) { return i.id == *id; });
        if (it != dock->items.end()) card = *it;
    }
    if (!card) return fail("未找到目标分屏参考卡");
    SplitFrame frame{card->frameId, at_least_one(card->width), at_least_one(card->height)};
    // A title of white space alone counts as missing, so such a card of 800 by 600 is labelled
    // with "800×600" instead.
    std::string label = holds_text(card->title) ? card->title : "分屏卡 (" + size_text(frame.width, frame.height) + ")";
    return slot_of(frame, std::move(label), "dock");
}

Result<SplitCompareSlot> history_source(AppState& state, const std::optional<std::string>& id) {
    if (!id) return fail("缺少历史截图 ID");
    auto item = CORVANE_TRY(find_history_source(state, *id));
    // Recordings are turned away before decoding, since the loader below reads image files and
    // find_history_source leaves a recording's path as stored.
    if (item.kind == CaptureHistoryKind::Recording) return fail("录屏视频不支持直接作为双图对比帧");
    auto image = CORVANE_TRY(decode_file(item.path, platform::load_own_image_file, "读取历史截图失败: "));
    auto frame = CORVANE_TRY(store_split_frame(state, std::move(image), "cmp"));
    std::string label = holds_text(item.title) ? item.title : "历史截图 (" + size_text(frame.width, frame.height) + ")";
    return slot_of(frame, std::move(label), "history");
}

Result<SplitCompareSlot> clipboard_entry_source(AppState& state, const std::string& id) {
    // Two levels keep two failures apart: the outer one stays empty when no entry has the id, the
    // inner one is empty when the entry exists but has no image path.
    std::optional<std::optional<std::string>> image_path;
    {
        auto entries = CORVANE_TRY(state.clipboard_entries->lock("clipboard"));
        auto it = std::find_if(entries->begin(), entries->end(), [&](const ClipboardEntry& e) { return e.id == id; });
        if (it != entries->end()) image_path = it->imagePath;
    }
    if (!image_path) return fail("未找到目标剪贴板条目");
    if (!*image_path) return fail("该剪贴板条目不是图片");
    auto image = CORVANE_TRY(decode_file(**image_path, platform::load_outside_image_file, "读取剪贴板图片失败: "));
    auto frame = CORVANE_TRY(store_split_frame(state, std::move(image), "cmp"));
    return slot_of(frame, "剪贴板图片 (" + size_text(frame.width, frame.height) + ")", "clipboard");
}

Result<SplitCompareSlot> system_clipboard_source(AppState& state) {
    auto content = platform::read_clipboard_content();
    if (!content) return fail("读取系统剪贴板失败: " + content.error().text());
    // The clipboard content can hold something other than an image, in which case the pointer is
    // null.
    auto* image = std::get_if<RgbaFrame>(&*content);
    if (!image) return fail("当前系统剪贴板中没有图片");
    // A long picture is taken whole, as the pin and the clipboard history keep it.
    if (auto whole = platform::whole_clipboard_picture(*image)) *image = std::move(*whole);
    auto frame = CORVANE_TRY(store_split_frame(state, std::move(*image), "cmp"));
    return slot_of(frame, "系统剪贴板 (" + size_text(frame.width, frame.height) + ")", "clipboard");
}

Result<SplitCompareSlot> frame_source(AppState& state, const std::optional<std::string>& raw) {
    // A missing id and one of white space both become the empty string, so a single check covers
    // them.
    const std::string id(raw ? trim_white_space(*raw) : std::string_view{});
    if (id.empty()) return fail("缺少图像帧 ID");
    SplitFrame frame{id};
    {
        auto frames = CORVANE_TRY(acquire_frame_store(state));
        auto found = frames->get_frame(id);
        if (!found) return fail("目标图像帧已过期或不存在");
        // Lookup and retain share one hold of the store's lock, so no other thread using that lock
        // can remove the frame between them.
        frames->retain_frame(id);
        frame.width = at_least_one(found->width);
        frame.height = at_least_one(found->height);
    }
    return slot_of(frame, "截图 (" + size_text(frame.width, frame.height) + ")", "frame");
}

Result<SplitCompareSlot> file_source(AppState& state, const std::optional<std::string>& raw) {
    const std::string path(raw ? trim_white_space(*raw) : std::string_view{});
    if (path.empty()) return fail("请选择有效的本地图片文件");
    auto image = CORVANE_TRY(decode_file(path, platform::load_outside_image_file, "无法解码本地图片: "));
    auto frame = CORVANE_TRY(store_split_frame(state, std::move(image), "cmp"));
    // The file name is empty for a path that ends in a slash, hence the fallback label with the
    // size.
    std::string name = std::filesystem::path(path).filename().string();
    if (name.empty()) name = "本地图片 (" + size_text(frame.width, frame.height) + ")";
    return slot_of(frame, std::move(name), "file");
}

}  // namespace

std::string normalized_source_kind(std::string_view kind) {
    std::string out(trim_white_space(kind));
    // Only A to Z are changed, whatever the locale: " Pin " becomes "pin", and the bytes of
    // multi-byte UTF-8 characters stay as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string size_text(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "×" + std::to_string(height);
}

Result<HistorySource> find_history_source(AppState& state, const std::string& id) {
    HistorySource found;
    bool have = false;
    {
        auto history = CORVANE_TRY(lock_history_store(state));
        auto it = std::find_if(history->begin(), history->end(), [&](const CaptureHistoryItem& i) { return i.id == id; });
        if (it != history->end()) {
            // The fields are copied because the iterator is valid only while the history is
            // locked; the path is resolved after the lock has ended.
            found = {it->title, it->kind, it->filePath};
            have = true;
        }
    }
    if (!have) return fail("未找到目标历史记录");
    // When resolving gives nothing, the stored path is kept, and a missing file then shows up as a
    // decoding error in history_source.
    if (found.kind != CaptureHistoryKind::Recording)
        if (auto resolved = resolve_stored_media_path(state, found.path, found.kind)) found.path = resolved->string();
    return found;
}

Result<SplitFrame> store_split_frame(AppState& state, RgbaFrame image, std::string_view prefix) {
    // The size is read before the image is moved into the store below; the order matters because
    // the moved-from image is no longer to be relied on.
    SplitFrame out{{}, at_least_one(image.width), at_least_one(image.height)};
    auto frames = CORVANE_TRY(acquire_frame_store(state));
    out.frameId = frames->insert_frame(prefix, std::move(image)).id;
    // Retained under the same lock as the insertion, so the new frame is not visible to other
    // users of the lock without this hold.
    frames->retain_frame(out.frameId);
    return out;
}

Result<SplitFrame> pin_split_frame(AppState& state, const PinMeta& pin, std::string_view prefix) {
    std::shared_ptr<const RgbaFrame> shown;
    {
        auto frames = CORVANE_TRY(acquire_frame_store(state));
        // The shared pointer keeps the pixels alive after the lock ends, which lets the rendering
        // below run without blocking the frame store.
        shown = frames->get_frame(pin.frameId);
        // With unchanged pixels the result shares the pin's own frame and takes one more hold on
        // it; the prefix is used only when a new frame is made.
        if (pin_transform_keeps_pixels(pin)) {
            // A pin whose frame is gone would give a slot or card naming no image.
            if (!shown) return fail(std::string(kPinSourceReleased));
            frames->retain_frame(pin.frameId);
            return SplitFrame{pin.frameId, at_least_one(shown->width), at_least_one(shown->height)};
        }
    }
    if (!shown) return fail(std::string(kPinSourceReleased));
    auto rendered = CORVANE_TRY(render_pin_transform(*shown, pin));
    // The store's lock was given up above, so store_split_frame can take it again here.
    return store_split_frame(state, std::move(rendered), prefix);
}

Result<SplitCompareSlot> resolve_compare_image_source(AppState& state, std::string_view raw_kind,
                                                      const std::optional<std::string>& id) {
    const std::string kind = normalized_source_kind(raw_kind);
    if (kind == "pin") return pin_source(state, id);
    if (kind == "dock") return dock_source(state, id);
    if (kind == "history") return history_source(state, id);
    if (kind == "clipboard") {
        // A clipboard source with a missing or blank id means the system clipboard; any other id
        // must name an entry of the clipboard history.
        if (id && holds_text(*id)) return clipboard_entry_source(state, *id);
        return system_clipboard_source(state);
    }
    if (kind == "frame") return frame_source(state, id);
    if (kind == "file") return file_source(state, id);
    return fail("不支持的图片来源类型: " + kind);
}

}  // namespace corvane::app
