/*
 * Finds folders suited to the media, measures those in use and switches to others.
 * apply_storage_locations drives the switch in a fixed order: check the three folders, flush the
 * stores, move the files or merge the lists found there, save the settings, then point the store
 * writers at the new paths. Records follow their files: a stored path changes once the old file is
 * gone and the new one exists, so a file that failed to move keeps its record. Arrays of three
 * folders hold images, videos and clipboard, in that order.
 */
#include "state/storage_locations.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/store_file.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "windows/toast.h"

namespace corvane::app {
namespace fs = std::filesystem;
namespace {

// Cap applied after a merge; starred items can hold the list above it.
constexpr std::size_t kMaxHistoryItems = 1000;

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    // Comparing with max - b avoids the wrap of a + b itself: for a = 4294967295 and b = 1 the
    // bound is 4294967294, so the result stays at the maximum.
    return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// Paths travel to the page as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& p) {
    std::string s = p.string();
    if (is_valid_utf8(s)) return s;
    std::string out;
    // Once the string as a whole is not UTF-8, the bytes of its valid characters are replaced too:
    // "é" followed by a stray 0xFF gives three marks, two of them for "é". Such a text no longer
    // opens the file.
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x80) out += c;
        else append_utf8(out, 0xFFFD);
    }
    return out;
}

