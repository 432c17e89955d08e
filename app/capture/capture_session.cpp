#include "capture/capture_session.h"

#include <atomic>

#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "windows/window_helpers.h"

namespace corvane::app {

// window_foreground_gtk.cpp
void raise_native_window(shell::WebWindow& window);

const RecordFields<CaptureSession>& json_fields(CaptureSession*) {
    using R = CaptureSession;
    static constexpr JsonField<R> fields[] = {
        field<&R::sessionId>("sessionId"),
        field<&R::frameId>("frameId"),
        field<&R::displayId>("displayId"),
        field<&R::displayOriginX>("displayOriginX"),
        field<&R::displayOriginY>("displayOriginY"),
        field<&R::screenWidthPx>("screenWidthPx"),
        field<&R::screenHeightPx>("screenHeightPx"),
        field<&R::scaleFactor>("scaleFactor"),
        field<&R::mode>("mode"),
        field<&R::windowRects>("windowRects"),
        field<&R::smartSnapRects>("smartSnapRects"),
        field<&R::createdAt>("createdAt"),
        field<&R::sourcePinId>("sourcePinId", FieldRule::OmitWhenAbsent),
        field<&R::availableDisplays>("availableDisplays"),
    };
    static constexpr RecordFields<R> record{"CaptureSession", fields};
    return record;
}

CaptureSlot& active_capture(AppState& state) { return state.active_capture; }

Result<std::optional<CaptureSession>> copy_capture_session(AppState& state) {
    auto slot = CORVANE_TRY(active_capture(state).lock());
    return *slot;
}

std::optional<std::string> replace_capture_session(AppState& state, CaptureSession session) {
    auto slot = active_capture(state).lock();
    if (!slot) return std::nullopt;
    std::optional<std::string> replaced;
    if (**slot) replaced = (**slot)->frameId;
    **slot = std::move(session);
    return replaced;
}

std::optional<std::string> take_capture_session(AppState& state) {
    auto slot = active_capture(state).lock();
    if (!slot || !**slot) return std::nullopt;
    std::string frame_id = (**slot)->frameId;
    (*slot)->reset();
    return frame_id;
}

Result<CaptureSession> publish_capture_session(AppState& state, RgbaFrame frame, std::string_view tag,
                                               SessionFields fields) {
    InsertedFrame inserted;
    {
        auto frames = CORVANE_TRY(acquire_frame_store(state));
        inserted = frames->insert_frame(tag, std::move(frame));
    }
    // The overlay's page takes the pixels from shared memory, sent before the overlay shows (the
    // page is busiest once it does). Only where they cannot be shared does it ask for the frame in
    // strips, and encoding them now saves it some of the wait.
    auto pixels = shell::SharedFrame::copy_of(*inserted.entry->frame);
    if (!pixels) prepare_frame_strips(inserted.entry);

    CaptureSession session;
    session.sessionId = std::string(tag) + "_" + platform::new_uuid_hex();
    session.frameId = inserted.id;
    session.displayId = fields.display.display_id;
    session.displayOriginX = fields.display.x;
    session.displayOriginY = fields.display.y;
    session.screenWidthPx = fields.screenWidthPx;
    session.screenHeightPx = fields.screenHeightPx;
    session.scaleFactor = fields.display.scale_factor;
    session.mode = fields.mode;
    session.windowRects = std::move(fields.windowRects);
    session.smartSnapRects = std::move(fields.smartSnapRects);
    session.createdAt = std::uint64_t(platform::now_ms());
    session.sourcePinId = std::move(fields.sourcePinId);
    session.availableDisplays = std::move(fields.availableDisplays);

    if (auto replaced = replace_capture_session(state, session); replaced && *replaced != session.frameId)
        release_frame_if_unreferenced(state, *replaced);
    CORVANE_TRY(show_capture_overlay(fields.display, session, inserted.entry->frame,
                                     pixels ? std::optional(std::move(*pixels)) : std::nullopt));
    return session;
}

Status prewarm_overlay_window(shell::Application& app) {
    return run_on_ui([&app]() -> Status {
        if (app.window(kOverlayLabel)) return ok();
        shell::WindowOptions o;
        o.label = std::string(kOverlayLabel);
        o.url = std::string(kOverlayPage);
        o.title = std::string(kOverlayTitle);
        o.visible = false;
        o.decorations = false;
        // Resizable: GTK ignores resize() on a non-resizable window, and every session sizes the
        // overlay to its display.
        o.resizable = true;
        o.always_on_top = true;
        o.skip_taskbar = true;
        // A managed window stays under other clients' override-redirect windows (a full-screen
        // presentation, player or game), which the capture must cover.
        o.override_redirect = true;
        o.background = shell::Rgba{0, 0, 0, 0};
        auto created = app.create_window(o);
        if (!created) return fail("failed to pre-warm overlay window: " + created.error());
        disable_window_transitions(**created);
        // The first capture key holds input at once, as every later one does.
        (*created)->prepare_input_hold();
        return ok();
    });
}

std::pair<std::uint32_t, std::uint32_t> overlay_size_for_display(const DisplayInfo& display) {
    return {display.width_px >= 321 ? display.width_px : 320u, display.height_px >= 241 ? display.height_px : 240u};
}

namespace {

// Counts the overlay's covers, so that a late answer of the page lifts only its own cover.
std::atomic<std::uint64_t> g_cover_generation{0};

bool shows_whole_frame(CaptureMode mode) { return mode != CaptureMode::ReAnnotate && mode != CaptureMode::WindowPick; }

// How dark the page's first paint makes the frame before anything is selected: lighter where the
// whole display is offered as the selection. The cover matches it, so that lifting the cover adds
// the page's marks and changes nothing else.
double first_paint_dim(CaptureMode mode) {
    switch (mode) {
        case CaptureMode::Standard:
        case CaptureMode::Scroll:
        case CaptureMode::RecordFullscreen:
        case CaptureMode::RecordRegion: return 0.22;
        default: return 0.44;
    }
}

// Covers the overlay until the page has painted this session: WebKit shows what the page painted
// before the last hide (the previous capture) first when the window is mapped again, and paints a
// new 4K page in hundreds of milliseconds. The cover is what the display shows now, which is the
// frozen frame (our windows are hidden and the overlay is not mapped yet) but for our windows kept
// out of captures, whose areas come from the grab (`frame`), dimmed as the page dims it, where the
// page shows the frame one to one; else the page's own background. A window already on screen
// shows its page live and needs none.
void cover_overlay(shell::WebWindow& window, const DisplayInfo& display, const CaptureSession& session,
                   std::pair<std::uint32_t, std::uint32_t> size, const RgbaFrame* frame) {
    g_cover_generation.fetch_add(1);
    if (window.is_visible()) return;
    const bool frame_fits = frame && frame->width == size.first && frame->height == size.second &&
                            frame->pixels.size() >= std::size_t(frame->width) * frame->height * 4;
    if (shows_whole_frame(session.mode) && session.screenWidthPx == size.first && session.screenHeightPx == size.second)
        window.cover_with_screen(display.x, display.y, int(size.first), int(size.second), first_paint_dim(session.mode),
                                 kOverlayBackdrop, frame_fits ? frame->pixels.data() : nullptr);
    else
        window.cover(kOverlayBackdrop);
}

const char* held_kind_name(shell::HeldInput::Kind kind) {
    using Kind = shell::HeldInput::Kind;
    switch (kind) {
        case Kind::Press: return "press";
        case Kind::DoublePress: return "doublePress";
        case Kind::Release: return "release";
        case Kind::Motion: return "motion";
        case Kind::Scroll: return "scroll";
        case Kind::Key: return "key";
    }
    return "motion";
}

Json held_input_json(const std::vector<shell::HeldInput>& events) {
    Json list = Json::array();
    for (const auto& e : events) {
        Json j = Json::object();
        j["kind"] = held_kind_name(e.kind);
        j["x"] = e.x;
        j["y"] = e.y;
        j["button"] = e.button;
        j["dx"] = e.dx;
        j["dy"] = e.dy;
        j["key"] = e.key;
        j["shift"] = e.shift;
        j["ctrl"] = e.ctrl;
        j["alt"] = e.alt;
        j["meta"] = e.meta;
        list.push_back(std::move(j));
    }
    return list;
}

// UI thread: gives the page what has been held so far while the hold goes on, and once the page
// has taken it (its answer comes after the replay and the frame that shows it), what was held
// meanwhile, until a round finds nothing new; only then is the hold ended. A page that has painted
// can still be too busy to take input for a while, and input handed to the web view then comes to
// the page late and mangled: a press behind a pending move is merged into the move, keys overtake
// the pointer. Held, it reaches the page whole and in order.
void hand_over_held_input(shell::WebWindow& window, const std::string& session_id, bool first) {
    if (!window.is_holding_input()) return;  // the capture ended or the hold ran out
    auto events = window.take_held_input();
    // The first round goes even with nothing held: its answer shows the page takes input now.
    bool last = false;
    if (events.empty() && !first) {
        // Ending the hold can still bring what the server gave it just before: that goes too.
        events = window.release_input();
        if (events.empty()) return;
        last = true;
    }
    const std::string body = "const replay = window.__corvaneOverlayReplay;\n"
                             "return replay ? await replay(" + Json(session_id).dump() + ", " +
                             held_input_json(events).dump() + ") : false;";
    const std::uint64_t generation = g_cover_generation.load();
    window.call_async_function(body, [&window, session_id, generation, last](Result<Json> taken) {
        if (g_cover_generation.load() != generation || last) return;  // a later capture holds its own input
        if (!taken || *taken != Json(true)) {
            (void)window.release_input();  // another session's page, or none: nothing to give it
            return;
        }
        hand_over_held_input(window, session_id, false);
    });
}

// UI thread, once the page shows the session: the held input goes to the page before anything
// that comes later. Only once the server has mapped the overlay: a page painted without GL
// compositing may be ready before the window manager has placed the window, which cannot take
// the keyboard until then, and a key after the hold (Enter) would reach the window below and
// leave the overlay up.
void hand_held_input_to_page(shell::WebWindow& window, const std::string& session_id) {
    window.when_mapped([&window, session_id] {
        // The hold had the keyboard; the overlay keeps it, so no key after the hold goes elsewhere.
        window.take_input_focus();
        hand_over_held_input(window, session_id, true);
    });
}

// UI thread, after the session event has been posted: the page answers once it has painted the
// session (or dropped it); a page that cannot answer lifts the cover at once. A page still
// starting (the first capture key right after login) is waited for, within the input hold's
// limit: lifting the cover then would hand the held drag to a page that cannot take it yet.
void uncover_when_painted(shell::WebWindow& window, const std::string& session_id, int attempt = 0) {
    const std::uint64_t generation = g_cover_generation.load();
    const std::string body =
        "for (const end = Date.now() + " + std::to_string(kOverlayInputHoldLimit.count()) +
        "; !window.__corvaneOverlayPainted && Date.now() < end;)\n"
        "  await new Promise((r) => setTimeout(r, 20));\n"
        "const painted = window.__corvaneOverlayPainted;\n"
        "return painted ? await painted(" + Json(session_id).dump() + ") : false;";
    window.call_async_function(body, [generation, session_id, attempt](Result<Json> answer) {
        if (g_cover_generation.load() != generation) return;
        auto* app = shell::Application::current();
        auto* overlay = app ? app->window(kOverlayLabel) : nullptr;
        if (!overlay) return;
        // The question went to the document the page replaced as it loaded: ask the page itself.
        if (!answer && attempt < 20) {
            shell::Application::post([session_id, attempt, generation] {
                if (g_cover_generation.load() != generation) return;
                if (auto* a = shell::Application::current())
                    if (auto* w = a->window(kOverlayLabel)) uncover_when_painted(*w, session_id, attempt + 1);
            });
            return;
        }
        overlay->uncover();
        hand_held_input_to_page(*overlay, session_id);
    });
}

}  // namespace

Status show_capture_overlay(const DisplayInfo& display, const CaptureSession& session,
                            std::shared_ptr<const RgbaFrame> frame, std::optional<shell::SharedFrame> pixels) {
    auto* app = shell::Application::current();
    if (!app) return fail("overlay window unavailable");
    const auto size = overlay_size_for_display(display);
    CORVANE_TRY(run_on_ui([&]() -> Status {
        if (!app->window(kOverlayLabel)) CORVANE_TRY(prewarm_overlay_window(*app));
        auto* window = app->window(kOverlayLabel);
        if (!window) return fail("overlay window unavailable");
        if (pixels) window->send_shared_frame(session.frameId, std::move(*pixels));
        // Twice: a window manager may adjust the first placement of a window it has not mapped yet.
        for (int i = 0; i < 2; ++i) {
            window->move_to(display.x, display.y);
            window->resize(int(size.first), int(size.second));
        }
        window->set_always_on_top(true);
        cover_overlay(*window, display, session, size, frame.get());
        window->show();
        // The hold's time starts again now that the overlay is up, and lasts as long as its page
        // may take to answer: on a busy machine the capture can use up most of the first limit,
        // and held input dropped then would be a drag lost with the overlay showing.
        if (window->is_holding_input()) window->hold_input(kOverlayShownHoldLimit);
        force_window_to_foreground(*window);
        return ok();
    }));
    emit_event(kCaptureSessionUpdated, json_write(session));
    // Posted after the event, so the page has been told of the session when it is asked.
    shell::Application::post([session_id = session.sessionId] {
        if (auto* app = shell::Application::current())
            if (auto* window = app->window(kOverlayLabel)) uncover_when_painted(*window, session_id);
    });
    return ok();
}

void hold_overlay_input() {
    auto* app = shell::Application::current();
    if (!app) return;
    run_on_ui([app] {
        if (!app->window(kOverlayLabel)) (void)prewarm_overlay_window(*app);
        if (auto* window = app->window(kOverlayLabel)) window->hold_input(kOverlayInputHoldLimit);
        return 0;
    });
}

void drop_overlay_input() {
    auto* app = shell::Application::current();
    if (!app) return;
    run_on_ui([app] {
        if (auto* window = app->window(kOverlayLabel)) (void)window->release_input();
        return 0;
    });
}

namespace {

// A hidden overlay's page has let go of its session (frame, canvases, pixels) once it heard the
// session end; its web process gives that back after this rest. A capture that comes sooner wants
// the same page again and waits for no collection.
constexpr std::chrono::milliseconds kOverlayRestBeforeReturn{3000};
// Counts the hides, so that only the last one's rest returns the memory.
std::atomic<std::uint64_t> g_overlay_hides{0};

void return_overlay_memory_after_rest() {
    const std::uint64_t hide = g_overlay_hides.fetch_add(1) + 1;
    platform::Runtime::instance().run_after(kOverlayRestBeforeReturn, [hide] {
        shell::Application::post([hide] {
            auto* app = shell::Application::current();
            auto* window = app ? app->window(kOverlayLabel) : nullptr;
            if (g_overlay_hides.load() == hide && window && !window->is_visible()) window->return_page_memory();
        });
    });
}

}  // namespace

void hide_overlay_window() {
    auto* app = shell::Application::current();
    if (!app) return;
    run_on_ui([app] {
        if (auto* window = app->window(kOverlayLabel)) {
            (void)window->release_input();
            window->hide();
            g_cover_generation.fetch_add(1);
            window->uncover();
            return_overlay_memory_after_rest();
        }
        return 0;
    });
}

void emit_capture_session_cleared() {
    hide_overlay_window();
    emit_event(kCaptureSessionCleared, true);
}

void force_window_to_foreground(shell::WebWindow& window) {
    window.focus();
    raise_native_window(window);
    window.focus();
}

void focus_overlay_window() {
    auto* app = shell::Application::current();
    if (!app) return;
    run_on_ui([app] {
        if (auto* window = app->window(kOverlayLabel)) force_window_to_foreground(*window);
        return 0;
    });
}

void end_capture_session(AppState& state) {
    if (auto frame_id = take_capture_session(state)) release_frame_if_unreferenced(state, *frame_id);
    emit_capture_session_cleared();
}

}  // namespace corvane::app
