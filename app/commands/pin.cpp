/*
 * Creates, changes and closes pinned pictures and their groups. A pin is a PinMeta record in
 * state.pins, a window found by its windowLabel, and a frame kept alive in the frame store by
 * retention. Commands usually change the record under its lock, release it, then touch the window
 * on the UI thread and announce the change by event. Image commands take a snapshot of record and
 * frame and render from that, leaving the pin as it is. Whether a window shows depends on its
 * group's visible flag together with the all_pins_hidden flag.
 */
#include "commands/pin.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "capture/capture_executor.h"
#include "capture/image_overlay.h"
#include "corvane/beautifier.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/text_utils.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/text_note_image.h"
#include "lib/events.h"
#include "ocr/ocr_results.h"
#include "pin/pin_context_menu.h"
#include "pin/pin_windows.h"
#include "qr/qr_results.h"
#include "state/app_state.h"
#include "settings/settings_service.h"
#include "state/frame_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

constexpr std::string_view kPinFrameMissing = "目标贴图帧不存在或已释放";
constexpr std::string_view kClipboardNothing = "系统剪贴板中没有可贴图的图片或文本";
// The text used by image lookups and group assignment; change_pin reports a missing pin as
// kPinNotFound instead.
constexpr std::string_view kPinMissing = "未找到目标贴图";

// Makes a missing application an ordinary failure, so that commands can stop with CORVANE_TRY
// before they change anything.
Result<shell::Application*> current_app() {
    auto* app = shell::Application::current();
    if (!app) return fail("application shell unavailable");
    return app;
}

// Hands out a copy, so callers can search it or turn it into JSON without holding the pins lock.
Result<std::vector<PinMeta>> copy_pins(AppState& state) {
    auto pins = CORVANE_TRY(state.pins.lock());
    return *pins;
}

CommandResult list_pins(AppState& state, const CommandArgs&) { return json_write(CORVANE_TRY(copy_pins(state))); }

CommandResult get_pin_meta(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    // An unknown id answers null here, while the commands that change a pin fail for it.
    auto found = find_pin_meta_by_id(CORVANE_TRY(copy_pins(state)), pin_id);
    return found ? json_write(*found) : Json(nullptr);
}

CommandResult pin_frame(AppState& state, const CommandArgs& args) {
    auto frame_id = CORVANE_TRY(args.required<std::string>("frameId"));
    auto rect = CORVANE_TRY(args.optional<RectArea>("rect"));
    auto text_card = CORVANE_TRY(args.optional<bool>("isTextCard"));
    auto* app = CORVANE_TRY(current_app());
    std::uint32_t width = 0, height = 0;
    // True only if this call was the first to retain the frame. A frame that an earlier pin
    // already holds must keep its retention when the new window fails.
    bool retained_here = false;
    {
        auto frames = CORVANE_TRY(acquire_frame_store(state));
        auto frame = frames->get_frame(frame_id);
        if (!frame) return fail(std::string(kPinFrameMissing));
        // Has to be read before the next line, after which the frame always counts as retained.
        retained_here = !frames->is_retained(frame_id);
        frames->retain_frame(frame_id);
        // The size is copied out so that the window can be made after the store's lock is
        // released.
        width = frame->width;
        height = frame->height;
    }
    auto meta = create_pin_window(*app, state, frame_id, width, height, rect, text_card.value_or(false), std::nullopt);
    if (!meta) {
        // The retention was only for the pin that could not be made.
        if (retained_here)
            if (auto frames = acquire_frame_store(state)) (*frames)->unretain_frame(frame_id);
        return fail(meta.error());
    }
    return json_write(*meta);
}

CommandResult pin_from_clipboard(AppState& state, const CommandArgs&) {
    auto* app = CORVANE_TRY(current_app());
    return json_write(CORVANE_TRY(pin_clipboard_contents(*app, state)));
}