// The identity of a target when duplicates are dropped: ASCII case and the kind of slash do not
// count, so "/mnt/NAS" and "/mnt/nas" share a key. It is compared, not used as a path.
std::string key_of(const fs::path& root) {
    std::string key = ascii_lower(path_text(root));
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

struct TargetList {
    std::vector<StorageTarget> items;
    std::set<std::string> seen;

    // First come, first kept: a later target with the same root is dropped even if its id, label
    // and base differ, so the order of the calls in detect_storage_targets decides which label the
    // user sees.
    void push(std::string id, std::string label, std::string kind, const fs::path& base, const fs::path& root) {
        std::string key = key_of(root);
        if (key.empty() || !seen.insert(key).second) return;
        items.push_back({std::move(id), std::move(label), std::move(kind), path_text(base), path_text(root), true});
    }
};

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Does not follow links, so a symlink is not a plain file here, whereas is_folder accepts a link
// to a folder. An error also gives false.
bool is_plain_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

void push_home_targets(TargetList& list, const fs::path& home) {
    struct Row {
        const char *id, *label, *relative;
    };
    static constexpr Row kRows[] = {
        {"onedrive_home", "OneDrive 云盘", "OneDrive"},
        {"icloud_win", "iCloud Drive", "iCloudDrive"},
        {"icloud_mac", "iCloud Drive", "Library/Mobile Documents/com~apple~CloudDocs"},
        {"nutstore_en", "坚果云同步盘", "Nutstore Files"},
        {"nutstore_cn", "坚果云同步盘", "坚果云"},
        {"baidu_ws", "百度网盘同步空间", "BaiduNetdiskWorkspace"},
        {"baidu_dl", "百度网盘目录", "BaiduNetdiskDownload"},
        {"aliyun_drive", "阿里云盘目录", "AliyunDrive"},
        {"quark_drive", "夸克网盘目录", "QuarkPan"},
        {"google_drive", "Google Drive", "Google Drive"},
        {"dropbox", "Dropbox", "Dropbox"},
        {"synology_drive", "群晖 Synology Drive", "SynologyDrive"},
    };
    for (const Row& row : kRows) {
        fs::path folder = home / row.relative;
        if (!is_folder(folder)) continue;
        std::string id = row.id;
        // The provider's folder must exist, but the Corvane folder proposed inside it need not
        // yet.
        list.push(id, row.label, id == "synology_drive" ? "nas_mount" : "cloud_sync", folder, folder / "Corvane");
    }
    std::error_code ec;
    // If the folder cannot be opened, the iterator equals the end iterator, so a system without it
    // adds nothing.
    for (const auto& entry : fs::directory_iterator(home / "Library" / "CloudStorage", ec)) {
        std::error_code entry_ec;
        if (!entry.is_directory(entry_ec)) continue;
        std::string name = path_text(entry.path().filename());
        list.push("cloudstorage_" + name, "云盘 · " + name, "cloud_sync", entry.path(), entry.path() / "Corvane");
    }
}

// Removable and network volumes mount under /media/<user>/ and /mnt/ here; they take the place
// of the drive letters D: to Z:.
void push_mounted_volume_targets(TargetList& list) {
    struct Row {
        const char *folder, *label, *kind;
    };
    static constexpr Row kRows[] = {
        {"SynologyDrive", "群晖 Synology Drive", "nas_mount"}, {"NAS", "NAS 共享目录", "nas_mount"},
        {"BaiduNetdiskWorkspace", "百度网盘同步空间", "cloud_sync"}, {"AliyunDrive", "阿里云盘目录", "cloud_sync"},
        {"Nutstore Files", "坚果云同步盘", "cloud_sync"},
    };
    std::vector<fs::path> bases = {"/mnt"};
    // Without USER the search covers /mnt alone. With it, /media/<user> goes to the front, so its
    // volumes are listed before those of /mnt.
    if (const char* user = std::getenv("USER"); user && *user) bases.insert(bases.begin(), fs::path("/media") / user);
    for (const fs::path& base : bases) {
        std::error_code ec;
        std::vector<fs::path> volumes;
        for (const auto& entry : fs::directory_iterator(base, ec)) {
            std::error_code entry_ec;
            if (entry.is_directory(entry_ec)) volumes.push_back(entry.path());
        }
        // Directory order is unspecified; sorting keeps the targets in the same order from one
        // call to the next.
        std::sort(volumes.begin(), volumes.end());
        for (const fs::path& volume : volumes)
            for (const Row& row : kRows) {
                fs::path folder = volume / row.folder;
                if (!is_folder(folder)) continue;
                std::string name = path_text(volume.filename());
                // A volume /mnt/Disk with a folder NAS gets the id "drive_disk_NAS" and the label
                // "NAS 共享目录 (/mnt/Disk)". Naming the volume tells two drives with the same
                // provider folder apart.
                list.push("drive_" + ascii_lower(name) + "_" + row.folder, std::string(row.label) + " (" + path_text(volume) + ")",
                          row.kind, folder, folder / "Corvane");
            }
    }
}

// Whether two files hold the same bytes.
bool same_content(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::array<char, 65536> ba{}, bb{};
    for (;;) {
        fa.read(ba.data(), ba.size());
        fb.read(bb.data(), bb.size());
        // The last block is usually short, and the rest of the buffers still holds bytes of the
        // block before, so the comparison stops at gcount.
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
        // A read that meets the end sets eof. One that stops for another reason does not, and then
        // the files do not count as equal.
        if (!fa || !fb) return fa.eof() && fb.eof();
    }
}

// Forces a file's data to disk or, for a folder, its entries: a renamed file survives a power cut
// under its new name once the folder is synced. A read-only descriptor is enough for fsync on
// Linux.
bool fsync_path(const fs::path& p, bool directory) {
    int fd = ::open(p.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Copies across file systems: temporary file, size check, fsync, rename, fsync of the folder;
// only then is the source deleted.
bool copy_then_delete(const fs::path& source, const fs::path& destination, std::uintmax_t size) {
    // The temporary file lies beside the destination, so the rename stays within one file system
    // and puts the finished file in place in one step. Its name is fixed, so the leftover of an
    // interrupted move is overwritten by the next try.
    fs::path temporary = destination.parent_path() / ("." + destination.filename().string() + ".corvane-move.tmp");
    std::error_code ec;
    bool ok = fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec) &&
              fs::file_size(temporary, ec) == size && !ec && fsync_path(temporary, false);
    if (ok) {
        fs::rename(temporary, destination, ec);
        ok = !ec && fsync_path(destination.parent_path(), true);
    }
    if (!ok) {
        fs::remove(temporary, ec);
        return false;
    }
    fs::remove(source, ec);
    return true;
}

// True means that the content stands at the destination; false leaves the source where it was. A
// free name is taken by a rename, and the copy is the fallback, above all for a destination on
// another file system, where rename fails.
bool move_one(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(source, ec);
    if (ec) return false;
    // On POSIX a rename silently replaces an existing file, so the destination is looked up first.
    auto status = fs::symlink_status(destination, ec);
    if (ec || !fs::exists(status)) {
        std::error_code rename_ec;
        fs::rename(source, destination, rename_ec);
        return !rename_ec || copy_then_delete(source, destination, size);
    }
    // A different file under this name is left alone and the move fails, so neither of the two is
    // lost.
    if (!fs::is_regular_file(status) || fs::file_size(destination, ec) != size || ec) return false;
    // The same name with the same size is only a copy of this file when the bytes agree.
    if (!same_content(source, destination) || !fsync_path(destination, false)) return false;
    // The source is a spare here, such as one left by an earlier move that ended before deleting
    // it. The destination was synced first because it becomes the remaining copy.
    fs::remove(source, ec);
    return true;
}

// Compares the spelling after folding "." and "..", without reading the disk: "/d/a/../images"
// equals "/d/images".
bool same_folder(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// Must run after the files were moved, since relocate_stored_path asks the disk where each one is.
// Items whose folder did not change are skipped.
void relocate_history(AppState& state, const fs::path& images, const fs::path& videos, bool do_images, bool do_videos) {
    auto list = state.history->lock();
    if (!list) return;
    for (CaptureHistoryItem& item : **list) {
        bool recording = item.kind == CaptureHistoryKind::Recording;
        if (recording ? !do_videos : !do_images) continue;
        // These subfolders must match the ones migrate_folders moves: recordings and covers for
        // videos; captures, gifs and thumbs for images. A kind other than Recording and Gif
        // belongs in captures.
        fs::path media = recording ? videos / "recordings" : item.kind == CaptureHistoryKind::Gif ? images / "gifs" : images / "captures";
        fs::path thumbs = recording ? videos / "covers" : images / "thumbs";
        if (auto moved = relocate_stored_path(item.filePath, media)) item.filePath = *moved;
        if (item.thumbnailPath)
            if (auto moved = relocate_stored_path(*item.thumbnailPath, thumbs)) item.thumbnailPath = *moved;
    }
}

void relocate_clipboard(AppState& state, const fs::path& clipboard) {
    auto list = state.clipboard_entries->lock();
    if (!list) return;
    for (ClipboardEntry& entry : **list)
        if (entry.imagePath)
            if (auto moved = relocate_stored_path(*entry.imagePath, clipboard / "images")) entry.imagePath = *moved;
}

MoveCounts migrate_folders(AppState& state, const std::array<fs::path, 3>& from, const std::array<fs::path, 3>& to) {
    MoveCounts total;
    // A copy taken under the lock and used after its release, so that writers do not wait for long
    // file moves. move_managed_media_files skips the names in it.
    const std::multiset<std::string> in_flight = *state.media_writes_in_flight.lock_ignoring_poison();
    auto move_sub = [&](const fs::path& a, const fs::path& b, const char* sub) {
        MoveCounts c = move_managed_media_files(a / sub, b / sub, in_flight);
        total.moved = saturating_add(total.moved, c.moved);
        total.failed = saturating_add(total.failed, c.failed);
    };
    bool images = !same_folder(from[0], to[0]), videos = !same_folder(from[1], to[1]);
    if (images)
        for (const char* sub : {"captures", "gifs", "thumbs"}) move_sub(from[0], to[0], sub);
    if (videos)
        for (const char* sub : {"recordings", "covers"}) move_sub(from[1], to[1], sub);
    // One pass over the history serves both folders; the flags keep it away from the records of a
    // folder that stayed.
    if (images || videos) relocate_history(state, to[0], to[1], images, videos);
    if (!same_folder(from[2], to[2])) {
        move_sub(from[2], to[2], "images");
        relocate_clipboard(state, to[2]);
    }
    return total;
}

void retarget_json_store(platform::JsonStoreWriter* writer, const fs::path& target) {
    if (!writer) return;
    // The flush comes first, while the writer still has its old path.
    writer->flush();
    writer->retarget(target);
}

void flush_writers(AppState& state) {
    for (auto* writer : {state.history_writer.get(), state.clipboard_writer.get()})
        if (writer) writer->flush();
}

std::uint32_t clipboard_limit(AppState& state) {
    auto settings = state.settings.lock();
    std::uint32_t limit = settings ? (*settings)->clipboardMaxItems : 0;
    // A poisoned settings lock reads as 0 and so gives 200 as well. Other values are forced into
    // range: 5 becomes 20 and 5000 becomes 1000.
    return limit == 0 ? 200 : std::clamp<std::uint32_t>(limit, 20, 1000);
}

// The list's rule for a new entry: an entry of the same content merges into it, the newest comes
// first, and the oldest unpinned entries give way beyond the limit.
void insert_merged_entry(std::vector<ClipboardEntry>& list, ClipboardEntry entry, std::size_t limit) {
    auto same = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.contentHash == entry.contentHash; });
    // The new entry takes the old one's place but keeps its pin, and inherits the note, ocrText
    // and image path where it has none itself, so copying the same content again does not lose
    // them.
    if (same != list.end()) {
        entry.pinned = entry.pinned || same->pinned;
        if (entry.note.empty()) entry.note = same->note;
        if (entry.ocrText.empty()) entry.ocrText = same->ocrText;
        if (!entry.imagePath) entry.imagePath = same->imagePath;
        list.erase(same);
    }
    list.insert(list.begin(), std::move(entry));
    while (list.size() > limit) {
        // The search runs from the back, where the oldest entries are; if the whole list is
        // pinned, it stays above the limit. A reverse iterator's base() lies one past its element,
        // so std::next(last).base() is the element found.
        auto last = std::find_if(list.rbegin(), list.rend(), [](const auto& e) { return !e.pinned; });
        if (last == list.rend()) break;
        list.erase(std::next(last).base());
    }
}

}  // namespace

