/*
 * Answers for the page's own files and for media, thumbnail and frame ids, the ids looked up in
 * the shared state. An id leads to a stored record or a registered path; that path is resolved to
 * the real file and must pass one of the servable checks before it is read or handed back. List
 * and table locks are held just long enough to copy out what is needed, so file reads and image
 * encoding run without them. Thumbnails are made on first request, kept as JPEG files in the
 * thumbs folder, and fall back to the frame answer when none can be made.
 */
#include "lib/scheme_routes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/shell/byte_range.h"
#include "corvane/text_utils.h"
#include "lib/asset_store.h"
#include "lib/scheme_server.h"

#include "lib/app_context.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/storage_paths.h"

namespace corvane::app {
namespace {

constexpr std::string_view kNoncePlaceholder = "__CORVANE_STYLE_NONCE__";

// Goes on searching behind the text just put in, so a replacement that contains the searched text
// is not replaced again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

}  // namespace

std::optional<shell::SchemeResponse> serve_page_asset(const std::string& path, bool head) {
    const std::string key = path == "/" ? "/index.html" : path;
    const ServedAsset* asset = embedded_asset_store().find(key);
    if (!asset) return std::nullopt;
    shell::SchemeResponse r;
    r.set_header("Content-Type", std::string(asset->mime));
    r.set_header("Cache-Control", "no-store");
    // A copy, because the nonce is written into it and the stored asset must keep its placeholder
    // for the next answer.
    std::string body = asset->body;
    if (asset->mime.starts_with("text/html")) {
        // A fresh nonce per answer for the page's <style nonce> elements.
        const std::string nonce = platform::new_uuid_hex();
        // The body and the policy header must carry the same nonce, or the browser refuses the
        // page's style elements.
        replace_all(body, kNoncePlaceholder, nonce);
        r.set_header("Content-Security-Policy", content_security_policy(nonce));
    }
    // Taken after the replacement, which changes the size: the 23-character placeholder gives way
    // to 32 hex digits, 9 bytes more for each one. A HEAD answer states the same length without
    // the body.
    r.set_header("Content-Length", std::to_string(body.size()));
    if (!head) r.body = std::move(body);
    return r;
}

namespace {

namespace fs = std::filesystem;
// In pixels, for the longer side. Smaller pictures keep their size.
constexpr std::uint32_t kThumbLongestSide = 480;
constexpr int kThumbJpegQuality = 82;
// A picture more than this many times as long as it is broad (a scrolling capture) is shown by its start,
// at its full breadth, in a slice of the cards' 16:10: the whole would be a blurred strip.
constexpr std::uint32_t kLongPictureRatio = 3;
constexpr std::size_t kMaxRegisteredMedia = 32;

// Compares whole path components, so "/data/images2/a.png" is not inside "/data/images" although
// the text begins alike. The file must already be canonical, since only the folder is resolved
// here.
bool is_inside(const fs::path& file, const fs::path& folder) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(folder, ec);
    // An empty root has no components to compare, so without this test the loop would accept any
    // file.
    if (ec || root.empty()) return false;
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f)
        if (f == file.end() || *f != *r) return false;
    return true;
}

// Stored records may name any path; only regular files inside the program's folders are served.
std::optional<fs::path> servable(AppState& state, const fs::path& path) {
    std::error_code ec;
    // Resolves links and ".." before the folder test, and fails for a file that does not exist.
    // Callers must open the returned path, not the one they passed in, because only the returned
    // one was checked.
    const fs::path real = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
    for (const fs::path& folder : {images_storage_dir(state), videos_storage_dir(state), clipboard_storage_dir(state),
                                   state.data_root})
        if (is_inside(real, folder)) return real;
    return std::nullopt;
}