// One request's changes. An empty field leaves that property of the pin as it is, which is
// different from sending false or zero.
struct PinChanges {
    std::optional<double> scale, opacity;
    std::optional<std::int32_t> rotationDeg;
    std::optional<bool> flipHorizontal, flipVertical, grayscale, collapsed, thumbnailMode, locked;
};

void apply_changes(PinMeta& p, const PinChanges& c) {
    // The lock goes first because it decides about the rest of the same request. Sending
    // locked=false with scale=2 to a locked pin scales it, while locked=true with scale=2 on an
    // unlocked pin only locks it.
    if (c.locked) p.locked = *c.locked;
    // A locked pin refuses rotation, scale and flips. Opacity, greyscale, thumbnail and collapsed
    // below still apply to it.
    if (!p.locked) {
        if (c.rotationDeg) {
            p.rotationDeg = pin_quarter_turn(*c.rotationDeg);
            // Set before the size is computed, so a request with both rotation and scale gets one
            // size that reflects both.
            if (c.scale) p.scale = std::clamp(*c.scale, 0.2, 4.0);
            // Computed from the original size, not from the current width and height, so repeated
            // changes do not add up rounding errors.
            const auto size = compute_pin_window_size(p.originalWidth, p.originalHeight, p.scale, p.rotationDeg);
            p.width = size.width;
            p.height = size.height;
        } else if (c.scale) {
            // Out-of-range requests are pulled to the nearest limit: 5.0 becomes 4.0 and 0.1
            // becomes 0.2.
            p.scale = std::clamp(*c.scale, 0.2, 4.0);
            const auto size = compute_pin_window_size(p.originalWidth, p.originalHeight, p.scale, p.rotationDeg);
            p.width = size.width;
            p.height = size.height;
        }
        if (c.flipHorizontal) p.flipHorizontal = *c.flipHorizontal;
        if (c.flipVertical) p.flipVertical = *c.flipVertical;
    }
    // The lower limit keeps a pin visible: a request for 0 gives 0.2.
    if (c.opacity) p.opacity = std::clamp(*c.opacity, 0.2, 1.0);
    if (c.grayscale) p.grayscale = *c.grayscale;
    // Thumbnail and collapsed exclude each other, so turning one on turns the other off. Turning
    // one off leaves the other as it was.
    if (c.thumbnailMode) {
        p.thumbnailMode = *c.thumbnailMode;
        if (*c.thumbnailMode) p.collapsed = false;
    }
    // Handled last, so collapsed wins when a request turns both on: thumbnailMode is first set to
    // true and then cleared here.
    if (c.collapsed) {
        p.collapsed = *c.collapsed;
        if (*c.collapsed) p.thumbnailMode = false;
    }
}

// Runs `change` on the pin's record under the lock; the copy after it.
template <class F>
Result<PinMeta> change_pin(AppState& state, std::string_view pin_id, F change) {
    auto pins = CORVANE_TRY(state.pins.lock());
    auto it = std::find_if(pins->begin(), pins->end(), [&](const PinMeta& p) { return p.pinId == pin_id; });
    // assign_pin_to_group compares the error with this exact text to tell a missing pin from a
    // failed lock.
    if (it == pins->end()) return fail(std::string(kPinNotFound));
    change(*it);
    return *it;
}

// Windows are read on the UI thread. A label without a window gives no position, and callers then
// keep the recorded one.
std::optional<PinPoint> window_position(shell::Application& app, const std::string& label) {
    return run_on_ui([&]() -> std::optional<PinPoint> {
        auto* window = app.window(label);
        if (!window) return std::nullopt;
        const auto g = window->frame_geometry();
        return PinPoint{g.x, g.y};
    });
}