const RecordFields<StorageTarget>& json_fields(StorageTarget*) {
    using R = StorageTarget;
    static constexpr JsonField<R> fields[] = {
        field<&R::id>("id"),
        field<&R::label>("label"),
        field<&R::kind>("kind"),
        field<&R::basePath>("basePath"),
        field<&R::recommendedRoot>("recommendedRoot"),
        field<&R::available>("available"),
    };
    static constexpr RecordFields<R> record{"StorageTarget", fields};
    return record;
}

const RecordFields<StorageOverview>& json_fields(StorageOverview*) {
    using R = StorageOverview;
    static constexpr JsonField<R> fields[] = {
        field<&R::exeSiblingRoot>("exeSiblingRoot"),
        field<&R::isExeSiblingWritable>("isExeSiblingWritable"),
        field<&R::appDataDir>("appDataDir"),
        field<&R::effectiveImagesDir>("effectiveImagesDir"),
        field<&R::effectiveVideosDir>("effectiveVideosDir"),
        field<&R::effectiveClipboardDir>("effectiveClipboardDir"),
        field<&R::imagesUsingCustom>("imagesUsingCustom"),
        field<&R::videosUsingCustom>("videosUsingCustom"),
        field<&R::clipboardUsingCustom>("clipboardUsingCustom"),
        field<&R::imagesBytes>("imagesBytes"),
        field<&R::imagesCount>("imagesCount"),
        field<&R::videosBytes>("videosBytes"),
        field<&R::videosCount>("videosCount"),
        field<&R::clipboardBytes>("clipboardBytes"),
        field<&R::clipboardCount>("clipboardCount"),
        field<&R::detectedTargets>("detectedTargets"),
    };
    static constexpr RecordFields<R> record{"StorageOverview", fields};
    return record;
}

