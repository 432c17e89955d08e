/*
 * Puts a coloured band around a region being recorded and keeps the record from which the border's
 * menu is filled. Showing stores the geometry in the platform layer's shared record and asks the
 * native border window to redraw from it; if that fails, a transparent web page window takes its
 * place and is told its state by events. Hiding turns off both, and a style change alters only the
 * colour. sync_recording_border rebuilds the menu record from the recorders, the recording state
 * and the visible windows, holding one lock at a time and none while it waits for the UI thread.
 */
#include "windows/recording_border.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "corvane/platform/recording_border.h"
#include "corvane/shell/application.h"
#include "lib/events.h"
#include "pin/pin_windows.h"
#include "state/app_state.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

// Before any refresh the menu offers the screen recording's entries with its bar shown.
NativeBorderMenuState unfilled_menu_state() {
    NativeBorderMenuState s;
    s.bar_visible = true;
    return s;
}

// Built on first use, so it does not depend on the initialisation order of other globals.
Guarded<NativeBorderMenuState>& menu_state() {
    static Guarded<NativeBorderMenuState> record("border menu state", unfilled_menu_state());
    return record;
}

void emit_border_state(const RecordingBorderState& s) { emit_event(kRecordingBorderUpdated, json_write(s)); }

// A missing window (or no running shell, as in tests) counts as hidden.
bool window_visible(std::string_view label) {
    if (!shell::Application::current()) return false;
    return run_on_ui([label] {
        // Looked up again here because the shell may have ended between the check above and this
        // call.
        auto* app = shell::Application::current();
        shell::WebWindow* window = app ? app->window(std::string(label)) : nullptr;
        return window && window->is_visible();
    });
}

constexpr const char* kWebViewBorderLabel = "recording-border";
// The page draws its band this wide at the window's edge (recording-border-view.css).
constexpr int kWebViewBandCssPx = 3;

// Works byte by byte, so a space becomes %20 and a two-byte UTF-8 character becomes two escapes.
// The unsigned char matters: a negative value would be invalid for isalnum and as an index into
// hex.
std::string percent_encoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += char(c);
        else out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

bool web_view_border_exists() {
    auto* app = shell::Application::current();
    return app && run_on_ui([app] { return app->window(kWebViewBorderLabel) != nullptr; });
}

void hide_web_view_border() {
    auto* app = shell::Application::current();
    if (!app) return;
    run_on_ui([app] {
        if (shell::WebWindow* w = app->window(kWebViewBorderLabel)) w->hide();
        return 0;
    });
}

// The stand-in when the native border cannot be shown: a page drawing the band, shaped to it and
// letting the mouse through. It is not kept out of grabs; it lies outside the grabbed rectangle.
Status show_web_view_border(const BorderPlacement& place, std::string_view mode) {
    auto* app = shell::Application::current();
    if (!app) return fail("failed to create recording border window: application not running");
    return run_on_ui([&]() -> Status {
        if (!app->window(kWebViewBorderLabel)) {
            // The mode in the address counts only at creation. A window that already exists learns
            // of a new mode from the event its caller emits afterwards.
            shell::WindowOptions o = hidden_tool_window_options(
                kWebViewBorderLabel, "index.html?view=recording-border&mode=" + percent_encoded(mode) + "&paused=false",
                "珂梵 Corvane 录制区域边框", int(std::min<std::uint32_t>(place.width, INT32_MAX)),
                int(std::min<std::uint32_t>(place.height, INT32_MAX)));
            o.accept_focus = false;
            o.transparent = true;
            auto created = app->create_window(o);
            if (!created) return fail("failed to create recording border window: " + created.error());
        }
        shell::WebWindow* w = app->window(kWebViewBorderLabel);
        if (!w) return fail("failed to create recording border window: window missing");
        const int width = int(std::min<std::uint32_t>(place.width, INT32_MAX));
        const int height = int(std::min<std::uint32_t>(place.height, INT32_MAX));
        // The second pass sets the position again after the first resize, and the size again after
        // the last move, in case one disturbed the other.
        for (int i = 0; i < 2; ++i) {
            w->move_to(place.x, place.y);
            w->resize(width, height);
        }
        w->set_always_on_top(true);
        w->show_inactive();
        // Only the band is on the screen: the region inside stays visible, and no grab of it (the
        // recording's included) meets the window.
        (void)w->set_ignore_mouse(true);
        (void)w->set_outline_shape(width, height, kWebViewBandCssPx * w->scale_factor());
        return ok();
    });
}

