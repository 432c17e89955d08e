#include "commands/pin.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "corvane/platform/clipboard.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/text_note_image.h"
#include "lib/events.h"
#include "pin/pin_windows.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

constexpr std::string_view kPinFrameMissing = "目标贴图帧不存在或已释放";
constexpr std::string_view kClipboardNothing = "系统剪贴板中没有可贴图的图片或文本";

Result<shell::Application*> current_app() {
    auto* app = shell::Application::current();
    if (!app) return fail("application shell unavailable");
    return app;
}

Result<std::vector<PinMeta>> copy_pins(AppState& state) {
    auto pins = CORVANE_TRY(state.pins.lock());
    return *pins;
}

CommandResult list_pins(AppState& state, const CommandArgs&) { return json_write(CORVANE_TRY(copy_pins(state))); }

CommandResult get_pin_meta(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    auto found = find_pin_meta_by_id(CORVANE_TRY(copy_pins(state)), pin_id);
    return found ? json_write(*found) : Json(nullptr);
}

CommandResult pin_frame(AppState& state, const CommandArgs& args) {
    auto frame_id = CORVANE_TRY(args.required<std::string>("frameId"));
    auto rect = CORVANE_TRY(args.optional<RectArea>("rect"));
    auto text_card = CORVANE_TRY(args.optional<bool>("isTextCard"));
    auto* app = CORVANE_TRY(current_app());
    std::uint32_t width = 0, height = 0;
    bool retained_here = false;
    {
        auto frames = CORVANE_TRY(acquire_frame_store(state));
        auto frame = frames->get_frame(frame_id);
        if (!frame) return fail(std::string(kPinFrameMissing));
        retained_here = !frames->is_retained(frame_id);
        frames->retain_frame(frame_id);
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

struct PinChanges {
    std::optional<double> scale, opacity;
    std::optional<std::int32_t> rotationDeg;
    std::optional<bool> flipHorizontal, flipVertical, grayscale, collapsed, thumbnailMode, locked;
};

void apply_changes(PinMeta& p, const PinChanges& c) {
    if (c.locked) p.locked = *c.locked;
    if (!p.locked) {
        if (c.rotationDeg) {
            p.rotationDeg = pin_quarter_turn(*c.rotationDeg);
            if (c.scale) p.scale = std::clamp(*c.scale, 0.2, 4.0);
            const auto size = compute_pin_window_size(p.originalWidth, p.originalHeight, p.scale, p.rotationDeg);
            p.width = size.width;
            p.height = size.height;
        } else if (c.scale) {
            p.scale = std::clamp(*c.scale, 0.2, 4.0);
            const auto size = compute_pin_window_size(p.originalWidth, p.originalHeight, p.scale, p.rotationDeg);
            p.width = size.width;
            p.height = size.height;
        }
        if (c.flipHorizontal) p.flipHorizontal = *c.flipHorizontal;
        if (c.flipVertical) p.flipVertical = *c.flipVertical;
    }
    if (c.opacity) p.opacity = std::clamp(*c.opacity, 0.2, 1.0);
    if (c.grayscale) p.grayscale = *c.grayscale;
    if (c.thumbnailMode) {
        p.thumbnailMode = *c.thumbnailMode;
        if (*c.thumbnailMode) p.collapsed = false;
    }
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
    if (it == pins->end()) return fail(std::string(kPinNotFound));
    change(*it);
    return *it;
}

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

    const PinMeta before = CORVANE_TRY(change_pin(state, pin_id, [](PinMeta&) {}));
    const bool was_compact = before.collapsed || before.thumbnailMode;
    std::optional<PinPoint> dragged;
    if (!was_compact) dragged = window_position(*app, before.windowLabel);
    PinMeta copy = CORVANE_TRY(change_pin(state, pin_id, [&](PinMeta& p) {
        if (dragged) {
            p.x = dragged->x;
            p.y = dragged->y;
        }
        apply_changes(p, c);
    }));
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
    if (before.locked) return json_write(before);
    const auto monitors = pin_displays();
    auto moved = run_on_ui([&]() -> std::optional<PinPoint> {
        auto* window = app->window(before.windowLabel);
        if (!window) return std::nullopt;
        const auto g = window->frame_geometry();
        const PinSize size{std::uint32_t(std::max(1, g.width)), std::uint32_t(std::max(1, g.height))};
        const PinPoint next = plan_pin_nudge(PinPoint{g.x, g.y}, size, dx, dy, monitors);
        window->move_to(next.x, next.y);
        return next;
    });
    PinMeta copy = CORVANE_TRY(change_pin(state, pin_id, [&](PinMeta& p) {
        if (moved) {
            p.x = moved->x;
            p.y = moved->y;
        }
    }));
    emit_pin_updated(copy);
    return json_write(copy);
}

void close_and_release(shell::Application& app, AppState& state, const PinMeta& meta) {
    close_window_by_label(app, meta.windowLabel);
    release_frame_if_unreferenced(state, meta.frameId);
}

CommandResult close_pin_window(AppState& state, const CommandArgs& args) {
    auto pin_id = CORVANE_TRY(args.required<std::string>("pinId"));
    auto* app = CORVANE_TRY(current_app());
    std::optional<PinMeta> removed;
    {
        auto pins = CORVANE_TRY(state.pins.lock());
        auto it = std::find_if(pins->begin(), pins->end(), [&](const PinMeta& p) { return p.pinId == pin_id; });
        if (it != pins->end()) {
            removed = *it;
            pins->erase(it);
        }
    }
    if (removed) close_and_release(*app, state, *removed);
    emit_event(kPinsUpdated, true);
    return nullptr;
}

CommandResult close_all_pins(AppState& state, const CommandArgs&) {
    auto* app = CORVANE_TRY(current_app());
    std::vector<PinMeta> taken;
    {
        auto pins = CORVANE_TRY(state.pins.lock());
        taken.swap(*pins);
    }
    for (const auto& meta : taken) close_and_release(*app, state, meta);
    emit_event(kPinsUpdated, true);
    return nullptr;
}

CommandResult toggle_all_pins_visibility(AppState& state, const CommandArgs&) {
    auto* app = CORVANE_TRY(current_app());
    return Json(CORVANE_TRY(toggle_all_pins_hidden(*app, state)));
}

}  // namespace

