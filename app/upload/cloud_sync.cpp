#include "upload/cloud_sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>

#include "clipboard/clipboard_history.h"
#include "corvane/clipboard_store.h"
#include "corvane/content_hash.h"
#include "corvane/json_list.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/store_file.h"
#include "corvane/text_utils.h"
#include "corvane/upload.h"
#include "lib/events.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "state/storage_paths.h"
#include "upload/history_upload.h"
#include "upload/upload_config.h"
#include "upload/upload_transport.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTargetKeyPrefix = "target:";

// A pulled clipboard file is a clipboard list, not any object the store can fetch: the longest
// list the settings allow is 1000 entries (pinned ones may run past it), each text cut to 64,000
// characters. Beyond these it is no file of ours, and its records are not built.
constexpr std::size_t kPulledClipboardMaxEntries = 5000;
constexpr std::uint64_t kPulledClipboardMaxBytes = 32ull << 20;

// Load, join and save of the manifest by any writer of this process, one at a time.
std::mutex& manifest_mutex() {
    static std::mutex m;
    return m;
}

std::atomic<bool> g_clipboard_auto_sync_busy{false};

void add_saturating(std::uint32_t& counter, std::uint64_t n = 1) {
    counter = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(counter) + n, UINT32_MAX));
}
void add_saturating(std::uint64_t& counter, std::uint64_t n) {
    counter = n > std::numeric_limits<std::uint64_t>::max() - counter ? std::numeric_limits<std::uint64_t>::max()
                                                                       : counter + n;
}

// A manifest names each object synced to the target once, in under 100 bytes: 16 MiB is far more
// objects than the lists ever hold.
constexpr std::uint64_t kManifestFileMaxBytes = 16ull << 20;

// The keys of the file for the target, or none when the file belongs to another target or
// cannot be read as an array of texts.
std::set<std::string> read_manifest_file(const fs::path& file, std::string_view target_key) {
    auto text = platform::read_store_text(file, {kManifestFileMaxBytes});
    if (!text || !*text) return {};
    auto keys = parse_store_record<std::vector<std::string>>(**text);
    if (!keys) return {};
    std::set<std::string> out;
    bool ours = false;
    for (auto& key : *keys) {
        if (key.starts_with(kTargetKeyPrefix)) {
            if (key != target_key) return {};
            ours = true;
        } else {
            out.insert(std::move(key));
        }
    }
    return ours ? out : std::set<std::string>{};
}

// ---- preparation -----------------------------------------------------------------------------

struct HistorySyncFile {
    std::string id;
    CaptureHistoryKind kind = CaptureHistoryKind::Screenshot;
    fs::path path;
};

struct ClipboardSyncEntry {
    ClipboardEntry entry;
    std::optional<fs::path> image;
};

struct SyncPreparation {
    ImageUploadConfig config;
    std::string secret;
    fs::path root;
    std::set<std::string> manifest;
    std::vector<HistorySyncFile> files;
    std::vector<ClipboardSyncEntry> clipboard;
};

Result<SyncPreparation> prepare_cloud_sync(AppState& state) {
    SyncPreparation out;
    out.config = default_image_upload_config();
    if (auto settings = state.settings.lock()) out.config = (*settings)->imageUpload;
    out.secret = read_image_upload_secret(state).value_or("");
    out.root = state.data_root;
    out.manifest = load_cloud_sync_manifest(out.root, cloud_sync_target_key(out.config));
    std::vector<CaptureHistoryItem> items;
    {
        auto list = state.history->lock("history");
        if (!list) return fail(list.error());
        items = **list;
    }
    // Paths are resolved with the lock released: resolving reads the storage settings.
    for (const auto& item : items)
        if (auto path = resolve_stored_media_path(state, item.filePath, item.kind))
            out.files.push_back({item.id, item.kind, std::move(*path)});
    std::vector<ClipboardEntry> entries;
    {
        auto list = state.clipboard_entries->lock("clipboard");
        if (!list) return fail(list.error());
        for (const auto& e : **list)
            if (!e.isSensitive) entries.push_back(e);
    }
    for (auto& e : entries) {
        std::optional<fs::path> image;
        if (e.imagePath) image = resolve_clipboard_file_path(state, *e.imagePath);
        out.clipboard.push_back({std::move(e), std::move(image)});
    }
    return out;
}

