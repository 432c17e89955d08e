/*
 * Runs the video studio: it opens a recording as the active session, loads and saves the project
 * file kept beside the video, converts captions, starts exports and agrees with the page on
 * closing the window. open_video_session checks and probes the file and fills the active session,
 * which later supplies the path when a command gives no usable one. File and decoding work goes
 * through await_blocking. Closing is settled on the UI thread through two globals: a flag for a
 * decided close and the number of the question in flight.
 */
#include "commands/studio.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "commands/recording.h"
#include "commands/studio_export.h"
#include "corvane/media/frames_at.h"
#include "corvane/media/recording_sidecar.h"
#include "corvane/media/video_decoder.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/store_file.h"
#include "corvane/shell/application.h"
#include "corvane/text_utils.h"
#include "lib/decoding_command.h"
#include "lib/events.h"
#include "lib/scheme_routes.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "upload/video_upload.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"

namespace corvane::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProjectWithoutVideo = "演播室工程缺少源视频路径";
constexpr const char* kProjectVideoMissing = "源视频文件不存在，无法保存演播室工程";
constexpr const char* kExportWithoutVideo = "缺少源录屏文件路径，无法导出";
constexpr const char* kStudioCloseRequested = "studio-close-requested";
// A page that has not answered the close question by then is taken as hung: the window closes.
constexpr guint kCloseAnswerWaitMs = 3000;

// UI thread only. Set when the window is closed on purpose (the close command, or a page that
// cannot save), so that close goes through instead of asking the page once more.
bool g_studio_close_decided = false;
// The close question in flight, by number; 0 when none. An answer to an older one is dropped.
std::uint64_t g_close_question = 0;
// Only ever counts up, even when the window goes, so a late answer or timer from an earlier window
// cannot carry the number of a newer question.
std::uint64_t g_close_questions_asked = 0;

// UI thread.
void close_studio_window_now(shell::Application& app) {
    auto* window = app.window(kStudioWindowLabel);
    if (!window) return;
    // The flag must be set before close(), because keep_studio_window_for_page consumes it to let
    // this close through.
    g_studio_close_decided = true;
    window->close();
}

// UI thread. Ends the question `number` when it is still the one in flight; `page_saves` tells
// whether the page took the close over.
void settle_close_question(std::uint64_t number, bool page_saves) {
    // The script's answer and the timer both arrive here, and the first one wins. If question 4
    // was answered, g_close_question is 0, so the timer for 4 stops at this line.
    if (number != g_close_question) return;
    g_close_question = 0;
    // The page now does its saving and ends with the close command, so the window stays open until
    // then.
    if (page_saves) return;
    if (auto* app = shell::Application::current()) close_studio_window_now(*app);
}

