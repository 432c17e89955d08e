// The dock's cards: adding them from every source, and the actions on a card.
#include <algorithm>

#include "commands/split/split_dock.h"
#include "commands/split/split_sources.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/text_note_image.h"
#include "corvane/platform/window_system.h"
#include "corvane/text_utils.h"
#include "pin/pin_windows.h"
#include "lib/events.h"
#include "lib/reached_tally.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"

namespace corvane::app {

// Turns pins, shared frames, history pictures, typed text and clipboard content into dock cards,
// and carries out the actions on a card. A source is first resolved to a frame in the frame store
// and a title; the card then goes to the head of the list in state.split_dock, and a layout pass
// yields the state sent back. Cards hold a frame id, not pixels, so a road that cannot insert its
// card gives back the frame it took. Locks are held for short scopes and released before decoding,
// window work and events.
std::vector<CommandSpec> split_dock_window_commands();

namespace {

constexpr std::string_view kCardMissing = "未找到目标分屏参考卡";
constexpr std::string_view kCardFrameReleased = "分屏参考图源帧已释放";

// Text made of white space alone counts as no text. This test decides whether a card is copied,
// popped out or refused as text.
bool holds_text(std::string_view text) { return !trim_white_space(text).empty(); }

// The braces fill SplitDockItem by position, so a change in the order of its fields must be made
// here too. The card takes over the frame's id and size but does not retain the frame; the caller
// has seen to that.
SplitDockItem new_card(std::string title, const SplitFrame& frame, SplitDockItemKind kind, std::string text) {
    return {"dock_" + platform::new_uuid_hex(), kind, std::move(title), frame.frameId, frame.width, frame.height,
            std::move(text), std::uint64_t(platform::now_ms())};
}

// Puts the card first and opens the dock expanded.
Status insert_card(AppState& state, SplitDockItem card) {
    // Neither announces the change nor lays out the dock: callers follow up with
    // apply_split_dock_layout. On a lock failure the card is lost with the parameter, so callers
    // keep the frame id apart to undo their part.
    auto s = CORVANE_TRY(state.split_dock.lock());
    s->items.insert(s->items.begin(), std::move(card));
    s->open = true;
    s->collapsed = false;
    return ok();
}

Result<RgbaFrame> render_note(std::string text) {
    return platform::await_blocking([text = std::move(text)]() -> Result<RgbaFrame> { return platform::render_text_note_image(text); },
                                    "渲染文字卡片异常: ");
}

// `decode` is the road the file's bytes take: the program's own for its captures, the outside
// road for clipboard pictures (pulled from a shared folder, or another program's).
Result<RgbaFrame> load_image(std::string path, platform::CodecResult<RgbaFrame> (*decode)(const std::filesystem::path&),
                             const char* failure, const char* worker_failure) {
    // The path is moved into the worker, but `failure` is carried as a bare pointer, so callers
    // pass string literals that outlive the job.
    return platform::await_blocking(
        [path = std::move(path), decode, failure]() -> Result<RgbaFrame> {
            auto decoded = decode(path);
            if (!decoded) return fail(std::string(failure) + decoded.error().detail);
            return std::move(*decoded);
        },
        worker_failure);
}

// Moves one pin into the dock: its card first, its record and window gone. The frame the card
// shows when it differs from the pin's is released again if the card cannot be put in.
Status move_pin_into_dock(shell::Application& app, AppState& state, const PinMeta& pin) {
    // May yield the pin's own frame or another one; the comparisons of frame ids below tell the
    // two cases apart.
    auto frame = CORVANE_TRY(pin_split_frame(state, pin, "dock"));
    const std::uint32_t w = std::max<std::uint32_t>(frame.width, 1), h = std::max<std::uint32_t>(frame.height, 1);
    const bool text_card = pin.isTextCard;
    std::string title = text_card ? title_from_text(pin.cardText.value_or(""), "文字便签") : "贴图 (" + size_text(w, h) + ")";
    auto card = new_card(std::move(title), frame, text_card ? SplitDockItemKind::Text : SplitDockItemKind::Image,
                         pin.cardText.value_or(""));
    // The card goes in before the pin is touched, so a failure here leaves the pin on screen with
    // its frame. Just a frame that differs from the pin's has to be given back.
    if (auto inserted = insert_card(state, std::move(card)); !inserted) {
        if (frame.frameId != pin.frameId) release_frame_if_unreferenced(state, frame.frameId);
        return inserted;
    }
    // Searched by id, not by position: `pin` is a copy, and the list may have changed since it was
    // made.
    if (auto pins = state.pins.lock()) std::erase_if(**pins, [&](const PinMeta& p) { return p.pinId == pin.pinId; });
    close_window_by_label(app, pin.windowLabel);
    // Runs after the pin's record is erased, so that the record no longer counts as a user of the
    // frame. With equal ids the frame now belongs to the card and must stay.
    if (frame.frameId != pin.frameId) release_frame_if_unreferenced(state, pin.frameId);
    return ok();
}

// Copies the pin's record out under the pins lock and lets go of it, because move_pin_into_dock
// takes that lock again to erase the record.
Result<SplitDockState> add_pin(shell::Application& app, AppState& state, const std::optional<std::string>& id) {
    if (!id) return fail("缺少贴图 ID");
    std::optional<PinMeta> pin;
    {
        auto pins = CORVANE_TRY(state.pins.lock());
        pin = find_pin_meta_by_id(*pins, *id);
    }
    if (!pin) return fail("未找到目标置顶贴图");
    platform::foreground_is_taskbar();
    CORVANE_TRY(move_pin_into_dock(app, state, *pin));
    emit_event(kPinsUpdated, true);
    return apply_split_dock_layout(app, state, true);
}

// Works through a copy of the list, since each move erases from the real one. Every card is put
// first, so pins A, B, C end up as cards C, B, A.
Result<SplitDockState> add_all_pins(shell::Application& app, AppState& state) {
    std::vector<PinMeta> pins;
    {
        auto held = CORVANE_TRY(state.pins.lock());
        pins = *held;
    }
    if (pins.empty()) return fail("当前桌面没有可收拢的置顶贴图");
    platform::foreground_is_taskbar();
    Status moved = ok();
    // Stops at the first pin that cannot be moved; it and those after it stay pinned.
    for (const PinMeta& pin : pins)
        if (moved = move_pin_into_dock(app, state, pin); !moved) break;
    // The pins moved before a failure are in the dock: the views and the screen must show them.
    emit_event(kPinsUpdated, true);
    auto laid_out = apply_split_dock_layout(app, state, true);
    // The move's error wins over whatever the layout returned, because it is the reason the
    // request was not completed.
    if (!moved) return fail(moved.error());
    return laid_out;
}

// Puts a frame already in the store on a card without copying its pixels. Lookup and retain happen
// under one store lock, so the frame cannot vanish between them.
Result<SplitDockState> add_shared_frame(shell::Application& app, AppState& state, const std::optional<std::string>& raw) {
    const std::string id(raw ? trim_white_space(*raw) : std::string_view{});
    if (id.empty()) return fail("缺少图像帧 ID");
    SplitFrame frame{id};
    bool retained_here = false;
    {
        auto frames = CORVANE_TRY(acquire_frame_store(state));
        auto found = frames->get_frame(id);
        if (!found) return fail("目标图像帧不存在或已失效");
        // Read before the retain, to remember whether this call is the one that retained the
        // frame. If a pin already held it, a failed insert must leave that hold alone.
        retained_here = !frames->is_retained(id);
        frames->retain_frame(id);
        frame.width = std::max<std::uint32_t>(found->width, 1);
        frame.height = std::max<std::uint32_t>(found->height, 1);
    }
    platform::foreground_is_taskbar();
    auto card = new_card("截图 (" + size_text(frame.width, frame.height) + ")", frame, SplitDockItemKind::Image, "");
    if (auto inserted = insert_card(state, std::move(card)); !inserted) {
        // Undoes this call's own retain and no other.
        if (retained_here)
            if (auto frames = acquire_frame_store(state)) (*frames)->unretain_frame(id);
        return fail(inserted.error());
    }
    return apply_split_dock_layout(app, state, true);
}

// Decodes the history picture from its file and stores it as a new frame, so the card does not
// rely on a frame from the time of the capture. Recordings are refused before any file is read.
Result<SplitDockState> add_history(shell::Application& app, AppState& state, const std::optional<std::string>& id) {
    if (!id) return fail("缺少历史截图 ID");
    auto item = CORVANE_TRY(find_history_source(state, *id));
    if (item.kind == CaptureHistoryKind::Recording) return fail("录屏文件暂不支持直接放入分屏参考栏");
    auto image = CORVANE_TRY(load_image(item.path, platform::load_own_image_file, "读取历史截图失败: ", "读取历史截图线程异常: "));
    // A title that is blank or white space gives way to one made from the picture's size.
    std::string title = holds_text(item.title) ? item.title : "历史截图 (" + size_text(image.width, image.height) + ")";
    return add_frame_to_split_dock(app, state, std::move(image), std::move(title), std::nullopt);
}

// Draws the text as a picture, so a text card has a frame like the others, and hands the text
// along with it. Blank text is not refused here: the callers check it first.
Result<SplitDockState> add_text(shell::Application& app, AppState& state, std::string text, std::string_view default_title) {
    auto image = CORVANE_TRY(render_note(text));
    // Must come before the next line, which moves `text` away.
    std::string title = title_from_text(text, default_title);
    return add_frame_to_split_dock(app, state, std::move(image), std::move(title), std::move(text));
}

// The entry is copied out so that the clipboard lock is not held during decoding. An entry with a
// picture path becomes a picture card even if it also has text.
Result<SplitDockState> add_clipboard_entry(shell::Application& app, AppState& state, const std::string& id) {
    std::optional<ClipboardEntry> entry;
    {
        auto entries = CORVANE_TRY(state.clipboard_entries->lock("clipboard"));
        auto it = std::find_if(entries->begin(), entries->end(), [&](const ClipboardEntry& e) { return e.id == id; });
        if (it != entries->end()) entry = *it;
    }
    if (!entry) return fail("未找到目标剪贴板条目");
    if (entry->imagePath) {
        auto image = CORVANE_TRY(load_image(*entry->imagePath, platform::load_outside_image_file, "读取剪贴板图片失败: ", "读取剪贴板图片线程异常: "));
        std::string title = "剪贴板图 (" + size_text(image.width, image.height) + ")";
        return add_frame_to_split_dock(app, state, std::move(image), std::move(title), std::nullopt);
    }
    if (!holds_text(entry->textContent)) return fail("剪贴板条目为空");
    return add_text(app, state, entry->textContent, "剪贴板文本");
}

Result<SplitDockState> add_system_clipboard(shell::Application& app, AppState& state) {
    // The read runs on a worker and gives back either a picture or text. When no whole picture can
    // be made, the one that was read is kept as it is.
    auto content = CORVANE_TRY(platform::await_blocking(
        []() -> Result<platform::ClipboardContent> {
            auto read = platform::read_clipboard_content();
            if (!read) return fail("读取系统剪贴板失败: " + read.error().text());
            // A long picture is taken whole, as the pin and the clipboard history keep it.
            if (auto* image = std::get_if<RgbaFrame>(&*read))
                if (auto whole = platform::whole_clipboard_picture(*image)) *image = std::move(*whole);
            return std::move(*read);
        },
        "读取系统剪贴板线程异常: "));
    if (auto* image = std::get_if<RgbaFrame>(&content)) {
        std::string title = "剪贴板图 (" + size_text(image->width, image->height) + ")";
        return add_frame_to_split_dock(app, state, std::move(*image), std::move(title), std::nullopt);
    }
    if (auto* text = std::get_if<std::string>(&content); text && holds_text(*text))
        return add_text(app, state, std::move(*text), "剪贴板文本");
    // Reached for blank text as well as for content that is neither a picture nor text.
    return fail("当前系统剪贴板中没有可放入分屏栏的图片或文本");
}

CommandResult state_result(Result<SplitDockState> s) {
    if (!s) return fail(s.error());
    return json_write(*s);
}

// Picks the road by source kind. The application is looked up before the kind is examined, so
// without one even an unknown kind gets the application error.
CommandResult add_item_to_split_dock(AppState& state, const CommandArgs& args) {
    note_reached("add_item_to_split_dock");
    auto raw_kind = CORVANE_TRY(args.required<std::string>("sourceKind"));
    auto source_id = CORVANE_TRY(args.optional<std::string>("sourceId"));
    auto text = CORVANE_TRY(args.optional<std::string>("text"));
    auto* app = CORVANE_TRY(split_application());
    const std::string kind = normalized_source_kind(raw_kind);
    if (kind == "pin") return state_result(add_pin(*app, state, source_id));
    if (kind == "all_pins") return state_result(add_all_pins(*app, state));
    if (kind == "text") {
        // Checked here because add_text would draw a blank note without complaint.
        if (!text || !holds_text(*text)) return fail("请输入要放入分屏栏的参考文本");
        return state_result(add_text(*app, state, *text, "参考便签"));
    }
    if (kind == "frame") return state_result(add_shared_frame(*app, state, source_id));
    if (kind == "history") return state_result(add_history(*app, state, source_id));
    if (kind == "clipboard") {
        // A missing or blank id is not an error for this kind: it means the current system
        // clipboard, not a stored entry.
        if (source_id && holds_text(*source_id)) return state_result(add_clipboard_entry(*app, state, *source_id));
        return state_result(add_system_clipboard(*app, state));
    }
    return fail("不支持的分屏栏来源类型: " + kind);
}

// Returns a copy, so the dock lock is free during the slow clipboard or file work. The card may
// leave the dock meanwhile, and the copy stays usable.
Result<SplitDockItem> find_card(AppState& state, const std::string& id) {
    auto s = CORVANE_TRY(state.split_dock.lock());
    auto it = std::find_if(s->items.begin(), s->items.end(), [&](const SplitDockItem& i) { return i.id == id; });
    if (it == s->items.end()) return fail(std::string(kCardMissing));
    return *it;
}

// The shared pointer keeps the pixels alive after the store lock is dropped, even if the frame is
// released before the copy or save has finished.
Result<std::shared_ptr<const RgbaFrame>> card_frame(AppState& state, const SplitDockItem& card) {
    auto frames = CORVANE_TRY(acquire_frame_store(state));
    auto frame = frames->get_frame(card.frameId);
    if (!frame) return fail(std::string(kCardFrameReleased));
    return frame;
}

// Copies the words of a text card and the picture of any other. A text card whose text is blank
// falls through to the picture. The toast follows the finished write, so a failure returns without
// announcing success.
CommandResult copy_split_dock_item(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("itemId"));
    auto card = CORVANE_TRY(find_card(state, id));
    if (card.kind == SplitDockItemKind::Text && holds_text(card.textContent)) {
        CORVANE_TRY(platform::await_blocking(
            [text = card.textContent]() -> Status {
                auto written = platform::write_text_to_clipboard(text);
                if (!written) return fail("复制便签文字失败: " + written.error().text());
                return ok();
            },
            "复制便签文字线程异常: "));
        notify_corner_toast(state, "已复制参考文字", card.title, "success");
        return Json(nullptr);
    }
    auto frame = CORVANE_TRY(card_frame(state, card));
    CORVANE_TRY(platform::await_blocking(
        [frame]() -> Status {
            auto written = platform::write_image_to_clipboard(*frame);
            if (!written) return fail("复制分屏参考图失败: " + written.error().text());
            return ok();
        },
        "复制分屏参考图线程异常: "));
    notify_corner_toast(state, "已复制分屏参考图", card.title, "success");
    return Json(nullptr);
}

CommandResult save_split_dock_item(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("itemId"));
    auto target = CORVANE_TRY(args.optional<std::string>("targetPath"));
    auto card = CORVANE_TRY(find_card(state, id));
    auto frame = CORVANE_TRY(card_frame(state, card));
    // The defaults stand in when the settings lock fails, so the picture can still be saved.
    AppSettings settings = default_app_settings();
    if (auto held = state.settings.lock()) settings = **held;
    // Worked out here and passed by value, like the settings, so the worker does not touch the
    // shared state.
    const auto folder = images_storage_dir(state);
    auto saved = CORVANE_TRY(platform::await_blocking(
        [frame, settings, target, folder]() -> Result<std::string> {
            return save_image_to_images_dir(*frame, "SplitDock", settings, target, folder);
        },
        "保存分屏参考图线程异常: "));
    return Json(saved);
}

