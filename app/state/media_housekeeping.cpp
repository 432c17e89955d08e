#include "state/media_housekeeping.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <unordered_set>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/local_time.h"
#include "corvane/platform/store_file.h"
#include "corvane/text_utils.h"
#include "settings/privacy_consent.h"
#include "settings/settings_store.h"
#include "state/app_state.h"
#include "state/storage_paths.h"

namespace corvane::app {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kTranscodeTempMaxAgeSeconds = 1800;

struct References {
    std::unordered_set<std::string> paths, names, ids;
    bool history_known = true;
    bool clipboard_known = true;

    void add_path(std::string_view path) {
        if (path.empty()) return;
        paths.emplace(path);
        if (auto name = path_file_name(path)) names.insert(*name);
    }
    void add_id(const std::string& id) {
        if (!id.empty()) ids.insert(id);
    }
    bool names_file(const fs::path& file) const {
        return paths.contains(file.string()) || names.contains(file.filename().string());
    }
};

// A list that could not be read was set aside as "<file>.corrupt-<ms>" and the program went on
// with an empty one; its records are lost to the parser but not to the user, who may mend the
// file. Every managed file name in its text stays referenced for as long as the copy is kept.
void add_names_from_set_aside_copies(References& refs, const fs::path& folder, std::string_view store_name) {
    const std::string prefix = std::string(store_name) + ".corrupt-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.path().filename().string().starts_with(prefix)) continue;
        // A kept copy may be whatever stood at the store's path (a FIFO, a link to a device).
        auto read = platform::read_store_text(entry.path(), {platform::kClipboardFileMaxBytes});
        if (!read || !*read) continue;
        const auto& text = *read;
        const auto name_char = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                   c == '.';
        };
        const std::string& t = *text;
        for (std::size_t i = 0; i < t.size();) {
            if (!name_char(t[i])) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < t.size() && name_char(t[end])) ++end;
            const std::string_view token(t.data() + i, end - i);
            if (is_managed_media_file_name(token)) refs.names.emplace(token);
            i = end;
        }
    }
}

// One store lock at a time, copying only what the prune needs.
References collect_references(AppState& state) {
    References refs;
    // Before the lists: a take's writer names its file in the history first and then lets go of
    // the mark, so a file read here as not in flight is already in the list read next.
    for (const auto& name : *state.media_writes_in_flight.lock_ignoring_poison()) refs.names.insert(name);
    refs.history_known = state.history_loaded.load();
    if (auto list = state.history->lock()) {
        for (const auto& item : **list) {
            refs.add_path(item.filePath);
            if (item.thumbnailPath) refs.add_path(*item.thumbnailPath);
            refs.add_id(item.id);
            refs.add_id(item.frameId);
        }
    } else {
        refs.history_known = false;
    }
    refs.clipboard_known = state.clipboard_loaded.load();
    if (auto list = state.clipboard_entries->lock()) {
        for (const auto& entry : **list) {
            if (entry.imagePath) refs.add_path(*entry.imagePath);
            refs.add_id(entry.id);
            refs.add_id(entry.frameId);
        }
    } else {
        refs.clipboard_known = false;
    }
    for (const fs::path& folder : {images_storage_dir(state), state.config_dir})
        add_names_from_set_aside_copies(refs, folder, "history.json");
    for (const fs::path& folder : {clipboard_storage_dir(state), state.config_dir})
        add_names_from_set_aside_copies(refs, folder, "clipboard.json");
    // A poisoned shelf is still read: its paths must not be taken for orphans.
    for (const auto& item : *state.staging_shelf.lock_ignoring_poison()) refs.add_path(item.filePath);
    // The studio's open video and its cover stay while the session lasts, even once their history
    // item is gone.
    std::optional<VideoPreviewInfo> video = *state.active_video_export.lock_ignoring_poison();
    if (video) {
        refs.add_path(video->videoPath);
        refs.add_path(video->coverPath);
    }
    // What the recorders made and still show (a take just stopped, a GIF kept after a failed save,
    // a GIF being recorded): not in any list, yet the user was told where it is.
    refs.add_path(state.recording_state.lock_ignoring_poison()->outputFilePath);
    refs.add_path(state.gif_state.lock_ignoring_poison()->outputPath);
    if (auto gif = state.gif_recorder.lock_ignoring_poison(); *gif) refs.add_path((*gif)->output_path.string());
    return refs;
}