// The tests' way to reach the stand-in, which this X server never needs: honoured only under the
// test hook.
bool native_border_wanted() {
    // Read once per process: both variables must be present, with whatever value, and later
    // changes to the environment have no effect.
    static const bool wanted = !(std::getenv("CORVANE_TEST_HOOK_SOCKET") && std::getenv("CORVANE_TEST_NO_NATIVE_BORDER"));
    return wanted;
}

// Adds in 64 bits and saturates, so a region near the limit of the coordinates does not wrap to
// the other side.
std::int32_t sat_add(std::int64_t a, std::int64_t b) { return std::int32_t(std::clamp<std::int64_t>(a + b, INT32_MIN, INT32_MAX)); }

}  // namespace

// The unnamed pointer only selects the overload for this type. The strings are the JSON keys that
// listeners of the border event receive, so changing one changes that message.
const RecordFields<RecordingBorderState>& json_fields(RecordingBorderState*) {
    using S = RecordingBorderState;
    static constexpr JsonField<S> fields[] = {
        field<&S::active>("active"), field<&S::paused>("paused"), field<&S::mode>("mode"),
        field<&S::width>("width"),   field<&S::height>("height"), field<&S::borderPx>("borderPx"),
    };
    static constexpr RecordFields<S> record{"RecordingBorderState", fields};
    return record;
}

// Paused wins over the mode, and a mode not named here, such as mp4, gets the last colour.
std::uint32_t border_color_for_mode(std::string_view mode, bool paused) {
    if (paused) return 0xF59E0B;
    if (mode == "scroll") return 0x38BDF8;
    if (mode == "gif") return 0x0EA5E9;
    return 0xEF4444;
}

// The window is the region grown by t on each side. At scale 1, t is 5, so an 800 × 600 region at
// (100, 200) on a display at the origin gives an 810 × 610 window at (95, 195) with a band of 4.
BorderPlacement recording_border_placement(std::int32_t ox, std::int32_t oy, const RectArea& region, double scale) {
    const std::int32_t t = std::isfinite(scale) ? std::int32_t(std::ceil(std::clamp(scale, 0.5, 4.0) * 5)) : 5;
    BorderPlacement p;
    p.x = sat_add(sat_add(ox, region.x), -t);
    p.y = sat_add(sat_add(oy, region.y), -t);
    const auto grow = [t](std::uint32_t v) {
        // Sides under 16 count as 16 before growing: at scale 1 a side of 10 gives 26.
        return std::uint32_t(std::min<std::uint64_t>(std::uint64_t{std::max<std::uint32_t>(v, 16)} + 2 * t, UINT32_MAX));
    };
    p.width = grow(region.width);
    p.height = grow(region.height);
    // Never wider than t, which runs from 3 to 20, so the band stays outside the region. Scale 1.5
    // gives t = 8 and a band of 7; scale 4 gives 20 and 16.
    p.band = std::clamp(t - 1, 3, 16);
    return p;
}

Status show_recording_border(AppState& state, std::int32_t ox, std::int32_t oy, const RectArea& region, double scale,
                             std::string_view mode) {
    const BorderPlacement place = recording_border_placement(ox, oy, region, scale);
    const std::uint32_t colour = border_color_for_mode(mode, false);
    sync_recording_border(state, std::string(mode));
    platform::NativeBorderGeometry g;
    g.x = place.x;
    g.y = place.y;
    // A size beyond 32 bits signed is replaced by a fixed one, not saturated.
    g.width = place.width > INT32_MAX ? 1920 : std::int32_t(place.width);
    g.height = place.height > INT32_MAX ? 1080 : std::int32_t(place.height);
    g.thickness = place.band;
    g.colour = colour;
    g.visible = true;
    // Stored before the update is posted, because the update draws from this record.
    platform::store_border_geometry(g);
    // The checks run in this order and stop at the first failure, so the native window is not
    // asked for when it is not wanted. On success the page window is hidden, lest two bands show
    // at once.
    if (native_border_wanted() && platform::native_border_window() && platform::post_border_update()) {
        hide_web_view_border();
        return ok();
    }
    // Carries the region's own size, at least 32 each way, not the size of the grown window.
    const RecordingBorderState shown{true, false, std::string(mode), std::max<std::uint32_t>(region.width, 32),
                                     std::max<std::uint32_t>(region.height, 32), 4};
    CORVANE_TRY(show_web_view_border(place, mode));
    emit_border_state(shown);
    return ok();
}