bool names_regular_file(const fs::path& path) {
    // With the error code a missing or unreadable path gives false instead of an exception.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

Result<shell::Application*> current_app() {
    auto* app = shell::Application::current();
    if (!app) return fail("application shell unavailable");
    return app;
}

// A file beside a video may be anything someone put in that folder: it is read only when it is a
// regular file within the cap of its kind, and then without blocking. Anything else reads as none.
std::optional<std::string> read_beside_video(const fs::path& path, std::uint64_t max_bytes) {
    auto text = platform::read_store_text(path, {max_bytes, platform::StoreLinks::FollowToRegularFile});
    // The read can fail, or succeed with no file there; both count as nothing to read.
    if (!text || !*text) return std::nullopt;
    return std::move(**text);
}

RecordingTelemetrySidecar read_sidecar(const fs::path& video) {
    auto bytes = read_beside_video(media::sidecar_path_for(video), media::kSidecarFileMaxBytes);
    if (!bytes) return {};
    auto sidecar = media::parse_recording_sidecar(*bytes);
    // A sidecar that is absent or does not parse gives an empty one, so callers handle a video
    // without telemetry in the same way.
    return sidecar ? std::move(*sidecar) : RecordingTelemetrySidecar{};
}

// Keeps a project file that no longer reads as a project, so a save does not overwrite the user's
// edits unseen. Returns the new name of the kept file, or nothing when there was none to keep.
std::optional<fs::path> keep_unreadable_project_aside(const fs::path& file) {
    if (!names_regular_file(file)) return std::nullopt;
    // A file that cannot be read within the size cap is treated like one that does not parse, and
    // both are moved aside.
    if (auto text = read_beside_video(file, kStudioProjectFileMaxBytes);
        text && parse_studio_project(std::string_view(*text)))
        return std::nullopt;
    // The millisecond time is added to the full file name, as in "name.invalid-1700000000000", so
    // the kept file stays in the same folder and the rename does not cross file systems.
    fs::path aside(file.native() + ".invalid-" + std::to_string(platform::now_ms()));
    std::error_code ec;
    fs::rename(file, aside, ec);
    if (ec) return std::nullopt;
    return aside;
}

// Through a temporary file and a rename, so a crash mid-write leaves the old project whole; only a
// folder that refuses new files gets the file rewritten in place. The project is the program's
// own file (it holds the take's cursor track and captions): the user's alone, wherever the video is.
Status write_project_text(const fs::path& file, const std::string& text) {
    auto atomic = platform::write_file_atomically(file, text, platform::FileAccess::OwnerOnly);
    if (atomic) return ok();
    // O_NONBLOCK keeps the open from hanging on a named pipe without a reader, and O_NOCTTY keeps
    // a terminal device from becoming the controlling one. What was opened is checked below on the
    // descriptor itself.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                          platform::new_file_mode(platform::FileAccess::OwnerOnly));
    if (fd < 0) return fail(atomic.error());
    struct stat st {};
    bool written = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // The mode given to open applies only to a file it creates, so an existing file is narrowed
    // here before the text goes in.
    if (written) (void)::fchmod(fd, platform::new_file_mode(platform::FileAccess::OwnerOnly));
    // write may take fewer bytes than asked: with 10000 bytes and a first return of 4096, the next
    // call starts at 4096 and asks for 5904.
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) written = false;
        else done += std::size_t(n);
    }
    // Some file systems report a failed write only at close, so this result counts too.
    if (::close(fd) != 0) written = false;
    // The error of the atomic attempt is reported even when the rewrite in place is what failed
    // last.
    return written ? ok() : fail(atomic.error());
}

CommandResult project_json(const VideoStudioProject& project) {
    // Going through the studio's own serializer gives the page the same field layout as the
    // project text.
    return CORVANE_TRY(parse_json_strict(serialize_studio_project_compact(project))).take();
}

CommandResult open_video_export_studio(AppState& state, const CommandArgs& args) {
    auto path = CORVANE_TRY(args.required<std::string>("videoPath"));
    // The session comes first: when the video is missing or cannot be probed, the command fails
    // here and no window opens.
    auto info = CORVANE_TRY(platform::await_blocking([&state, path] { return open_video_session(state, path); },
                                                     "打开视频工作台线程异常: "));
    auto* app = CORVANE_TRY(current_app());
    CORVANE_TRY(open_studio_window(*app, state));
    return json_write(info);
}

CommandResult get_active_video_export(AppState& state, const CommandArgs&) {
    auto active = CORVANE_TRY(state.active_video_export.lock());
    return *active ? json_write(**active) : Json(nullptr);
}

CommandResult close_video_export_studio(AppState& state, const CommandArgs&) {
    // The session is cleared before the window closes; if its lock cannot be taken, the window is
    // still closed.
    if (auto active = state.active_video_export.lock()) (*active)->reset();
    if (auto* app = shell::Application::current())
        shell::Application::post([app] { close_studio_window_now(*app); });
    return Json(nullptr);
}

