/*
 * Opens pictures in the photo editor from a file, a stored frame or a history item. Each route
 * produces a loaded photo and ends in one shared step, which puts the pixels in the frame store,
 * makes the new session the active one, releases the frame of the session it replaces, and then
 * opens the window and sends it the session. The application state holds at most one editor
 * session, and its frame stays retained until that session is replaced or forgotten. Locks on the
 * frame store, the session slot and the history are each held for a short scope of their own,
 * never across a decode.
 */
#include "photo/photo_editor_session.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/image_export_formats.h"
#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "corvane/shell/command_line.h"
#include "corvane/text_utils.h"
#include "lib/decoding_command.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/history_ops.h"
#include "state/storage_paths.h"
#include "photo/photo_editor_window.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUntitledPhoto = "未命名图片.png";
constexpr std::string_view kWindowTitle = "珂梵 Corvane 照片编辑工作台";

// File names on Linux are arbitrary bytes, so a name that is not valid UTF-8 gives nothing, as an
// empty one does.
std::optional<std::string> utf8_text(const fs::path& p) {
    std::string text = p.string();
    if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
    return text;
}

// Changes only a to z, so the bytes of multi-byte UTF-8 characters stay intact.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// The extension without its dot: "a.png" gives "png". "photo." has the extension ".", shorter than
// 2, and gives nothing, as does a name without a dot.
std::optional<std::string> extension_text(const fs::path& path) {
    auto ext = utf8_text(path.extension());
    if (!ext || ext->size() < 2) return std::nullopt;
    return ext->substr(1);
}

// Unicode lower-casing, so that "Ä.png" sorts beside "ä.png".
std::string unicode_lower(std::string_view text) {
    // The length is passed because a string_view need not end in a null character. GLib allocates
    // the result, hence g_free as the deleter.
    std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(text.data(), gssize(text.size())), g_free);
    return lowered ? std::string(lowered.get()) : std::string(text);
}

// An unknown extension counts as not writable, and PDF is ruled out even though it is a recognised
// format.
bool can_overwrite_extension(const fs::path& path) {
    auto ext = extension_text(path);
    if (!ext) return false;
    auto format = image_format_from_extension(*ext);
    return format && *format != ImageFormat::Pdf;
}

Result<PhotoEditorSession> show_photo_editor_window(AppState& state, LoadedPhoto photo,
                                                    std::optional<std::string> source_path) {
    PhotoEditorSession session;
    {
        auto frames = CORVANE_TRY(acquire_frame_store(state));
        // The size is read before the frame is moved into the store on the next step.
        session.width = photo.frame.width;
        session.height = photo.frame.height;
        session.frameId = frames->insert_frame("photo", std::move(photo.frame)).id;
        // Kept from eviction while the editor shows it; releasing the session removes it.
        frames->retain_frame(session.frameId);
    }
    session.sessionId = platform::new_id("photo");
    session.sourcePath = std::move(source_path);
    session.fileName = std::move(photo.fileName);
    session.formatLabel = std::move(photo.formatLabel);
    session.originalWidth = photo.originalWidth;
    session.originalHeight = photo.originalHeight;
    session.fileSizeBytes = photo.fileSizeBytes;
    session.exifOrientation = photo.exifOrientation;
    session.canOverwriteOriginal = photo.canOverwriteOriginal;
    session.siblings = std::move(photo.siblings);
    session.currentSiblingIndex = photo.currentSiblingIndex;
    session.openedAt = std::uint64_t(platform::now_ms());

    std::optional<PhotoEditorSession> previous;
    if (auto slot = state.active_photo_editor.lock()) {
        // The slot gets a copy, since the session itself is still needed for the event and the
        // return value.
        previous = std::exchange(**slot, session);
    }
    // Runs after the slot's lock is released and once the slot names the new frame, so
    // photo_editor_shows_frame no longer answers yes for the old one.
    if (previous) release_frame_if_unreferenced(state, previous->frameId);

    auto* app = shell::Application::current();
    if (!app) return fail(std::string("failed to open tool window 'photo-editor': no application"));
    CORVANE_TRY(open_tool_window(*app, &state, std::string(kPhotoEditorLabel), "photo-editor",
                                 std::string(kWindowTitle), kPhotoEditorWidth, kPhotoEditorHeight, false));
    app->emit("photo-editor-updated", json_write(session), std::string(kPhotoEditorLabel));
    return session;
}

}  // namespace

