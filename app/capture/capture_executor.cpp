/*
 * Carries out the action chosen for a captured selection: clipboard copy, file save, text
 * recognition, pin, QR scan or side dock. execute_capture_action applies the beautify step, copies
 * the session, remembers the region, freezes the pixels in a shared read-only image and passes
 * that to one action function. Clipboard writes, file writes, recognition and scanning run through
 * await_blocking. Apart from the QR scan, an action ends the session only after its main step
 * succeeded, then spawns a post-capture task. settings_changed travels with the action, into that
 * task's job or, for a scan, to persist_and_announce_settings.
 */
#include "capture/capture_executor.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "capture/capture_session.h"
#include "capture/post_capture_task.h"
#include "commands/split/split_dock.h"
#include "corvane/beautifier.h"
#include "corvane/ocr_text.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "ocr/ocr_engine_choice.h"
#include "ocr/ocr_results.h"
#include "pin/pin_windows.h"
#include "qr/qr_results.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"

namespace corvane::app {
namespace {

using SharedImage = std::shared_ptr<const RgbaFrame>;


// Remembers the selection for repeating the last capture: selections of at least 8 x 8 on a
// session that did not open an existing image. True when the settings changed.
bool remember_capture_region(AppState& state, const std::optional<CaptureSession>& session,
                             const std::optional<RectArea>& rect) {
    // Both sides must reach 8: a selection of 8 x 8 passes, while 200 x 7 returns false and leaves
    // the previously remembered region in place.
    if (!session || !rect || rect->width < 8 || rect->height < 8 || session->mode == CaptureMode::ReAnnotate)
        return false;
    auto settings = state.settings.lock();
    if (!settings) return false;
    (*settings)->lastCaptureRegion = LastCaptureRegion{session->displayId, *rect};
    // The change is in memory only; storing it is left to the caller. The new region is not
    // compared with the old one, so taking the same selection twice reports a change both times.
    return true;
}

// Shared starting point for copy, save and dock. dock_action overwrites the title and the upload
// flag afterwards, so any other default changed here reaches the dock as well.
PostCaptureJob region_job(SharedImage image, bool settings_changed, PostCaptureToast toast) {
    PostCaptureJob job;
    job.image = std::move(image);
    job.historyTitle = "区域截图";
    job.historyKind = CaptureHistoryKind::Screenshot;
    job.settingsChanged = settings_changed;
    job.toast = std::move(toast);
    job.uploadAllowed = true;
    return job;
}

Result<CaptureActionResult> copy_action(AppState& state, const SharedImage& image, bool settings_changed) {
    // The closure holds its own reference to the image, which keeps the pixels alive on the
    // blocking thread without copying them. A failure returns from here, before
    // end_capture_session, so the selection stays open and no success toast is queued.
    CORVANE_TRY(platform::await_blocking(
        [image]() -> Status {
            if (auto written = platform::write_image_to_clipboard(*image); !written)
                return fail(std::string(kClipboardWriteFailed) + written.error().text());
            return ok();
        },
        kCopyTaskFailed));
    end_capture_session(state);
    spawn_post_capture_task(state, region_job(image, settings_changed,
                                              {"截图已复制", "已写入系统剪贴板，可直接粘贴使用", "success"}));
    return CaptureActionResult{"copy", true, "", "", std::string(kCopiedMessage), std::nullopt};
}

Result<CaptureActionResult> save_action(AppState& state, const SharedImage& image, const AppSettings& settings,
                                        const std::optional<std::string>& target, bool settings_changed) {
    auto path = CORVANE_TRY(platform::await_blocking(
        [&state, image, settings, target]() -> Result<std::string> {
            auto written = CORVANE_TRY(save_capture_image(state, *image, settings, target));
            // The file is what this action promises, so a failed automatic copy is ignored and the
            // path is still returned. A failed save has already left the closure and does not
            // touch the clipboard.
            if (settings.autoCopyAfterCapture) (void)platform::write_image_to_clipboard(*image);
            return written;
        },
        kSaveTaskFailed));
    end_capture_session(state);
    spawn_post_capture_task(state, region_job(image, settings_changed, {"截图已保存", path, "success"}));
    return CaptureActionResult{"save", true, path, "", std::string(kSavedMessagePrefix) + path, std::nullopt};
}

// Recognises the selection, keeps the result active and opens the result window. A failed
// recognition leaves the session as it was, so the user can try again.
Result<CaptureActionResult> ocr_action(AppState& state, const SharedImage& image,
                                       const std::optional<CaptureSession>& session, bool settings_changed) {
    std::string frame_id;
    {
        // The inner block lets go of the frame store before recognition starts, so the store is
        // not held while the engine runs. The id outlives the block because recognition and the
        // returned result both refer to the stored frame.
        auto frames = CORVANE_TRY(acquire_frame_store(state));
        frame_id = frames->insert_frame("ocr", *image).id;
    }
    auto result = CORVANE_TRY(platform::await_blocking(
        [&state, image, frame_id] { return run_ocr_with_engine_mode(state, *image, frame_id); }, kOcrTaskFailed));
    // The reading is stored before the window opens and the event goes out, so it is already in
    // place when either of them takes effect.
    store_active_ocr(state, result, true);
    end_capture_session(state);
    std::optional<platform::ScreenPoint> near;
    // Aims the window at the centre of the captured display: an origin of 1920 and a width of 2560
    // give 1920 + 1280 = 3200. The sum is made in 64 bits and narrowed afterwards. Without a
    // session the position stays empty.
    if (session)
        near = platform::ScreenPoint{std::int32_t(session->displayOriginX + std::int64_t(session->screenWidthPx / 2)),
                                     std::int32_t(session->displayOriginY + std::int64_t(session->screenHeightPx / 2))};
    CORVANE_TRY(show_ocr_result_window(state, near));
    emit_event(kOcrResultUpdated, true);
    PostCaptureJob job;
    job.image = image;
    job.historyTitle = "离线 OCR 识别";
    job.historyKind = CaptureHistoryKind::Ocr;
    // The card shows what reads as text; the window above keeps the whole reading.
    job.ocrText = text_line_texts(result.blocks);
    job.settingsChanged = settings_changed;
    job.toast = PostCaptureToast{"离线 OCR 识别完成", "文字已提取并在独立窗口打开", "info"};
    spawn_post_capture_task(state, std::move(job));
    return CaptureActionResult{"ocr", true, "", frame_id, "离线 OCR 识别完成", std::nullopt};
}

// Writes the remembered selection and announces it, off the waiting path.
void persist_and_announce_settings(AppState& state) {
    // Nobody waits for this task here, so the borrowed state must outlive it.
    spawn_tracked_blocking_task([&state] {
        std::optional<AppSettings> copy;
        // The lock ends with this if statement, and the announcement below uses the copy, so the
        // event is not sent while the settings are locked. When the lock cannot be had, nothing is
        // written or announced.
        if (auto settings = state.settings.lock()) {
            (void)persist_settings(state, **settings);
            copy = **settings;
        }
        if (copy) emit_settings_updated(*copy);
    });
}

// Scans the selection and publishes the result. The overlay stays open on the same selection, so
// nothing ends, is released or recorded.
Result<CaptureActionResult> qr_action(AppState& state, const SharedImage& image, bool settings_changed) {
    // A failed scan returns here with nothing published. Finding no code is not a failure: the
    // empty result is still published, and the returned record carries success as false.
    auto result = CORVANE_TRY(platform::await_blocking(
        [image]() -> Result<QrScanResult> { return scan_qr_codes_in_rgba(image->pixels, image->width, image->height); },
        kQrScanTaskFailed));
    // A scan spawns no post-capture job that could carry the flag, so a remembered region has to
    // be stored from here.
    if (settings_changed) persist_and_announce_settings(state);
    publish_qr_result(state, result);
    const std::size_t found = result.items.size();
    std::string message = found > 0 ? "已识别 " + std::to_string(found) + " 个二维码" : "未在选区内检测到二维码";
    return CaptureActionResult{"qr", found > 0, "", "", std::move(message), std::nullopt};
}

// The reannotated flag changes the texts alone; history kind and upload rule are the same for new
// and updated pins.
PostCaptureJob pin_job(SharedImage image, bool settings_changed, bool reannotated) {
    PostCaptureJob job;
    job.image = std::move(image);
    job.historyTitle = reannotated ? "贴图二次标注" : "贴图截图";
    job.historyKind = CaptureHistoryKind::Screenshot;
    job.settingsChanged = settings_changed;
    job.toast = reannotated ? PostCaptureToast{"贴图已更新", "二次标注已同步更新原置顶贴图", "success"}
                            : PostCaptureToast{"已置顶贴图", "贴图已悬浮置顶，滚轮缩放 / 右键操作", "success"};
    job.uploadAllowed = false;  // only copies and saves are uploaded
    return job;
}

// Runs once the pin exists, so neither a failed clipboard write nor a failed task is reported. The
// caller still waits for the attempt before it ends the session.
void copy_after_pin(const SharedImage& image, const AppSettings& settings) {
    if (!settings.autoCopyAfterCapture) return;
    (void)platform::await_blocking(
        [image]() -> Status {
            (void)platform::write_image_to_clipboard(*image);
            return ok();
        },
        "");
}

// Adds in 64 bits and clamps, because signed 32-bit overflow is undefined: 2147483600 + 100 gives
// 2147483647.
std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
    return std::int32_t(std::clamp<std::int64_t>(std::int64_t(a) + b, INT32_MIN, INT32_MAX));
}

// A beautified pin is the size of the rendered picture (at least 80 x 60), placed at the selection.
Result<CaptureActionResult> pin_action(AppState& state, const SharedImage& image, const AppSettings& settings,
                                       const std::optional<CaptureSession>& session,
                                       const std::optional<RectArea>& rect, bool beautified, bool settings_changed) {
    auto* app = shell::Application::current();
    if (!app) return fail("application shell unavailable");
    // A session opened from a pin updates that pin and returns inside this branch, so the
    // placement and frame insertion below apply to new pins only. The frame id in the result comes
    // from the metadata of the replaced pin.
    if (session && session->sourcePinId) {
        auto meta = CORVANE_TRY(replace_reannotated_pin(*app, state, *session->sourcePinId, *image));
        copy_after_pin(image, settings);
        end_capture_session(state);
        spawn_post_capture_task(state, pin_job(image, settings_changed, true));
        const std::string frame_id = meta.frameId;
        return CaptureActionResult{"pin", true, "", frame_id, "已更新原置顶贴图", json_write(meta)};
    }
    std::optional<RectArea> place;
    if (rect) {
        place = *rect;
        // The selection is relative to its display, so the display's origin turns it into a
        // desktop position: x 100 on a display that starts at -1920 becomes -1820. A re-annotation
        // rectangle is used as it is.
        if (session && session->mode != CaptureMode::ReAnnotate) {
            place->x = saturating_add(rect->x, session->displayOriginX);
            place->y = saturating_add(rect->y, session->displayOriginY);
        }
        // The minimum applies to each side on its own: a 60 x 40 picture gets an 80 x 60 place, a
        // 900 x 50 one gets 900 x 60. The pixels are not resized, and create_pin_window receives
        // their true size separately.
        if (beautified) {
            place->width = std::max<std::uint32_t>(image->width, 80);
            place->height = std::max<std::uint32_t>(image->height, 60);
        }
    }
    std::string frame_id;
    {
        // The store gets its own copy, since the shared image is read-only and still needed for
        // the clipboard and the job. The frame is retained in the same hold on the store, before
        // the window that refers to it is created.
        auto frames = CORVANE_TRY(acquire_frame_store(state));
        frame_id = frames->insert_frame("pin", RgbaFrame(*image)).id;
        frames->retain_frame(frame_id);
    }
    auto meta = create_pin_window(*app, state, frame_id, image->width, image->height, place, false, std::nullopt);
    if (!meta) {
        // Undoes the insertion, as no window came to use the frame. If the store cannot be
        // acquired, the window's error is still the one returned.
        if (auto frames = acquire_frame_store(state)) (*frames)->remove_frame(frame_id);
        return fail(meta.error());
    }
    copy_after_pin(image, settings);
    end_capture_session(state);
    spawn_post_capture_task(state, pin_job(image, settings_changed, false));
    return CaptureActionResult{"pin", true, "", frame_id, "已置顶贴图到桌面", json_write(*meta)};
}

// The selection becomes the first card of the side dock; the result names the card's frame.
Result<CaptureActionResult> dock_action(AppState& state, const SharedImage& image, bool settings_changed) {
    auto* app = shell::Application::current();
    if (!app) return fail("application shell unavailable");
    std::string title = "截图 (" + std::to_string(image->width) + "×" + std::to_string(image->height) + ")";
    auto dock = CORVANE_TRY(add_frame_to_split_dock(*app, state, RgbaFrame(*image), std::move(title), std::nullopt));
    // An empty dock list gives an empty id; calling front() on it would be undefined.
    const std::string frame_id = dock.items.empty() ? std::string() : dock.items.front().frameId;
    end_capture_session(state);
    PostCaptureJob job = region_job(image, settings_changed,
                                    {"已加入侧边分屏停靠栏", "在单显示器侧边常驻对照，可一键双图对比", "success"});
    job.historyTitle = "分屏参考截图";
    job.uploadAllowed = false;
    spawn_post_capture_task(state, std::move(job));
    return CaptureActionResult{"dock", true, "", frame_id, "已加入侧边分屏停靠栏", std::nullopt};
}

}  // namespace