CommandResult load_video_studio_project(AppState& state, const CommandArgs& args) {
    auto given = CORVANE_TRY(args.optional<std::string>("videoPath"));
    const std::string path = CORVANE_TRY(resolve_active_video_path(state, given ? std::optional<std::string_view>(*given) : std::nullopt));
    bool auto_zoom = true;
    // Automatic zoom stays on when the settings cannot be locked. The value matters only if a new
    // project has to be built.
    if (auto settings = state.settings.lock()) auto_zoom = (*settings)->recordingAutoZoom;
    auto project = CORVANE_TRY(platform::await_blocking(
        [path, auto_zoom] { return load_or_create_studio_project(fs::path(path), auto_zoom); }, "加载演播室工程线程异常: "));
    return project_json(project);
}

CommandResult save_video_studio_project(AppState& state, const CommandArgs& args) {
    auto project = CORVANE_TRY(args.required<VideoStudioProject>("project"));
    // The trimmed path is written back, so it is also the one stored in the project file.
    project.videoPath = std::string(trim_white_space(project.videoPath));
    if (project.videoPath.empty()) return fail(kProjectWithoutVideo);
    auto written = CORVANE_TRY(platform::await_blocking(
        [&state, project] { return store_studio_project_file(state, project); }, "保存演播室工程线程异常: "));
    return Json(written);
}

CommandResult generate_studio_auto_zooms(AppState&, const CommandArgs& args) {
    auto project = CORVANE_TRY(args.required<VideoStudioProject>("project"));
    auto scale = CORVANE_TRY(args.optional<float>("defaultScale"));
    // The longer of the two durations is used, with a floor of 500: 0 and 300 give 500, while
    // 12000 and 11800 give 12000.
    std::uint64_t duration = std::max(project.durationMs, project.telemetry.durationMs);
    if (duration <= 500) duration = 500;
    Json out = Json::array();
    for (const auto& zoom : generate_auto_zoom_segments(project.telemetry.clicks, duration, scale.value_or(kDefaultAutoZoomScale)))
        out.push_back(json_write(zoom));
    return out;
}

CommandResult import_srt_captions(AppState&, const CommandArgs& args) {
    auto text = CORVANE_TRY(args.required<std::string>("srtText"));
    Json out = Json::array();
    for (const auto& cue : parse_caption_blocks(text)) out.push_back(json_write(cue));
    return out;
}

CommandResult export_srt_captions(AppState&, const CommandArgs& args) {
    auto cues = CORVANE_TRY(args.required<std::vector<StudioCaptionCue>>("cues"));
    return Json(write_srt_captions(cues));
}

CommandResult export_studio_video(AppState& state, const CommandArgs& args) {
    auto request = CORVANE_TRY(args.required<StudioExportRequest>("request"));
    request.project.videoPath = std::string(trim_white_space(request.project.videoPath));
    if (request.project.videoPath.empty()) return fail(kExportWithoutVideo);
    StudioExportJob job;
    // If the settings cannot be locked, the job goes on with default ones.
    if (auto settings = state.settings.lock()) job.settings = **settings;
    // Both values are read here because the request is moved into the job below and is still
    // needed after the export.
    const bool gif = request.format == StudioExportFormat::Gif, upload_after = request.uploadAfter;
    const char* extension = gif ? "gif" : "mp4";
    // The fresh UUID gives each export its own temporary file, so two jobs do not write to the
    // same one.
    job.temporary = state.config_dir / "transcode_tmp" / ("studio_" + platform::new_uuid_hex() + "." + extension);
    job.request = std::move(request);
    job.progress = [](const StudioExportProgress& p) { emit_event_to(kStudioWindowLabel, "studio-export-progress", json_write(p)); };
    auto result = CORVANE_TRY(platform::await_blocking([&state, job] { return export_studio_project(state, job); },
                                                       "演播室导出线程异常: "));
    // The upload starts only after the export has returned its output path, and it sends that
    // finished file rather than the temporary one.
    if (upload_after) {
        // The film is already in place: a failed share says where it is, so nothing is redone.
        auto link = upload_video_file(state, result.outputPath, gif ? "image/gif" : "video/mp4");
        if (!link) return fail(link.error() + "（成片已保存：" + result.outputPath + "）");
        result.uploadedUrl = std::move(*link);
    }
    // The link is non-empty only after a successful upload, and it decides which of the two
    // messages and which text the toast shows.
    if (!result.uploadedUrl.empty())
        show_forced_toast(state, "演播室成片已导出并复制分享链接", result.uploadedUrl, "success");
    else
        show_forced_toast(state, "演播室成片导出成功", result.outputPath, "success");
    return json_write(result);
}

}  // namespace