struct SyncSwitches {
    bool images = false, videos = false, clipboard = false;
};

SyncSwitches resolve_scope(const ImageUploadConfig& config, const std::optional<std::string>& scope) {
    const std::string word = ascii_lower(trim_white_space(scope.value_or("all")));
    if (word == "image" || word == "images") return {true, false, false};
    if (word == "video" || word == "videos") return {false, true, false};
    if (word == "clipboard") return {false, false, true};
    return {config.syncImages, config.syncVideos, config.syncClipboard};
}

// The last component of the path when it is valid UTF-8, else the id and the extension.
std::string own_name(const fs::path& path, std::string_view id, std::string_view extension) {
    const std::string name = path.filename().string();
    if (!name.empty() && is_valid_utf8(name)) return name;
    return std::string(id) + std::string(extension);
}

// ---- the run ---------------------------------------------------------------------------------

struct SyncRun {
    const SyncPreparation& prep;
    UploadClient& client;
    std::set<std::string> manifest;
    CloudSyncSummary summary;
    std::optional<std::string> error;
    std::uint32_t skipped = 0;          // unreadable, empty or too large
    std::uint32_t imageBacklog = 0;     // new images past the cap
    std::uint32_t videoBacklog = 0;     // new recordings past the cap

    // Streams the file up in its folder; false when it was skipped (a later run tries again).
    bool put_file(const fs::path& path, std::uint64_t max_size, std::string_view folder, const std::string& name,
                  std::string_view fallback_type, bool sniff) {
        auto body = UploadBody::of_file(path);
        if (!body || body->size() == 0 || body->size() > max_size) {
            ++skipped;
            return false;
        }
        std::string type(fallback_type);
        // The type the bytes announce: a JPEG or WebP goes up as what it is.
        if (sniff) type = std::string(sniff_image_content_type(body->head(16)).value_or(fallback_type));
        auto sent = upload_object(client, prep.config, prep.secret, folder, name, type, *body);
        if (!sent) {
            error = sent.error();
            return false;
        }
        add_saturating(summary.bytesTransferred, body->size());
        return true;
    }

    void images() {
        std::uint32_t done = 0;
        for (const auto& f : prep.files) {
            if (f.kind == CaptureHistoryKind::Recording) continue;
            const std::string key = "img:" + f.id;
            if (manifest.contains(key)) continue;
            if (done == kSyncImagesPerRun) {
                ++imageBacklog;
                continue;
            }
            const bool gif = f.kind == CaptureHistoryKind::Gif;
            if (put_file(f.path, std::numeric_limits<std::uint64_t>::max(), gif ? "gifs" : "images",
                         own_name(f.path, f.id, gif ? ".gif" : ".png"), gif ? "image/gif" : "image/png", true)) {
                manifest.insert(key);
                add_saturating(summary.imagesUploaded);
                ++done;
            }
            if (error) return;
        }
    }

    void videos() {
        std::uint32_t done = 0;
        for (const auto& f : prep.files) {
            if (f.kind != CaptureHistoryKind::Recording) continue;
            const std::string key = "vid:" + f.id;
            if (manifest.contains(key)) continue;
            if (done == kSyncVideosPerRun) {
                ++videoBacklog;
                continue;
            }
            if (put_file(f.path, kMediaUploadLimit, "videos", own_name(f.path, f.id, ".mp4"), "video/mp4", false)) {
                manifest.insert(key);
                add_saturating(summary.videosUploaded);
                ++done;
            }
            if (error) return;
        }
    }

    void clipboard() {
        std::vector<ClipboardEntry> out;
        for (const auto& c : prep.clipboard) {
            ClipboardEntry entry = c.entry;
            if (entry.kind == ClipboardEntryKind::Image && c.image) {
                const std::string name = own_name(*c.image, entry.id, ".png");
                const std::string key = "cbimg:" + entry.id;
                if (!manifest.contains(key) &&
                    put_file(*c.image, std::numeric_limits<std::uint64_t>::max(), "clipboard/images", name, "image/png",
                             true)) {
                    manifest.insert(key);
                    add_saturating(summary.clipboardImagesUploaded);
                }
                if (error) return;
                entry.imagePath = name;
            }
            out.push_back(std::move(entry));
        }
        const std::string text = serialize_clipboard_entries_pretty(out);
        auto sent = upload_object(client, prep.config, prep.secret, "clipboard", "clipboard.json", "application/json", text);
        if (!sent) {
            error = sent.error();
            return;
        }
        add_saturating(summary.clipboardEntriesSynced, out.size());
        add_saturating(summary.bytesTransferred, text.size());
    }