CommandResult update_pin_transform(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    PinChanges c;
    c.scale = CORVANE_TRY(args.optional<double>("scale"));
    c.opacity = CORVANE_TRY(args.optional<double>("opacity"));
    c.rotationDeg = CORVANE_TRY(args.optional<std::int32_t>("rotationDeg"));
    c.flipHorizontal = CORVANE_TRY(args.optional<bool>("flipHorizontal"));
    c.flipVertical = CORVANE_TRY(args.optional<bool>("flipVertical"));
    c.grayscale = CORVANE_TRY(args.optional<bool>("grayscale"));
    c.collapsed = CORVANE_TRY(args.optional<bool>("collapsed"));
    c.thumbnailMode = CORVANE_TRY(args.optional<bool>("thumbnailMode"));
    c.locked = CORVANE_TRY(args.optional<bool>("locked"));
    auto* app = CORVANE_TRY(current_app());

    // The empty change only reads the record, and ends the command for an unknown id before a
    // window is touched.
    const PinMeta before = CORVANE_TRY(change_pin(state, pin_id, [](PinMeta&) {}));
    const bool was_compact = before.collapsed || before.thumbnailMode;
    std::optional<PinPoint> dragged;
    // The user can drag the window without the record knowing, so its real position is fetched
    // first. For a collapsed or thumbnail pin this is skipped, and the recorded position stays
    // untouched by where the compact window sits.
    if (!was_compact) dragged = window_position(*app, before.windowLabel);
    // Position and changes go in under one lock, so no other reader sees one without the other.
    PinMeta copy = CORVANE_TRY(change_pin(state, pin_id, [&](PinMeta& p) {
        if (dragged) {
            p.x = dragged->x;
            p.y = dragged->y;
        }
        apply_changes(p, c);
    }));
    // The window is changed outside the pins lock, from the copy. was_compact tells it which form
    // the window had before. If it ends up elsewhere, the new position is written to both the
    // record and the reply.
    if (auto moved = apply_pin_window_geometry(*app, copy, was_compact)) {
        (void)change_pin(state, pin_id, [&](PinMeta& p) {
            p.x = moved->x;
            p.y = moved->y;
        });
        copy.x = moved->x;
        copy.y = moved->y;
    }
    emit_event(kPinsUpdated, true);
    return json_write(copy);
}

CommandResult nudge_pin_position(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    auto dx = CORVANE_TRY(args.required<std::int32_t>("dx"));
    auto dy = CORVANE_TRY(args.required<std::int32_t>("dy"));
    auto* app = CORVANE_TRY(current_app());
    const PinMeta before = CORVANE_TRY(change_pin(state, pin_id, [](PinMeta&) {}));
    // A locked pin does not move. It answers with its unchanged record, as a success and without
    // an event.
    if (before.locked) return json_write(before);
    const auto monitors = pin_displays();
    auto moved = run_on_ui([&]() -> std::optional<PinPoint> {
        auto* window = app->window(before.windowLabel);
        if (!window) return std::nullopt;
        const auto g = window->frame_geometry();
        // Raised to at least 1 before the cast, because a negative size would turn into a huge
        // unsigned one: -1 would become 4294967295.
        const PinSize size{std::uint32_t(std::max(1, g.width)), std::uint32_t(std::max(1, g.height))};
        // Starts from the window's real position, not the recorded one, so a nudge after a drag
        // continues from where the pin is seen.
        const PinPoint next = plan_pin_nudge(PinPoint{g.x, g.y}, size, dx, dy, monitors);
        window->move_to(next.x, next.y);
        return next;
    });
    // Also runs when there was no window to move: the record is then left alone and its current
    // state is returned. A pin closed in the meantime fails here.
    PinMeta copy = CORVANE_TRY(change_pin(state, pin_id, [&](PinMeta& p) {
        if (moved) {
            p.x = moved->x;
            p.y = moved->y;
        }
    }));
    emit_pin_updated(copy);
    return json_write(copy);
}

CommandResult close_pin_window(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    auto* app = CORVANE_TRY(current_app());
    CORVANE_TRY(close_pin_by_id(*app, state, pin_id));
    return nullptr;
}

