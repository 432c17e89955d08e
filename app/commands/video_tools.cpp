/*
 * Answers the commands for finding, installing, enabling and removing FFmpeg, and gathers them
 * with the other video commands into one list. A handler reads its arguments, copies the folder
 * path out of the state if it needs it, then waits for the work on the blocking pool. The three
 * handlers that change the plug-in folder go through change_and_announce; the two that only read
 * return their result and send no event.
 */
#include "commands/video_tools.h"

#include "commands/video_tools_tasks.h"

#include "corvane/media/ffmpeg_plugin.h"
#include "corvane/platform/runtime.h"
#include "lib/events.h"
#include "state/app_state.h"

namespace corvane::app {
namespace {

using media::FfmpegPluginStatus;
using media::MediaResult;

constexpr std::string_view kInstallTaskFailed = "安装 FFmpeg 插件线程异常: ";
constexpr std::string_view kEnableTaskFailed = "启用系统 FFmpeg 线程异常: ";
constexpr std::string_view kUninstallTaskFailed = "卸载 FFmpeg 插件线程异常: ";
constexpr std::string_view kDetectTaskFailed = "探测系统 FFmpeg 线程异常: ";
constexpr std::string_view kStatusTaskFailed = "读取 FFmpeg 状态线程异常: ";

// Runs a change of the plug-in folder on the blocking pool; on success every window hears the
// new status, which is also the result.
CommandResult change_and_announce(std::function<MediaResult<FfmpegPluginStatus>()> job, std::string_view task_failed) {
    // A media error becomes its text inside the task and comes back as the failure of the wait, so
    // the function returns here before any event is sent. task_failed is a separate text, handed
    // on beside the job.
    auto status = CORVANE_TRY(platform::await_blocking(
        [job = std::move(job)]() -> Result<FfmpegPluginStatus> {
            auto r = job();
            if (!r) return fail(media::format_media_error(r.error()));
            return *r;
        },
        task_failed));
    Json payload = json_write(status);
    emit_event("ffmpeg-status-updated", payload);
    return payload;
}

CommandResult install_ffmpeg_plugin(AppState& state, const CommandArgs& args) {
    // Both arguments are read before any work starts, so a missing one leaves the plug-in folder
    // as it was.
    auto source = CORVANE_TRY(args.required<std::string>("sourcePath"));
    auto digest = CORVANE_TRY(args.required<std::string>("expectedSha256"));
    const auto dir = state.ffmpeg_plugin_dir;
    return change_and_announce([dir, source, digest] { return media::install_ffmpeg_plugin_task(dir, source, digest); },
                               kInstallTaskFailed);
}

CommandResult enable_system_ffmpeg(AppState& state, const CommandArgs& args) {
    auto binary = CORVANE_TRY(args.required<std::string>("binaryPath"));
    const auto dir = state.ffmpeg_plugin_dir;
    return change_and_announce([dir, binary] { return media::enable_system_ffmpeg_task(dir, binary); }, kEnableTaskFailed);
}

CommandResult uninstall_ffmpeg_plugin(AppState& state, const CommandArgs&) {
    const auto dir = state.ffmpeg_plugin_dir;
    return change_and_announce([dir] { return media::uninstall_ffmpeg_plugin_task(dir); }, kUninstallTaskFailed);
}

CommandResult detect_system_ffmpeg(AppState&, const CommandArgs&) {
    auto found = CORVANE_TRY(platform::await_blocking(
        []() -> Result<std::vector<media::FfmpegCandidate>> { return media::find_system_ffmpeg(); }, kDetectTaskFailed));
    return json_write(found);
}

CommandResult get_ffmpeg_plugin_status(AppState& state, const CommandArgs&) {
    const auto dir = state.ffmpeg_plugin_dir;
    auto status = CORVANE_TRY(platform::await_blocking(
        [dir]() -> Result<FfmpegPluginStatus> { return media::get_ffmpeg_status(dir); }, kStatusTaskFailed));
    return json_write(status);
}

}  // namespace

std::vector<CommandSpec> video_tool_commands() {
    std::vector<CommandSpec> commands = {
        {"install_ffmpeg_plugin", CommandKind::Async, install_ffmpeg_plugin},
        {"enable_system_ffmpeg", CommandKind::Async, enable_system_ffmpeg},
        {"uninstall_ffmpeg_plugin", CommandKind::Async, uninstall_ffmpeg_plugin},
        {"detect_system_ffmpeg", CommandKind::Async, detect_system_ffmpeg},
        {"get_ffmpeg_plugin_status", CommandKind::Async, get_ffmpeg_plugin_status},
    };
    // The elements of the braced list are const, so `auto` takes a copy of each vector and the
    // commands can be moved out of that copy; a reference would turn the moves into copies. The
    // FFmpeg commands come first, then the frame commands, then transcoding.
    for (auto list : {video_frame_commands(), video_transcode_commands()})
        for (auto& command : list) commands.push_back(std::move(command));
    return commands;
}

}  // namespace corvane::app