// The pointer parameter picks the overload by type and is not read. The table is static, so the
// returned reference stays valid after the call.
const RecordFields<CaptureActionResult>& json_fields(CaptureActionResult*) {
    using R = CaptureActionResult;
    static constexpr JsonField<R> fields[] = {
        field<&R::action>("action"),
        field<&R::success>("success"),
        field<&R::savedPath>("savedPath"),
        field<&R::frameId>("frameId"),
        field<&R::message>("message"),
        field<&R::pinMeta>("pinMeta", FieldRule::OmitWhenAbsent),
    };
    static constexpr RecordFields<R> record{"CaptureActionResult", fields};
    return record;
}

Status write_image_file_atomically(const RgbaFrame& image, const std::filesystem::path& target,
                                   const AppSettings& settings) {
    // Path and format come from one call so that the contents match the file name. Below,
    // resolved.path is the file to write, which can differ from target.
    const ExportTarget resolved = resolve_export_target(target.string(), settings.exportFormat);
    // Encoding finishes in memory before the file is touched, so a failed encode changes nothing
    // on disk. The bytes are passed on with an explicit size because image data can contain zeros.
    auto bytes = platform::encode_rgba_image(image, resolved.format, settings.jpegQuality);
    if (!bytes) return fail("编码图片失败: " + bytes.error().detail);
    // A path the user chose: the file gets the mode any of their programs would give it.
    auto written = platform::write_file_atomically(
        resolved.path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
        platform::FileAccess::UserDefault);
    if (!written) return fail("写入文件失败: " + written.error());
    return ok();
}