CommandResult close_all_pins(AppState& state, const CommandArgs&) {
    auto* app = CORVANE_TRY(current_app());
    std::vector<PinMeta> taken;
    {
        auto pins = CORVANE_TRY(state.pins.lock());
        // Emptying the list in one step under the lock means another caller cannot find these pins
        // and close them a second time, and the slower window work runs without the lock.
        taken.swap(*pins);
    }
    for (const auto& meta : taken) close_pin_window_and_release(*app, state, meta);
    // One event for the whole list instead of one for each pin.
    emit_event(kPinsUpdated, true);
    return nullptr;
}

CommandResult toggle_all_pins_visibility(AppState& state, const CommandArgs&) {
    auto* app = CORVANE_TRY(current_app());
    // The reply is true when the pins are now shown and false when they are now hidden.
    return Json(CORVANE_TRY(toggle_all_pins_hidden(*app, state)));
}


CommandResult show_pin_context_menu(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    auto* app = CORVANE_TRY(current_app());
    CORVANE_TRY(build_pin_context_menu(*app, state, pin_id));
    return nullptr;
}

// ---- click-through ---------------------------------------------------------------------------

CommandResult set_pin_click_through(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    auto enabled = CORVANE_TRY(args.required<bool>("enabled"));
    auto* app = CORVANE_TRY(current_app());
    // The flag's earlier value, kept so that a window that refuses the change can be matched by
    // putting the record back.
    bool before = false;
    PinMeta copy = CORVANE_TRY(change_pin(state, pin_id, [&](PinMeta& p) {
        before = p.clickThrough;
        p.clickThrough = enabled;
    }));
    if (auto set = set_pin_window_click_through(*app, copy.windowLabel, enabled); !set) {
        // The window still takes (or ignores) the mouse as before: the record must say so too.
        (void)change_pin(state, pin_id, [&](PinMeta& p) { p.clickThrough = before; });
        return fail(set.error());
    }
    emit_pin_updated(copy);
    emit_event(kPinsUpdated, true);
    return json_write(copy);
}

CommandResult clear_all_pin_click_through(AppState& state, const CommandArgs&) {
    auto* app = CORVANE_TRY(current_app());
    // The reply is the number of pins that had click-through on.
    return Json(CORVANE_TRY(clear_all_pins_click_through(*app, state)));
}

// ---- groups ----------------------------------------------------------------------------------

constexpr std::string_view kGroupsSaveFailed = "保存贴图分组失败: ";

CommandResult list_pin_groups(AppState& state, const CommandArgs&) {
    auto groups = CORVANE_TRY(state.pin_groups.lock());
    return json_write(*groups);
}

CommandResult create_pin_group(AppState& state, const CommandArgs& args) {
    auto raw = CORVANE_TRY(args.required<std::string>("name"));
    // Trimmed first, so " Work " is stored as "Work" and a name of only spaces is refused as
    // empty.
    const std::string name(trim_white_space(raw));
    if (name.empty()) return fail("分组名称不能为空");
    auto created = CORVANE_TRY(platform::await_blocking(
        [&state, name]() -> Result<PinGroupInfo> {
            // The lock is held through the file write. Otherwise two groups created at once could
            // both start from the same list, and the later write would drop the other's group.
            auto groups = CORVANE_TRY(state.pin_groups.lock());
            // A new group starts visible. Its id is "grp_" followed by a fresh UUID in hex, so two
            // groups may share a name and still be told apart.
            PinGroupInfo group{"grp_" + platform::new_uuid_hex(), name, true, std::uint64_t(platform::now_ms())};
            auto next = *groups;
            next.push_back(group);
            // Written before the list changes: a group that cannot be kept is not shown as made.
            if (auto written = write_pin_groups_file(state.config_dir, next); !written)
                return fail(std::string(kGroupsSaveFailed) + written.error());
            *groups = std::move(next);
            return group;
        },
        "创建分组线程异常: "));
    emit_event("pin-groups-updated", true);
    return json_write(created);
}

