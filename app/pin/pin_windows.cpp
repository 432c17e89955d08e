/*
 * Keeps two things in step for every pin: its record in the shared list and its window. Functions
 * that change a pin edit or copy the record under a short lock, let the lock go, do the window
 * work from the copy and then send an event. Creation runs the other way round: the window is
 * built first and the record added after it. Whether a new window appears at once is decided in
 * one place, which puts it off during a scroll capture or while the app hides itself from a
 * capture.
 */
#include "pin/pin_windows.h"

#include <algorithm>

#include "corvane/platform/clock.h"
#include "corvane/platform/displays.h"
#include "corvane/platform/ids.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

// The setting is held between 0.25 and 1.0, so a stored 0.1 still gives a pin that can be seen.
// Settings that cannot be read give an opaque pin.
double default_pin_opacity(AppState& state) {
    auto settings = state.settings.lock();
    if (!settings) return 1.0;
    return std::clamp((*settings)->defaultPinOpacity, 0.25, 1.0);
}

// A label goes in once, however often its window is put off. A poisoned lock stores nothing.
void remember_label(Guarded<std::vector<std::string>>& list, const std::string& label) {
    auto labels = list.lock();
    if (!labels) return;
    if (std::find((*labels)->begin(), (*labels)->end(), label) == (*labels)->end()) (*labels)->push_back(label);
}

std::size_t open_pin_count(AppState& state) {
    auto pins = state.pins.lock();
    return pins ? (*pins)->size() : 0;
}

std::string pin_id_of(std::string_view hex) { return "pin_" + std::string(hex); }
// Id and label come from the same hex digits, so a window made ahead is found again from the hex
// alone. "0123456789abcdef" gives the id "pin_0123456789abcdef" and the label "pin-0123456789":
// the label has a dash, which is_pin_window_label tests for, and keeps ten digits.
std::string pin_label_of(std::string_view hex) { return "pin-" + std::string(hex.substr(0, 10)); }

shell::WindowOptions pin_window_options(const std::string& label, const std::string& pin_id, std::uint32_t width,
                                        std::uint32_t height) {
    shell::WindowOptions o;
    o.label = label;
    o.url = "index.html?view=pin&pinId=" + pin_id;
    o.title = "珂梵 Corvane · " + pin_id;
    // The window never gets smaller than 44 by 32, the floor apply_pin_window_geometry uses too. A
    // pin recorded as 20 by 100 gets a window 44 wide and 100 high, while its record keeps 20.
    o.width = int(std::max<std::uint32_t>(44, width));
    o.height = int(std::max<std::uint32_t>(32, height));
    o.visible = false;
    o.decorations = false;
    o.always_on_top = true;
    o.skip_taskbar = true;
    o.resizable = true;
    // Transparent where a compositor gives the window an RGBA visual; without one the corners show
    // the page's own background and there is no shadow.
    o.background = shell::Rgba{0, 0, 0, 0};
    o.map_after_commit = true;
    return o;
}

// UI thread. Built hidden; the showing rule decides when it maps.
Status build_pin_window(shell::Application& app, AppState& state, const PinMeta& meta) {
    const shell::WindowOptions o = pin_window_options(meta.windowLabel, meta.pinId, meta.width, meta.height);
    if (auto* existing = app.window(meta.windowLabel)) {
        // Made ahead while the picture was read: its place and size are known only now.
        existing->resize(o.width, o.height);
        existing->move_to(meta.x, meta.y);
        // Comes after the resize and the move, so the window does not appear first at its
        // provisional size and place.
        show_pin_window_or_defer(state, *existing, meta.windowLabel);
        return ok();
    }
    auto created = app.create_window(o);
    if (!created) return fail("failed to create pin window '" + meta.windowLabel + "': " + created.error());
    shell::WebWindow& window = **created;
    disable_window_transitions(window);
    window.resize(o.width, o.height);
    window.move_to(meta.x, meta.y);
    show_pin_window_or_defer(state, window, meta.windowLabel);
    return ok();
}

