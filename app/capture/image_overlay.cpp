/*
 * Brings images into the capture overlay by ways other than an ordinary screen grab. Window pick,
 * local file and history each fetch their pixels on the blocking pool and hand them to
 * open_image_in_capture_overlay, which chooses a display and publishes a re-annotation session.
 * Switching displays goes its own way: it claims the capture flag, hides the overlay, grabs the
 * new display and publishes in the mode of the old session. In both, publishing comes last, after
 * the steps that can fail.
 */
#include "capture/image_overlay.h"

#include <algorithm>
#include <cstring>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/screen_grab.h"
#include "corvane/shell/application.h"
#include "corvane/shell/command_line.h"
#include "lib/decoding_command.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

// A poisoned lock and an empty slot both count as Standard, so a display switch can go on without
// a readable session.
CaptureMode current_mode(AppState& state) {
    auto slot = active_capture(state).lock();
    if (!slot || !**slot) return CaptureMode::Standard;
    return (**slot)->mode;
}

// After a failed switch: the overlay comes back whether or not it was visible before, so the
// user is never left without it.
void show_overlay_again() {
    auto* app = shell::Application::current();
    if (!app) return;
    run_on_ui([app] {
        if (auto* window = app->window(kOverlayLabel)) {
            window->set_always_on_top(true);
            window->show();
            force_window_to_foreground(*window);
        }
        return 0;
    });
}

void place_overlay_again(const DisplayInfo& display) {
    auto* app = shell::Application::current();
    if (!app) return;
    // The display is captured by reference, which relies on run_on_ui finishing the lambda before
    // it returns.
    run_on_ui([app, &display] {
        if (auto* window = app->window(kOverlayLabel)) window->move_to(display.x, display.y);
        return 0;
    });
}

// Runs fn when the scope ends, whichever return is taken.
template <class F>
struct OnExit {
    F fn;
    ~OnExit() { fn(); }
};
// The guide lets a guard be built from a bare lambda, whose type cannot be written out.
template <class F>
OnExit(F) -> OnExit<F>;

}  // namespace

DisplayInfo choose_display_for_image(const std::vector<DisplayInfo>& displays, std::optional<platform::ScreenPoint> reference,
                                     std::uint32_t image_width, std::uint32_t image_height) {
    if (auto id = platform::display_at_point(displays, reference)) {
        // The point lookup yields only an id, so the entry is searched for again; an id missing
        // from the list falls through to the primary display.
        auto it = std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo& d) { return d.display_id == *id; });
        if (it != displays.end()) return *it;
    }
    if (!displays.empty()) {
        auto primary = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.is_default; });
        return primary != displays.end() ? *primary : displays.front();
    }
    DisplayInfo fallback;
    fallback.display_id = 0;
    fallback.name = "Primary";
    // Each side is raised on its own: an 800 x 2000 image gives a display of 1280 x 2000.
    fallback.width_px = std::max<std::uint32_t>(image_width, 1280);
    fallback.height_px = std::max<std::uint32_t>(image_height, 720);
    fallback.scale_factor = 1.0;
    fallback.is_default = true;
    return fallback;
}

Result<CaptureSession> open_image_in_capture_overlay(AppState& state, RgbaFrame image,
                                                     std::optional<std::string> source_pin_id, std::string_view tag,
                                                     std::optional<platform::ScreenPoint> reference,
                                                     platform::ScreenSource* screens) {
    const std::uint32_t width = image.width, height = image.height;
    auto display = CORVANE_TRY(platform::await_blocking(
        [reference, screens, width, height]() -> Result<DisplayInfo> {
            auto& source = screens ? *screens : platform::screen_source();
            std::vector<DisplayInfo> displays;
            // A failed listing is not an error here. The list stays empty, and the choice below
            // ends in the made-up display.
            if (auto listed = platform::list_display_infos(source)) displays = std::move(*listed);
            const auto point = reference ? reference : platform::cursor_position(source);
            return choose_display_for_image(displays, point, width, height);
        },
        kDisplayChoiceTaskFailed));
    SessionFields fields;
    fields.display = std::move(display);
    fields.screenWidthPx = width;
    fields.screenHeightPx = height;
    // The image was not grabbed from this display, so the session carries the image's own size as
    // its screen size, not the display's.
    fields.mode = CaptureMode::ReAnnotate;
    fields.sourcePinId = std::move(source_pin_id);
    return publish_capture_session(state, std::move(image), tag, std::move(fields));
}

