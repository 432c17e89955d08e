#include "state/app_state.h"

#include <condition_variable>
#include <mutex>

#include "state/clipboard_sealed.h"

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/device_id.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/secret_store.h"
#include "corvane/platform/threads.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "settings/settings_secrets.h"
#include "settings/settings_service.h"
#include "settings/settings_store.h"
#include "state/app_secrets.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"
#include "state/store_write_failures.h"

namespace corvane::app {
namespace fs = std::filesystem;
namespace {

void make_dirs(const fs::path& dir) { (void)platform::create_folders(dir, platform::FileAccess::OwnerOnly); }

template <class T>
struct LoadedList {
    std::vector<T> items;
    bool loaded = true;
};

// The current file; else the legacy one in the configuration folder, copied (indented) to the
// current place when it held anything. The legacy file stays.
template <class T, class Parse, class Pretty>
LoadedList<T> load_list_store(const fs::path& current, const fs::path& legacy, const platform::StoreFileRules& rules,
                              Parse parse, Pretty pretty) {
    LoadedList<T> out;
    auto read_into = [&](std::string_view text) -> Status {
        out.items = CORVANE_TRY(parse(text));
        return ok();
    };
    auto read = platform::read_store_file(current, rules, read_into);
    const bool from_legacy = read.state == platform::StoreFileState::Missing;
    if (from_legacy) read = platform::read_store_file(legacy, rules, read_into);
    out.loaded = read.loaded();
    if (!out.loaded) out.items.clear();
    if (from_legacy && read.state == platform::StoreFileState::Loaded && !out.items.empty())
        (void)platform::write_file_atomically(current, pretty(out.items));
    return out;
}

void repair_history(std::vector<CaptureHistoryItem>& items) {
    for (auto& item : items) {
        const bool recording_without_cover =
            item.kind == CaptureHistoryKind::Recording && (!item.thumbnailPath || item.thumbnailPath->empty());
        if (item.frameId.empty() && !item.id.empty() && !recording_without_cover) item.frameId = item.id;
        if (!trim_white_space(item.ocrPreview).empty() && trim_white_space(item.ocrFullText).empty()) {
            item.ocrFullText = item.ocrPreview;
            item.ocrIndexed = true;
        }
    }
}

template <class T>
std::optional<std::string> serialize_list(Guarded<std::vector<T>>& list, std::string (*write)(const std::vector<T>&)) {
    auto held = list.lock_ignoring_poison();
    return write(*held);
}

constexpr auto kSecretsReaderStartWait = std::chrono::seconds(2);

void read_secret_flags(AppState& state) {
    auto present = [](std::string_view entry) -> std::optional<bool> {
        const auto found = lookup_secret(entry);
        if (!found.answered) return std::nullopt;
        return found.value && !trim_white_space(*found.value).empty();
    };
    const auto upload = present(kImageUploadSecret), translation = present(kTranslationSecret);
    auto settings = state.settings.lock_ignoring_poison();
    if (upload) settings->imageUpload.hasSecret = *upload;
    if (translation) settings->translationConfig.hasSecret = *translation;
}

// Puts the sealed entries back once the store gives their key; while it does not answer the
// file stays as it is and the entries wait, however long that takes.
void restore_sealed_entries_when_answered(AppState& state) {
    const fs::path file = clipboard_storage_dir(state) / kSealedClipboardFile;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) {
        state.sealed_clipboard_pending = false;
        return;
    }
    const ClipboardSealKey key = secret_service_seal_key();
    auto k = key(false);
    // The store's own probe notices when it answers again, and a call gives up at once while it
    // watches; once its watch has lapsed, a call is what asks the store again.
    while (!k && platform::secret_store_stalled()) {
        if (state.secrets_reader_stop) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        k = key(false);
    }
    {
        auto list = state.clipboard_entries->lock_ignoring_poison();
        state.sealed_clipboard_loaded =
            restore_sealed_clipboard_entries(file, *list, [&k](bool) { return k; });
    }
    state.sealed_clipboard_pending = false;
    // Entries pinned meanwhile were kept in memory only: seal them with the ones put back.
    state.clipboard_writer->schedule();
    // The start went on without them: the lists on show are missing them.
    if (state.sealed_clipboard_late) emit_event("clipboard-updated", true);
}

// A store that answers again after a stall: the cards learn which keys it holds, and the
// sensitive entries kept in memory meanwhile are sealed.
void store_came_back(AppState& state) {
    if (!privacy_consent_accepted(state)) return;
    read_secret_flags(state);
    const AppSettings settings = *state.settings.lock_ignoring_poison();
    emit_settings_updated(settings);
    if (!state.sealed_clipboard_pending) state.clipboard_writer->schedule();
}

void read_secrets(AppState& state, bool accepted) {
    if (!accepted) return;
    read_secret_flags(state);
    if (state.sealed_clipboard_pending) restore_sealed_entries_when_answered(state);
    if (state.secrets_reader_stop) return;
    auto id = platform::derive_device_id(platform::system_device_id_sources(kApplicationIdentifier));
    auto cached = state.device_id.lock_ignoring_poison();
    if (!*cached) *cached = std::move(id);
}

// The start waits for the reader only as long as a store that answers needs.
void start_secrets_reader(AppState& state, bool accepted) {
    struct Done {
        std::mutex guard;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    auto reader = platform::start_named_thread("corvane-keyring-reader", [&state, accepted, done] {
        read_secrets(state, accepted);
        std::lock_guard lock(done->guard);
        done->done = true;
        done->cv.notify_all();
    });
    if (!reader) {
        read_secrets(state, accepted);
        return;
    }
    state.secrets_reader = std::move(*reader);
    std::unique_lock lock(done->guard);
    if (!done->cv.wait_for(lock, kSecretsReaderStartWait, [&] { return done->done; })) state.sealed_clipboard_late = true;
}

}  // namespace

fs::path crash_log_file(const fs::path& config_dir) { return config_dir / "crash_log.txt"; }

AppState::AppState(fs::path config, fs::path root, bool portable)
    : config_dir(std::move(config)),
      data_root(std::move(root)),
      portable_data(portable),
      crash_log_path(crash_log_file(config_dir)),
      ffmpeg_plugin_dir(config_dir / "plugins" / "ffmpeg"),
      frames(std::make_shared<Guarded<FrameStore>>("frames", FrameStore(platform::new_uuid_hex))),
      toast_generation(std::make_shared<std::atomic<std::uint64_t>>(0)),
      history(std::make_shared<HistoryList>("history")),
      clipboard_entries(std::make_shared<ClipboardList>("clipboard_entries")) {}

AppState::~AppState() {
    platform::on_secret_store_back({});
    secrets_reader_stop = true;
    if (secrets_reader.joinable()) secrets_reader.join();
    // The writers flush in their destructors; drop them while the lists they read still exist.
    history_writer.reset();
    clipboard_writer.reset();
}

std::unique_ptr<AppState> init_app_state(const fs::path& config_dir, const fs::path& data_root, bool portable_data) {
    make_dirs(config_dir);
    make_dirs(config_dir / "transcode_tmp");
    make_dirs(data_root);
    auto state = std::make_unique<AppState>(config_dir, data_root, portable_data);
    // Leftovers of writes cut short by a kill go before anything is read: settings.json lives in
    // these two folders, the lists in the storage folders that the settings name.
    remove_abandoned_store_temps(config_dir, StoreFolder::Config);
    remove_abandoned_store_temps(data_root, StoreFolder::DataRoot);

    bool consent_loaded = true;
    const PrivacyConsentState consent = load_privacy_consent(config_dir, &consent_loaded);
    const bool accepted = consent.accepted;
    // The hasSecret flags come from the credential store's reader below.
    auto report = load_settings_at_startup({config_dir, data_root, portable_data}, accepted, {});
    *state->settings.lock_ignoring_poison() = report.settings;
    state->settings_loaded = !report.rejected_file.has_value();
    *state->privacy_consent.lock_ignoring_poison() = consent;

    const fs::path images = images_storage_dir(*state), clipboard = clipboard_storage_dir(*state);
    remove_abandoned_store_temps(images, StoreFolder::Images);
    remove_abandoned_store_temps(clipboard, StoreFolder::Clipboard);
    remove_abandoned_export_temps(*state);
    for (auto dir : {captures_dir(*state), gifs_dir(*state), thumbs_dir(*state), recordings_dir(*state),
                     covers_dir(*state), clipboard_images_dir(*state)})
        (void)dir;

    auto history = load_list_store<CaptureHistoryItem>(images / "history.json", config_dir / "history.json",
                                                       {platform::kHistoryFileMaxBytes}, parse_history_items,
                                                       history_items_to_pretty_json);
    repair_history(history.items);
    auto entries = load_list_store<ClipboardEntry>(clipboard / "clipboard.json", config_dir / "clipboard.json",
                                                   {platform::kClipboardFileMaxBytes}, parse_clipboard_entries,
                                                   serialize_clipboard_entries_pretty);
    *state->history->lock_ignoring_poison() = std::move(history.items);
    *state->clipboard_entries->lock_ignoring_poison() = std::move(entries.items);
    // Before consent nothing sensitive was recorded, and the key is read only with consent.
    state->sealed_clipboard_pending = accepted && entries.loaded;
    state->history_loaded = history.loaded;
    state->clipboard_loaded = entries.loaded;
    bool groups_loaded = true, swatches_loaded = true;
    *state->pin_groups.lock_ignoring_poison() = load_pin_groups(config_dir, &groups_loaded);
    *state->color_swatches.lock_ignoring_poison() = load_color_swatches(config_dir, &swatches_loaded);
    state->pin_groups_loaded = groups_loaded;
    state->color_swatches_loaded = swatches_loaded;
    state->privacy_consent_loaded = consent_loaded;

    // The writers exist before the reader, which schedules the clipboard's once its sealed
    // entries are back; nothing is written before a change.
    auto history_list = state->history;
    state->history_writer = std::make_unique<platform::JsonStoreWriter>(
        images / "history.json", [history_list] { return serialize_list(*history_list, history_items_to_json); });
    auto clipboard_list = state->clipboard_entries;
    AppState* owner = state.get();  // owns the writer, so outlives it
    state->clipboard_writer = std::make_unique<platform::JsonStoreWriter>(
        clipboard / "clipboard.json", [clipboard_list, owner]() -> std::optional<std::string> {
            const fs::path sealed = clipboard_storage_dir(*owner) / kSealedClipboardFile;
            SealedClipboardEntries kept;
            std::string text;
            {
                auto held = clipboard_list->lock_ignoring_poison();
                kept = collect_sealed_clipboard_entries(*held);
                text = serialize_clipboard_store(*held);
            }
            // Secrets are read and stored only with consent; without it nothing is sealed.
            if (!owner->sealed_clipboard_pending)
                (void)write_sealed_clipboard_entries(sealed, kept, [owner](bool create) -> std::optional<std::string> {
                if (!privacy_consent_accepted(*owner)) return std::nullopt;
                return secret_service_seal_key()(create);
            });
            return text;
        });

    start_secrets_reader(*state, accepted);
    platform::on_secret_store_back([owner] { store_came_back(*owner); });

    tell_of_failing_store_writes(*state);

    CameraBubbleConfig bubble = report.settings.cameraBubble;
    bubble.enabled = false;
    *state->camera_bubble_config.lock_ignoring_poison() = bubble;
    *state->split_dock.lock_ignoring_poison() = initial_split_dock_state(report.settings.splitDockConfig);
    return state;
}

std::string get_device_id(AppState& state) {
    auto cached = state.device_id.lock_ignoring_poison();
    if (!*cached) *cached = platform::derive_device_id(platform::system_device_id_sources(kApplicationIdentifier));
    return **cached;
}

Status check_list_stores_loaded(const AppState& state) {
    if (!state.history_loaded) return fail("history.json 未能读取，已另存，跳过清理未引用的媒体文件");
    if (!state.clipboard_loaded) return fail("clipboard.json 未能读取，已另存，跳过清理未引用的媒体文件");
    return ok();
}

}  // namespace corvane::app
