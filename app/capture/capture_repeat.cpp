/*
 * Takes the stored region of the last capture, grabs a display again and crops the frame to that
 * region. The entry point at the end checks that a region exists, claims the capture flag and
 * hides windows. It then runs the grab through await_blocking and gives the crop either to the
 * clipboard path or to the overlay path. Failures travel back as Result values, and the flag is
 * released on each way out after the claim.
 */
#include "capture/capture_repeat.h"

#include <algorithm>

#include "capture/image_overlay.h"
#include "capture/post_capture_task.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/screen_grab.h"
#include "state/app_state.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

struct RepeatGrab {
    DisplayInfo display;
    RgbaFrame image;
    std::vector<DisplayInfo> displays;
};

Result<RepeatGrab> grab_region(const LastCaptureRegion& last, const CaptureGrabSources& sources) {
    auto& screens = sources.screens ? *sources.screens : platform::screen_source();
    std::vector<DisplayInfo> displays;
    if (auto listed = platform::list_display_infos(screens)) displays = std::move(*listed);
    // A remembered id counts only while it is still listed. With last.displayId 2 and displays 0
    // and 1 listed, known is false and find_active_display gets nullopt, so it picks the display
    // itself. A failed listing leaves the list empty and ends the same way.
    const bool known = std::any_of(displays.begin(), displays.end(),
                                   [&](const DisplayInfo& d) { return d.display_id == last.displayId; });
    auto grabbed = platform::find_active_display(known ? std::optional(last.displayId) : std::nullopt,
                                                 platform::CursorInGrab::Leave, screens);
    if (!grabbed) return fail(std::string(kRepeatGrabFailed) + grabbed.error().text());
    // The frame may differ in size from the one the region was drawn on, so the region is fitted
    // to this frame before cropping.
    const auto clamped = clamp_rect_to_frame(last.region, grabbed->frame.width, grabbed->frame.height);
    if (!clamped) return fail(std::string(kRepeatRegionOutside));
    auto cropped = platform::crop_frame(grabbed->frame, *clamped);
    if (!cropped) return fail(std::string(kRepeatCropFailed) + cropped.error().text());
    return RepeatGrab{std::move(grabbed->display), std::move(*cropped), std::move(displays)};
}


std::string size_text(const RgbaFrame& image) {
    return std::to_string(image.width) + "×" + std::to_string(image.height);
}

Result<CaptureActionResult> copy_repeat(AppState& state, RgbaFrame cropped) {
    // Shared ownership lets the clipboard task and the later job use the same pixels without a
    // second copy.
    auto image = std::make_shared<const RgbaFrame>(std::move(cropped));
    CORVANE_TRY(platform::await_blocking(
        [image]() -> Status {
            if (auto written = platform::write_image_to_clipboard(*image); !written)
                return fail(std::string(kClipboardWriteFailed) + written.error().text());
            return ok();
        },
        kRepeatCopyTaskFailed));
    const std::string size = size_text(*image);
    // Reached only after the clipboard write succeeded, so a failed copy starts no job and its
    // toast never claims success.
    PostCaptureJob job;
    job.image = image;
    job.historyTitle = "重复区域截图 (" + size + ")";
    job.toast = PostCaptureToast{"已重复截取上次选区", size + " 已复制到剪贴板", "success"};
    job.uploadAllowed = true;
    spawn_post_capture_task(state, std::move(job));
    return CaptureActionResult{"copy", true, "", "", "已重复截取上次选区 (" + size + ") 并复制到剪贴板", std::nullopt};
}

// Opens the grabbed region as a session of its own, to be annotated like any existing image.
Result<CaptureActionResult> open_repeat(AppState& state, RepeatGrab grab) {
    auto session = CORVANE_TRY(open_image_in_capture_overlay(state, std::move(grab.image), std::nullopt, "repeat"));
    return CaptureActionResult{"overlay", true, "", session.frameId, "已在标注画布中打开上次选区截图", std::nullopt};
}

}  // namespace

Result<CaptureActionResult> repeat_last_capture_region(AppState& state, std::optional<bool> auto_copy,
                                                       const CaptureGrabSources& sources, std::string_view asking_window) {
    std::optional<LastCaptureRegion> last;
    if (auto settings = state.settings.lock()) last = (*settings)->lastCaptureRegion;
    if (!last) return fail(std::string(kNoLastRegion));
    if (!claim_capture_flag(state)) return fail(std::string(kCaptureBusy));
    // Declared after the claim succeeded, so the busy return above cannot release a flag that
    // another capture holds.
    struct Release {
        AppState& state;
        ~Release() { release_capture_flag(state); }
    } release{state};
    const HiddenWindows hidden = hide_windows_for_grab(asking_window);
    // The grab must come after this wait, or the windows being hidden could still be in the image.
    wait_for_hidden_windows(hidden.hidden);
    auto grab = platform::await_blocking([region = *last, sources] { return grab_region(region, sources); }, kRepeatGrabTaskFailed);
    Result<CaptureActionResult> result = grab ? (auto_copy.value_or(true) ? copy_repeat(state, std::move(grab->image))
                                                                          : open_repeat(state, std::move(*grab)))
                                              : Result<CaptureActionResult>(std::unexpected(grab.error()));
    // Only a failure brings the windows back here, and it does so before the guard releases the
    // flag.
    if (!result) show_windows_again(hidden);
    return result;
}

}  // namespace corvane::app