// Whole seconds since the file changed, or none when its time lies in the future or is unknown.
std::optional<std::uint64_t> age_seconds(const fs::directory_entry& entry, fs::file_time_type now) {
    std::error_code ec;
    auto modified = entry.last_write_time(ec);
    if (ec || modified > now) return std::nullopt;
    return std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(now - modified).count());
}

bool old_enough(const fs::directory_entry& entry, fs::file_time_type now, std::uint64_t min_age) {
    if (min_age == 0) return true;
    auto age = age_seconds(entry, now);
    return age && *age >= min_age;
}

template <class Visit>
void for_each_plain_file(const fs::path& folder, Visit visit) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code entry_ec;
        if (entry.is_symlink(entry_ec) || !entry.is_regular_file(entry_ec)) continue;
        visit(entry);
    }
}

// The storage folders may be the user's own (a custom images folder such as ~/Pictures has its
// own "captures" or "thumbs"), so every step deletes only names exactly as the program writes them.
void prune_media_folder(const fs::path& folder, const References& refs, fs::file_time_type now, std::uint64_t min_age) {
    for_each_plain_file(folder, [&](const fs::directory_entry& entry) {
        std::string name = entry.path().filename().string();
        if (!is_generated_media_file_name(name) || refs.names_file(entry.path())) return;
        if (!old_enough(entry, now, min_age)) return;
        std::error_code ec;
        fs::remove(entry.path(), ec);
    });
}

void prune_transcode_temp(const fs::path& folder, fs::file_time_type now) {
    for_each_plain_file(folder, [&](const fs::directory_entry& entry) {
        if (!is_generated_media_file_name(entry.path().filename().string())) return;
        auto age = age_seconds(entry, now);
        if (!age || *age <= kTranscodeTempMaxAgeSeconds) return;
        std::error_code ec;
        fs::remove(entry.path(), ec);
    });
}

using StoreNames = std::span<const std::string_view>;

// The stores each folder can hold, so that only their own interrupted writes are taken for ours.
StoreNames stores_kept_in(StoreFolder kind) {
    static constexpr std::string_view kConfig[] = {kSettingsFileName, kPrivacyConsentFileName, "pin_groups.json",
                                                   "swatches.json",   "history.json",          "clipboard.json"};
    static constexpr std::string_view kDataRoot[] = {kSettingsFileName};
    static constexpr std::string_view kImages[] = {"history.json"};
    static constexpr std::string_view kClipboard[] = {"clipboard.json"};
    switch (kind) {
    case StoreFolder::Config: return kConfig;
    case StoreFolder::DataRoot: return kDataRoot;
    case StoreFolder::Images: return kImages;
    case StoreFolder::Clipboard: return kClipboard;
    }
    return {};
}