CommandResult assign_pin_to_group(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    auto group_id = CORVANE_TRY(args.required<std::string>("groupId"));
    auto* app = CORVANE_TRY(current_app());
    // An id that matches no group falls back to "default", so the pin does not end up in a group
    // that does not exist.
    std::string target = "default";
    bool hidden = false;
    if (auto groups = state.pin_groups.lock()) {
        for (const auto& g : **groups)
            if (g.id == group_id) {
                target = g.id;
                hidden = !g.visible;
                break;
            }
        // Only after the fallback is a second pass needed: the first loop looked for the asked id,
        // so the visibility of "default" is still unknown. When "default" itself was asked for,
        // the first loop has already dealt with it.
        if (target != group_id)
            for (const auto& g : **groups)
                if (g.id == target) hidden = !g.visible;
    }
    // Hiding all pins wins over a visible group, so a pin moved during that time stays hidden.
    if (auto all = state.all_pins_hidden.lock()) hidden = hidden || **all;
    auto found = change_pin(state, pin_id, [&](PinMeta& p) { p.groupId = target; });
    // Swaps the internal text for a missing pin with the one shown to the user, and passes other
    // errors on unchanged.
    if (!found) return fail(found.error() == kPinNotFound ? std::string(kPinMissing) : found.error());
    // The window follows the new group at once: it hides when the pin leaves a visible group for a
    // hidden one, and shows the other way round.
    run_on_ui([&] {
        auto* window = app->window(found->windowLabel);
        if (!window) return;
        if (hidden) window->hide();
        else show_pin_window_or_defer(state, *window, found->windowLabel);
    });
    emit_event(kPinsUpdated, true);
    return json_write(*found);
}

CommandResult toggle_pin_group_visibility(AppState& state, const CommandArgs& args) {
    auto group_id = CORVANE_TRY(args.required<std::string>("groupId"));
    auto* app = CORVANE_TRY(current_app());
    const bool visible = CORVANE_TRY(platform::await_blocking(
        [&state, group_id]() -> Result<bool> {
            auto groups = CORVANE_TRY(state.pin_groups.lock());
            // The flag is flipped in a copy and the list replaced only after the file is written,
            // so a failed write leaves memory and disk in agreement.
            auto next = *groups;
            auto it = std::find_if(next.begin(), next.end(), [&](const PinGroupInfo& g) { return g.id == group_id; });
            if (it == next.end()) return fail("未找到目标分组");
            it->visible = !it->visible;
            const bool now = it->visible;
            if (auto written = write_pin_groups_file(state.config_dir, next); !written)
                return fail(std::string(kGroupsSaveFailed) + written.error());
            *groups = std::move(next);
            return now;
        },
        "切换分组可见性线程异常: "));
    // Showing a group also ends the state where all pins are hidden, which would otherwise still
    // count these pins as hidden. Hiding a group leaves that flag alone.
    if (visible)
        if (auto all = state.all_pins_hidden.lock()) **all = false;
    std::vector<PinMeta> copy;
    // A copy lets the loop below reach the UI thread without holding the pins lock.
    if (auto pins = state.pins.lock()) copy = **pins;
    for (const auto& meta : copy) {
        // Pins of other groups keep their windows as they are.
        if (meta.groupId != group_id) continue;
        run_on_ui([&] {
            auto* window = app->window(meta.windowLabel);
            if (!window) return;
            if (visible) show_pin_window_or_defer(state, *window, meta.windowLabel);
            else window->hide();
        });
    }
    emit_event("pin-groups-updated", true);
    emit_event(kPinsUpdated, true);
    return Json(visible);
}

// ---- image operations ------------------------------------------------------------------------

struct PinImage {
    PinMeta meta;
    // Shared ownership: the pixels stay valid for a worker even if the pin is closed and its frame
    // leaves the store meanwhile.
    std::shared_ptr<const RgbaFrame> frame;
};