    std::uint64_t files_done() const {
        return std::uint64_t(summary.imagesUploaded) + summary.videosUploaded + summary.clipboardImagesUploaded;
    }
};

// What a run that went through left behind, after its counts.
std::string sync_leftovers(const SyncRun& run, bool custom_skipped_phases) {
    std::string out;
    if (run.skipped > 0)
        out += "；" + std::to_string(run.skipped) + " 个文件无法读取、为空或超过 512MB，已跳过";
    if (run.imageBacklog > 0)
        out += "；另有 " + std::to_string(run.imageBacklog) + " 个图片/GIF 超出单次 30 个上限，下次同步继续";
    if (run.videoBacklog > 0)
        out += "；另有 " + std::to_string(run.videoBacklog) + " 个视频超出单次 10 个上限，下次同步继续";
    if (custom_skipped_phases) out += "；自定义 HTTP 图床不支持同步视频与剪贴板，已跳过";
    return out;
}

// ---- the pull --------------------------------------------------------------------------------

struct PullSettings {
    ImageUploadConfig config;
    std::uint32_t maxItems = 0;
    std::string secret;
    fs::path imagesDir;
};

// One plain file name of the program's own clipboard images.
bool acceptable_pulled_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
           is_managed_media_file_name(name);
}

// Whether the bytes are a picture whose pixels hash as the entry says.
bool image_matches_hash(std::string_view bytes, std::string_view hash) {
    if (!sniff_image_content_type(bytes)) return false;
    auto frame = platform::decode_outside_image_frame(
        platform::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return frame && rgba_content_hash(frame->width, frame->height, frame->pixels) == hash;
}

// Fetches or finds the entry's picture (on the blocking pool); false when the entry is dropped.
bool settle_pulled_image(UploadClient& client, const PullSettings& s, ClipboardEntry& entry, CloudSyncSummary& summary) {
    std::optional<std::string> name = entry.imagePath ? path_file_name(*entry.imagePath) : std::nullopt;
    if (!name) name = entry.id + ".png";
    entry.frameId.clear();
    if (!acceptable_pulled_name(*name)) {
        entry.imagePath.reset();
        return true;
    }
    const fs::path local = s.imagesDir / *name;
    entry.imagePath = local.string();
    std::error_code ec;
    if (fs::exists(local, ec)) {
        // An existing file is never replaced; it must be the entry's picture.
        auto bytes = platform::read_file(local);
        return bytes && image_matches_hash(*bytes, entry.contentHash);
    }
    auto fetched = fetch_object(client, s.config, s.secret, "clipboard/images", *name);
    if (!fetched || !*fetched || (*fetched)->empty()) return true;
    if (!image_matches_hash(**fetched, entry.contentHash)) return false;
    fs::create_directories(s.imagesDir, ec);
    if (platform::write_file_atomically(local, **fetched)) {
        add_saturating(summary.clipboardImagesUploaded);
        add_saturating(summary.bytesTransferred, (*fetched)->size());
    }
    return true;
}

}  // namespace

// The hash is checked against what is kept.
Result<std::vector<ClipboardEntry>> parse_pulled_clipboard_entries(std::string_view text) {
    JsonListRules rules;
    rules.max_elements = kPulledClipboardMaxEntries;
    // Without an id and a hash an entry is never taken, so it is not built either.
    rules.keep_object = [](const Json& e) {
        auto named = [&](std::string_view key) {
            const auto it = e.find(key);
            return it != e.end() && it->is_string() && !it->template get_ref<const std::string&>().empty();
        };
        return named("id") && named("contentHash");
    };
    const JsonTree list = CORVANE_TRY(parse_json_list_strict(text, rules));
    std::vector<ClipboardEntry> entries;
    CORVANE_TRY(json_read(*list, entries));
    for (auto& e : entries)
        if (e.kind != ClipboardEntryKind::Image && utf8_char_count(e.textContent) > kClipboardTextMaxChars)
            e.textContent = std::string(utf8_prefix(e.textContent, kClipboardTextMaxChars));
    return entries;
}