// "<store>.<32 hex>.tmp" for one of the stores kept in that folder: what an atomic write of a store
// leaves when the process is killed between writing and renaming.
bool is_abandoned_store_temp(std::string_view name, StoreNames stores) {
    constexpr std::string_view kSuffix = ".tmp";
    constexpr std::size_t kHex = 32;
    if (!name.ends_with(kSuffix) || name.size() < kSuffix.size() + kHex + 1) return false;
    const std::string_view hex = name.substr(name.size() - kSuffix.size() - kHex, kHex);
    const std::string_view stem = name.substr(0, name.size() - kSuffix.size() - kHex);
    const auto names_store = [&](std::string_view store) {
        return stem.size() == store.size() + 1 && stem.starts_with(store) && stem.back() == '.';
    };
    if (std::none_of(stores.begin(), stores.end(), names_store)) return false;
    return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void prune_store_temps(const fs::path& folder, StoreNames stores, fs::file_time_type now, std::uint64_t min_age) {
    for_each_plain_file(folder, [&](const fs::directory_entry& entry) {
        if (!is_abandoned_store_temp(entry.path().filename().string(), stores) || !old_enough(entry, now, min_age)) return;
        std::error_code ec;
        fs::remove(entry.path(), ec);
    });
}

// "<name>.<ext>.<32 hex>.tmp", the temporary path of a copy of an export into place.
bool is_abandoned_export_copy(std::string_view name) {
    constexpr std::string_view kSuffix = ".tmp";
    constexpr std::size_t kHex = 32;
    if (!name.ends_with(kSuffix) || name.size() < kSuffix.size() + kHex + 2) return false;
    const std::string_view hex = name.substr(name.size() - kSuffix.size() - kHex, kHex);
    const std::string_view stem = name.substr(0, name.size() - kSuffix.size() - kHex);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    for (std::string_view ext : {".mp4.", ".gif.", ".webm.", ".mp3."})
        if (stem.size() > ext.size() && stem.ends_with(ext)) return true;
    return false;
}

std::mutex g_in_flight_guard;
std::multiset<fs::path> g_in_flight;

void prune_thumbnails(const fs::path& folder, const References& refs, fs::file_time_type now, std::uint64_t min_age) {
    for_each_plain_file(folder, [&](const fs::directory_entry& entry) {
        if (!is_generated_thumbnail_file_name(entry.path().filename().string())) return;
        if (refs.ids.contains(entry.path().stem().string()) || refs.names_file(entry.path())) return;
        if (!old_enough(entry, now, min_age)) return;
        std::error_code ec;
        fs::remove(entry.path(), ec);
    });
}

platform::ExportFormat codec_format(ExportFormat format) {
    switch (format) {
    case ExportFormat::Jpeg: return platform::ExportFormat::Jpeg;
    case ExportFormat::Webp: return platform::ExportFormat::Webp;
    case ExportFormat::Png: break;
    }
    return platform::ExportFormat::Png;
}

std::string_view extension_for(platform::ExportFormat format) {
    switch (format) {
    case platform::ExportFormat::Jpeg: return "jpg";
    case platform::ExportFormat::Webp: return "webp";
    case platform::ExportFormat::Png: break;
    }
    return "png";
}

}  // namespace

MediaWriteInFlight::MediaWriteInFlight(AppState& state, const fs::path& file)
    : m_state(state), m_name(file.filename().string()) {
    m_state.media_writes_in_flight.lock_ignoring_poison()->insert(m_name);
}

MediaWriteInFlight::~MediaWriteInFlight() {
    auto names = m_state.media_writes_in_flight.lock_ignoring_poison();
    if (auto it = names->find(m_name); it != names->end()) names->erase(it);
}

void prune_orphan_media_files(AppState& state, std::uint64_t min_age_seconds) {
    const References refs = collect_references(state);
    const auto now = fs::file_time_type::clock::now();
    // Records of a store that did not load are unknown, so nothing in its folders counts as
    // unreferenced.
    if (refs.history_known) {
        for (const fs::path& folder : {captures_dir(state), gifs_dir(state), recordings_dir(state), covers_dir(state)})
            prune_media_folder(folder, refs, now, min_age_seconds);
    }
    if (refs.clipboard_known) prune_media_folder(clipboard_images_dir(state), refs, now, min_age_seconds);
    prune_transcode_temp(state.config_dir / "transcode_tmp", now);
    prune_store_temps(state.config_dir, stores_kept_in(StoreFolder::Config), now, min_age_seconds);
    prune_store_temps(state.data_root, stores_kept_in(StoreFolder::DataRoot), now, min_age_seconds);
    prune_store_temps(images_storage_dir(state), stores_kept_in(StoreFolder::Images), now, min_age_seconds);
    prune_store_temps(clipboard_storage_dir(state), stores_kept_in(StoreFolder::Clipboard), now, min_age_seconds);
    if (refs.history_known && refs.clipboard_known) prune_thumbnails(thumbs_dir(state), refs, now, min_age_seconds);
}

std::vector<fs::path> unlisted_media_files(AppState& state, const fs::path& folder, std::string_view prefix,
                                           std::string_view extension) {
    std::vector<fs::path> found;
    const References refs = collect_references(state);
    // Records of a history that did not load may name any of them.
    if (!refs.history_known) return found;
    for_each_plain_file(folder, [&](const fs::directory_entry& entry) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(extension) || !is_generated_media_file_name(name)) return;
        if (!refs.names_file(entry.path())) found.push_back(entry.path());
    });
    return found;
}