// Takes the two locks one after the other, never together, so this lookup sets no lock order
// between pins and frames. The frame may go away between the two steps, which is why a missing pin
// and a missing frame are separate errors.
Result<PinImage> look_up_pin_image(AppState& state, std::string_view pin_id) {
    std::optional<PinMeta> meta;
    {
        auto pins = CORVANE_TRY(state.pins.lock());
        meta = find_pin_meta_by_id(*pins, pin_id);
    }
    if (!meta) return fail(std::string(kPinMissing));
    std::shared_ptr<const RgbaFrame> frame;
    {
        auto frames = CORVANE_TRY(lock_frame_store(state));
        frame = frames->get_frame(meta->frameId);
    }
    if (!frame) return fail("贴图源图像已释放");
    return PinImage{std::move(*meta), std::move(frame)};
}

CommandResult save_pin_image(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    auto target = CORVANE_TRY(args.optional<std::string>("targetPath"));
    auto beautify = CORVANE_TRY(args.optional<BeautifyConfig>("beautify"));
    auto image = CORVANE_TRY(look_up_pin_image(state, pin_id));
    // A config that is present but switched off is treated like none, so the worker has one thing
    // to test.
    if (beautify && !beautify->enabled) beautify.reset();
    const AppSettings settings = load_settings_snapshot(state);
    const auto folder = images_storage_dir(state);
    auto path = CORVANE_TRY(platform::await_blocking(
        [image, settings, target, folder, beautify]() -> Result<std::string> {
            // The pin's transform comes first and the beautifying works on its result, so the
            // decoration fits the picture as it is shown and is not itself turned or flipped.
            auto rendered = CORVANE_TRY(render_pin_transform(*image.frame, image.meta));
            if (beautify) rendered = CORVANE_TRY(render_beautified_frame(rendered, *beautify));
            return save_image_to_images_dir(rendered, "Pin", settings, target, folder);
        },
        "保存贴图线程异常: "));
    return Json(path);
}

CommandResult copy_pin_image(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    auto image = CORVANE_TRY(look_up_pin_image(state, pin_id));
    // The snapshot is captured by value, which copies the record and a pointer but no pixels.
    CORVANE_TRY(platform::await_blocking(
        [image]() -> Status {
            // An unturned pin hands on its frame as it is, without a copy of the whole picture.
            std::optional<RgbaFrame> rendered;
            if (!pin_transform_keeps_pixels(image.meta))
                rendered = CORVANE_TRY(render_pin_transform(*image.frame, image.meta));
            if (auto written = platform::write_image_to_clipboard(rendered ? *rendered : *image.frame); !written)
                return fail("复制贴图失败: " + written.error().text());
            return ok();
        },
        "复制贴图线程异常: "));
    return nullptr;
}

// The pin's image as it shows it goes through the same recognition as a page image.
CommandResult ocr_pin_image(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    auto image = CORVANE_TRY(look_up_pin_image(state, pin_id));
    // Rendered on a worker first; the recognition below then takes over the new picture, and the
    // pin's own frame is not changed.
    RgbaFrame rendered = CORVANE_TRY(platform::await_blocking(
        [image] { return render_pin_transform(*image.frame, image.meta); }, "准备贴图识别画面失败: "));
    auto* app = shell::Application::current();
    // The window centre of the calling page, so the result window can open near it.
    const auto near = app ? window_centre(*app, args.window_label()) : std::nullopt;
    auto result = CORVANE_TRY(run_ocr_on_frame_and_show(state, std::move(rendered), near));
    return json_write(result);
}

// The pin's image as it shows it is scanned; the result becomes the active QR result.
CommandResult scan_qr_on_pin(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    auto image = CORVANE_TRY(look_up_pin_image(state, pin_id));
    auto result = CORVANE_TRY(platform::await_blocking(
        [image]() -> Result<QrScanResult> {
            const RgbaFrame rendered = CORVANE_TRY(render_pin_transform(*image.frame, image.meta));
            return scan_qr_codes_in_rgba(rendered.pixels, rendered.width, rendered.height);
        },
        "贴图扫码线程异常: "));
    // Reached only when the scan itself succeeded, so a failed one leaves the earlier active QR
    // result in place.
    publish_qr_result(state, result);
    return json_write(result);
}