Result<CaptureSession> switch_capture_display(AppState& state, std::uint32_t display_id,
                                              const CaptureGrabSources& sources) {
    // Read before anything is published, while the slot still holds the session being switched.
    const CaptureMode mode = current_mode(state);
    // The eyedropper goes without smart snap whatever the setting says. If the settings cannot be
    // locked, other modes keep snap on and tone mapping stays off.
    bool smart_snap = mode != CaptureMode::Eyedropper;
    bool tone_map = false;
    if (auto settings = state.settings.lock()) {
        smart_snap = smart_snap && (*settings)->enableSmartSnap;
        tone_map = (*settings)->hdrToneMappingEnabled;
    }
    // Nothing has been hidden yet, so a refusal leaves the overlay as it is.
    if (!claim_capture_flag(state)) return fail(std::string(kCaptureBusy));
    // Created only after the claim succeeded, so a refused call does not release a flag that
    // another capture holds.
    OnExit release{[&state] { release_capture_flag(state); }};

    // The old display's frame must be off the screen before the other display is grabbed.
    HiddenOwnWindows hidden;
    if (auto* app = shell::Application::current()) hidden = hide_windows_before_grab(*app, {kOverlayLabel});
    hide_overlay_window();
    wait_for_hidden_windows(hidden);
    auto grab = grab_display_with_deadline(display_id, tone_map, smart_snap, sources,
                                           {kSwitchGrabFailed, kSwitchTaskFailed});
    if (!grab) {
        show_overlay_again();
        return fail(grab.error());
    }
    // The fields are taken from the grab before its image is moved out below.
    SessionFields fields = session_fields_of_grab(*grab, mode);
    // Copied now because fields is moved into the publish call, and the display is needed again
    // afterwards.
    const DisplayInfo display = fields.display;
    auto session = publish_capture_session(state, std::move(grab->image), "cap", std::move(fields));
    // The overlay was mapped over the old display a moment ago; the window manager may still place
    // the new map where that one was, so the window is moved once more now that it is mapped.
    if (session) place_overlay_again(display);
    return session;
}

// Hides our windows, waits until they are gone, grabs the chosen window and opens the result in
// the overlay.
Result<CaptureSession> start_window_pick_capture(AppState& state, std::uint32_t window_id) {
    const HiddenWindows hidden = hide_windows_for_grab();
    wait_for_hidden_windows(hidden.hidden);
    auto grabbed = platform::await_blocking(
        [window_id]() -> Result<RgbaFrame> {
            auto frame = platform::capture_window_rgba(window_id);
            if (!frame) return fail(std::string(kWindowPickFailed) + frame.error().text());
            return std::move(*frame);
        },
        kWindowPickTaskFailed);
    // A failed grab is turned into a failed session, so the single check below brings the windows
    // back for a failed grab and a failed opening alike.
    auto session = grabbed ? open_image_in_capture_overlay(state, std::move(*grabbed), std::nullopt, "winpick")
                           : Result<CaptureSession>(std::unexpected(grabbed.error()));
    if (!session) show_windows_again(hidden);
    return session;
}

Result<CaptureSession> open_local_image_for_annotation(AppState& state, std::string_view file_path) {
    auto image = CORVANE_TRY(platform::await_blocking(
        [path_text = std::string(file_path)]() -> Result<RgbaFrame> {
            // Gives a bad path and a failed decode the same message form; the path error is
            // wrapped as a platform error for that purpose.
            auto failure = [](const platform::PlatformError& e) { return fail(std::string(kLocalImageFailed) + e.text()); };
            auto path = shell::local_path_from_url(path_text);
            if (!path) return failure({platform::PlatformErrorKind::Storage, path.error()});
            // Named so that it lives until the lambda returns and therefore spans the decoding; a
            // temporary would end before the load began.
            const DecoderPlace place;
            auto decoded = platform::load_outside_image_file(std::filesystem::path(*path));
            if (!decoded) return failure(decoded.error());
            return std::move(*decoded);
        },
        kLocalImageTaskFailed));
    return open_image_in_capture_overlay(state, std::move(image), std::nullopt, "local");
}

Result<CaptureSession> load_history_frame_into_overlay(AppState& state, std::string_view id) {
    // The result is a shared pointer, so the frame's pixels stay alive until the copy below is
    // made, even if the store drops its own reference meanwhile.
    auto frame = CORVANE_TRY(platform::await_blocking(
        [&state, id = std::string(id)]() -> Result<std::shared_ptr<const RgbaFrame>> {
            auto found = resolve_frame(state, id);
            if (!found) return fail(std::string(kHistoryImageMissing));
            return found;
        },
        kHistoryImageTaskFailed));
    // The stored frame stays as it is, shared with whoever shows it.
    RgbaFrame copy = *frame;
    return open_image_in_capture_overlay(state, std::move(copy), std::nullopt, "hist_nav");
}

}  // namespace corvane::app
