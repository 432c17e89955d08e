/*
 * Re-encodes a video by a named profile, or cuts a range out of it and changes its speed. Both
 * commands write to a TaskTemporary and copy that file to the target, and the temporary goes when
 * the task returns. There are two ways to encode: reencode_video, steered by a ReencodePlan, and
 * FFmpeg. Transcoding to mp4 tries reencode_video first and FFmpeg after it, while trimming tries
 * them the other way round. Times inside a plan are in 100-ns units.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

#include "commands/recording.h"
#include "commands/studio.h"
#include "commands/video_tools_tasks.h"
#include "settings/settings_service.h"
#include "corvane/media/ffmpeg_plugin.h"
#include "corvane/media/presets.h"
#include "corvane/media/sink_writer.h"
#include "corvane/media/video_decoder.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/runtime.h"
#include "corvane/studio_audio.h"
#include "state/app_state.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"

namespace corvane::app {

namespace fs = std::filesystem;
using media::MediaErrorKind;

namespace {

// A task's working file in "transcode_tmp": gone however the task ends (a failed run or copy
// included), and removed by the process's last step if a signal ends it during the task.
class TaskTemporary {
public:
    // m_file must stay declared before m_in_flight, which is built from it. On the way out the
    // destructor's body deletes the file before the members go, so m_in_flight still exists for as
    // long as the file does.
    explicit TaskTemporary(fs::path file) : m_file(std::move(file)), m_in_flight(m_file) {}
    ~TaskTemporary() {
        std::error_code ec;
        fs::remove(m_file, ec);
    }
    const fs::path& path() const { return m_file; }

private:
    fs::path m_file;
    TemporaryInFlight m_in_flight;
};

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// Sound is handled as 48,000 frames a second of 4 bytes each. A cut inside a frame would mix up
// the samples, so offsets are counted in frames and then multiplied by this.
constexpr std::size_t kPcmFrameBytes = 4;
constexpr std::size_t kAudioChunkFrames = 4096;

// These are the names read_profile accepts. native_profile and transcode_video_task compare
// against the same spellings; a name added only here would be encoded as mp4 with native_profile's
// last line.
constexpr std::array<std::string_view, 7> kProfiles = {
    "compact720p_h264", "hevc1080p_h265",  "balanced1080p_h264", "target_5mb_h264",
    "target_10mb_h264", "ffmpeg_webm_vp9", "ffmpeg_audio_mp3",
};

std::string transcode_error(std::string message) { return media::format_media_error({MediaErrorKind::Transcode, std::move(message)}); }

// A profile is its name, or an object whose one key is the name with null as its value.
Result<std::string> read_profile(const CommandArgs& args) {
    const Json& body = args.body();
    if (body.is_object()) {
        auto it = body.find("profile");
        // Both {"profile": "compact720p_h264"} and {"profile": {"compact720p_h264": null}} give
        // compact720p_h264. An object of another shape falls through to the string read below.
        if (it != body.end() && it->is_object() && it->size() == 1 && it->begin().value().is_null()) {
            const std::string name = it->begin().key();
            if (std::find(kProfiles.begin(), kProfiles.end(), name) != kProfiles.end()) return name;
            return fail("未知的转码配置: " + name);
        }
    }
    auto name = CORVANE_TRY(args.required<std::string>("profile"));
    if (std::find(kProfiles.begin(), kProfiles.end(), name) == kProfiles.end()) return fail("未知的转码配置: " + name);
    return name;
}

// Multiplying before dividing keeps the fraction until the end: 4096 frames give 853,333 ticks,
// and 333,333 ticks give 1599 frames, both rounded down. Zero and negative ticks give 0 frames, as
// a negative number would turn into a huge size_t.
std::int64_t pcm_frames_to_ticks(std::size_t frames) { return std::int64_t(frames) * kTicksPerSecond / 48'000; }
std::size_t ticks_to_pcm_frames(std::int64_t ticks) { return ticks <= 0 ? 0 : std::size_t(ticks * 48'000 / kTicksPerSecond); }

// One pass from the reader to a writer: every frame of the range re-timed by the speed and scaled
// to the output, the range's sound re-timed the same way and written alongside the picture.
struct ReencodePlan {
    fs::path source;
    fs::path output;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;  // 0: the source's rate
    std::uint32_t bit_rate = 0;
    bool hevc = false;
    bool source_has_audio = false;
    std::int64_t start = 0;               // 100-ns units
    std::optional<std::int64_t> end;      // 100-ns units
    double speed = 1;
    bool thin_frames = false;  // drop frames closer than half a frame after re-timing
    // HEVC asked for where the engine would write H.264 instead: a failure, so FFmpeg takes over.
    bool hevc_or_fail = false;
    const char* no_frames_text = "未能从源视频中解码有效画面帧";
};

Result<void> reencode_video(const ReencodePlan& plan) {
    std::error_code ec;
    fs::create_directories(plan.output.parent_path(), ec);
    if (ec) return fail(transcode_error("mkdir failed: " + ec.message()));
    auto guard = media::start_media_foundation();
    if (!guard) return fail(media::format_media_error(guard.error()));
    auto reader = media::open_video_reader(plan.source);
    if (!reader) return fail(media::format_media_error(reader.error()));
    const std::uint32_t rate = plan.fps ? plan.fps : (*reader)->frame_rate();

    std::vector<std::uint8_t> sound;
    if (plan.source_has_audio && (*reader)->has_audio()) {
        // The whole soundtrack is read into memory and cut there. With start 1 s and end 3 s the
        // range is frames 48,000 to 144,000. Both bounds are held to the sound's length, so a
        // range past its end comes out empty.
        const std::vector<std::uint8_t> pcm = media::read_audio_pcm16(plan.source);
        const std::size_t total = pcm.size() / kPcmFrameBytes;
        const std::size_t from = std::min(total, ticks_to_pcm_frames(plan.start));
        const std::size_t to = plan.end ? std::min(total, ticks_to_pcm_frames(*plan.end)) : total;
        if (to > from) {
            const std::span<const std::uint8_t> range(pcm.data() + from * kPcmFrameBytes, (to - from) * kPcmFrameBytes);
            sound = std::abs(plan.speed - 1) < 0.001 ? std::vector<std::uint8_t>(range.begin(), range.end())
                                                     : resample_pcm_by_speed(range, plan.speed);
        }
    }

    media::SinkWriterOptions options;
    options.path = plan.output;
    options.width = plan.width;
    options.height = plan.height;
    options.fps = rate;
    options.bit_rate = plan.bit_rate;
    options.hevc = plan.hevc;
    options.with_audio = plan.source_has_audio && (*reader)->has_audio();
    auto session = media::create_sink_writer(options);
    if (!session) return fail(media::format_media_error(session.error()));
    media::SinkWriter& writer = *session->writer;
    // Checked before the first frame, so a wrong codec costs no encoding time. The failure passes
    // through native_transcode and sends transcode_video_task to FFmpeg.
    if (plan.hevc_or_fail && std::string_view(media::sink_writer_video_codec(writer)) != "hevc") {
        session->writer.reset();
        fs::remove(plan.output, ec);
        return fail(transcode_error("本机编码器不支持 HEVC"));
    }
    const std::int64_t frame_duration = kTicksPerSecond / rate;

    std::size_t sound_written = 0;
    // Sends sound up to frame `until`, in blocks of at most 4096 frames, and remembers how far it
    // got. A call with a smaller `until` than before writes nothing.
    auto write_sound_until = [&](std::size_t until) {
        until = std::min(until, sound.size() / kPcmFrameBytes);
        while (sound_written < until) {
            const std::size_t count = std::min(kAudioChunkFrames, until - sound_written);
            const std::span<const std::uint8_t> chunk(sound.data() + sound_written * kPcmFrameBytes, count * kPcmFrameBytes);
            // A sound block that cannot be written costs that block only.
            (void)media::write_audio_sample(writer, session->audio_stream_index, chunk, pcm_frames_to_ticks(sound_written));
            // Counted after a failed write too: the loop then still ends, and later blocks keep
            // their right time because it is worked out from this position.
            sound_written += count;
        }
    };

    // Half a second early: the first frames of the range may need the keyframe before them.
    if (plan.start > kTicksPerSecond / 2) (*reader)->seek(plan.start - kTicksPerSecond / 2);
    std::uint64_t written = 0;
    std::int64_t last = 0;
    while (true) {
        auto next = (*reader)->read_frame();
        if (!next) return fail(transcode_error("ReadSample failed: " + next.error().message));
        if (!*next) break;
        const std::int64_t t = (*next)->time;
        if (plan.end && t > *plan.end) break;
        // The early seek brings in frames from before the range, which are decoded and dropped
        // here. With start 2 s the seek asks for 1.5 s.
        if (t < plan.start) continue;
        // At speed 2 with start 1 s, a frame at 3 s lands at 1 s in the output.
        const std::int64_t o = std::llround(double(t - plan.start) / plan.speed);
        // At speed 8 a 30 fps source puts frames 41,667 ticks apart; at rate 60 the limit is
        // 83,333, so the second frame is dropped and the third kept. The first frame is exempt, as
        // there is no earlier one to compare it with.
        if (plan.thin_frames && written > 0 && o < last + frame_duration / 2) continue;
        // Output times must rise, so a frame that lands on or before the last one is moved one
        // tick past it. The first frame of a thinned run is put at 0, even if the range began
        // between two source frames.
        const std::int64_t time = written == 0 ? std::max<std::int64_t>(0, plan.thin_frames ? 0 : o) : std::max(last + 1, o);
        RgbaFrame& frame = (*next)->frame;
        const RgbaFrame fitted = frame.width == plan.width && frame.height == plan.height
                                     ? std::move(frame)
                                     : media::resize_rgba_bilinear(frame, plan.width, plan.height);
        // Sound goes first, up to the end of this picture, which keeps the two streams close
        // together in the file. For a first frame at 0 and rate 30 that is 1599 sound frames.
        if (session->has_audio) write_sound_until(ticks_to_pcm_frames(time + frame_duration));
        if (auto ok = media::write_video_sample(writer, session->video_stream_index, fitted, time, frame_duration); !ok)
            return fail(media::format_media_error(ok.error()));
        last = time;
        ++written;
    }
    if (written == 0) {
        session->writer.reset();
        fs::remove(plan.output, ec);
        return fail(transcode_error(plan.no_frames_text));
    }
    if (session->has_audio) {
        // Sends what is left of the sound after the last picture. If the range had none, 1024
        // silent frames are written so that the audio stream opened above is not left empty.
        write_sound_until(sound.size() / kPcmFrameBytes);
        if (sound_written == 0) {
            const std::vector<std::uint8_t> silence(4096, 0);
            (void)media::write_audio_sample(writer, session->audio_stream_index, silence, 0);
        }
    }
    if (auto finished = media::finalize_sink_writer(writer); !finished)
        return fail(transcode_error("Finalize failed: " + finished.error().message));
    session->writer.reset();
    media::shutdown_media_foundation(*guard);
    return {};
}

// ---- transcoding ---------------------------------------------------------------------------

struct NativeProfile {
    std::uint32_t longest_side = 1280;
    std::uint32_t bit_rate = 2'800'000;
    bool hevc = false;
};

// The two target profiles get their bit rate from the length. For target_5mb_h264, 60 s gives
// 594,193 - 96,000 = 498,193, which is under 650,000, so the longest side is 960; 30 s gives
// 1,092,386 and 1280. A length under a second, 0 included, counts as one second and ends at the
// upper limit. compact720p_h264 has no branch of its own and takes the last line.
NativeProfile native_profile(std::string_view profile, std::uint64_t duration_ms) {
    const double s = double(std::max<std::uint64_t>(duration_ms, 1000)) / 1000.0;
    if (profile == "hevc1080p_h265") return {1920, 3'600'000, true};
    if (profile == "balanced1080p_h264") return {1920, 5'500'000, false};
    if (profile == "target_5mb_h264") {
        const auto b = std::uint32_t(std::clamp(35'651'584.0 / s - 96'000.0, 280'000.0, 2'400'000.0));
        return {b < 650'000 ? 960u : 1280u, b, false};
    }
    if (profile == "target_10mb_h264") {
        const auto b = std::uint32_t(std::clamp(72'142'028.8 / s - 128'000.0, 450'000.0, 4'200'000.0));
        return {b < 1'000'000 ? 1280u : 1600u, b, false};
    }
    return {1280, 2'800'000, false};
}

// Clearing the lowest bit rounds odd sides down: 853.3 becomes 853, then 852. The floor of 16 is
// even itself, so the result does not fall below it.
std::uint32_t even_side(double v) {
    const auto r = std::uint32_t(std::max(16.0, std::round(v)));
    return r & ~1u;
}

// `ffmpeg_usable`: an HEVC profile then leaves what the engine cannot encode as HEVC to FFmpeg.
Result<void> native_transcode(const fs::path& source, const fs::path& output, std::string_view profile, bool ffmpeg_usable) {
    std::error_code ec;
    fs::create_directories(output.parent_path(), ec);
    if (ec) return fail(transcode_error("mkdir failed: " + ec.message()));
    auto probe = media::probe_video_file(source);
    if (!probe) return fail(media::format_media_error(probe.error()));
    const NativeProfile p = native_profile(profile, probe->duration_ms);
    double w = probe->width == 0 ? 1280 : std::max<std::uint32_t>(probe->width, 16);
    double h = probe->height == 0 ? 720 : std::max<std::uint32_t>(probe->height, 16);
    const double longest = std::max(w, h);
    // The limit applies to the longer side, so portrait works the same way: 1080x1920 at 1280
    // gives factor 2/3 and 720x1280. A smaller source keeps factor 1 and is not enlarged.
    const double factor = longest > p.longest_side ? double(p.longest_side) / longest : 1.0;
    ReencodePlan plan;
    plan.source = source;
    plan.output = output;
    plan.width = even_side(w * factor);
    plan.height = even_side(h * factor);
    plan.bit_rate = p.bit_rate;
    plan.hevc = p.hevc;
    plan.hevc_or_fail = p.hevc && ffmpeg_usable;
    plan.source_has_audio = probe->has_audio;
    CORVANE_TRY(reencode_video(plan));
    // Reading the new file back catches one that was finalized but cannot be opened. That counts
    // as a failure of the native path, so FFmpeg can still take over.
    auto written = media::probe_video_file(output);
    if (!written) return fail(media::format_media_error(written.error()));
    return {};
}

Result<std::string> transcode_video_task(AppState& state, const fs::path& source, const AppSettings& settings,
                                         const std::string& profile, const std::optional<std::string>& target) {
    const std::string extension = profile == "ffmpeg_audio_mp3" ? "mp3" : profile == "ffmpeg_webm_vp9" ? "webm" : "mp4";
    const TaskTemporary working(state.config_dir / "transcode_tmp" / ("tx_" + platform::new_uuid_hex() + "." + extension));
    const fs::path& temporary = working.path();
    auto with_ffmpeg = [&]() -> Result<void> {
        std::error_code ec;
        fs::create_directories(temporary.parent_path(), ec);
        const auto probe = media::probe_video_file(source);
        const auto deadline = media::ffmpeg_run_deadline(probe ? probe->duration_ms : 0);
        auto ran = media::run_ffmpeg_transcode(state.ffmpeg_plugin_dir, source, temporary, profile, deadline);
        if (!ran) return fail(media::format_media_error(ran.error()));
        return {};
    };
    // mp3 and webm have only the FFmpeg path. For mp4 without FFmpeg the native error is the
    // result; with FFmpeg present the native error is dropped and the outcome of the second
    // attempt decides.
    if (extension != "mp4") {
        CORVANE_TRY(with_ffmpeg());
    } else {
        const bool usable = media::ffmpeg_available(state.ffmpeg_plugin_dir);
        if (auto native = native_transcode(source, temporary, profile, usable); !native) {
            if (!usable) return fail(native.error());
            CORVANE_TRY(with_ffmpeg());
        }
    }
    auto copied = CORVANE_TRY(copy_output_to_target(temporary, "Video", extension, settings.filenameTemplate, target,
                                                    videos_storage_dir(state)));
    return copied;
}

CommandResult transcode_active_video(AppState& state, const CommandArgs& args) {
    const std::string profile = CORVANE_TRY(read_profile(args));
    auto target = CORVANE_TRY(args.optional<std::string>("targetPath"));
    std::string video;
    {
        // The block frees the session lock once the path is copied, before the settings are loaded
        // and the long task begins.
        auto active = CORVANE_TRY(state.active_video_export.lock());
        if (!*active) return fail(kNoActiveVideoSession);
        video = (*active)->videoPath;
    }
    const AppSettings settings = load_settings_snapshot(state);
    auto done = CORVANE_TRY(platform::await_blocking(
        [&state, video, settings, profile, target = trimmed_target_path(target)] {
            return transcode_video_task(state, fs::path(video), settings, profile, target);
        },
        "视频转码线程异常: "));
    return Json(done);
}

// ---- trim and speed ------------------------------------------------------------------------

struct VideoTrimSpeedRequest {
    std::string videoPath;
    double startSec = 0;
    double endSec = 0;
    float speedMultiplier = 1;
    std::optional<std::string> targetPath;
};

const RecordFields<VideoTrimSpeedRequest>& json_fields(VideoTrimSpeedRequest*) {
    using R = VideoTrimSpeedRequest;
    static constexpr JsonField<R> fields[] = {
        field<&R::videoPath>("videoPath"),
        field<&R::startSec>("startSec"),
        field<&R::endSec>("endSec"),
        field<&R::speedMultiplier>("speedMultiplier"),
        field<&R::targetPath>("targetPath"),
    };
    static constexpr RecordFields<R> record{"VideoTrimSpeedRequest", fields, ArrayForm::Accepted};
    return record;
}

// 1.5 s gives 15,000,000 ticks. The bound lies just under the int64 maximum, as converting a
// larger double is undefined. NaN must be kept out by the caller; trim_speed_video_task passes
// finite values only.
std::int64_t seconds_to_ticks(double seconds) {
    const double ticks = std::round(seconds * double(kTicksPerSecond));
    if (ticks >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(ticks);
}

double limited_speed(float requested, double lo, double hi) {
    // NaN would pass through std::clamp unchanged, so it is turned into normal speed first, and
    // infinity with it.
    if (!std::isfinite(requested)) return 1;
    return std::clamp(double(requested), lo, hi);
}

Result<std::string> trim_speed_video_task(AppState& state, const fs::path& source, const VideoTrimSpeedRequest& request,
                                          const AppSettings& settings) {
    const auto probe = media::probe_video_file(source);
    const bool has_audio = probe && probe->has_audio;
    const TaskTemporary working(state.config_dir / "transcode_tmp" / ("trim_" + platform::new_uuid_hex() + ".mp4"));
    const fs::path& temporary = working.path();
    const double start = std::isfinite(request.startSec) && request.startSec > 0 ? request.startSec : 0;
    // An end counts only if it lies more than 0.05 s after the start, both as given and as
    // corrected; otherwise the clip runs to the video's end. Start 2 with end 5 cuts out 3 s,
    // while start 2 with end 2.04, or with the default end of 0, leaves the tail in.
    const bool has_end = std::isfinite(request.endSec) && request.endSec > request.startSec + 0.05 && request.endSec > start + 0.05;

    bool done = false;
    if (media::ffmpeg_available(state.ffmpeg_plugin_dir)) {
        if (auto exe = media::require_ffmpeg(state.ffmpeg_plugin_dir)) {
            std::error_code ec;
            fs::create_directories(temporary.parent_path(), ec);
            media::FfmpegTrimRequest trim;
            trim.start_sec = start;
            if (has_end) trim.end_sec = request.endSec;
            trim.speed = limited_speed(request.speedMultiplier, 0.25, 8);
            trim.has_audio = has_audio;
            const auto args = media::build_ffmpeg_trim_args(source, temporary, trim);
            const auto deadline = media::ffmpeg_run_deadline(probe ? probe->duration_ms : 0);
            auto ran = media::run_ffmpeg(*exe, args, {.deadline = deadline});
            // A failed FFmpeg run is not reported: the program's own path takes over.
            done = ran && ran->exited && ran->code == 0 && !ran->timed_out;
        }
    }
    if (!done) {
        std::error_code ec;
        if (!fs::is_regular_file(source, ec)) return fail(transcode_error("源视频文件不存在"));
        const double speed = limited_speed(request.speedMultiplier, 0.5, 16);
        auto reader = media::open_video_reader(source);
        if (!reader) return fail(media::format_media_error(reader.error()));
        const std::uint32_t source_rate = (*reader)->frame_rate();
        // This reader serves only to learn the frame rate, and it is closed before reencode_video
        // opens its own on the same file.
        reader->reset();
        ReencodePlan plan;
        plan.source = source;
        plan.output = temporary;
        const std::uint32_t w = probe ? probe->width : 0, h = probe ? probe->height : 0;
        plan.width = std::max<std::uint32_t>(w, 16) & ~1u;
        plan.height = std::max<std::uint32_t>(h, 16) & ~1u;
        // A 30 fps source at speed 0.5 gives 15, 25 fps at speed 2 gives 50, and 30 fps at speed 4
        // is held to 60. At high speeds the re-timed frames lie closer than this rate, which is
        // why thin_frames is set below.
        plan.fps = std::uint32_t(std::clamp<long long>(std::llround(double(source_rate) * speed), 15, 60));
        plan.bit_rate = w >= 1920 || h >= 1080 ? 8'000'000 : 4'500'000;
        plan.source_has_audio = has_audio;
        plan.start = seconds_to_ticks(start);
        if (has_end) plan.end = seconds_to_ticks(request.endSec);
        plan.speed = speed;
        plan.thin_frames = true;
        plan.no_frames_text = "选定裁剪区间内没有可导出的视频帧，请调整起止时间后重试";
        CORVANE_TRY(reencode_video(plan));
    }
    auto copied = CORVANE_TRY(copy_output_to_target(temporary, "Trimmed", "mp4", settings.filenameTemplate,
                                                    trimmed_target_path(request.targetPath), videos_storage_dir(state)));
    return copied;
}

CommandResult trim_speed_video_with_ffmpeg(AppState& state, const CommandArgs& args) {
    auto request = CORVANE_TRY(args.required<VideoTrimSpeedRequest>("request"));
    const std::string video = CORVANE_TRY(resolve_active_video_path(state, request.videoPath));
    const AppSettings settings = load_settings_snapshot(state);
    auto done = CORVANE_TRY(platform::await_blocking(
        [&state, video, request, settings] { return trim_speed_video_task(state, fs::path(video), request, settings); },
        "视频裁剪变速线程异常: "));
    return Json(done);
}

}  // namespace

std::vector<CommandSpec> video_transcode_commands() {
    return {
        {"transcode_active_video", CommandKind::Async, transcode_active_video},
        {"trim_speed_video_with_ffmpeg", CommandKind::Async, trim_speed_video_with_ffmpeg},
    };
}

}  // namespace corvane::app
