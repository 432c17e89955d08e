// The end of a take: joining the worker, storing the video (cover, history item, active video
// session) and handing it on (clipboard in the instant workflow), and the copy of finished media.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "clipboard/clipboard_history.h"
#include "commands/recording.h"
#include "commands/studio.h"
#include "corvane/content_hash.h"
#include "corvane/media/frames_at.h"
#include "corvane/media/screen_recorder.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/local_time.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "corvane/video_studio.h"
#include "lib/events.h"
#include "lib/scheme_routes.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"
#include "windows/recording_bars.h"
#include "upload/video_upload.h"
#include "windows/recording_border.h"
#include "windows/toast.h"

namespace corvane::app {

namespace fs = std::filesystem;
using media::RecordingWorkflowMode;

namespace {

std::string first_chars(std::string_view text, std::size_t n) { return std::string(utf8_prefix(text, n)); }

struct StoreInput {
    std::string window_title;
    RecordingWorkflowMode workflow = RecordingWorkflowMode::Studio;
    media::RecordingCodecPreset codec = media::RecordingCodecPreset::H264Mp4;
};

struct StoredTake {
    VideoPreviewInfo info;
    std::string write_error;  // the take is stored, but part of it did not reach the file
    std::optional<std::string> auto_sync_id;  // the history item to sync in the background
};

void add_cover(AppState& state, const fs::path& video, VideoPreviewInfo& info, std::optional<std::string>& thumbnail) {
    auto cover = write_take_cover(state, video);
    if (!cover) return;
    if (!cover->path.empty()) {
        info.coverPath = cover->path;
        thumbnail = info.coverPath;
    }
    if (auto frames = state.frames->lock()) info.coverFrameId = (*frames)->insert_frame("cover", std::move(cover->frame)).id;
}

Result<StoredTake> store_finished_recording(AppState& state, media::ScreenRecordingSession session, const StoreInput& input) {
    const fs::path video = session.output_path;
    auto outcome = media::finish_recording_session(std::move(session));
    if (auto rec = state.recording_state.lock()) (*rec)->status = RecordingStatus::Idle;
    if (!outcome) {
        mark_take_in_flight(state, video, false);
        return fail(media::format_media_error(outcome.error()));
    }
    VideoPreviewInfo info;
    std::optional<std::string> thumbnail;
    add_cover(state, video, info, thumbnail);
    info.videoPath = lossy_path_text(video);
    bool save_history = true, auto_sync = false;
    if (auto settings = state.settings.lock()) {
        save_history = (*settings)->autoSaveToHistory;
        auto_sync = recording_auto_sync_wanted((*settings)->imageUpload);
    }
    std::optional<std::string> auto_sync_id;
    if (save_history) {
        CaptureHistoryItem item;
        item.id = "rec_" + platform::new_uuid_hex();
        item.frameId = info.coverPath.empty() ? "" : item.id;
        item.filePath = info.videoPath;
        item.title = recording_history_title(input.window_title, input.workflow, outcome->width, outcome->height);
        item.kind = CaptureHistoryKind::Recording;
        item.width = outcome->width;
        item.height = outcome->height;
        item.createdAt = std::uint64_t(platform::now_ms());
        item.fileSizeBytes = outcome->file_size_bytes;
        item.thumbnailPath = thumbnail;
        if (auto_sync) auto_sync_id = item.id;
        insert_history_item(state, std::move(item));
    }
    // The record that names the files exists now; housekeeping may see them as any other.
    mark_take_in_flight(state, video, false);
    bump_completed_capture_count(state);
    summarize_recording_sidecar(video, info);
    const fs::path project(video.native() + std::string(kStudioProjectSuffix));
    std::error_code ec;
    if (fs::exists(project, ec)) info.studioProjectPath = lossy_path_text(project);
    info.mediaId = lookup_media_path_id(state, video);
    info.hasAudio = outcome->has_audio;
    info.codecPreset = input.codec;
    info.width = outcome->width;
    info.height = outcome->height;
    info.durationMs = outcome->duration_ms;
    info.fileSizeBytes = outcome->file_size_bytes;
    info.createdAt = std::uint64_t(platform::now_ms());
    if (auto active = state.active_video_export.lock()) **active = info;
    return StoredTake{std::move(info), std::move(outcome->write_error), std::move(auto_sync_id)};
}

// The path on the clipboard, keyed first so the clipboard history does not take our copy for the user's.
void copy_path_to_clipboard(AppState& state, const std::string& text) {
    (void)write_keyed_clipboard_text(state, text, "复制录屏路径线程异常: ");
}

void share_instant_recording(AppState& state, const std::string& video) {
    bool upload = false;
    if (auto settings = state.settings.lock())
        upload = (*settings)->imageUpload.enabled && (*settings)->imageUpload.provider != UploadProvider::None;
    if (!upload) {
        copy_path_to_clipboard(state, video);
        show_forced_toast(state, "极速录屏已保存并复制路径", video, "success");
        return;
    }
    auto link = upload_video_file(state, video, "video/mp4");
    if (link) {
        show_forced_toast(state, "极速录屏已上传并复制链接", *link, "success");
        return;
    }
    copy_path_to_clipboard(state, video);
    show_forced_toast(state, "极速录屏已存本地（上传未完成，路径已复制）", link.error(), "warning");
}

void show_toast(AppState& state, const std::optional<CornerToastPayload>& toast) {
    if (toast) show_forced_toast(state, toast->title, toast->subtitle, toast->kind);
}

StoreInput read_store_input(AppState& state) {
    StoreInput input;
    if (auto rec = state.recording_state.lock()) {
        input.window_title = (*rec)->config.targetWindowTitle;
        input.workflow = (*rec)->config.workflowMode;
        input.codec = (*rec)->config.codecPreset;
    }
    return input;
}

std::optional<media::ScreenRecordingSession> take_session(AppState& state, Status& error) {
    auto recorder = state.video_recorder.lock();
    if (!recorder) {
        error = fail(recorder.error());
        return std::nullopt;
    }
    if (!(*recorder)->has_value()) {
        error = fail(kNoRecordingSession);
        return std::nullopt;
    }
    return std::exchange(**recorder, std::nullopt);
}

void stop_meter(AppState& state) {
    std::shared_ptr<std::atomic<bool>> flag;
    if (auto slot = state.recording_meter_stop.lock()) flag = std::exchange(**slot, nullptr);
    if (flag) flag->store(true);
}

Result<StoredTake> store_on_blocking_pool(AppState& state, media::ScreenRecordingSession session, const StoreInput& input) {
    auto shared = std::make_shared<media::ScreenRecordingSession>(std::move(session));
    return platform::await_blocking([&state, shared, input] { return store_finished_recording(state, std::move(*shared), input); },
                                    "结束录屏线程异常: ");
}

void lift_exclusion_if_idle(AppState& state) {
    // The windows themselves come back through the start's restore on the next UI turn; here only
    // the flag matters, so toasts can speak again.
    if (!screen_recording_running(state)) state.hide_self_from_capture.store(false);
}

}  // namespace

std::optional<CornerToastPayload> dropped_frames_toast(std::uint64_t frames_dropped, bool bar_shown) {
    if (frames_dropped == 0 || bar_shown) return std::nullopt;
    const std::string notice = media::encoder_behind_notice(frames_dropped);
    constexpr std::string_view kColon = "：";
    const std::size_t colon = notice.find(kColon);
    if (colon == std::string::npos) return CornerToastPayload{notice, "", "warning"};
    return CornerToastPayload{notice.substr(0, colon), notice.substr(colon + kColon.size()), "warning"};
}

std::optional<TakeCover> write_take_cover(AppState& state, const fs::path& video) {
    auto frame = media::decode_frame_at(video, 500, 960);
    if (!frame) return std::nullopt;
    TakeCover cover;
    const fs::path file = covers_dir(state) / ("cov_" + platform::new_uuid_hex() + ".png");
    if (auto png = platform::encode_png_fast(*frame)) {
        std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
        if (platform::write_file_atomically(file, bytes)) cover.path = lossy_path_text(file);
    }
    cover.frame = std::move(*frame);
    return cover;
}

std::string recording_history_title(std::string_view window_title, RecordingWorkflowMode workflow, std::uint32_t width,
                                    std::uint32_t height) {
    const std::string_view trimmed = trim_white_space(window_title);
    std::string base = !trimmed.empty() ? "窗口录屏 · " + std::string(trimmed)
                       : workflow == RecordingWorkflowMode::Instant ? "极速录屏"
                                                                    : "演播室录屏";
    return base + " (" + std::to_string(width) + "×" + std::to_string(height) + ")";
}

Result<VideoPreviewInfo> finish_screen_recording(shell::Application& app, AppState& state) {
    Status taken = ok();
    auto session = take_session(state, taken);
    if (!session) return fail(taken.error());
    const StoreInput input = read_store_input(state);
    stop_meter(state);
    // The last grab first: without a compositor the bar's pixels stay on the screen until the
    // window under it has drawn again, and a grab then would keep them.
    media::stop_grabbing(*session, std::chrono::milliseconds(500));
    // The grabs are over: the count is the take's.
    const auto lost_frames = dropped_frames_toast(session->signals->frames_dropped.load(), bar_window_visible(kRecorderBarLabel));
    hide_recorder_bar_window(state);
    hide_recording_border();
    set_tray_recording_tooltip(false);
    emit_event("recording-audio-level", Json{{"micLevel", 0.0}, {"systemLevel", 0.0}, {"muted", false}});
    auto stored = store_on_blocking_pool(state, std::move(*session), input);
    restore_own_windows_if_idle(app, state);
    if (!stored || !stored->write_error.empty()) {
        const std::string message = stored ? stored->write_error : stored.error();
        if (auto rec = state.recording_state.lock()) (*rec)->status = RecordingStatus::Idle;
        (void)show_toast_window(app, *state.toast_generation, {kRecordingSaveFailedTitle, first_chars(message, 80), "warning"},
                                &state.hide_self_from_capture);
        emit_event("recorder-bar-updated", true);
        if (stored) emit_event("history-updated", true);
        return fail(message);
    }
    if (auto id = stored->auto_sync_id)
        platform::Runtime::instance().spawn([&state, id = *id] { auto_sync_recording(state, id); });
    if (input.workflow == RecordingWorkflowMode::Instant) {
        emit_event("recorder-bar-updated", true);
        emit_event("history-updated", true);
        auto path = stored->info.videoPath;
        // After the share's own toast: one toast shows at a time, and the latest stays.
        platform::Runtime::instance().spawn([&state, path, lost_frames] {
            share_instant_recording(state, path);
            show_toast(state, lost_frames);
        });
        return stored->info;
    }
    show_toast(state, lost_frames);
    // The take is stored either way: the bar and the history learn of it even when the studio
    // window cannot open, and the error says the video is safe.
    const Status opened = open_studio_window(app, state);
    emit_event("recorder-bar-updated", true);
    emit_event("history-updated", true);
    if (!opened) return fail("录屏已保存，但演播室窗口打开失败：" + opened.error());
    return stored->info;
}

void stop_active_recordings(AppState& state) {
    stop_meter(state);
    Status taken = ok();
    auto session = take_session(state, taken);
    if (!session) return;
    hide_recording_border();
    // Stored like any stop, so quitting during a take loses nothing; no window opens on the way out.
    (void)store_finished_recording(state, std::move(*session), read_store_input(state));
    lift_exclusion_if_idle(state);
}

namespace {

// Copies into a new file of the access's mode. fs::copy_file would give the copy the mode of the
// working file, which is the program's own whatever the copy is for.
std::error_code copy_into_new_file(const fs::path& source, const fs::path& target, platform::FileAccess access) {
    const auto os_error = [] { return std::error_code(errno, std::generic_category()); };
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return os_error();
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, platform::new_file_mode(access));
    if (out < 0) {
        const auto failed = os_error();
        ::close(in);
        return failed;
    }
    std::error_code failed;
    for (;;) {
        const ssize_t n = ::sendfile(out, in, nullptr, std::size_t(1) << 30);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = os_error();
        if (n <= 0) break;
    }
    if (::close(out) != 0 && !failed) failed = os_error();
    ::close(in);
    return failed;
}

}  // namespace