namespace {

// The entries the limit drops are discarded with their files left in place, so pulled records
// never steer a deletion. A count is never raised by a pull: the larger of the two is kept.
void merge_into(std::vector<ClipboardEntry>& list, const std::vector<ClipboardEntry>& entries,
                std::uint32_t max_items) {
    for (const auto& entry : entries) {
        const auto same = std::find_if(list.begin(), list.end(),
                                       [&](const ClipboardEntry& e) { return e.contentHash == entry.contentHash; });
        const std::optional<std::uint32_t> local =
            same == list.end() ? std::nullopt : std::optional<std::uint32_t>(same->copyCount);
        (void)insert_clipboard_entry(list, entry, max_items);
        if (local) list.front().copyCount = std::max(*local, entry.copyCount);
    }
}

// Merges into a copy of the list outside the clipboard lock, which is taken only to copy and to
// put the result in place while the list is still the one copied; a list changed meanwhile is
// copied again, and after a few tries the merge runs under the lock.
Status merge_pulled_clipboard_entries(AppState& state, std::vector<ClipboardEntry> entries, std::uint32_t max_items) {
    Status merged = ok();
    bool placed = false;
    for (int attempt = 0; attempt < 3 && merged && !placed; ++attempt) {
        std::vector<ClipboardEntry> before;
        if (auto list = state.clipboard_entries->lock("clipboard")) before = **list;
        else merged = fail(list.error());
        if (!merged) break;
        std::vector<ClipboardEntry> after = before;
        merge_into(after, entries, max_items);
        if (auto list = state.clipboard_entries->lock("clipboard")) {
            if (**list == before) {
                **list = std::move(after);
                placed = true;
            }
        } else {
            merged = fail(list.error());
        }
    }
    if (merged && !placed) {
        if (auto list = state.clipboard_entries->lock("clipboard")) merge_into(**list, entries, max_items);
        else merged = fail(list.error());
    }
    if (merged) schedule_clipboard_store(state);
    if (state.history_writer) platform::flush_json_store(*state.history_writer);
    if (state.clipboard_writer) platform::flush_json_store(*state.clipboard_writer);
    return merged;
}

// Why a pulled entry is not taken: an id that could name a path, or a hash that is not its own
// content. None for an entry that fits (a picture's hash is checked against its file later).
enum class PullRefusal { None, UnsafeId, HashMismatch };

PullRefusal pulled_entry_refusal(const ClipboardEntry& e) {
    if (e.id.empty() || contains_unsafe_id_char(e.id) || e.contentHash.empty()) return PullRefusal::UnsafeId;
    if (e.kind == ClipboardEntryKind::Image) return PullRefusal::None;
    return text_content_hash(e.textContent) == e.contentHash ? PullRefusal::None : PullRefusal::HashMismatch;
}

// What the pull left out, told after what it merged.
std::string pull_refusals_text(std::size_t mismatched, std::size_t unsafe) {
    std::string out;
    if (mismatched) out += "，" + std::to_string(mismatched) + " 条内容校验不符已跳过";
    if (unsafe) out += "，" + std::to_string(unsafe) + " 条记录编号不安全已跳过";
    return out;
}

}  // namespace

const RecordFields<CloudSyncSummary>& json_fields(CloudSyncSummary*) {
    using R = CloudSyncSummary;
    static constexpr JsonField<R> fields[] = {
        field<&R::imagesUploaded>("imagesUploaded"),
        field<&R::videosUploaded>("videosUploaded"),
        field<&R::clipboardEntriesSynced>("clipboardEntriesSynced"),
        field<&R::clipboardImagesUploaded>("clipboardImagesUploaded"),
        field<&R::bytesTransferred>("bytesTransferred"),
        field<&R::syncedAt>("syncedAt"),
        field<&R::message>("message"),
    };
    static constexpr RecordFields<R> record{"CloudSyncSummary", fields};
    return record;
}

std::string cloud_sync_target_key(const ImageUploadConfig& config) {
    std::string endpoint(trim_white_space(config.endpoint));
    while (endpoint.ends_with('/')) endpoint.pop_back();
    const std::string prefix = join_remote_dir(config.pathPrefix, "");
    return std::string(kTargetKeyPrefix) +
           sha256_hex_of_parts({enum_name(config.provider), "\n", endpoint, "\n", trim_white_space(config.bucket), "\n",
                                prefix});
}