Result<PinMeta> pin_clipboard_contents(shell::Application& app, AppState& state) {
    struct Picked {
        RgbaFrame image;
        std::optional<std::string> text;
    };
    auto picked = CORVANE_TRY(platform::await_blocking(
        []() -> Result<Picked> {
            auto content = platform::read_clipboard_content();
            if (!content) return fail("读取系统剪贴板失败: " + content.error().text());
            if (auto* image = std::get_if<RgbaFrame>(&*content)) return Picked{std::move(*image), std::nullopt};
            if (auto* text = std::get_if<std::string>(&*content))
                return Picked{platform::render_text_note_image(*text), *text};
            return fail(std::string(kClipboardNothing));
        },
        "读取剪贴板线程异常: "));
    const bool text_card = picked.text.has_value();
    const std::uint32_t width = picked.image.width, height = picked.image.height;
    std::string frame_id;
    {
        auto frames = CORVANE_TRY(acquire_frame_store(state));
        frame_id = frames->insert_frame(text_card ? "pin_text" : "pin", std::move(picked.image)).id;
        frames->retain_frame(frame_id);
    }
    auto meta = create_pin_window(app, state, frame_id, width, height, std::nullopt, text_card, std::move(picked.text));
    if (!meta) {
        // No pin holds the frame this call stored.
        if (auto frames = acquire_frame_store(state)) (*frames)->remove_frame(frame_id);
        return fail(meta.error());
    }
    if (text_card) notify_corner_toast(app, state, "剪贴板文本已贴图", "便签卡片已置顶，支持一键复制原文", "success");
    else notify_corner_toast(app, state, "剪贴板图片已贴图", "滚轮缩放 / Ctrl+滚轮调节透明度", "success");
    return meta;
}

Result<bool> toggle_all_pins_hidden(shell::Application& app, AppState& state) {
    bool shown = false;
    {
        auto hidden = CORVANE_TRY(state.all_pins_hidden.lock());
        *hidden = !*hidden;
        shown = !*hidden;
    }
    std::vector<PinMeta> copy;
    if (auto pins = state.pins.lock()) copy = **pins;
    for (const auto& meta : copy) {
        const bool show = shown && is_pin_group_visible(state, meta.groupId);
        run_on_ui([&] {
            auto* window = app.window(meta.windowLabel);
            if (!window) return;
            if (show) show_pin_window_or_defer(state, *window, meta.windowLabel);
            else window->hide();
        });
    }
    emit_event(kPinsUpdated, true);
    return shown;
}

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
    };
}

}  // namespace corvane::app