// The page asks for the frame at the size the pin shows it; encoding it while the window and
// the page are built takes it off the way from the key to the painted pin. Text cards with their
// text show no image.
void prepare_pin_page_image(AppState& state, const PinMeta& meta) {
    // A card marked as text but with missing or empty text falls through and has its image
    // prepared.
    if (meta.isTextCard && meta.cardText && !meta.cardText->empty()) return;
    std::shared_ptr<FrameEntry> entry;
    // The lock ends with this statement; only the shared entry is carried on, so the frame store
    // is free while the image is prepared. A poisoned lock leaves the entry null.
    if (auto frames = state.frames->lock()) entry = (*frames)->get_entry(meta.frameId);
    prepare_frame_png(std::move(entry), pin_frame_shrink_factor(meta.scale));
}

}  // namespace

bool is_pin_window_label(std::string_view label) { return label.starts_with("pin-"); }

std::vector<PinDisplay> pin_displays() {
    std::vector<PinDisplay> out;
    auto listed = platform::list_display_infos();
    if (!listed) return out;
    for (const auto& d : *listed) out.push_back({d.x, d.y, d.width_px, d.height_px, d.is_default});
    return out;
}

// No record is added here, so the window counts as no pin until create_pin_window is given the
// returned hex. That call then finds the window by its label and skips building one.
std::optional<std::string> make_pin_window_ahead(shell::Application& app) {
    const std::string hex = platform::new_uuid_hex();
    // The size of the placement's box; the window is fitted to its picture before it maps.
    const auto o = pin_window_options(pin_label_of(hex), pin_id_of(hex), 960, 720);
    const bool made = run_on_ui([&] {
        auto created = app.create_window(o);
        if (created) disable_window_transitions(**created);
        return created.has_value();
    });
    if (!made) return std::nullopt;
    return hex;
}

void drop_pin_window_ahead(shell::Application& app, std::string_view hex) { close_window_by_label(app, pin_label_of(hex)); }

Result<PinMeta> create_pin_window(shell::Application& app, AppState& state, std::string frame_id,
                                  std::uint32_t original_width, std::uint32_t original_height,
                                  std::optional<RectArea> rect, bool is_text_card, std::optional<std::string> card_text,
                                  std::optional<std::string> made_ahead) {
    // With a hex made ahead, the id and label below equal those of the waiting window; otherwise a
    // new hex names a new window.
    const std::string hex = made_ahead ? std::move(*made_ahead) : platform::new_uuid_hex();
    PinMeta meta;
    meta.pinId = pin_id_of(hex);
    meta.windowLabel = pin_label_of(hex);
    meta.frameId = std::move(frame_id);
    meta.opacity = default_pin_opacity(state);

    const auto displays = pin_displays();
    std::optional<PinPoint> cursor;
    // An unreadable cursor position is passed on as none, not as the point 0, 0.
    if (auto at = platform::cursor_position()) cursor = PinPoint{at->x, at->y};
    const auto display = choose_pin_display(displays, cursor);
    // Without a given rect the placement is told how many pins are already recorded; with one it
    // gets 0, whatever is open.
    const auto placed = place_new_pin(display, original_width, original_height, rect, rect ? 0 : open_pin_count(state));
    meta.x = placed.x;
    meta.y = placed.y;
    meta.width = placed.width;
    meta.height = placed.height;
    meta.originalWidth = placed.original_width;
    meta.originalHeight = placed.original_height;
    meta.scale = placed.scale;
    meta.createdAt = std::uint64_t(platform::now_ms());
    meta.isTextCard = is_text_card;
    meta.cardText = std::move(card_text);
    prepare_pin_page_image(state, meta);

    // A window that cannot be built returns here, before the record is added and the event sent.
    // The frame then still belongs to the caller, and pin_new_image releases it in that case.
    // Capturing by reference works because run_on_ui waits for the result.
    CORVANE_TRY(run_on_ui([&]() -> Status { return build_pin_window(app, state, meta); }));
    if (auto pins = state.pins.lock()) (*pins)->push_back(meta);
    emit_event(kPinsUpdated, true);
    return meta;
}