void summarize_recording_sidecar(const fs::path& video, VideoPreviewInfo& info) {
    const RecordingTelemetrySidecar sidecar = read_sidecar(video);
    // Either cursor samples or clicks are enough. Markers are counted separately, so a sidecar
    // with 3 markers alone gives false and a count of 3.
    info.hasTelemetry = !sidecar.cursorSamples.empty() || !sidecar.clicks.empty();
    info.markerCount = sidecar.markers.size();
}

Result<std::string> resolve_active_video_path(AppState& state, std::optional<std::string_view> given) {
    // A given path wins only if it names a regular file. A blank or vanished one falls through to
    // the active session instead of failing.
    if (given) {
        const std::string trimmed(trim_white_space(*given));
        if (!trimmed.empty() && names_regular_file(fs::path(trimmed))) return trimmed;
    }
    auto active = CORVANE_TRY(state.active_video_export.lock());
    if (!*active) return fail(kNoActiveVideoSession);
    return (*active)->videoPath;
}

Result<VideoPreviewInfo> open_video_session(AppState& state, std::string_view video_path) {
    const std::string trimmed(trim_white_space(video_path));
    // The stored path is first resolved as a recording's media path; when that gives nothing, the
    // trimmed text is used as it came.
    const fs::path video = resolve_stored_media_path(state, trimmed, CaptureHistoryKind::Recording).value_or(fs::path(trimmed));
    if (trimmed.empty() || !names_regular_file(video)) return fail("目标录屏文件不存在");
    auto probe = media::probe_video_file(video);
    // Probing comes before the remaining work, so an unreadable video leaves the active session
    // untouched.
    if (!probe) return fail(media::format_media_error(probe.error()));
    VideoPreviewInfo info;
    info.videoPath = lossy_path_text(video);
    // The cover is optional: if decoding or locking fails, its frame id stays unset and the
    // session opens all the same.
    if (auto cover = media::decode_frame_at(video, 500, 960))
        if (auto frames = state.frames->lock()) info.coverFrameId = (*frames)->insert_frame("cover", std::move(*cover)).id;
    summarize_recording_sidecar(video, info);
    const fs::path project(studio_project_path(video.string()));
    if (names_regular_file(project)) info.studioProjectPath = lossy_path_text(project);
    info.mediaId = lookup_media_path_id(state, video);
    info.hasAudio = probe->has_audio;
    info.width = probe->width;
    info.height = probe->height;
    info.durationMs = probe->duration_ms;
    info.fileSizeBytes = probe->file_size_bytes;
    info.createdAt = std::uint64_t(platform::now_ms());
    // Replaces whatever session was active. The caller still gets the info when the lock cannot be
    // taken, but the active session then stays as it was.
    if (auto active = state.active_video_export.lock()) **active = info;
    return info;
}

Status open_studio_window(shell::Application& app, AppState& state) {
    return open_tool_window(app, &state, kStudioWindowLabel, "video", kStudioWindowTitle, 1220, 780, false);
}

Result<VideoStudioProject> load_or_create_studio_project(const fs::path& video, bool auto_zoom) {
    // The sidecar is read on both paths: a stored project is refreshed from it, and a new one is
    // built from it.
    const RecordingTelemetrySidecar sidecar = read_sidecar(video);
    const fs::path file(studio_project_path(video.string()));
    if (auto text = read_beside_video(file, kStudioProjectFileMaxBytes)) {
        if (auto stored = parse_studio_project(std::string_view(*text))) {
            refresh_stored_project(*stored, video.string(), sidecar);
            return std::move(*stored);
        }
    }
    // Reached when the project file is absent, too large or does not parse. The new project is
    // only returned; the file is written by a later save.
    auto probe = media::probe_video_file(video);
    if (!probe) return fail(media::format_media_error(probe.error()));
    return build_new_studio_project(video.string(), {probe->width, probe->height, probe->duration_ms}, sidecar, auto_zoom);
}