Result<std::string> copy_output_to_target(const fs::path& source, std::string_view type_word, std::string_view extension,
                                          std::string_view file_template, const std::optional<std::string>& target,
                                          const fs::path& folder) {
    fs::path destination;
    const std::string_view trimmed = target ? trim_white_space(*target) : std::string_view{};
    auto storage_error = [](const std::string& inner) { return fail("保存到存储目录失败: storage error: " + inner); };
    if (!trimmed.empty()) {
        destination = fs::path(std::string(trimmed));
    } else {
        const std::string name = expand_filename_template(file_template, type_word, platform::local_now()) + "." + std::string(extension);
        fs::path dir = folder;
        if (!dir.empty()) {
            if (const auto ec = platform::create_folders(dir, platform::FileAccess::OwnerOnly))
                return storage_error("mkdir '" + dir.string() + "' failed: " + ec.message());
        } else {
            auto exported = platform::export_directory();
            if (!exported) return fail("保存到存储目录失败: " + exported.error().text());
            dir = *exported;
        }
        destination = platform::default_export_path(dir, name);
    }
    auto copy_failed = [&](const std::string& why) {
        return trimmed.empty() ? storage_error("copy to '" + destination.string() + "' failed: " + why)
                               : fail("导出文件失败: " + why);
    };
    std::error_code ec;
    // Copying a file onto itself would first truncate it: the source would be lost.
    if (fs::exists(destination, ec) && fs::equivalent(source, destination, ec)) return copy_failed("目标与源文件相同");
    const fs::path temporary = platform::temporary_path_for(destination);
    const TemporaryInFlight copying(temporary);
    // A file the user placed gets the usual mode of their files; one in our folders is theirs alone.
    const auto access = trimmed.empty() ? platform::FileAccess::OwnerOnly : platform::FileAccess::UserDefault;
    if (ec = copy_into_new_file(source, temporary, access); ec) {
        // Some refusals come back without an error code; "Success" would be no reason at all.
        const std::string why = ec ? ec.message() : "无法写入目标位置";
        fs::remove(temporary, ec);
        return copy_failed(why);
    }
    fs::rename(temporary, destination, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return copy_failed(ec.message());
    }
    return trimmed.empty() ? destination.string() : std::string(trimmed);
}

}  // namespace corvane::app