Result<PinMeta> replace_reannotated_pin(shell::Application& app, AppState& state, std::string_view pin_id,
                                        RgbaFrame image) {
    constexpr std::string_view kPinClosed = "原置顶贴图已关闭，请重新贴图";
    {
        // An early look, so that no frame is stored for a pin already closed. The lock is given up
        // again, so the pin has to be looked up once more below.
        auto pins = state.pins.lock();
        if (!pins || !find_pin_meta_by_id(**pins, pin_id)) return fail(std::string(kPinClosed));
    }
    // An empty image counts as 1 by 1, which keeps zero out of the size computation.
    const std::uint32_t width = std::max<std::uint32_t>(1, image.width);
    const std::uint32_t height = std::max<std::uint32_t>(1, image.height);
    std::string frame_id;
    {
        auto frames = CORVANE_TRY(state.frames->lock("frame store"));
        frame_id = frames->insert_frame("pin", std::move(image)).id;
        frames->retain_frame(frame_id);
    }
    std::optional<PinMeta> copy;
    std::string old_frame;
    bool poisoned = false;
    {
        auto pins = state.pins.lock();
        // Noted apart from a missing pin, since both leave the copy empty but fail with different
        // texts.
        poisoned = !pins;
        if (pins) {
            // The pin may have been closed while the frame was being stored. All its fields change
            // under this one lock, so no reader sees the new frame with the old size or turns.
            auto it = std::find_if((*pins)->begin(), (*pins)->end(), [&](const PinMeta& p) { return p.pinId == pin_id; });
            if (it != (*pins)->end()) {
                old_frame = it->frameId;
                it->frameId = frame_id;
                it->originalWidth = width;
                it->originalHeight = height;
                it->rotationDeg = 0;
                it->flipHorizontal = it->flipVertical = it->grayscale = false;
                // The pin keeps its scale; the rotation is 0 because the new image already shows
                // the turns.
                const auto size = compute_pin_window_size(width, height, it->scale, 0);
                it->width = size.width;
                it->height = size.height;
                it->isTextCard = false;
                it->cardText.reset();
                copy = *it;
            }
        }
    }
    if (!copy) {
        // No pin takes the frame this call stored.
        if (auto frames = state.frames->lock()) (*frames)->remove_frame(frame_id);
        return fail(poisoned ? std::string("pins lock poisoned") : std::string(kPinClosed));
    }
    // The record names the new frame by now, so this pin no longer holds the old one.
    if (old_frame != frame_id) release_frame_if_unreferenced(state, old_frame);
    prepare_pin_page_image(state, *copy);
    // Geometry runs without the pins lock, so the position is written back under a new lock, and
    // by id, since the list may have changed meanwhile. A missing window leaves the stored
    // position alone.
    if (auto moved = apply_pin_window_geometry(app, *copy, copy->collapsed || copy->thumbnailMode))
        if (auto pins = state.pins.lock())
            for (auto& p : **pins)
                if (p.pinId == pin_id) {
                    p.x = moved->x;
                    p.y = moved->y;
                }
    emit_event(kPinsUpdated, true);
    return *copy;
}

// A poisoned lock counts as no capture, so pins are then shown as usual.
bool is_scroll_capture_active(AppState& state) {
    auto slot = state.scroll_session.lock();
    return slot && **slot != nullptr;
}

// The scroll capture is tested first, so a label lands in one list even when both reasons hold.
// The hide call matters for a window that is already on screen.
void show_pin_window_or_defer(AppState& state, shell::WebWindow& window, const std::string& label) {
    if (is_scroll_capture_active(state)) {
        window.hide();
        remember_label(state.scroll_deferred_pin_labels, label);
        return;
    }
    if (state.hide_self_from_capture.load()) {
        window.hide();
        remember_label(state.recording_hidden_pin_labels, label);
        return;
    }
    window.show();
    window.set_always_on_top(true);
    wake_window_paint(window, false);
}

// Gives a copy, which stays valid after the caller lets the pins lock go.
std::optional<PinMeta> find_pin_meta_by_id(const std::vector<PinMeta>& pins, std::string_view pin_id) {
    auto it = std::find_if(pins.begin(), pins.end(), [&](const PinMeta& p) { return p.pinId == pin_id; });
    if (it == pins.end()) return std::nullopt;
    return *it;
}

bool is_pin_window_group_visible(AppState& state, std::string_view label) {
    std::string group;
    {
        auto pins = state.pins.lock();
        if (!pins) return true;
        auto it = std::find_if((*pins)->begin(), (*pins)->end(), [&](const PinMeta& p) { return p.windowLabel == label; });
        if (it == (*pins)->end()) return true;
        // The group id is copied out so that the pins lock ends before the groups lock is taken;
        // the two are not nested here.
        group = it->groupId;
    }
    return is_pin_group_visible(state, group);
}

