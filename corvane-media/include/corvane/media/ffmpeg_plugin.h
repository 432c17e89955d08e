// The optional FFmpeg executable: the plug-in folder and its manifest, the search on the system,
// the version probe, digests, the status the settings page shows, the one gate before every run,
// the runner and the argument lists of the transcode profiles and of trimming.
//
// Whatever runs is opened first (a regular file, no link, owned by the user or root, writable by
// no one else), that descriptor is hashed against the manifest and that same descriptor is what
// the child executes, so the file cannot be swapped between the check and the run.
//
// Everything here blocks (files, child processes): call it from the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json.h"
#include "corvane/media/media_error.h"

namespace corvane::media {

struct FfmpegPluginManifest {
    std::string sha256;
    std::string version;
    bool verified = false;
    std::string sourceKind = "plugin";
    std::string systemPath;
};
const RecordFields<FfmpegPluginManifest>& json_fields(FfmpegPluginManifest*);

struct FfmpegCandidate {
    std::string path;
    std::string versionLine;
    // The place it was found in: "path" for a PATH entry, else the folder searched ("/usr/local/bin",
    // "/usr/bin", "~/.local/bin" or "/snap/bin").
    std::string source;
};
const RecordFields<FfmpegCandidate>& json_fields(FfmpegCandidate*);

struct FfmpegPluginStatus {
    bool installed = false;
    std::string binaryPath;
    std::string version;
    std::string sha256;
    bool verified = false;
    std::vector<std::string> capabilities;
    std::vector<FfmpegCandidate> detectedSystemCandidates;
    std::string sourceKind = "none";  // "system", "plugin" or "none"
};
const RecordFields<FfmpegPluginStatus>& json_fields(FfmpegPluginStatus*);

inline constexpr std::string_view kFfmpegNotInstalled =
    "尚未安装或校验可选 FFmpeg 插件，请在「设置 -> 可选 FFmpeg 扩展」中完成安装";
inline constexpr std::string_view kSystemFfmpegChanged =
    "本机 FFmpeg 已变更，请在「设置 -> 可选 FFmpeg 扩展」中重新启用";
inline constexpr std::string_view kFfmpegTimedOut = "FFmpeg 运行超时，已终止";
inline constexpr std::string_view kNoAudioTrack = "该录屏文件不包含音频轨道，无法提取 MP3 音频";

inline constexpr std::string_view kPluginBinaryName = "ffmpeg";
inline constexpr std::string_view kPluginManifestName = "manifest.json";

std::vector<std::string> list_ffmpeg_capabilities();

// ---- executables ---------------------------------------------------------------------------

// An executable opened and checked for running: the descriptor stays open until destruction.
class FfmpegExecutable {
public:
    FfmpegExecutable() = default;
    FfmpegExecutable(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    FfmpegExecutable(FfmpegExecutable&& other) noexcept;
    FfmpegExecutable& operator=(FfmpegExecutable&& other) noexcept;
    FfmpegExecutable(const FfmpegExecutable&) = delete;
    FfmpegExecutable& operator=(const FfmpegExecutable&) = delete;
    ~FfmpegExecutable();

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// Opens `path` without following a final link and checks it may be run: a regular file owned by
// the user or root that no one else can write. Messages are Chinese and name the path.
MediaResult<FfmpegExecutable> open_trusted_executable(const std::filesystem::path& path);

// SHA-256 of a whole file as 64 lower-case hex digits ("open '…' failed: …", "read '…' failed: …").
MediaResult<std::string> hash_file_sha256(const std::filesystem::path& path);
// The same for an open descriptor, read from its start; cached by device, inode, size,
// modification and change time for files of 1 MiB and more.
MediaResult<std::string> hash_fd_sha256_cached(int fd, const std::filesystem::path& shown_path);

// ---- running -------------------------------------------------------------------------------

struct FfmpegRunOutcome {
    bool exited = false;      // false: ended by a signal
    int code = 0;             // exit code or signal number
    bool timed_out = false;   // killed at the deadline
    std::string stdout_text;  // kept only when asked for, at most 64 KiB
    std::string stderr_tail;  // the last 64 KiB of standard error
};

struct FfmpegRunOptions {
    std::optional<std::chrono::milliseconds> deadline;  // none: no limit
    bool keep_stdout = false;
};

// Runs the descriptor of `exe` with `args` as an argument vector (argv[0] "ffmpeg"), standard
// input from /dev/null, both outputs drained through pipes, in its own process group; at the
// deadline the group is killed. The error is "failed to launch ffmpeg: " and the system's text.
MediaResult<FfmpegRunOutcome> run_ffmpeg(const FfmpegExecutable& exe, const std::vector<std::string>& args,
                                         const FfmpegRunOptions& options = {});

// "exit code: N" or "signal: N".
std::string ffmpeg_exit_status_text(const FfmpegRunOutcome& outcome);

// The first line of "-version" when it starts with "ffmpeg version"; 2 s limit, then the group is
// killed. Results are cached by the file's identity.
std::optional<std::string> run_ffmpeg_version(const FfmpegExecutable& exe);
std::optional<std::string> run_ffmpeg_version(const std::filesystem::path& path);

// ---- search, manifest, status, gate ----------------------------------------------------------

// One place the search looks at: the file and the `source` its candidate gets.
struct FfmpegSearchPlace {
    std::filesystem::path file;
    std::string source;
};

// The places, in order: every absolute PATH entry, /usr/local/bin, /usr/bin, ~/.local/bin (when
// HOME is absolute) and /snap/bin, each joined with "ffmpeg".
std::vector<FfmpegSearchPlace> ffmpeg_search_places(const char* path_env, const char* home_env);

// The places of this process's PATH and HOME; each file that exists, passes the trust rules and
// answers as FFmpeg is listed once (by its canonical path), under the first place that reached it.
std::vector<FfmpegCandidate> find_system_ffmpeg();
std::vector<FfmpegCandidate> find_system_ffmpeg(const std::vector<FfmpegSearchPlace>& places);

std::optional<FfmpegPluginManifest> read_ffmpeg_manifest(const std::filesystem::path& plugin_dir);
MediaResult<void> write_ffmpeg_manifest(const std::filesystem::path& plugin_dir, const FfmpegPluginManifest& manifest);

FfmpegPluginStatus get_ffmpeg_status(const std::filesystem::path& plugin_dir);

// The executable to run, opened and checked against the manifest, or the not-installed error (or
// the changed-system error for a user-owned system FFmpeg that changed since it was enabled).
MediaResult<FfmpegExecutable> require_ffmpeg(const std::filesystem::path& plugin_dir);
bool ffmpeg_available(const std::filesystem::path& plugin_dir);

// ---- plug-in changes (serialised by one process-wide lock) -----------------------------------

MediaResult<FfmpegPluginStatus> install_ffmpeg_plugin_task(const std::filesystem::path& plugin_dir,
                                                           std::string_view source_path,
                                                           std::string_view expected_sha256);
MediaResult<FfmpegPluginStatus> enable_system_ffmpeg_task(const std::filesystem::path& plugin_dir,
                                                          std::string_view binary_path);
MediaResult<FfmpegPluginStatus> uninstall_ffmpeg_plugin_task(const std::filesystem::path& plugin_dir);

// ---- argument sets -------------------------------------------------------------------------

// FFmpeg reads "-i concat:…" or "http:…" as protocols: files are always named "file:" + absolute.
std::string ffmpeg_file_url(const std::filesystem::path& path);

// One of the seven transcode profile names; an unknown name gives no list.
std::optional<std::vector<std::string>> build_ffmpeg_transcode_args(const std::filesystem::path& input,
                                                                    const std::filesystem::path& output,
                                                                    std::string_view profile);

struct FfmpegTrimRequest {
    double start_sec = 0;                // effective start (≥ 0)
    std::optional<double> end_sec;       // the range's end when it has one
    double speed = 1;                    // FFmpeg speed, already limited to 0.25..8
    bool has_audio = false;
};
std::string ffmpeg_tempo_chain(double speed);
std::vector<std::string> build_ffmpeg_trim_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                                const FfmpegTrimRequest& request);

// The run limit of a transcode or trim: 60 s plus four times the source's length.
std::chrono::milliseconds ffmpeg_run_deadline(std::uint64_t source_duration_ms);

// Gate, run and outcome of one transcode: the output path, or the messages of a failed run.
MediaResult<std::filesystem::path> run_ffmpeg_transcode(const std::filesystem::path& plugin_dir,
                                                        const std::filesystem::path& input,
                                                        const std::filesystem::path& output, std::string_view profile,
                                                        std::chrono::milliseconds deadline);

}  // namespace corvane::media
