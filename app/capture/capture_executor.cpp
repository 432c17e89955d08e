#include "capture/capture_executor.h"

#include <memory>

#include "capture/capture_session.h"
#include "capture/post_capture_task.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"

namespace corvane::app {
namespace {

using SharedImage = std::shared_ptr<const RgbaFrame>;


// Remembers the selection for repeating the last capture: selections of at least 8 x 8 on a
// session that did not open an existing image. True when the settings changed.
bool remember_capture_region(AppState& state, const std::optional<CaptureSession>& session,
                             const std::optional<RectArea>& rect) {
    if (!session || !rect || rect->width < 8 || rect->height < 8 || session->mode == CaptureMode::ReAnnotate)
        return false;
    auto settings = state.settings.lock();
    if (!settings) return false;
    (*settings)->lastCaptureRegion = LastCaptureRegion{session->displayId, *rect};
    return true;
}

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
            if (settings.autoCopyAfterCapture) (void)platform::write_image_to_clipboard(*image);
            return written;
        },
        kSaveTaskFailed));
    end_capture_session(state);
    spawn_post_capture_task(state, region_job(image, settings_changed, {"截图已保存", path, "success"}));
    return CaptureActionResult{"save", true, path, "", std::string(kSavedMessagePrefix) + path, std::nullopt};
}

// Actions whose features are not part of this build yet.
std::string_view unavailable_action_text(CaptureAction action) {
    switch (action) {
        case CaptureAction::Pin: return "置顶贴图功能尚未开放，请先使用复制或保存";
        case CaptureAction::Ocr: return "离线 OCR 识字功能尚未开放，请先使用复制或保存";
        case CaptureAction::Qr: return "二维码识别功能尚未开放，请先使用复制或保存";
        case CaptureAction::Dock: return "侧边分屏停靠栏尚未开放，请先使用复制或保存";
        case CaptureAction::Copy:
        case CaptureAction::Save: break;
    }
    return {};
}

platform::ExportFormat codec_format(ExportFormat format) {
    switch (format) {
        case ExportFormat::Jpeg: return platform::ExportFormat::Jpeg;
        case ExportFormat::Webp: return platform::ExportFormat::Webp;
        case ExportFormat::Png: break;
    }
    return platform::ExportFormat::Png;
}

}  // namespace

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
    platform::ExportFormat format = codec_format(settings.exportFormat);
    const std::string lower = ascii_lower(target.extension().string());
    if (lower == ".jpg" || lower == ".jpeg") format = platform::ExportFormat::Jpeg;
    else if (lower == ".webp") format = platform::ExportFormat::Webp;
    else if (lower == ".png") format = platform::ExportFormat::Png;
    auto bytes = platform::encode_rgba_image(image, format, settings.jpegQuality);
    if (!bytes) return fail("编码图片失败: " + bytes.error().detail);
    // A path the user chose: the file gets the mode any of their programs would give it.
    auto written = platform::write_file_atomically(
        target, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
        platform::FileAccess::UserDefault);
    if (!written) return fail("写入文件失败: " + written.error());
    return ok();
}

Result<std::string> save_capture_image(AppState& state, const RgbaFrame& image, const AppSettings& settings,
                                       const std::optional<std::string>& target) {
    const std::string_view chosen = target ? trim_white_space(*target) : std::string_view();
    if (!chosen.empty()) {
        CORVANE_TRY(write_image_file_atomically(image, std::filesystem::path(std::string(chosen)), settings));
        return std::string(chosen);
    }
    return save_image_to_images_dir(image, "Shot", settings, std::nullopt, images_storage_dir(state));
}

Result<CaptureActionResult> execute_capture_action(AppState& state, CaptureActionRequest request) {
    if (request.beautify && request.beautify->enabled) return fail(std::string(kBeautifyUnavailable));
    std::optional<CaptureSession> session;
    if (auto copied = copy_capture_session(state)) session = std::move(*copied);
    const bool settings_changed = remember_capture_region(state, session, request.rect);
    const AppSettings settings = load_settings_snapshot(state);
    const SharedImage image = std::make_shared<const RgbaFrame>(std::move(request.image));
    const CaptureAction action = CORVANE_TRY(parse_capture_action(request.action));
    switch (action) {
        case CaptureAction::Copy: return copy_action(state, image, settings_changed);
        case CaptureAction::Save: return save_action(state, image, settings, request.targetPath, settings_changed);
        default: return fail(std::string(unavailable_action_text(action)));
    }
}

}  // namespace corvane::app