CommandResult re_annotate_pin(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    auto image = CORVANE_TRY(look_up_pin_image(state, pin_id));
    // The overlay gets the picture with rotation and flips already worked into the pixels, along
    // with the id of the pin it came from.
    auto rendered = CORVANE_TRY(render_pin_transform(*image.frame, image.meta));
    auto session = CORVANE_TRY(open_image_in_capture_overlay(state, std::move(rendered), pin_id, "reannotate"));
    return json_write(session);
}

}  // namespace

Result<PinMeta> pin_clipboard_contents(shell::Application& app, AppState& state) {
    // The picture to pin. The text is set only when the picture was drawn from clipboard text, and
    // that alone decides below whether the pin is a text card.
    struct Picked {
        RgbaFrame image;
        std::optional<std::string> text;
    };
    // The pin's window and page are made while the clipboard is read and its picture decoded.
    auto ahead = make_pin_window_ahead(app);
    // Kept as a Result and not unwrapped with CORVANE_TRY, because a failure must first drop the
    // window made ahead. Each failing exit below has to do the same.
    auto picked_or = platform::await_blocking(
        []() -> Result<Picked> {
            auto content = platform::read_clipboard_content();
            if (!content) return fail("读取系统剪贴板失败: " + content.error().text());
            if (auto* image = std::get_if<RgbaFrame>(&*content)) return Picked{std::move(*image), std::nullopt};
            // Text is drawn as a note picture, and the original string travels with it so that it
            // can be stored with the pin.
            if (auto* text = std::get_if<std::string>(&*content))
                return Picked{platform::render_text_note_image(*text), *text};
            // Reached when the clipboard holds neither a picture nor text.
            return fail(std::string(kClipboardNothing));
        },
        "读取剪贴板线程异常: ");
    if (!picked_or) {
        if (ahead) drop_pin_window_ahead(app, *ahead);
        return fail(picked_or.error());
    }
    auto& picked = *picked_or;
    const bool text_card = picked.text.has_value();
    // Read before the picture is moved into the store.
    const std::uint32_t width = picked.image.width, height = picked.image.height;
    std::string frame_id;
    {
        auto frames = acquire_frame_store(state);
        if (!frames) {
            if (ahead) drop_pin_window_ahead(app, *ahead);
            return fail(frames.error());
        }
        frame_id = (*frames)->insert_frame(text_card ? "pin_text" : "pin", std::move(picked.image)).id;
        (*frames)->retain_frame(frame_id);
    }
    // The name is copied because the original is moved into create_pin_window, and after a failure
    // it is still needed to drop the window.
    const std::optional<std::string> ahead_name = ahead;
    auto meta = create_pin_window(app, state, frame_id, width, height, std::nullopt, text_card, std::move(picked.text),
                                  std::move(ahead));
    // Undoes both things this call made, the window ahead and the stored frame, so a failed pin
    // leaves nothing behind.
    if (!meta) {
        if (ahead_name) drop_pin_window_ahead(app, *ahead_name);
        // No pin holds the frame this call stored.
        if (auto frames = acquire_frame_store(state)) (*frames)->remove_frame(frame_id);
        return fail(meta.error());
    }
    if (text_card) notify_corner_toast(app, state, "剪贴板文本已贴图", "便签卡片已置顶，支持一键复制原文", "success");
    else notify_corner_toast(app, state, "剪贴板图片已贴图", "滚轮缩放 / Ctrl+滚轮调节透明度", "success");
    return meta;
}