const RecordFields<PhotoSibling>& json_fields(PhotoSibling*) {
    using R = PhotoSibling;
    // Static because the caller receives a reference to the record. The quoted names are the JSON
    // keys: renaming a member leaves the JSON alone, while changing a string changes it for
    // whoever reads it.
    static constexpr JsonField<R> fields[] = {
        field<&R::path>("path"),
        field<&R::fileName>("fileName"),
        field<&R::formatLabel>("formatLabel"),
    };
    static constexpr RecordFields<R> record{"PhotoSibling", fields};
    return record;
}

const RecordFields<PhotoEditorSession>& json_fields(PhotoEditorSession*) {
    using R = PhotoEditorSession;
    // `sourcePath` has no value when the picture came from a frame and not from a file.
    static constexpr JsonField<R> fields[] = {
        field<&R::sessionId>("sessionId"),
        field<&R::frameId>("frameId"),
        field<&R::sourcePath>("sourcePath"),
        field<&R::fileName>("fileName"),
        field<&R::formatLabel>("formatLabel"),
        field<&R::width>("width"),
        field<&R::height>("height"),
        field<&R::originalWidth>("originalWidth"),
        field<&R::originalHeight>("originalHeight"),
        field<&R::fileSizeBytes>("fileSizeBytes"),
        field<&R::exifOrientation>("exifOrientation"),
        field<&R::canOverwriteOriginal>("canOverwriteOriginal"),
        field<&R::siblings>("siblings"),
        field<&R::currentSiblingIndex>("currentSiblingIndex"),
        field<&R::openedAt>("openedAt"),
    };
    static constexpr RecordFields<R> record{"PhotoEditorSession", fields};
    return record;
}

// Lists the pictures in the opened file's folder, sorted by lower-cased name, with the opened
// file's index in that list, or -1 when it is not found there. An unreadable folder gives an empty
// list and -1, not an error.
std::pair<std::vector<PhotoSibling>, std::int32_t> list_photo_siblings(const fs::path& opened) {
    struct Entry {
        PhotoSibling sibling;
        std::string key;
        fs::path path;
    };
    std::vector<Entry> entries;
    const fs::path folder = opened.parent_path();
    std::error_code ec;
    // A bare name such as "a.png" has an empty parent, which stands for the current directory. The
    // error-code forms keep the walk from throwing.
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    // The cap counts accepted pictures as the directory yields them, before the sort. A failed
    // step ends the walk and keeps what was gathered.
    for (; !ec && it != fs::directory_iterator() && entries.size() < kMaxPhotoSiblings; it.increment(ec)) {
        // An error code of its own lets one unreadable entry be skipped without ending the walk
        // through `ec`.
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || entry_ec) continue;
        const fs::path& path = it->path();
        auto name = utf8_text(path.filename());
        // Hidden files and names that are not UTF-8 are left out along with unsupported
        // extensions.
        if (!name || name->starts_with('.') || !platform::is_supported_image_extension(path)) continue;
        auto ext = extension_text(path);
        entries.push_back({{path.string(), *name, ext ? ascii_upper(*ext) : "IMG"}, unicode_lower(*name), path});
    }
    // Names that differ only in case, such as "A.png" and "a.png", have equal keys and keep the
    // order in which the directory gave them.
    std::ranges::stable_sort(entries, {}, &Entry::key);

    std::int32_t current = -1;
    std::error_code canon_ec;
    // Canonical paths make different spellings of one file match: "x/../a.png" and "./a.png"
    // resolve to the same path, and symbolic links are followed.
    const fs::path opened_canonical = fs::canonical(opened, canon_ec);
    const bool opened_ok = !canon_ec;
    const auto opened_name = utf8_text(opened.filename());
    const std::string opened_key = opened_name ? unicode_lower(*opened_name) : std::string();
    for (std::size_t i = 0; i < entries.size() && current < 0; ++i) {
        std::error_code e;
        const fs::path c = fs::canonical(entries[i].path, e);
        // When both paths resolve, only they decide. The lower-cased names are compared just when
        // one of the two could not be resolved.
        if (opened_ok && !e) {
            if (c == opened_canonical) current = std::int32_t(i);
        } else if (opened_name && entries[i].key == opened_key) {
            current = std::int32_t(i);
        }
    }
    std::vector<PhotoSibling> siblings;
    siblings.reserve(entries.size());
    for (auto& e : entries) siblings.push_back(std::move(e.sibling));
    return {std::move(siblings), current};
}