// Moves a card out into a pin window. It leaves the dock first, and its frame is not released,
// because the pin is made from the same frame id. If the window cannot be made, the card goes back
// and a second update shows it again.
CommandResult pop_dock_item_to_pin(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("itemId"));
    auto* app = CORVANE_TRY(split_application());
    SplitDockItem card;
    std::size_t index = 0;
    SplitDockState snapshot;
    {
        auto s = CORVANE_TRY(state.split_dock.lock());
        auto it = std::find_if(s->items.begin(), s->items.end(), [&](const SplitDockItem& i) { return i.id == id; });
        if (it == s->items.end()) return fail(std::string(kCardMissing));
        // Position and copy are both taken before the erase, which invalidates the iterator.
        index = std::size_t(it - s->items.begin());
        card = *it;
        s->items.erase(it);
        snapshot = *s;
    }
    emit_split_dock_updated(snapshot);
    // The same test as for copying: a text card without real text becomes a plain picture pin.
    const bool text_card = card.kind == SplitDockItemKind::Text && holds_text(card.textContent);
    auto meta = create_pin_window(*app, state, card.frameId, std::max<std::uint32_t>(card.width, 1),
                                  std::max<std::uint32_t>(card.height, 1), std::nullopt, text_card,
                                  text_card ? std::optional<std::string>(card.textContent) : std::nullopt);
    if (meta) return json_write(*meta);
    {
        // Put back even past a poisoned lock: the card is the only holder of its frame.
        auto s = state.split_dock.lock_ignoring_poison();
        // The list may have shrunk while the lock was free. A card from index 3 with two cards
        // left goes in at 2, the end; without the limit the iterator would point past the list.
        s->items.insert(s->items.begin() + std::ptrdiff_t(std::min(index, s->items.size())), std::move(card));
        snapshot = *s;
    }
    emit_split_dock_updated(snapshot);
    return fail(meta.error());
}