// `depth` is the number of levels entered below `folder`: with 2, files in images, images/captures
// and images/captures/x count, and nothing deeper. A folder that cannot be opened gives zeros.
FolderUsage measure_folder_usage(const fs::path& folder, int depth) {
    FolderUsage usage;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code entry_ec;
        if (entry.is_regular_file(entry_ec)) {
            std::uintmax_t size = entry.file_size(entry_ec);
            // A file that vanished between listing and sizing is left out of both the bytes and
            // the count.
            if (entry_ec) continue;
            usage.bytes = size > std::numeric_limits<std::uint64_t>::max() - usage.bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                                         : usage.bytes + size;
            usage.count = saturating_add(usage.count, 1);
        } else if (depth > 0 && entry.is_directory(entry_ec)) {
            FolderUsage inner = measure_folder_usage(entry.path(), depth - 1);
            usage.bytes = inner.bytes > std::numeric_limits<std::uint64_t>::max() - usage.bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                                              : usage.bytes + inner.bytes;
            usage.count = saturating_add(usage.count, inner.count);
        }
    }
    return usage;
}

std::vector<StorageTarget> detect_storage_targets(AppState& state) {
    TargetList list;
    fs::path base = state.data_root.has_parent_path() ? state.data_root.parent_path() : state.data_root;
    // The default root is pushed first, so it wins over a later target with the same root.
    list.push("exe_sibling", state.portable_data ? "程序所在目录（默认）" : "应用数据目录（默认回退）", "exe_sibling", base,
              state.data_root);
    const char* kOneDriveVars[] = {"OneDrive", "OneDriveCommercial", "OneDriveConsumer"};
    for (int i = 0; i < 3; ++i) {
        const char* value = std::getenv(kOneDriveVars[i]);
        if (!value || !*value || !is_folder(value)) continue;
        // The id carries the variable's index, so it does not shift when another variable is
        // unset. Two variables naming the same folder give one target, the first.
        list.push("onedrive_" + std::to_string(i), i == 1 ? "OneDrive 企业版" : "OneDrive 云盘", "cloud_sync", value,
                  fs::path(value) / "Corvane");
    }
    if (const char* home = std::getenv("HOME"); home && *home) push_home_targets(list, home);
    push_mounted_volume_targets(list);
    if (auto downloads = platform::user_download_folder())
        list.push("downloads", "系统下载目录 (Downloads/Corvane)", "system", *downloads, *downloads / "Corvane");
    // The move is needed: `items` is a member of a local object, and a plain return would copy it.
    return std::move(list.items);
}