// Gives an empty string both for blank text and for text that yields no local path, so callers
// need a single check.
std::string local_path_from_url(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return {};
    return shell::local_path_from_file_argument(trimmed).value_or(std::string());
}

// Reads everything the editor needs from one file and blocks until the decode is done. The order
// matters: the cheap checks come first, so a missing file or an oversized SVG is refused before
// the decoder is asked.
Result<LoadedPhoto> load_photo_for_editor(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return fail(std::string(kPhotoFileMissing) + path.string());
    std::uint64_t size = fs::file_size(path, ec);
    // On failure file_size returns the largest possible value, which would be shown as the size
    // and would put an SVG over the limit.
    if (ec) size = 0;
    auto [siblings, current] = list_photo_siblings(path);
    const auto name = utf8_text(path.filename());
    const auto ext = extension_text(path);

    // An SVG is drawn by the decoder's child at its own size, like any picture it reads.
    if (ext && ascii_iequals(*ext, "svg") && size > kMaxSvgBytes) return fail(std::string(kSvgTooLarge));
    // The lambda bounds the life of `place`: it is held for the read alone and given up before the
    // pages are counted further down.
    auto decoded = [&path] {
        const DecoderPlace place;
        return platform::read_outside_image_file(path);
    }();
    if (!decoded) return fail(std::string(kPhotoDecodeFailed) + decoded.error().detail);
    LoadedPhoto photo;
    photo.frame = std::move(decoded->frame);
    photo.formatLabel = std::move(decoded->format_label);
    photo.originalWidth = decoded->full_width;
    photo.originalHeight = decoded->full_height;
    photo.exifOrientation = decoded->exif_orientation;
    // A reduced picture written back would lose pixels the user never saw go.
    const bool reduced = photo.frame.width != photo.originalWidth || photo.frame.height != photo.originalHeight;
    // Counting pages comes last, so the file is opened again only when the other two tests pass. A
    // file of 8000 x 6000 decoded at 4000 x 3000 is reduced and never gets that far. A picture
    // with several pages is excluded because the editor holds just one frame.
    photo.canOverwriteOriginal = can_overwrite_extension(path) && !reduced &&
                                 platform::count_image_pages(path, photo.formatLabel) == 1;
    // The fallback serves a file whose name is not valid UTF-8; the picture still opens.
    photo.fileName = name.value_or("photo");
    photo.fileSizeBytes = size;
    photo.siblings = std::move(siblings);
    photo.currentSiblingIndex = current;
    return photo;
}

Result<PhotoEditorSession> open_photo_editor_for_file(AppState& state, std::string_view path_text) {
    const std::string local = local_path_from_url(path_text);
    if (local.empty()) return fail(std::string(kChoosePhotoFirst));
    // The decode goes through await_blocking, and `local` is captured by value so that the task
    // owns its text. The window is shown only after the photo has loaded, so a failed load leaves
    // the current session in place.
    auto photo = CORVANE_TRY(platform::await_blocking([local] { return load_photo_for_editor(fs::path(local)); },
                                                      kPhotoDecodeTaskFailed));
    return show_photo_editor_window(state, std::move(photo), local);
}