// An unknown id is not an error: the unchanged state is sent and returned, so removing the same
// card twice does no harm.
CommandResult remove_split_dock_item(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("itemId"));
    std::optional<std::string> frame_id;
    SplitDockState snapshot;
    {
        auto s = CORVANE_TRY(state.split_dock.lock());
        auto it = std::find_if(s->items.begin(), s->items.end(), [&](const SplitDockItem& i) { return i.id == id; });
        if (it != s->items.end()) {
            frame_id = it->frameId;
            s->items.erase(it);
        }
        snapshot = *s;
    }
    // After the erase and outside the dock lock, so that the removed card is not counted as a user
    // of its frame.
    if (frame_id) release_frame_if_unreferenced(state, *frame_id);
    emit_split_dock_updated(snapshot);
    return json_write(snapshot);
}

// Moves a card by one place, whatever the size of `direction`; just its sign counts. With A, B, C,
// moving B by -1 or -5 gives B, A, C. Zero, an unknown id, or a push past either end changes
// nothing, but the state is still sent.
CommandResult reorder_split_dock_item(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("itemId"));
    auto direction = CORVANE_TRY(args.required<std::int32_t>("direction"));
    SplitDockState snapshot;
    {
        auto s = CORVANE_TRY(state.split_dock.lock());
        auto& items = s->items;
        auto it = std::find_if(items.begin(), items.end(), [&](const SplitDockItem& i) { return i.id == id; });
        if (it != items.end()) {
            const std::size_t i = std::size_t(it - items.begin());
            if (direction < 0 && i > 0) std::swap(items[i], items[i - 1]);
            // Written as i + 1 < size to avoid subtracting from an unsigned size.
            if (direction > 0 && i + 1 < items.size()) std::swap(items[i], items[i + 1]);
        }
        snapshot = *s;
    }
    emit_split_dock_updated(snapshot);
    return json_write(snapshot);
}