void hide_recording_border() {
    // Only the visible flag changes; position, size and colour stay in the record.
    auto g = platform::border_geometry();
    g.visible = false;
    platform::store_border_geometry(g);
    // Asks only for a window that already exists, so that hiding does not create one.
    if (platform::existing_native_border_window()) (void)platform::post_border_update();
    hide_web_view_border();
    emit_border_state({false, false, "", 0, 0, 4});
}

void apply_recording_border_style(AppState& state, bool paused, std::string_view mode) {
    const std::uint32_t colour = paused ? 0xF59E0B : mode == "gif" ? 0x0EA5E9 : 0xEF4444;
    sync_recording_border(state, std::string(mode));
    // On false nothing is repainted and no event goes out.
    if (!platform::store_border_colour(colour)) return;
    // The X window has no invalidation of its own from other threads: an update re-reads the
    // record, colour included, and repaints.
    if (platform::existing_native_border_window() && platform::post_border_update()) return;
    // Reached when no native window took the update. Width and height go out as 0 because the
    // region is not known here.
    if (web_view_border_exists()) emit_border_state({true, paused, std::string(mode), 0, 0, 4});
}

void sync_recording_border(AppState& state, std::optional<std::string> mode) {
    bool screen_running = false;
    bool recorder_paused = false;
    bool mic_muted = false;
    // Flags are copied out while the lock is held, since the recorder may be gone once it is
    // released. A lock that cannot be had counts as not running.
    if (auto recorder = state.video_recorder.lock(); recorder && (*recorder)->has_value()) {
        screen_running = true;
        recorder_paused = (**recorder)->signals->paused.load();
        mic_muted = (**recorder)->signals->mic_muted.load();
    }
    bool gif_running = false;
    bool gif_paused = false;
    if (auto gif = state.gif_recorder.lock(); gif && (*gif)->has_value()) {
        gif_running = true;
        gif_paused = (**gif)->signals->paused.load();
    }
    // Without a given mode the screen recording comes first, then the GIF, then the scroll
    // capture; with none active the menu falls back to mp4.
    if (!mode) mode = screen_running ? "mp4" : gif_running ? "gif" : is_scroll_capture_active(state) ? "scroll" : "mp4";
    NativeBorderMenuState next;
    next.mode = mode;
    if (*mode == "gif") next.paused = gif_paused;
    // Any mode other than these two is treated as a screen recording. A scroll capture keeps the
    // default pause and microphone values.
    if (*mode != "scroll" && *mode != "gif") {
        bool state_paused = false;
        if (auto rec = state.recording_state.lock()) {
            state_paused = (*rec)->status == RecordingStatus::Paused;
            next.microphone_recorded = (*rec)->config.recordMicrophone;
        }
        // A live recorder's own flag wins; the stored status serves only when there is no
        // recorder.
        next.paused = screen_running ? recorder_paused : state_paused;
        next.microphone_muted = mic_muted;
    }
    // These queries wait for the UI thread, so the menu record is locked only after them.
    next.bar_visible = window_visible(*mode == "gif" ? "gif-bar" : "recorder-bar");
    next.camera_bubble_visible = window_visible("camera-bubble");
    next.teleprompter_visible = window_visible("teleprompter");
    // The record is replaced whole, so a reader does not see a mix of old and new values.
    if (auto m = menu_state().lock()) **m = next;
}

NativeBorderMenuState border_menu_state() {
    auto m = menu_state().lock();
    return m ? **m : unfilled_menu_state();
}

}  // namespace corvane::app