StorageOverview build_storage_overview(AppState& state) {
    StorageOverview o;
    // The guard ends with this block, so it does not hold the settings during the folder walks
    // below. A poisoned lock leaves the three flags false.
    if (auto settings = state.settings.lock()) {
        const StorageLocationsConfig& loc = (*settings)->storageLocations;
        o.imagesUsingCustom = !trim_white_space(loc.imagesDir).empty();
        o.videosUsingCustom = !trim_white_space(loc.videosDir).empty();
        o.clipboardUsingCustom = !trim_white_space(loc.clipboardDir).empty();
    }
    fs::path images = images_storage_dir(state), videos = videos_storage_dir(state), clipboard = clipboard_storage_dir(state);
    FolderUsage iu = measure_folder_usage(images, 2), vu = measure_folder_usage(videos, 2), cu = measure_folder_usage(clipboard, 2);
    o.exeSiblingRoot = path_text(state.data_root);
    // Nothing is probed here; the flag repeats portable_data.
    o.isExeSiblingWritable = state.portable_data;
    o.appDataDir = path_text(state.config_dir);
    o.effectiveImagesDir = path_text(images);
    o.effectiveVideosDir = path_text(videos);
    o.effectiveClipboardDir = path_text(clipboard);
    o.imagesBytes = iu.bytes, o.imagesCount = iu.count;
    o.videosBytes = vu.bytes, o.videosCount = vu.count;
    o.clipboardBytes = cu.bytes, o.clipboardCount = cu.count;
    o.detectedTargets = detect_storage_targets(state);
    return o;
}

// Takes plain files directly in `source` whose names the program generates. Files still being
// written, links, subfolders and the user's own files stay and count neither as moved nor as
// failed.
MoveCounts move_managed_media_files(const fs::path& source, const fs::path& target, const std::multiset<std::string>& in_flight) {
    MoveCounts counts;
    if (same_folder(source, target) || !is_folder(source)) return counts;
    std::error_code ec;
    bool target_ready = false;
    for (const auto& entry : fs::directory_iterator(source, ec)) {
        std::string name = entry.path().filename().string();
        if (!is_plain_file(entry.path()) || !is_valid_utf8(name) || !is_generated_media_file_name(name)) continue;
        if (in_flight.contains(name)) continue;
        // The target is created at the first file to move, so a source with nothing to move makes
        // no folder. If it cannot be created, the files stay and count as failed.
        if (!target_ready) {
            (void)platform::create_folders(target, platform::FileAccess::OwnerOnly);
            target_ready = is_folder(target);
        }
        bool moved = target_ready && move_one(entry.path(), target / name);
        (moved ? counts.moved : counts.failed) = saturating_add(moved ? counts.moved : counts.failed, 1);
    }
    return counts;
}