// Empties the list but does not close the dock: open and collapsed keep their values.
CommandResult clear_split_dock_items(AppState& state, const CommandArgs&) {
    std::vector<SplitDockItem> taken;
    SplitDockState snapshot;
    {
        auto s = CORVANE_TRY(state.split_dock.lock());
        // The swap empties the list in one step under the lock and keeps the old cards, whose
        // frame ids are needed for the releases below.
        taken.swap(s->items);
        snapshot = *s;
    }
    for (const auto& card : taken) release_frame_if_unreferenced(state, card.frameId);
    emit_split_dock_updated(snapshot);
    return json_write(snapshot);
}

}  // namespace

// Makes a card title from the first line of the text, cut to 28 characters. The default is used
// for an empty text alone.
std::string title_from_text(std::string_view text, std::string_view default_title) {
    if (text.empty()) return std::string(default_title);
    // Without a newline, find returns npos and substr takes the whole text.
    std::string_view line = text.substr(0, text.find('\n'));
    // Drops the carriage return left over from a Windows line ending.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first 28 Unicode scalar values: count the bytes that do not continue a sequence.
    std::size_t end = 0, chars = 0;
    while (end < line.size()) {
        if ((static_cast<unsigned char>(line[end]) & 0xC0) != 0x80) {
            // Tested at the first byte of a character, so the 28th keeps all its bytes and no
            // character is split. For 30 characters of three bytes each, the loop stops at byte
            // 84, where the 29th begins.
            if (chars == 28) break;
            ++chars;
        }
        ++end;
    }
    return std::string(line.substr(0, end));
}