TemporaryInFlight::TemporaryInFlight(fs::path file) : m_file(std::move(file)) {
    std::lock_guard lock(g_in_flight_guard);
    g_in_flight.insert(m_file);
}

TemporaryInFlight::~TemporaryInFlight() {
    std::lock_guard lock(g_in_flight_guard);
    if (auto it = g_in_flight.find(m_file); it != g_in_flight.end()) g_in_flight.erase(it);
}

void remove_temporaries_in_flight() {
    std::lock_guard lock(g_in_flight_guard);
    for (const auto& file : g_in_flight) {
        std::error_code ec;
        fs::remove(file, ec);
    }
}

void remove_abandoned_export_temps(AppState& state) {
    for_each_plain_file(state.config_dir / "transcode_tmp", [](const fs::directory_entry& entry) {
        if (!is_generated_media_file_name(entry.path().filename().string())) return;
        std::error_code ec;
        fs::remove(entry.path(), ec);
    });
    for (const fs::path& folder : {videos_storage_dir(state), images_storage_dir(state)})
        for_each_plain_file(folder, [](const fs::directory_entry& entry) {
            if (!is_abandoned_export_copy(entry.path().filename().string())) return;
            std::error_code ec;
            fs::remove(entry.path(), ec);
        });
}

void remove_abandoned_store_temps(const fs::path& folder, StoreFolder kind) {
    prune_store_temps(folder, stores_kept_in(kind), fs::file_time_type::clock::now(), 0);
}

ExportTarget resolve_export_target(std::string_view chosen, ExportFormat settings_format) {
    const std::string lower = ascii_lower(chosen);
    if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) return {fs::path(std::string(chosen)), platform::ExportFormat::Jpeg};
    if (lower.ends_with(".webp")) return {fs::path(std::string(chosen)), platform::ExportFormat::Webp};
    if (lower.ends_with(".png")) return {fs::path(std::string(chosen)), platform::ExportFormat::Png};
    const platform::ExportFormat format = codec_format(settings_format);
    return {fs::path(std::string(chosen) + "." + std::string(extension_for(format))), format};
}

Result<std::string> save_image_to_images_dir(const RgbaFrame& picture, std::string_view label, const AppSettings& settings,
                                             const std::optional<std::string>& target, const fs::path& folder) {
    platform::ExportFormat format = codec_format(settings.exportFormat);
    std::string_view chosen = target ? trim_white_space(*target) : std::string_view();
    if (!chosen.empty()) {
        const ExportTarget resolved = resolve_export_target(chosen, settings.exportFormat);
        auto bytes = platform::encode_rgba_image(picture, resolved.format, settings.jpegQuality);
        if (!bytes) return fail("编码图片失败: " + bytes.error().detail);
        // The user chose the folder: it must exist (nothing is created on their behalf). The file is
        // replaced whole, so a failed write never leaves a truncated file behind.
        const fs::path& target = resolved.path;
        std::error_code ec;
        if (!fs::is_directory(target.has_parent_path() ? target.parent_path() : fs::path("."), ec))
            return fail("写入文件失败: " + std::string(std::strerror(ENOENT)));
        auto written = platform::write_file_atomically(
            target, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
            platform::FileAccess::UserDefault);
        if (!written) return fail("写入文件失败: " + written.error());
        return target.string();
    }
    std::string name = expand_filename_template(settings.filenameTemplate, label, platform::local_now());
    std::string ext = "." + std::string(extension_for(format));
    if (!ascii_lower(name).ends_with(ext)) name += ext;
    auto bytes = platform::encode_rgba_image(picture, format, settings.jpegQuality);
    if (!bytes) return fail("编码图片失败: " + bytes.error().detail);
    auto written = platform::write_export_file(folder, {bytes->data(), bytes->size()}, name);
    if (!written) return fail("保存到图片存储目录失败: " + written.error().detail);
    return written->string();
}

}  // namespace corvane::app