// The media route serves media only, never a store or any other file. A stored record (history
// is a file on disk) may name only our own media names directly inside our media folders.
std::optional<fs::path> servable_stored_media(AppState& state, const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
    // The name is taken from the resolved file, so a link called "a.mp4" that points at a settings
    // file is judged by the settings file's name.
    const std::string name = real.filename().string();
    if (!is_managed_media_file_name(name) || trim_white_space(name) != name || !shell::known_media_content_type(name))
        return std::nullopt;
    const fs::path folders[] = {captures_dir(state),           gifs_dir(state),
                                recordings_dir(state),         covers_dir(state),
                                images_storage_dir(state),     videos_storage_dir(state),
                                state.config_dir / "captures", state.config_dir / "gifs",
                                state.config_dir / "recordings", state.config_dir / "covers"};
    for (const fs::path& folder : folders) {
        // Comparing with the parent folder admits direct children only; a file in a subfolder is
        // refused. A folder that cannot be resolved is passed over and the next one is tried.
        const fs::path real_folder = fs::weakly_canonical(folder, ec);
        if (!ec && real_folder == real.parent_path()) return real;
    }
    return std::nullopt;
}

// A file the program registered in this run (a recording it wrote, a video the user chose) may
// lie anywhere, but must still be a media file by its real name.
std::optional<fs::path> servable_registered_media(const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(real, ec) || !shell::known_media_content_type(real.filename().string()))
        return std::nullopt;
    return real;
}