// The common end of the history, text and clipboard roads: stores the picture as a frame, puts a
// card on it and lays out the dock. Blank text gives an image card.
Result<SplitDockState> add_frame_to_split_dock(shell::Application& app, AppState& state, RgbaFrame image,
                                               std::string title, std::optional<std::string> text) {
    note_reached("add_frame_to_split_dock");
    platform::foreground_is_taskbar();
    const bool is_text = text && holds_text(*text);
    auto frame = CORVANE_TRY(store_split_frame(state, std::move(image), "dock"));
    auto card = new_card(std::move(title), frame, is_text ? SplitDockItemKind::Text : SplitDockItemKind::Image,
                         text.value_or(""));
    if (auto inserted = insert_card(state, std::move(card)); !inserted) {
        // The frame was stored for this card alone, so without the card it would stay in the store
        // with no user.
        release_frame_if_unreferenced(state, frame.frameId);
        return fail(inserted.error());
    }
    return apply_split_dock_layout(app, state, true);
}

// Joins the window commands with the card commands into one table. The three Sync rows just edit
// the list and release frames; the Async ones wait for workers, layout or windows.
std::vector<CommandSpec> split_dock_commands() {
    std::vector<CommandSpec> rows = split_dock_window_commands();
    for (auto& row : std::vector<CommandSpec>{
             {"add_item_to_split_dock", CommandKind::Async, add_item_to_split_dock},
             {"copy_split_dock_item", CommandKind::Async, copy_split_dock_item},
             {"save_split_dock_item", CommandKind::Async, save_split_dock_item},
             {"pop_dock_item_to_pin", CommandKind::Async, pop_dock_item_to_pin},
             {"remove_split_dock_item", CommandKind::Sync, remove_split_dock_item},
             {"reorder_split_dock_item", CommandKind::Sync, reorder_split_dock_item},
             {"clear_split_dock_items", CommandKind::Sync, clear_split_dock_items},
         })
        rows.push_back(std::move(row));
    return rows;
}

}  // namespace corvane::app
