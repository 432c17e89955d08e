// Takes that outlived their program: a recording whose process was killed, lost its session or
// crashed before the stop stored it, and a GIF kept after a failed save. At the next start each
// becomes a history item of its own, so the folder's prune never takes it for a leftover.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "commands/recording.h"
#include "corvane/media/recording_sidecar.h"
#include "corvane/media/video_decoder.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/store_file.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"

namespace corvane::app {

namespace fs = std::filesystem;

namespace {

struct Found {
    fs::path file;
    CaptureHistoryKind kind;
    std::uint64_t modified_ms;
};

std::uint64_t modified_ms(const fs::path& file) {
    std::error_code ec;
    const auto when = fs::last_write_time(file, ec);
    if (ec) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::file_clock::to_sys(when).time_since_epoch());
    return ms.count() > 0 ? std::uint64_t(ms.count()) : 0;
}

// The length the recorder wrote into the sidecar when it got that far; the sidecar beside a take
// may be whatever someone put there, so it is read bounded and from a regular file only.
std::optional<std::uint64_t> sidecar_duration_ms(const fs::path& video) {
    auto text = platform::read_store_text(media::sidecar_path_for(video), {media::kSidecarFileMaxBytes});
    if (!text || !*text) return std::nullopt;
    auto sidecar = media::parse_recording_sidecar(**text);
    if (!sidecar || sidecar->durationMs == 0) return std::nullopt;
    return sidecar->durationMs;
}

std::string size_text(std::uint32_t width, std::uint32_t height) {
    return "(" + std::to_string(width) + "×" + std::to_string(height) + ")";
}

// The item a stored take of this kind gets, from what the file itself says.
std::optional<CaptureHistoryItem> item_for(AppState& state, const Found& found, std::uint64_t& duration_ms) {
    auto probe = media::probe_video_file(found.file);
    if (!probe || probe->width == 0 || probe->height == 0) return std::nullopt;
    CaptureHistoryItem item;
    item.kind = found.kind;
    item.filePath = lossy_path_text(found.file);
    item.width = probe->width;
    item.height = probe->height;
    item.createdAt = found.modified_ms;
    item.fileSizeBytes = probe->file_size_bytes;
    duration_ms = probe->duration_ms;
    if (found.kind == CaptureHistoryKind::Gif) {
        item.id = "gif_" + platform::new_uuid_hex();
        item.frameId = item.id;
        item.title = "找回的 GIF 动图 " + size_text(item.width, item.height);
        return item;
    }
    if (auto from_sidecar = sidecar_duration_ms(found.file)) duration_ms = *from_sidecar;
    item.id = "rec_" + platform::new_uuid_hex();
    if (auto cover = write_take_cover(state, found.file); cover && !cover->path.empty()) item.thumbnailPath = cover->path;
    item.frameId = item.thumbnailPath ? item.id : "";
    item.title = "找回的录屏 " + size_text(item.width, item.height);
    return item;
}

}  // namespace

AdoptedTakes adopt_unlisted_takes(AppState& state) {
    std::vector<Found> found;
    for (const fs::path& file : unlisted_media_files(state, recordings_dir(state), "rec_", ".mp4"))
        found.push_back({file, CaptureHistoryKind::Recording, modified_ms(file)});
    for (const fs::path& file : unlisted_media_files(state, gifs_dir(state), "gif_", ".gif"))
        found.push_back({file, CaptureHistoryKind::Gif, modified_ms(file)});
    // The newest ends up first, as if each had been stored when it was made.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.modified_ms < b.modified_ms; });
    AdoptedTakes adopted;
    for (const Found& take : found) {
        std::uint64_t duration_ms = 0;
        auto item = item_for(state, take, duration_ms);
        if (!item) continue;
        (take.kind == CaptureHistoryKind::Gif ? adopted.gifs : adopted.recordings) += 1;
        adopted.duration_ms += duration_ms;
        insert_history_item(state, std::move(*item));
    }
    return adopted;
}

std::pair<std::string, std::string> adopted_takes_notice(const AdoptedTakes& adopted) {
    std::string what;
    if (adopted.recordings) what = "录屏 " + std::to_string(adopted.recordings) + " 段";
    if (adopted.gifs) what += (what.empty() ? "" : "、") + std::string("GIF ") + std::to_string(adopted.gifs) + " 个";
    const std::uint64_t seconds = (adopted.duration_ms + 500) / 1000;
    return {"已找回上次未存入历史的录制",
            what + "（" + std::to_string(seconds) + " 秒）已加入历史，文件均保留"};
}

}  // namespace corvane::app