std::set<std::string> load_cloud_sync_manifest(const fs::path& folder, std::string_view target_key) {
    std::lock_guard lock(manifest_mutex());
    return read_manifest_file(folder / kCloudSyncManifestFile, target_key);
}

void save_cloud_sync_manifest(const fs::path& folder, std::string_view target_key, const std::set<std::string>& keys) {
    std::lock_guard lock(manifest_mutex());
    const fs::path file = folder / kCloudSyncManifestFile;
    std::set<std::string> all = read_manifest_file(file, target_key);
    all.insert(keys.begin(), keys.end());
    all.insert(std::string(target_key));
    // A std::set orders by bytes, a shorter key before a longer one it begins.
    Json array = Json::array();
    for (const auto& key : all) array.push_back(key);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path temp = folder / (".cloud_sync_manifest_" + platform::new_uuid_hex() + ".tmp");
    if (!platform::write_file_atomically(temp, dump_json_compact(array))) return;
    fs::rename(temp, file, ec);
    if (ec) {
        fs::remove(file, ec);
        fs::rename(temp, file, ec);
    }
}

void mark_cloud_synced(const fs::path& folder, std::string_view target_key, std::string_view key) {
    save_cloud_sync_manifest(folder, target_key, {std::string(key)});
}

Result<CloudSyncSummary> run_cloud_sync_job(AppState& state, std::optional<std::string> scope) {
    const SyncPreparation prep = CORVANE_TRY(
        platform::await_blocking([&state] { return prepare_cloud_sync(state); }, "准备云盘/NAS 同步任务异常: "));
    const ImageUploadConfig& config = prep.config;
    if (config.provider == UploadProvider::None) return fail(std::string(kSyncPickProtocol));
    if (!is_valid_http_url(trim_white_space(config.endpoint))) return fail(std::string(kUploadEndpointRefused));
    const SyncSwitches on = resolve_scope(config, scope);
    if (!on.images && !on.videos && !on.clipboard) return fail(std::string(kSyncNothingChosen));
    const bool custom = config.provider == UploadProvider::CustomHttp;
    if (custom && !on.images) return fail(std::string(kSyncCustomHostImagesOnly));

    return platform::await_blocking(
        [&]() -> Result<CloudSyncSummary> {
            // One client, and so one kept-alive connection, for every request of the run.
            UploadClient client = CORVANE_TRY(build_upload_http_client(kCloudSyncTimeoutSeconds));
            SyncRun run{prep, client, prep.manifest, {}, {}};
            if (on.images) run.images();
            if (on.videos && !run.error && !custom) run.videos();
            if (on.clipboard && !run.error && !custom) run.clipboard();
            save_cloud_sync_manifest(prep.root, cloud_sync_target_key(config), run.manifest);
            run.summary.syncedAt = platform::now_ms();
            if (run.error) {
                const std::uint64_t n = run.files_done();
                if (n == 0) return fail(*run.error);
                return fail(*run.error + "（本次已传完的 " + std::to_string(n) + " 个文件已记录，下次同步会从中断处继续）");
            }
            const CloudSyncSummary& s = run.summary;
            run.summary.message = "同步完成：图片/GIF " + std::to_string(s.imagesUploaded) + " 个，视频 " +
                                  std::to_string(s.videosUploaded) + " 个，剪贴板 " +
                                  std::to_string(s.clipboardEntriesSynced) + " 条（含图片 " +
                                  std::to_string(s.clipboardImagesUploaded) + " 张）" +
                                  sync_leftovers(run, custom && (on.videos || on.clipboard));
            return run.summary;
        },
        "云盘/NAS 同步线程异常: ");
}