// Only a group that is found and marked hidden gives false. An unknown id or a poisoned lock
// counts as visible, so a pin does not vanish because of a failed lookup.
bool is_pin_group_visible(AppState& state, std::string_view group_id) {
    auto groups = state.pin_groups.lock();
    if (!groups) return true;
    for (const auto& g : **groups)
        if (g.id == group_id) return g.visible;
    return true;
}

void close_pin_window_and_release(shell::Application& app, AppState& state, const PinMeta& meta) {
    close_window_by_label(app, meta.windowLabel);
    release_frame_if_unreferenced(state, meta.frameId);
}

Result<bool> close_pin_by_id(shell::Application& app, AppState& state, std::string_view pin_id) {
    std::optional<PinMeta> removed;
    {
        auto pins = CORVANE_TRY(state.pins.lock());
        auto it = std::find_if(pins->begin(), pins->end(), [&](const PinMeta& p) { return p.pinId == pin_id; });
        if (it != pins->end()) {
            // Copied before the erase, which destroys the record; the window and frame work below
            // needs its label and frame id.
            removed = *it;
            pins->erase(it);
        }
    }
    if (removed) close_pin_window_and_release(app, state, *removed);
    emit_event(kPinsUpdated, true);
    return removed.has_value();
}

void emit_pin_updated(const PinMeta& meta) { emit_event(kPinUpdated, json_write(meta)); }

std::optional<PinPoint> apply_pin_window_geometry(shell::Application& app, const PinMeta& meta, bool was_compact) {
    // Tested first, so a pin without a window costs no monitor listing and sends no event.
    const bool exists = run_on_ui([&]() { return app.window(meta.windowLabel) != nullptr; });
    if (!exists) return std::nullopt;
    const auto monitors = pin_displays();
    auto moved = run_on_ui([&]() -> std::optional<PinPoint> {
        // Looked up again because the window may have closed between the two UI calls.
        auto* window = app.window(meta.windowLabel);
        if (!window) return std::nullopt;
        const auto g = window->frame_geometry();
        // Starts as the window's present place, so the caller gets a position even when nothing
        // moves.
        std::optional<PinPoint> position = PinPoint{g.x, g.y};
        const int s = window->scale_factor();
        // Compact sizes are multiplied by the scale factor: at factor 2 a collapsed pin is 440 by
        // 88 and a thumbnail 192 by 192. Collapsed wins when both flags are set. The normal size
        // below is used without the factor.
        if (meta.collapsed || meta.thumbnailMode) {
            if (meta.collapsed) window->resize(220 * s, 44 * s);
            else window->resize(96 * s, 96 * s);
        } else {
            const PinSize target{std::max<std::uint32_t>(44, meta.width), std::max<std::uint32_t>(32, meta.height)};
            PinWindowNow now{PinPoint{g.x, g.y}, PinSize{std::uint32_t(std::max(0, g.width)), std::uint32_t(std::max(0, g.height))},
                             std::nullopt};
            // The monitor holding the window's centre, else the first.
            const PinPoint centre{g.x + g.width / 2, g.y + g.height / 2};
            // The far edges are exclusive: with two monitors 1920 wide at x 0 and x 1920, a centre
            // at 1920 belongs to the second alone. The sums are taken in 64 bits so they cannot
            // wrap. Where monitors overlap, the last match stands.
            for (const auto& m : monitors)
                if (centre.x >= m.x && centre.x < m.x + std::int64_t(m.width) && centre.y >= m.y &&
                    centre.y < m.y + std::int64_t(m.height))
                    now.monitor = m;
            if (!now.monitor && !monitors.empty()) now.monitor = monitors.front();
            window->resize(int(target.width), int(target.height));
            // No planned position means the window stays where it is and only its size changes.
            if (auto next = plan_pin_normal_position(now, target, was_compact, PinPoint{meta.x, meta.y})) {
                window->move_to(next->x, next->y);
                position = next;
            }
        }
        (void)window->set_ignore_mouse(meta.clickThrough);
        return position;
    });
    emit_pin_updated(meta);
    return moved;
}

Status set_pin_window_click_through(shell::Application& app, std::string_view label, bool enabled) {
    return run_on_ui([&]() -> Status {
        auto* window = app.window(label);
        if (!window) return ok();
        if (auto set = window->set_ignore_mouse(enabled); !set)
            return fail(std::string("set_ignore_cursor_events(") + (enabled ? "true" : "false") + ") failed: " + set.error());
        return ok();
    });
}

}  // namespace corvane::app