// Decodes on the calling thread, without await_blocking, so the caller must be one that may block
// for the whole decode.
Result<PhotoEditorSession> open_photo_editor_for_local_file(AppState& state, const fs::path& path) {
    auto photo = CORVANE_TRY(load_photo_for_editor(path));
    return show_photo_editor_window(state, std::move(photo), path.string());
}

Result<PhotoEditorSession> open_photo_editor_for_frame(AppState& state, std::string_view raw_id,
                                                       const std::optional<std::string>& title) {
    const std::string id(trim_white_space(raw_id));
    auto frame = CORVANE_TRY(platform::await_blocking(
        [&state, id]() -> Result<RgbaFrame> {
            auto found = resolve_frame(state, id);
            if (!found) return fail(std::string(kPhotoFrameMissing));
            return *found;
        },
        kPhotoFrameTaskFailed));
    LoadedPhoto photo;
    // The frame's own size doubles as the original size. Both are read before the frame is moved.
    photo.originalWidth = frame.width;
    photo.originalHeight = frame.height;
    photo.frame = std::move(frame);
    // A missing or blank title falls back to the untitled name.
    const auto named = non_blank_text(title);
    photo.fileName = named ? std::string(trim_white_space(*named)) : std::string(kUntitledPhoto);
    photo.formatLabel = "PNG";
    return show_photo_editor_window(state, std::move(photo), std::nullopt);
}

// Prefers the item's file and uses its frame when the file path is blank or cannot be resolved.
// Once a path is resolved its result is final: a file that then fails to load returns that error,
// and the frame is not tried.
Result<PhotoEditorSession> open_history_item_in_photo_editor(AppState& state, std::string_view raw_id) {
    const std::string_view id = trim_white_space(raw_id);
    CaptureHistoryItem item;
    {
        auto history = CORVANE_TRY(lock_history_store(state));
        const auto& items = *history;
        auto it = std::ranges::find(items, id, &CaptureHistoryItem::id);
        if (it == items.end()) return fail(std::string(kHistoryItemMissing));
        // Copied out so that the history lock is released before the slow decode, and so that
        // later changes to the list cannot touch the item.
        item = *it;
    }
    if (!trim_white_space(item.filePath).empty()) {
        if (auto path = resolve_stored_media_path(state, item.filePath, item.kind))
            return open_photo_editor_for_file(state, path->string());
    }
    return open_photo_editor_for_frame(state, item.frameId, item.title);
}

// An empty optional means that no session is active; an error means that the slot could not be
// locked.
Result<std::optional<PhotoEditorSession>> copy_photo_editor_session(AppState& state) {
    auto slot = CORVANE_TRY(state.active_photo_editor.lock());
    return *slot;
}

// The session is taken out under the lock and its frame released afterwards. A second call finds
// the slot empty and does nothing, so repeated calls do not release a frame twice.
void forget_photo_editor_session(AppState& state) {
    std::optional<PhotoEditorSession> taken;
    if (auto slot = state.active_photo_editor.lock()) taken = std::exchange(**slot, std::nullopt);
    if (taken) release_frame_if_unreferenced(state, taken->frameId);
}

// The session goes first, so anything that runs as the window closes already finds the slot empty.
void close_photo_editor(AppState& state) {
    forget_photo_editor_session(state);
    if (auto* app = shell::Application::current()) close_window_by_label(*app, kPhotoEditorLabel);
}

// The guard, then the optional inside it, are tested before the session is read. A failed lock or
// an empty slot counts as not shown.
bool photo_editor_shows_frame(AppState& state, std::string_view frame_id) {
    auto slot = state.active_photo_editor.lock();
    return slot && **slot && (**slot)->frameId == frame_id;
}

}  // namespace corvane::app
