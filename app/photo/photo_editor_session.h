// The photo editor's session: which image the "photo-editor" window edits, read from a local file,
// a stored frame or a capture-history item, and the one slot of AppState that holds it.
//
// The session's frame stays in the frame store while the slot refers to it; replacing or closing
// the session releases it (release_frame_if_unreferenced), so a pin that still shows it keeps it.
//
// The loader and the open functions block (file reading, listing, decoding): call them from a
// runtime task, never the UI thread. The slot functions take only the slot's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json.h"
#include "corvane/rgba_frame.h"

namespace corvane::app {

struct AppState;

struct PhotoSibling {
    std::string path;
    std::string fileName;
    std::string formatLabel;

    bool operator==(const PhotoSibling&) const = default;
};

struct PhotoEditorSession {
    std::string sessionId;
    std::string frameId;
    std::optional<std::string> sourcePath;
    std::string fileName;
    std::string formatLabel;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t originalWidth = 0;
    std::uint32_t originalHeight = 0;
    std::uint64_t fileSizeBytes = 0;
    std::uint8_t exifOrientation = 1;
    bool canOverwriteOriginal = false;
    std::vector<PhotoSibling> siblings;
    std::int32_t currentSiblingIndex = -1;
    std::uint64_t openedAt = 0;

    bool operator==(const PhotoEditorSession&) const = default;
};

// Absent optionals are written as null.
const RecordFields<PhotoSibling>& json_fields(PhotoSibling*);
const RecordFields<PhotoEditorSession>& json_fields(PhotoEditorSession*);

// What the loader read of one file; the session adds its ids and time.
struct LoadedPhoto {
    RgbaFrame frame;
    std::string fileName;
    std::string formatLabel;
    std::uint32_t originalWidth = 0;
    std::uint32_t originalHeight = 0;
    std::uint64_t fileSizeBytes = 0;
    std::uint8_t exifOrientation = 1;
    bool canOverwriteOriginal = false;
    std::vector<PhotoSibling> siblings;
    std::int32_t currentSiblingIndex = -1;
};

inline constexpr std::string_view kPhotoEditorLabel = "photo-editor";
inline constexpr std::size_t kMaxPhotoSiblings = 500;
inline constexpr std::uint64_t kMaxSvgBytes = 4'194'304;

inline constexpr std::string_view kChoosePhotoFirst = "请先选择需要打开的照片文件";
inline constexpr std::string_view kPhotoFileMissing = "照片文件不存在或无法访问：";
inline constexpr std::string_view kSvgTooLarge = "SVG 文件体积超过 4 MB 限制，无法在内置编辑器打开";
inline constexpr std::string_view kPhotoDecodeFailed = "无法解码该照片文件：";
inline constexpr std::string_view kPhotoDecodeTaskFailed = "解码照片线程异常: ";
inline constexpr std::string_view kPhotoFrameMissing = "未找到对应的图像帧，可能已被清理";
inline constexpr std::string_view kPhotoFrameTaskFailed = "读取图像帧线程异常: ";
inline constexpr std::string_view kHistoryItemMissing = "未找到对应的历史记录";

// Pure helpers, any thread.
// The supported images of a folder (not decoded), sorted by lower-cased name, at most 500, and the
// index of `opened` among them (-1 when it is not listed).
std::pair<std::vector<PhotoSibling>, std::int32_t> list_photo_siblings(const std::filesystem::path& opened);
// A trimmed path text; a file URL becomes its local path. Empty when nothing is left.
std::string local_path_from_url(std::string_view text);

// Blocking.
Result<LoadedPhoto> load_photo_for_editor(const std::filesystem::path& path);
Result<PhotoEditorSession> open_photo_editor_for_file(AppState& state, std::string_view path_text);
// The same for a local path, decoded on the calling thread, which waits for the decoder child up
// to its deadline: a slot of the outside-open queue, never a runtime worker.
Result<PhotoEditorSession> open_photo_editor_for_local_file(AppState& state, const std::filesystem::path& path);
Result<PhotoEditorSession> open_photo_editor_for_frame(AppState& state, std::string_view frame_id,
                                                       const std::optional<std::string>& title);
Result<PhotoEditorSession> open_history_item_in_photo_editor(AppState& state, std::string_view history_id);

// The slot. The copy fails with "active_photo_editor lock poisoned".
Result<std::optional<PhotoEditorSession>> copy_photo_editor_session(AppState& state);
// Empties the slot (nothing when its lock is poisoned) and releases the session's frame.
void forget_photo_editor_session(AppState& state);
// forget_photo_editor_session, then the window closes. Never fails.
void close_photo_editor(AppState& state);
// True when the active session shows that frame (the frame holders' check).
bool photo_editor_shows_frame(AppState& state, std::string_view frame_id);

}  // namespace corvane::app