std::optional<std::string> read_whole(const fs::path& path) {
    auto bytes = platform::read_file(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Copies of the record's fields, so that the history lock is released before any path is resolved
// or file read.
struct HistoryHit {
    std::string file_path;
    std::optional<std::string> thumbnail_path;
    CaptureHistoryKind kind;
};

// Matches the item's own id or the id of the frame it came from; the first match in list order
// wins. A history that is not there or cannot be locked counts as no match.
std::optional<HistoryHit> find_history(AppState& state, const std::string& id) {
    if (!state.history) return std::nullopt;
    auto list = state.history->lock();
    if (!list) return std::nullopt;
    for (const auto& item : **list)
        if (item.id == id || item.frameId == id) return HistoryHit{item.filePath, item.thumbnailPath, item.kind};
    return std::nullopt;
}

// The outer optional tells whether an entry was found, the inner one whether that entry has an
// image. Callers have to test both.
std::optional<std::optional<std::string>> find_clipboard_image(AppState& state, const std::string& id) {
    if (!state.clipboard_entries) return std::nullopt;
    auto list = state.clipboard_entries->lock();
    if (!list) return std::nullopt;
    for (const auto& entry : **list)
        if (entry.id == id || entry.frameId == id) return entry.imagePath;
    return std::nullopt;
}

// A path of nothing but white space counts as missing, the same as no path at all.
bool blank(const std::optional<std::string>& s) {
    return !s || s->find_first_not_of(" \t\r\n") == std::string::npos;
}

// Has three outcomes: `direct` is set when a stored thumbnail file can be sent as it is; a
// returned frame still has to be cropped, scaled and encoded; neither means that the caller falls
// back to serve_frame. History is asked first, then the clipboard, then the frame store.
std::optional<RgbaFrame> thumbnail_source(AppState& state, const std::string& id, std::optional<shell::SchemeResponse>& direct,
                                          bool head) {
    if (auto hit = find_history(state, id)) {
        // A record that names a thumbnail is settled here: if that file cannot be read, the
        // record's full image is not tried in its place.
        if (!blank(hit->thumbnail_path)) {
            auto p = resolve_stored_media_path(state, *hit->thumbnail_path, hit->kind);
            auto safe = p ? servable(state, *p) : std::nullopt;
            auto bytes = safe ? read_whole(*safe) : std::nullopt;
            if (bytes) direct = image_answer(std::move(*bytes), image_content_type(safe->string()), "max-age=86400", head);
            return std::nullopt;
        }
        // These kinds are not decoded for a thumbnail; without a stored one they leave the choice
        // to the caller.
        if (hit->kind == CaptureHistoryKind::Gif || hit->kind == CaptureHistoryKind::Recording || hit->file_path.empty())
            return std::nullopt;
        auto p = resolve_stored_media_path(state, hit->file_path, hit->kind);
        auto safe = p ? servable(state, *p) : std::nullopt;
        if (!safe) return std::nullopt;
        auto decoded = platform::load_own_image_file(*safe);
        return decoded ? std::optional<RgbaFrame>(std::move(*decoded)) : std::nullopt;
    }
    if (auto image = find_clipboard_image(state, id); image && !blank(*image)) {
        auto p = resolve_clipboard_file_path(state, **image);
        auto safe = p ? servable(state, *p) : std::nullopt;
        if (!safe) return std::nullopt;
        auto decoded = platform::load_own_image_file(*safe);
        return decoded ? std::optional<RgbaFrame>(std::move(*decoded)) : std::nullopt;
    }
    if (!state.frames) return std::nullopt;
    std::shared_ptr<const RgbaFrame> frame;
    {
        auto store = state.frames->lock();
        if (!store) return std::nullopt;
        // The shared pointer keeps the frame alive after the lock is gone, so the large pixel copy
        // in the return below does not hold up other users of the store.
        frame = (*store)->get_frame(id);
    }
    return frame ? std::optional<RgbaFrame>(*frame) : std::nullopt;
}

}  // namespace

std::optional<std::string> find_media_path(AppState& state, const std::string& id) {
    std::optional<fs::path> registered;
    if (auto table = state.media_paths.lock())
        if (auto it = (*table)->find(id); it != (*table)->end()) {
            // Copied out under the lock; the file checks that follow touch the disk and run after
            // it is released. The touch marks the id as recently used, which keeps a file being
            // played from being evicted early.
            registered = it->second;
            (*table)->touch(id);
        }
    // A registered file that has since gone or fails the check does not end the search; the
    // history is still asked for the same id.
    if (registered)
        if (auto safe = servable_registered_media(*registered)) return safe->string();
    auto hit = find_history(state, id);
    if (!hit) return std::nullopt;
    auto p = resolve_stored_media_path(state, hit->file_path, hit->kind);
    auto safe = p ? servable_stored_media(state, *p) : std::nullopt;
    return safe ? std::optional<std::string>(safe->string()) : std::nullopt;
}

// Gives the same path the same id for as long as it stays in the table. Paths are compared as
// written, so two spellings of one file get two ids.
std::string lookup_media_path_id(AppState& state, const fs::path& path) {
    // The studio streams its open video by id for as long as the session lasts: never evicted.
    std::string open_id;
    // Read before the table is locked, and its own lock ends with this statement, so the two locks
    // are never held together here.
    if (auto active = state.active_video_export.lock(); active && **active) open_id = (**active)->mediaId;
    auto table = state.media_paths.lock_ignoring_poison();
    for (const auto& [id, registered] : *table)
        if (registered == path) {
            table->touch(id);
            return id;
        }
    if (table->size() >= kMaxRegisteredMedia) {
        auto victim = table->end();
        std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
        for (auto it = table->begin(); it != table->end(); ++it) {
            if (it->first == open_id) continue;
            const auto used = table->last_use.find(it->first);
            // An entry with no recorded use counts as tick 0 and so goes first. With ticks 7, 3
            // and 9 the entry at 3 is evicted, unless it belongs to the open session.
            const std::uint64_t tick = used == table->last_use.end() ? 0 : used->second;
            if (tick < oldest) {
                oldest = tick;
                victim = it;
            }
        }
        if (victim != table->end()) {
            // The use record goes first, because the key it is found by lives in the table entry
            // erased next.
            table->last_use.erase(victim->first);
            table->erase(victim);
        }
    }
    std::string id = "media_" + platform::new_uuid_hex();
    table->emplace(id, path);
    table->touch(id);
    return id;
}

std::optional<std::string> frame_png_bytes(FrameEntry& entry, const FramePart& part) {
    auto png = part.strip ? frame_strip_png(entry, *part.strip) : frame_png(entry, part.shrink);
    if (!png || png->empty()) return std::nullopt;
    return *png;
}

// Tries the frame store, then the history, then the clipboard, and a source that yields no bytes
// passes the request on to the next one. These answers are marked no-store, unlike thumbnails.
shell::SchemeResponse serve_frame(AppState* state, const std::string& id, bool head, FramePart part) {
    if (!state) return frame_not_found(head);
    if (state->frames) {
        std::shared_ptr<FrameEntry> entry;
        // Only the lookup runs under the store's lock; the PNG is made afterwards from the shared
        // entry.
        if (auto store = state->frames->lock()) entry = (*store)->get_entry(id);
        if (entry)
            if (auto png = frame_png_bytes(*entry, part)) return image_answer(std::move(*png), "image/png", "no-store", head);
    }
    // Strips are cut from frames in the store only; the page asks for the whole image instead.
    if (part.strip) return frame_not_found(head);
    if (auto hit = find_history(*state, id)) {
        const bool thumb = !blank(hit->thumbnail_path);
        // A recording's own file is a video and no image, so it is served here only through its
        // thumbnail. Other kinds may send their file.
        if (thumb || (hit->kind != CaptureHistoryKind::Recording && !hit->file_path.empty())) {
            auto p = resolve_stored_media_path(*state, thumb ? *hit->thumbnail_path : hit->file_path, hit->kind);
            auto safe = p ? servable(*state, *p) : std::nullopt;
            if (auto bytes = safe ? read_whole(*safe) : std::nullopt)
                return image_answer(std::move(*bytes), image_content_type(safe->string()), "no-store", head);
        }
    }
    auto image = find_clipboard_image(*state, id);
    if (!image || !*image) return frame_not_found(head);
    auto p = resolve_clipboard_file_path(*state, **image);
    auto safe = p ? servable(*state, *p) : std::nullopt;
    auto bytes = safe ? read_whole(*safe) : std::nullopt;
    if (!bytes) return frame_not_found(head);
    return image_answer(std::move(*bytes), "image/png", "no-store", head);
}

shell::SchemeResponse serve_thumbnail(AppState* state, const std::string& id, bool head) {
    // The id becomes a file name below, so one that is too long or holds an unsafe character never
    // reaches the path. It still goes to serve_frame, which uses it only as a lookup key.
    if (!state || id.size() > 128 || contains_unsafe_id_char(id)) return serve_frame(state, id, head);
    const fs::path cache = thumbs_dir(*state) / (id + ".jpg");
    // The name is ours but the file under it may have been swapped for a link out of our folders.
    const auto safe_cache = servable(*state, cache);
    if (auto cached = safe_cache ? read_whole(*safe_cache) : std::nullopt; cached && !cached->empty())
        return image_answer(std::move(*cached), "image/jpeg", "max-age=86400", head);
    std::optional<shell::SchemeResponse> direct;
    auto source = thumbnail_source(*state, id, direct, head);
    if (direct) return std::move(*direct);
    // The fallback answer is no-store and nothing is written to the cache, so a later request
    // tries again to make the thumbnail.
    if (!source || source->width == 0 || source->height == 0) return serve_frame(state, id, head);
    // Cropping comes before scaling. A 1000 x 5000 capture passes the limit of 3000, is cut to its
    // top 1000 x 625 and then scaled to 480 x 300. The limit is worked out in 64 bits so that the
    // product cannot wrap. If the crop fails, the whole picture is scaled instead.
    if (source->height > std::uint64_t(kLongPictureRatio) * source->width) {
        if (auto top = platform::crop_frame(*source, RectArea{0, 0, source->width, source->width * 10 / 16}))
            *source = std::move(*top);
    } else if (source->width > std::uint64_t(kLongPictureRatio) * source->height) {
        // The same for a broad picture: 5000 x 1000 keeps its left 1600 x 1000 and also ends as
        // 480 x 300.
        if (auto start = platform::crop_frame(*source, RectArea{0, 0, source->height * 16 / 10, source->height}))
            *source = std::move(*start);
    }
    const std::uint32_t longest = std::max(source->width, source->height);
    if (longest > kThumbLongestSide) {
        const double scale = double(kThumbLongestSide) / double(longest);
        auto side = [scale](std::uint32_t v) {
            // Never below 1, since a very thin side could round to 0 and leave a picture without
            // pixels.
            return std::uint32_t(std::clamp(std::round(double(v) * scale), 1.0, double(UINT32_MAX)));
        };
        *source = platform::resize_rgba(*source, side(source->width), side(source->height));
    }
    auto jpeg = platform::encode_rgba_image(*source, platform::ExportFormat::Jpeg, kThumbJpegQuality);
    if (!jpeg) return serve_frame(state, id, head);
    std::string bytes(jpeg->begin(), jpeg->end());
    std::error_code ec;
    // Failing to store the thumbnail does not fail the request: the answer is sent from memory and
    // the next request makes the thumbnail again.
    fs::create_directories(cache.parent_path(), ec);
    (void)platform::write_file_atomically(cache, bytes);
    return image_answer(std::move(bytes), "image/jpeg", "max-age=86400", head);
}

}  // namespace corvane::app