Result<CloudSyncSummary> pull_clipboard_from_cloud(AppState& state) {
    const PullSettings s = CORVANE_TRY(platform::await_blocking(
        [&state]() -> Result<PullSettings> {
            const AppSettings settings = load_settings_snapshot(state);
            return PullSettings{settings.imageUpload, settings.clipboardMaxItems,
                                read_image_upload_secret(state).value_or(""), clipboard_images_dir(state)};
        },
        "读取剪贴板同步配置异常: "));
    if (s.config.provider == UploadProvider::None) return fail(std::string(kPullPickProtocol));
    if (!is_valid_http_url(trim_white_space(s.config.endpoint))) return fail(std::string(kUploadEndpointRefused));

    CloudSyncSummary summary;
    std::vector<ClipboardEntry> entries;
    std::size_t mismatched = 0, unsafe = 0;
    const bool found = CORVANE_TRY(platform::await_blocking(
        [&]() -> Result<bool> {
            UploadClient client = CORVANE_TRY(build_upload_http_client(kClipboardPullTimeoutSeconds));
            client.set_reply_limit(kPulledClipboardMaxBytes);
            auto remote = fetch_object(client, s.config, s.secret, "clipboard", "clipboard.json");
            client.set_reply_limit(kFetchReplyLimit);
            if (!remote) return fail(remote.error());
            if (!*remote) return false;
            summary.bytesTransferred = (*remote)->size();
            auto parsed = parse_pulled_clipboard_entries(**remote);
            remote->reset();
            if (!parsed) return fail(std::string(kPullParseFailed) + parsed.error());
            std::stable_sort(parsed->begin(), parsed->end(),
                             [](const ClipboardEntry& a, const ClipboardEntry& b) { return a.updatedAt < b.updatedAt; });
            for (auto& entry : *parsed) {
                const PullRefusal refusal = pulled_entry_refusal(entry);
                if (refusal != PullRefusal::None) {
                    ++(refusal == PullRefusal::HashMismatch ? mismatched : unsafe);
                    continue;
                }
                if (entry.kind == ClipboardEntryKind::Image) {
                    if (!settle_pulled_image(client, s, entry, summary)) {
                        ++mismatched;
                        continue;
                    }
                } else {
                    // Only pictures have files: a path on any other entry names nothing of ours.
                    entry.imagePath.reset();
                    entry.frameId.clear();
                }
                entries.push_back(std::move(entry));
            }
            add_saturating(summary.clipboardEntriesSynced, entries.size());
            return true;
        },
        "拉取云端剪贴板线程异常: "));
    summary.syncedAt = platform::now_ms();
    if (!found) {
        summary.message = std::string(kPullNothingRemote);
        return summary;
    }
    CORVANE_TRY(platform::await_blocking(
        [&] { return merge_pulled_clipboard_entries(state, std::move(entries), s.maxItems); },
        "合并剪贴板记录线程异常: "));
    emit_event(kClipboardUpdated, true);
    summary.syncedAt = platform::now_ms();
    summary.message = "已从云盘 / NAS 合并 " + std::to_string(summary.clipboardEntriesSynced) + " 条剪贴板记录（下载图片 " +
                      std::to_string(summary.clipboardImagesUploaded) + " 张）" + pull_refusals_text(mismatched, unsafe);
    return summary;
}

bool clipboard_change_starts_auto_sync(const ImageUploadConfig& config, const ClipboardEntry& recorded) {
    if (!config.enabled || !config.autoSyncClipboard) return false;
    if (config.provider != UploadProvider::Webdav && config.provider != UploadProvider::S3Compatible) return false;
    return recorded.kind == ClipboardEntryKind::Image || !recorded.isSensitive;
}

void auto_sync_clipboard_after_change(AppState& state, const ClipboardEntry& recorded) {
    ImageUploadConfig config = default_image_upload_config();
    if (auto settings = state.settings.lock()) config = (*settings)->imageUpload;
    if (!clipboard_change_starts_auto_sync(config, recorded)) return;
    bool idle = false;
    if (!g_clipboard_auto_sync_busy.compare_exchange_strong(idle, true)) return;
    // Released when the task ends or is destroyed unrun (the runtime shutting down).
    struct BusyRelease {
        ~BusyRelease() { g_clipboard_auto_sync_busy.store(false); }
    };
    auto release = std::make_shared<BusyRelease>();
    // The history is read after the wait, so the copies made meanwhile go up in this run.
    platform::Runtime::instance().run_after(std::chrono::milliseconds(1500), [&state, release] {
        (void)run_cloud_sync_job(state, "clipboard");
    });
}

bool clipboard_auto_sync_busy() { return g_clipboard_auto_sync_busy.load(); }

}  // namespace corvane::app