Result<std::string> save_capture_image(AppState& state, const RgbaFrame& image, const AppSettings& settings,
                                       const std::optional<std::string>& target) {
    return save_image_to_images_dir(image, "Shot", settings, target, images_storage_dir(state));
}

Result<CaptureActionResult> execute_capture_action(AppState& state, CaptureActionRequest request) {
    const bool beautified = request.beautify && request.beautify->enabled;
    // Replaces the image before anything else reads it, so whichever action follows works on the
    // rendered picture. The closure borrows request, which relies on await_blocking returning only
    // after the closure has finished.
    if (beautified)
        request.image = CORVANE_TRY(platform::await_blocking(
            [&request] { return render_beautified_frame(request.image, *request.beautify); }, kBeautifyTaskFailed));
    std::optional<CaptureSession> session;
    // Copied before an action can end the session, because recognition and pinning still need its
    // origin and mode. If the copy fails, the action goes on without a session: no region is
    // remembered and a pin gets no origin added.
    if (auto copied = copy_capture_session(state)) session = std::move(*copied);
    const bool settings_changed = remember_capture_region(state, session, request.rect);
    const AppSettings settings = load_settings_snapshot(state);
    // Moves the pixels out of request, so use image from here on; rect and targetPath in request
    // remain usable.
    const SharedImage image = std::make_shared<const RgbaFrame>(std::move(request.image));
    const CaptureAction action = CORVANE_TRY(parse_capture_action(request.action));
    switch (action) {
        case CaptureAction::Copy: return copy_action(state, image, settings_changed);
        case CaptureAction::Save: return save_action(state, image, settings, request.targetPath, settings_changed);
        case CaptureAction::Ocr: return ocr_action(state, image, session, settings_changed);
        case CaptureAction::Pin: return pin_action(state, image, settings, session, request.rect, beautified, settings_changed);
        case CaptureAction::Qr: return qr_action(state, image, settings_changed);
        case CaptureAction::Dock: return dock_action(state, image, settings_changed);
    }
    // Reached only by a CaptureAction value that has no case above.
    return fail("unknown capture action");
}

}  // namespace corvane::app
