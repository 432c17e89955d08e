/*
 * Makes still pictures, GIFs and step pictures out of a recorded video, and copies the video
 * itself to a chosen place. A handler resolves the video's path and copies what the task needs,
 * then hands the task to the blocking pool and waits for it. The two GIF commands differ in how
 * they choose frame times and limits; run_gif_job does the rest for both. GIF and key frame runs
 * can add history items before they fail, so their outcomes carry that beside the error, and the
 * handler decides from it whether to send "history-updated".
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include "commands/recording.h"
#include "commands/studio.h"
#include "commands/video_tools_tasks.h"
#include "settings/settings_service.h"
#include "corvane/media/frames_at.h"
#include "corvane/media/video_decoder.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "pin/pin_windows.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/history_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"

namespace corvane::app {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kCoverMaxWidth = 1920;
constexpr std::uint64_t kActiveCoverTimeMs = 500;
constexpr std::uint32_t kKeyFrameMaxWidth = 1600;
constexpr std::size_t kMaxKeyFrames = 24;

std::string media_text(const media::MediaError& error) { return media::format_media_error(error); }

// A file that cannot be read counts as 0 bytes, so a history item is still made when its size is
// not known.
std::uint64_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : std::uint64_t(size);
}

// The frame is shown by a new pin; a pin that cannot be made gives its frame back at once, so no
// retained picture outlives the failure.
Status pin_cover_frame(AppState& state, const RgbaFrame& frame) {
    std::string frame_id;
    {
        // Inserting and retaining happen under one lock, so no other holder of this lock can drop
        // the frame between the two. The block ends the lock before the window is made, and the
        // failure branch below takes it anew.
        auto frames = CORVANE_TRY(lock_frame_store(state));
        frame_id = frames->insert_frame("cover_pin", frame).id;
        frames->retain_frame(frame_id);
    }
    auto* app = shell::Application::current();
    auto meta = app ? create_pin_window(*app, state, frame_id, frame.width, frame.height, std::nullopt, false, std::nullopt)
                    : Result<PinMeta>(fail("application shell unavailable"));
    if (!meta) {
        if (auto frames = lock_frame_store(state)) (*frames)->remove_frame(frame_id);
        return fail(meta.error());
    }
    return ok();
}

struct CoverTexts {
    const char* decode_failed;
    const char* save_failed;
};

// Decoding, pinning and saving run in this order because the save task takes the frame over by
// move; a pin made later would get an emptied picture. A pin that fails ends the command before a
// file is written. The width limit of the decoding holds for both the pinned and the saved
// picture.
CommandResult take_cover(AppState& state, const std::string& video, std::uint64_t time_ms, bool pin_after,
                         std::optional<std::string> target, const CoverTexts& texts) {
    const AppSettings settings = load_settings_snapshot(state);
    auto frame = CORVANE_TRY(platform::await_blocking(
        [video, time_ms]() -> Result<RgbaFrame> {
            auto decoded = media::decode_frame_at(fs::path(video), time_ms, kCoverMaxWidth);
            if (!decoded) return fail(media_text(decoded.error()));
            return std::move(*decoded);
        },
        texts.decode_failed));
    if (pin_after) CORVANE_TRY(pin_cover_frame(state, frame));
    const fs::path images = images_storage_dir(state);
    auto saved = CORVANE_TRY(platform::await_blocking(
        [frame = std::move(frame), settings, target = trimmed_target_path(target), images]() -> Result<std::string> {
            return save_image_to_images_dir(frame, "Cover", settings, target, images);
        },
        texts.save_failed));
    return Json(saved);
}

CommandResult extract_active_video_cover(AppState& state, const CommandArgs& args) {
    auto pin_after = CORVANE_TRY(args.optional<bool>("pinAfter"));
    auto target = CORVANE_TRY(args.optional<std::string>("targetPath"));
    const std::string video = CORVANE_TRY(resolve_active_video_path(state, std::nullopt));
    return take_cover(state, video, kActiveCoverTimeMs, pin_after.value_or(false), target,
                      {"提取封面线程异常: ", "保存封面线程异常: "});
}

CommandResult extract_video_cover_at(AppState& state, const CommandArgs& args) {
    auto given = CORVANE_TRY(args.optional<std::string>("videoPath"));
    auto time_ms = CORVANE_TRY(args.required<std::uint64_t>("timeMs"));
    auto pin_after = CORVANE_TRY(args.optional<bool>("pinAfter"));
    auto target = CORVANE_TRY(args.optional<std::string>("targetPath"));
    // The path is passed as a view into `given`, which must therefore live through this call.
    const std::string video =
        CORVANE_TRY(resolve_active_video_path(state, given ? std::optional<std::string_view>(*given) : std::nullopt));
    return take_cover(state, video, time_ms, pin_after.value_or(false), target,
                      {"截取视频帧线程异常: ", "保存视频帧线程异常: "});
}

CommandResult export_active_video_raw(AppState& state, const CommandArgs& args) {
    auto target = CORVANE_TRY(args.optional<std::string>("targetPath"));
    const std::string video = CORVANE_TRY(resolve_active_video_path(state, std::nullopt));
    const AppSettings settings = load_settings_snapshot(state);
    const fs::path videos = videos_storage_dir(state);
    // The video is copied as it is, with no decoding here. The "mp4" is a fixed extension and is
    // not read from the source's name.
    auto copied = CORVANE_TRY(platform::await_blocking(
        [video, template_text = settings.filenameTemplate, target = trimmed_target_path(target), videos] {
            return copy_output_to_target(fs::path(video), "Record", "mp4", template_text, target, videos);
        },
        "导出视频线程异常: "));
    return Json(copied);
}

// ---- GIFs ----------------------------------------------------------------------------------

struct GifJob {
    fs::path video;
    std::vector<std::uint64_t> times;
    std::uint32_t fps = 8;
    std::uint32_t max_width = 720;
    std::string prefix;        // of the working file and of the history id
    std::string title_before;  // the title is this, the frame count and " 帧)"
    std::string type_word;
    std::optional<std::string> target;
    bool history_frame_id = false;  // the item's frameId repeats its id
};

// What a GIF run left: the exported path, or the failure with whether a history item was made
// before it (the history then changed and its pages must hear of it).
struct GifOutcome {
    // Starts as a failure with no text, as a Result needs some state before the run sets it; each
    // way out of run_gif_job sets the path first.
    Result<std::string> path = fail("");
    bool history_changed = false;
};

// Writes the GIF to a working file in the GIF folder, then copies it to the target. With
// autoSaveToHistory on, the working file stays as the history item's file; with it off, the file
// is removed once the copy has succeeded. A failed conversion returns before the history is
// touched.
GifOutcome run_gif_job(AppState& state, const GifJob& job, const AppSettings& settings) {
    GifOutcome out;
    const fs::path gifs = gifs_dir(state);
    std::error_code ec;
    fs::create_directories(gifs, ec);
    if (ec) {
        out.path = fail(media_text({media::MediaErrorKind::GifEncoding, "mkdir gif dir failed: " + ec.message()}));
        return out;
    }
    const fs::path working = gifs / (job.prefix + platform::new_uuid_hex() + ".gif");
    // Lives until the return, so it spans the conversion, the history insert and the copy.
    MediaWriteInFlight in_flight(state, working);
    auto gif = media::convert_video_to_gif(job.video, working, job.times, job.fps, job.max_width);
    if (!gif) {
        out.path = fail(media_text(gif.error()));
        return out;
    }
    if (settings.autoSaveToHistory) {
        CaptureHistoryItem item;
        // The id gets a uuid of its own. It shares the prefix with the working file's name but not
        // the rest, so neither can be derived from the other.
        item.id = job.prefix + platform::new_uuid_hex();
        if (job.history_frame_id) item.frameId = item.id;
        item.filePath = lossy_path_text(working);
        item.title = job.title_before + std::to_string(gif->frame_count) + " 帧)";
        item.kind = CaptureHistoryKind::Gif;
        item.width = gif->width;
        item.height = gif->height;
        item.createdAt = std::uint64_t(platform::now_ms());
        item.fileSizeBytes = file_size_or_zero(working);
        insert_history_item(state, std::move(item));
        out.history_changed = true;
    }
    out.path = copy_output_to_target(working, job.type_word, "gif", settings.filenameTemplate, job.target, images_storage_dir(state));
    if (out.path && !settings.autoSaveToHistory) fs::remove(working, ec);
    return out;
}

CommandResult finish_gif_command(const GifOutcome& outcome) {
    // With autosave on and a failed copy, the item is already in the history: the event goes out
    // and the caller still gets the copy's error.
    if (outcome.path || outcome.history_changed) emit_event("history-updated");
    if (!outcome.path) return fail(outcome.path.error());
    return Json(*outcome.path);
}

// The first seconds of the video at 8 frames a second: at most maxSeconds (2..20, 8 without it).
std::vector<std::uint64_t> start_gif_times(std::uint64_t duration_ms, std::optional<std::uint32_t> max_seconds) {
    const std::uint64_t limit = max_seconds ? std::uint64_t(std::clamp<std::uint32_t>(*max_seconds, 2, 20)) * 1000 : 8000;
    const std::uint64_t span = duration_ms > 0 && duration_ms < limit ? duration_ms : limit;
    // A 3 s video without maxSeconds gives span 3000 and 24 frames, 125 ms apart: 0, 125 and so on
    // up to 2875. With maxSeconds 20 on a long video, the 160 frames are cut to 60, which then lie
    // about 333 ms apart and still cover the 20 s.
    const auto n = std::clamp<std::uint64_t>(std::uint64_t(std::llround(double(span) / 1000.0 * 8.0)), 1, 60);
    if (n == 1) return {0};
    // A duration of 0 counts as unknown, and the limit stands in for it. Times are held to one
    // millisecond before this end, so with a known length none asks for a frame at or past it.
    const std::uint64_t end = duration_ms > 0 ? duration_ms : limit;
    std::vector<std::uint64_t> times;
    for (std::uint64_t i = 0; i < n; ++i)
        times.push_back(std::min(std::uint64_t(std::llround(double(i) * double(span) / double(n))), end - 1));
    return times;
}

CommandResult convert_active_video_to_gif(AppState& state, const CommandArgs& args) {
    auto max_seconds = CORVANE_TRY(args.optional<std::uint32_t>("maxSeconds"));
    auto target = CORVANE_TRY(args.optional<std::string>("targetPath"));
    const std::string video = CORVANE_TRY(resolve_active_video_path(state, std::nullopt));
    const AppSettings settings = load_settings_snapshot(state);
    // A failed run comes back as a GifOutcome inside a successful Result. As a failed Result it
    // would make CORVANE_TRY return at once, and history_changed would be lost with it.
    auto outcome = CORVANE_TRY(platform::await_blocking(
        [&state, video, max_seconds, target = trimmed_target_path(target), settings]() -> Result<GifOutcome> {
            auto probe = media::probe_video_file(fs::path(video));
            if (!probe) return GifOutcome{fail(media_text(probe.error())), false};
            GifJob job{fs::path(video), start_gif_times(probe->duration_ms, max_seconds), 8, 720, "vgif_", "录屏转 GIF (",
                       "VideoGif", target, false};
            return run_gif_job(state, job, settings);
        },
        "视频转 GIF 线程异常: "));
    return finish_gif_command(outcome);
}

struct VideoSegmentRequest {
    std::string videoPath;
    double startSec = 0;
    double endSec = 6;
    std::uint32_t fps = 10;
    std::uint32_t maxWidthPx = 960;
};

// The pointer only selects the overload and is not read. The tables are static, so the returned
// reference stays valid after the call.
const RecordFields<VideoSegmentRequest>& json_fields(VideoSegmentRequest*) {
    using R = VideoSegmentRequest;
    static constexpr JsonField<R> fields[] = {
        field<&R::videoPath>("videoPath"), field<&R::startSec>("startSec"),     field<&R::endSec>("endSec"),
        field<&R::fps>("fps"),             field<&R::maxWidthPx>("maxWidthPx"),
    };
    static constexpr RecordFields<R> record{"VideoSegmentRequest", fields};
    return record;
}

// Converting a double outside the range of the integer type is undefined, so both ends are caught
// first. The negated test sends NaN to 0 along with zero and negatives; the upper number is the
// largest double below 2^64.
std::uint64_t saturating_ms(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    if (!(ms > 0)) return 0;
    if (ms >= 18'446'744'073'709'549'568.0) return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(ms);
}

// Evenly spaced times over the range, cut to 100 ms .. 20 s and to the video's end.
std::vector<std::uint64_t> segment_gif_times(const VideoSegmentRequest& request, std::uint32_t rate, std::uint64_t duration_ms) {
    std::uint64_t d = duration_ms;
    if (d == 0) {
        const double whole = std::isfinite(request.endSec - request.startSec) ? std::ceil(request.endSec - request.startSec) : 1;
        d = std::uint64_t(std::clamp(whole, 1.0, 20.0)) * 1000;
    }
    const double s = std::isfinite(request.startSec) ? std::max(request.startSec, 0.0) : 0.0;
    // A start past the end falls back to the last millisecond: 12 s into a 10 s video gives start
    // 9999, end 10000 and a single time, 9999. A zero length was replaced above, so d is at least
    // 1 and d - 1 cannot wrap.
    const std::uint64_t start = std::min(saturating_ms(s), d - 1);
    // An end that is not finite or not after the start becomes six seconds past the start: start 2
    // with end 1 gives 8 s, before the cut to the allowed range.
    const double e = std::isfinite(request.endSec) && request.endSec > s ? request.endSec : double(start) / 1000.0 + 6.0;
    const std::uint64_t lo = std::min(start + 100, d), hi = std::min(start + 20'000, d);
    // Both bounds are cut by the same d, so lo cannot exceed hi, which std::clamp requires.
    const std::uint64_t end = std::clamp(saturating_ms(e), lo, hi);
    const std::uint64_t span = end - start;
    // For 2 s to 5 s of a 10 s video at rate 10, the span is 3000 and n is 30, so the times run
    // 2000, 2100 and so on up to 4900; the end itself is not sampled. The cap of 60 sets the
    // frames wider apart and does not shorten the range.
    const auto n = std::clamp<std::uint64_t>(std::uint64_t(std::llround(double(rate) * double(span) / 1000.0)), 1, 60);
    if (n == 1) return {start};
    std::vector<std::uint64_t> times;
    for (std::uint64_t i = 0; i < n; ++i)
        times.push_back(std::min(start + std::uint64_t(std::llround(double(i) * (double(span) / double(n)))), d - 1));
    return times;
}

CommandResult convert_video_segment_to_gif(AppState& state, const CommandArgs& args) {
    auto request = CORVANE_TRY(args.required<VideoSegmentRequest>("request"));
    auto target = CORVANE_TRY(args.optional<std::string>("targetPath"));
    const std::string video = CORVANE_TRY(resolve_active_video_path(state, request.videoPath));
    const AppSettings settings = load_settings_snapshot(state);
    auto outcome = CORVANE_TRY(platform::await_blocking(
        [&state, video, request, target = trimmed_target_path(target), settings]() -> Result<GifOutcome> {
            // The limited rate feeds both the choice of times and the GIF: fps 30 over 3 s counts
            // as 15 and gives 45 frames, not 90 cut to 60.
            const std::uint32_t rate = std::clamp<std::uint32_t>(request.fps, 4, 15);
            const std::uint32_t width = std::clamp<std::uint32_t>(request.maxWidthPx, 240, 1280);
            auto probe = media::probe_video_file(fs::path(video));
            if (!probe) return GifOutcome{fail(media_text(probe.error())), false};
            GifJob job{fs::path(video), segment_gif_times(request, rate, probe->duration_ms), rate, width, "seggif_",
                       "视频片段 GIF (", "SegmentGif", target, true};
            return run_gif_job(state, job, settings);
        },
        "片段转 GIF 线程异常: "));
    return finish_gif_command(outcome);
}

// ---- key frames ----------------------------------------------------------------------------

std::string seconds_label(std::uint64_t ms) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1fs", double(ms) / 1000.0);
    return text;
}

// Five times spread over the session's length (6 s without a session).
std::vector<std::uint64_t> default_key_frame_times(AppState& state) {
    std::uint64_t d = 6000;
    // A lock that fails or a missing session leaves the 6 s in place; a session shorter than a
    // second counts as 1000 ms.
    if (auto active = state.active_video_export.lock(); active && **active) d = std::max<std::uint64_t>((**active)->durationMs, 1000);
    std::vector<std::uint64_t> times;
    for (std::uint64_t j = 0; j < 5; ++j) {
        const std::uint64_t product = d > std::numeric_limits<std::uint64_t>::max() / 5 ? std::numeric_limits<std::uint64_t>::max() : j * d;
        // With 6000 ms the times are 0, 1200, 2400, 3600 and 4800, so the end itself is left out.
        times.push_back(j == 0 ? 0 : product / 5);
    }
    return times;
}

struct KeyFrameOutcome {
    std::vector<CaptureHistoryItem> items;
    std::optional<std::string> failure;
};

// Works step by step and stops at the first failure, leaving the items of the steps before it in
// `items`. Within a step the file is written before the history item is inserted, so no item is
// added for a picture whose write failed.
KeyFrameOutcome extract_key_frames(AppState& state, const fs::path& video, const std::vector<std::uint64_t>& times,
                                   const KeyFrameWriter& writer) {
    KeyFrameOutcome out;
    const fs::path folder = captures_dir(state);
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::string step = std::to_string(i + 1);
        auto frame = media::decode_frame_at(video, times[i], kKeyFrameMaxWidth);
        if (!frame) {
            out.failure = "提取第 " + step + " 步关键帧失败: " + media_text(frame.error());
            return out;
        }
        CaptureHistoryItem item;
        item.id = "hist_" + platform::new_uuid_hex();
        item.frameId = item.id;
        const fs::path file = folder / (item.id + ".png");
        item.filePath = lossy_path_text(file);
        item.title = "录屏步骤 " + step + " (" + seconds_label(times[i]) + ")";
        item.kind = CaptureHistoryKind::Screenshot;
        item.width = frame->width;
        item.height = frame->height;
        auto png = platform::encode_png_fast(*frame);
        if (!png) {
            out.failure = "编码关键帧失败: " + png.error().text();
            return out;
        }
        std::error_code ec;
        fs::create_directories(folder, ec);
        MediaWriteInFlight in_flight(state, file);
        if (auto written = writer(file, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())); !written) {
            out.failure = "保存关键帧失败: " + written.error();
            return out;
        }
        item.createdAt = std::uint64_t(platform::now_ms());
        item.fileSizeBytes = png->size();
        // The item is not moved here, unlike in run_gif_job, because the outcome still needs it on
        // the next line.
        insert_history_item(state, item);
        out.items.push_back(std::move(item));
    }
    return out;
}

CommandResult extract_video_sop_frames(AppState& state, const CommandArgs& args) {
    return extract_video_sop_frames_with(state, args, write_key_frame_file);
}

}  // namespace

std::optional<std::string> trimmed_target_path(const std::optional<std::string>& target) {
    if (!target) return std::nullopt;
    std::string t(trim_white_space(*target));
    if (t.empty()) return std::nullopt;
    return t;
}

Status write_key_frame_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing explicitly flushes the buffer while the stream's state can still be checked; an
    // error met in the destructor, such as a full disk, would go unreported.
    if (out) out.close();
    if (!out) return fail(std::string(std::strerror(errno)));
    return ok();
}

CommandResult extract_video_sop_frames_with(AppState& state, const CommandArgs& args, KeyFrameWriter writer) {
    auto given = CORVANE_TRY(args.optional<std::string>("videoPath"));
    auto times = CORVANE_TRY(args.required<std::vector<std::uint64_t>>("timestampsMs"));
    const std::string video =
        CORVANE_TRY(resolve_active_video_path(state, given ? std::optional<std::string_view>(*given) : std::nullopt));
    // The first 24 times are kept from a longer list, in the order given. An empty list is not an
    // error: it is filled with the five default times.
    if (times.size() > kMaxKeyFrames) times.resize(kMaxKeyFrames);
    if (times.empty()) times = default_key_frame_times(state);
    auto outcome = CORVANE_TRY(platform::await_blocking(
        [&state, video, times, writer = std::move(writer)]() -> Result<KeyFrameOutcome> {
            return extract_key_frames(state, fs::path(video), times, writer);
        },
        "录屏生成 SOP 关键帧线程异常: "));
    // Steps saved before a failure stay in the history, so its pages must hear of them too.
    if (!outcome.items.empty() || !outcome.failure) emit_event("history-updated");
    // A failure in step 3 returns the error alone; the two finished items reach the user through
    // the history and not through this result.
    if (outcome.failure) return fail(*outcome.failure);
    Json items = Json::array();
    for (const auto& item : outcome.items) items.push_back(json_write(item));
    return items;
}

std::vector<CommandSpec> video_frame_commands() {
    return {
        {"extract_active_video_cover", CommandKind::Async, extract_active_video_cover},
        {"extract_video_cover_at", CommandKind::Async, extract_video_cover_at},
        {"export_active_video_raw", CommandKind::Async, export_active_video_raw},
        {"convert_active_video_to_gif", CommandKind::Async, convert_active_video_to_gif},
        {"convert_video_segment_to_gif", CommandKind::Async, convert_video_segment_to_gif},
        {"extract_video_sop_frames", CommandKind::Async, extract_video_sop_frames},
    };
}

}  // namespace corvane::app