Result<std::string> store_studio_project_file(AppState& state, const VideoStudioProject& project) {
    const std::string video(trim_white_space(project.videoPath));
    // The checks are repeated here because the function can also be called without the save
    // command, and the file's place is derived from this path.
    if (video.empty()) return fail(kProjectWithoutVideo);
    if (!names_regular_file(fs::path(video))) return fail(kProjectVideoMissing);
    const fs::path file(studio_project_path(video));
    const std::string text = serialize_studio_project(project);
    // This must come before the write, which would otherwise replace the unreadable file. The
    // toast names the kept copy.
    if (auto aside = keep_unreadable_project_aside(file))
        show_forced_toast(state, "演播室工程文件无法读取，已另存备份", lossy_path_text(*aside), "warning");
    if (auto written = write_project_text(file, text); !written) return fail("写入演播室工程失败: " + written.error());
    return lossy_path_text(file);
}

// Answers the window's close request: true keeps the window open while the page is asked, false
// lets it close.
bool keep_studio_window_for_page(shell::WebWindow& window) {
    // The flag is used up by reading it, so it lets one close through and a later request asks the
    // page again.
    if (std::exchange(g_studio_close_decided, false)) return false;
    // Without a committed page nobody could answer, so the window closes at once.
    if (!window.page_committed()) return false;
    if (g_close_question != 0) return true;  // asked already; the page is saving or the wait runs
    // The number is copied into both callbacks below, which lets settle_close_question tell this
    // question from later ones.
    const std::uint64_t number = g_close_question = ++g_close_questions_asked;
    // The script throws when the bridge is missing or the emit does not report a count above zero.
    // That failure arrives below as an empty result and closes the window.
    const std::string body = std::string("const bridge = window.__CORVANE__;\n"
                                         "if (!bridge || !(bridge.__emit(\"") +
                             kStudioCloseRequested + "\", null) > 0)) throw new Error(\"no listener\");\nreturn null;";
    // The script fails when nobody listens, so that the answer is whether it ran.
    window.call_async_function(body, [number](Result<Json> heard) { settle_close_question(number, heard.has_value()); });
    // The timer is not cancelled after an answer; its number no longer matches by then. If the
    // page hangs, it fires after 3000 ms and settles the question as not taken over, which closes
    // the window.
    g_timeout_add(kCloseAnswerWaitMs, +[](gpointer data) -> gboolean {
        settle_close_question(GPOINTER_TO_SIZE(data), false);
        return G_SOURCE_REMOVE;
    }, GSIZE_TO_POINTER(number));
    return true;
}

// Clears what a closed window leaves behind. Without it, a leftover flag would let the next window
// close unasked, and a leftover number would keep it from ever sending a question.
void forget_studio_window_close() {
    g_studio_close_decided = false;
    g_close_question = 0;
}

// The handlers that wait on await_blocking are registered as Async or wrapped by decoding_command,
// while those that answer from memory alone are Sync.
std::vector<CommandSpec> studio_commands() {
    return {
        {"open_video_export_studio", CommandKind::Async, open_video_export_studio},
        {"get_active_video_export", CommandKind::Sync, get_active_video_export},
        {"close_video_export_studio", CommandKind::Async, close_video_export_studio},
        {"load_video_studio_project", CommandKind::Async, load_video_studio_project},
        {"save_video_studio_project", CommandKind::Async, save_video_studio_project},
        {"generate_studio_auto_zooms", CommandKind::Sync, generate_studio_auto_zooms},
        {"import_srt_captions", CommandKind::Sync, import_srt_captions},
        {"export_srt_captions", CommandKind::Sync, export_srt_captions},
        decoding_command("export_studio_video", export_studio_video),
    };
}

}  // namespace corvane::app