Result<std::uint32_t> clear_all_pins_click_through(shell::Application& app, AppState& state) {
    // Copies of the changed records, collected under the lock so that windows and events can be
    // handled after it is released.
    std::vector<PinMeta> cleared;
    std::uint32_t count = 0;
    {
        auto pins = CORVANE_TRY(state.pins.lock());
        for (auto& p : *pins) {
            // Pins without click-through are neither counted nor announced one by one.
            if (!p.clickThrough) continue;
            p.clickThrough = false;
            cleared.push_back(p);
            // The count stops at the largest value instead of wrapping to 0.
            if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
        }
    }
    // A window that cannot be changed does not stop the loop, so the remaining pins are still
    // released and announced.
    for (const auto& meta : cleared) {
        (void)set_pin_window_click_through(app, meta.windowLabel, false);
        emit_pin_updated(meta);
    }
    emit_event(kPinsUpdated, true);
    return count;
}

// Flips the flag for all pins and brings each window in line with it. The result is true when pins
// are now shown.
Result<bool> toggle_all_pins_hidden(shell::Application& app, AppState& state) {
    bool shown = false;
    {
        auto hidden = CORVANE_TRY(state.all_pins_hidden.lock());
        *hidden = !*hidden;
        // The flag says hidden and the result says shown, hence the opposite. It is read under the
        // same lock as the flip, so a second toggle cannot change it in between.
        shown = !*hidden;
    }
    std::vector<PinMeta> copy;
    if (auto pins = state.pins.lock()) copy = **pins;
    for (const auto& meta : copy) {
        // Showing all still respects the groups: when the flag goes from hidden to shown, a pin in
        // an invisible group stays hidden. When hiding, shown is false and the group is not looked
        // up.
        const bool show = shown && is_pin_group_visible(state, meta.groupId);
        run_on_ui([&] {
            auto* window = app.window(meta.windowLabel);
            if (!window) return;
            // A window is shown through show_pin_window_or_defer and not directly, as in the group
            // commands, while hiding takes effect at once.
            if (show) show_pin_window_or_defer(state, *window, meta.windowLabel);
            else window->hide();
        });
    }
    emit_event(kPinsUpdated, true);
    return shown;
}

// The commands in this code that wait on a blocking worker are registered Async. The plain lookups
// and the context menu are Sync.
std::vector<CommandSpec> pin_commands() {
    return {
        {"list_pins", CommandKind::Sync, list_pins},
        {"get_pin_meta", CommandKind::Sync, get_pin_meta},
        {"pin_frame", CommandKind::Async, pin_frame},
        {"pin_from_clipboard", CommandKind::Async, pin_from_clipboard},
        {"update_pin_transform", CommandKind::Async, update_pin_transform},
        {"nudge_pin_position", CommandKind::Async, nudge_pin_position},
        {"close_pin_window", CommandKind::Async, close_pin_window},
        {"close_all_pins", CommandKind::Async, close_all_pins},
        {"toggle_all_pins_visibility", CommandKind::Async, toggle_all_pins_visibility},
        {"set_pin_click_through", CommandKind::Async, set_pin_click_through},
        {"clear_all_pin_click_through", CommandKind::Async, clear_all_pin_click_through},
        {"save_pin_image", CommandKind::Async, save_pin_image},
        {"copy_pin_image", CommandKind::Async, copy_pin_image},
        {"ocr_pin_image", CommandKind::Async, ocr_pin_image},
        {"scan_qr_on_pin", CommandKind::Async, scan_qr_on_pin},
        {"re_annotate_pin", CommandKind::Async, re_annotate_pin},
        {"list_pin_groups", CommandKind::Sync, list_pin_groups},
        {"create_pin_group", CommandKind::Async, create_pin_group},
        {"assign_pin_to_group", CommandKind::Async, assign_pin_to_group},
        {"toggle_pin_group_visibility", CommandKind::Async, toggle_pin_group_visibility},
        {"show_pin_context_menu", CommandKind::Sync, show_pin_context_menu},
    };
}

}  // namespace corvane::app