// No value means "keep the stored path": its file still stands there, or `folder` has no file of
// that name. "/old/captures/a.png" with the folder "/new/captures" becomes "/new/captures/a.png"
// once a.png is missing from the first and present in the second.
std::optional<std::string> relocate_stored_path(std::string_view stored, const fs::path& folder) {
    std::string_view trimmed = trim_white_space(stored);
    if (!trimmed.empty() && is_plain_file(fs::path(std::string(trimmed)))) return std::nullopt;
    auto name = path_file_name(stored);
    if (!name) return std::nullopt;
    fs::path candidate = folder / *name;
    if (!is_plain_file(candidate)) return std::nullopt;
    return path_text(candidate);
}

void merge_history_file(AppState& state, const fs::path& path) {
    auto text = platform::read_store_text(path, {platform::kHistoryFileMaxBytes});
    if (!text || !*text) return;
    // Reading and parsing come before the lock, so the history is not blocked during the disk
    // work.
    auto adopted = parse_history_items(**text);
    if (!adopted) return;
    auto list = state.history->lock();
    if (!list) return;
    // An item in memory wins over one in the file with the same id. Inserting while adopting also
    // drops an id repeated within the file.
    std::set<std::string> present;
    for (const auto& item : **list) present.insert(item.id);
    for (auto& item : *adopted)
        if (present.insert(item.id).second) (*list)->push_back(std::move(item));
    // Stable, so at equal createdAt the items that were already in memory stay ahead of the
    // adopted ones.
    std::stable_sort((*list)->begin(), (*list)->end(), [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
    // Beyond the cap the oldest unstarred items go, as when a new item is inserted: starred
    // items are never dropped by a merge.
    while ((*list)->size() > kMaxHistoryItems) {
        auto oldest = std::find_if((*list)->rbegin(), (*list)->rend(), [](const auto& i) { return !i.starred; });
        // What is left is starred; without the break the loop would not end.
        if (oldest == (*list)->rend()) break;
        (*list)->erase(std::next(oldest).base());
    }
}

void merge_clipboard_file(AppState& state, const fs::path& path) {
    auto text = platform::read_store_text(path, {platform::kClipboardFileMaxBytes});
    if (!text || !*text) return;
    auto adopted = parse_clipboard_entries(**text);
    if (!adopted) return;
    // Reads the settings under their own lock, which is released before the clipboard's is taken,
    // so this function does not hold both at once.
    std::size_t limit = clipboard_limit(state);
    // Oldest first, because an insert goes to the front: updatedAt 10, 30, 20 go in as 10, 20, 30,
    // and 30 ends up on top. Adopted entries thus come before those already listed, whatever their
    // times.
    std::stable_sort(adopted->begin(), adopted->end(), [](const auto& a, const auto& b) { return a.updatedAt < b.updatedAt; });
    auto list = state.clipboard_entries->lock();
    if (!list) return;
    for (auto& entry : *adopted) insert_merged_entry(**list, std::move(entry), limit);
}

Result<fs::path> resolve_storage_folder(std::string_view text, const fs::path& fallback) {
    std::string_view trimmed = trim_white_space(text);
    fs::path chosen = trimmed.empty() ? fallback : fs::path(std::string(trimmed));
    // Checked before resolving: a relative path would depend on the process's working directory.
    if (!chosen.is_absolute()) return fail("存储目录必须是完整的绝对路径：'" + path_text(chosen) + "'");
    std::error_code ec;
    // Resolves links and ".." in the part that exists and accepts a tail that does not exist yet.
    // The system-folder test below thus judges where the path leads, not how it was typed.
    fs::path resolved = fs::weakly_canonical(chosen, ec);
    if (ec) resolved = chosen.lexically_normal();
    if (is_system_folder(resolved)) return fail("不能使用系统目录 '" + path_text(resolved) + "' 作为存储目录");
    return resolved;
}

Result<StorageOverview> apply_storage_locations(AppState& state, const StorageLocationsConfig& locations, bool migrate_existing) {
    const std::array<std::string, 3> texts = {std::string(trim_white_space(locations.imagesDir)),
                                              std::string(trim_white_space(locations.videosDir)),
                                              std::string(trim_white_space(locations.clipboardDir))};
    const std::array<const char*, 3> defaults = {"images", "videos", "clipboard"};
    const std::array<const char*, 3> refusals = {"图片存储目录不可写: ", "视频存储目录不可写: ", "剪贴板存储目录不可写: "};
    std::array<fs::path, 3> next;
    std::array<std::string, 3> stored;
    // The three folders are checked before a file is moved or a setting changed, so a refused
    // clipboard folder does not leave the images already switched.
    for (int i = 0; i < 3; ++i) {
        auto folder = resolve_storage_folder(texts[i], state.data_root / defaults[i]);
        if (!folder) return fail(refusals[i] + folder.error());
        if (auto probed = probe_storage_dir(*folder); !probed) return fail(refusals[i] + probed.error());
        next[i] = *folder;
        // A blank choice is stored blank, so it goes on meaning the default under data_root;
        // otherwise the resolved path is stored, not the user's spelling.
        stored[i] = texts[i].empty() ? std::string() : path_text(*folder);
    }
    flush_writers(state);
    // The folders in use must be noted before the new locations are saved below, or there would be
    // nothing to move from.
    const std::array<fs::path, 3> current = {images_storage_dir(state), videos_storage_dir(state), clipboard_storage_dir(state)};
    MoveCounts counts;
    if (migrate_existing) {
        counts = migrate_folders(state, current, next);
    } else {
        // When files are not moved, a list already in the new folder is merged now, because the
        // writer is later pointed at this same path and would replace it with the list in memory.
        if (!same_folder(current[0], next[0]) && is_plain_file(next[0] / "history.json"))
            merge_history_file(state, next[0] / "history.json");
        if (!same_folder(current[2], next[2]) && is_plain_file(next[2] / "clipboard.json"))
            merge_clipboard_file(state, next[2] / "clipboard.json");
    }
    AppSettings saved;
    {
        auto settings = state.settings.lock();
        if (!settings) return fail("settings lock poisoned");
        (*settings)->storageLocations = {stored[0], stored[1], stored[2]};
        (void)persist_settings(state, **settings);
        // The copy lets the event below go out after the settings lock is released.
        saved = **settings;
    }
    retarget_json_store(state.history_writer.get(), next[0] / "history.json");
    retarget_json_store(state.clipboard_writer.get(), next[2] / "clipboard.json");
    // Scheduled even if no record changed, since the new paths may hold no file yet.
    for (auto* writer : {state.history_writer.get(), state.clipboard_writer.get()})
        if (writer) {
            writer->schedule();
            writer->flush();
        }
    emit_settings_updated(saved);
    emit_event("history-updated", true);
    emit_event("clipboard-updated", true);
    // Failed files do not undo the switch: they stay in the old folder with their records, and the
    // user gets a warning instead of an error.
    if (counts.failed > 0)
        show_forced_toast(state, "部分文件未能迁移",
                          "已移动 " + std::to_string(counts.moved) + " 个，" + std::to_string(counts.failed) +
                              " 个仍留在原目录（记录仍指向原位置，可稍后重试）",
                          "warning");
    return build_storage_overview(state);
}

fs::path storage_directory_for_target(AppState& state, std::string_view target) {
    std::string word = ascii_lower(trim_white_space(target));
    if (word == "root" || word == "default") return state.data_root;
    if (word == "appdata") return state.config_dir;
    if (word == "videos" || word == "video") return videos_storage_dir(state);
    if (word == "clipboard") return clipboard_storage_dir(state);
    // A blank or unknown word also ends here. " Video " is trimmed and lowered first, so it gives
    // the videos folder.
    return images_storage_dir(state);
}

}  // namespace corvane::app
