// The one application state of the process, built once at start-up by init_app_state and lent
// to every command, hotkey and tray action, window handler and worker thread.
//
// Every shared collection sits behind its own Guarded lock, taken one at a time for short
// sections. Fields marked "shared" are reference-counted so that worker threads and the JSON
// persist callbacks can keep them beyond one borrow of the state. Paths and flags set here never
// change. Slots of features that are not part of the program yet join this record with them;
// release_frame_if_unreferenced (frame_ops.h) then checks them as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvane/frame_store.h"
#include "corvane/media/screen_recorder.h"
#include "corvane/guarded.h"
#include "corvane/ocr_text.h"
#include "corvane/pin_meta.h"
#include "corvane/privacy_vault.h"
#include "corvane/qr_scan.h"
#include "corvane/platform/json_store_writer.h"
#include "capture/capture_session_record.h"
#include "photo/photo_editor_session.h"
#include "settings/app_settings.h"
#include "settings/privacy_consent.h"
#include "state/capture_history_item.h"
#include "state/clipboard_entry.h"
#include "state/gif_recording_records.h"
#include "state/recording_records.h"
#include "state/small_stores.h"
#include "state/split_records.h"
#include "state/staging_shelf.h"

namespace corvane::app {

class OcrIndexQueue;

using HistoryList = Guarded<std::vector<CaptureHistoryItem>>;
using ClipboardList = Guarded<std::vector<ClipboardEntry>>;

inline constexpr const char* kTeleprompterWelcomeText =
    "欢迎使用 珂梵 Corvane 录屏隐形提词器\n\n"
    "• 本窗口不会出现在珂梵自己的录屏与截图中，其他录屏软件仍可录到\n"
    "• 可拖动窗口至摄像头下方，边看提纲边自然讲解\n"
    "• 支持从剪贴板历史一键送入提词器，调节滚动速度与字号";

inline constexpr std::size_t kMaxMediaPaths = 32;

// The handle of a waiting browser sign-in (defined by the account commands).
struct PendingAccountLogin;
// The running scrolling capture (defined by the scroll session).
struct ScrollSession;
// The running step recording (defined by the step recorder).
struct SopSession;

// The "/media/" table: id to path, with each entry's last registration or use, so a full table
// gives up the entry unused for longest.
struct MediaPathTable : std::map<std::string, std::filesystem::path> {
    std::map<std::string, std::uint64_t> last_use;
    std::uint64_t clock = 0;
    void touch(const std::string& id) { last_use[id] = ++clock; }
};

struct AppState {
    AppState(std::filesystem::path config_dir, std::filesystem::path data_root, bool portable_data);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    // Flushes both list stores (their writers flush and stop).
    ~AppState();

    const std::filesystem::path config_dir;
    const std::filesystem::path data_root;
    const bool portable_data;
    const std::filesystem::path crash_log_path;     // config_dir/crash_log.txt
    const std::filesystem::path ffmpeg_plugin_dir;  // config_dir/plugins/ffmpeg

    // shared; poison texts "frames lock poisoned" and "frame store lock poisoned"
    std::shared_ptr<Guarded<FrameStore>> frames;
    std::shared_ptr<std::atomic<std::uint64_t>> toast_generation;

    // shared, newest first; written by history_writer
    std::shared_ptr<HistoryList> history;
    // shared, newest first; written by clipboard_writer; poison texts "clipboard_entries lock
    // poisoned" and "clipboard lock poisoned"
    std::shared_ptr<ClipboardList> clipboard_entries;
    std::unique_ptr<platform::JsonStoreWriter> history_writer;
    std::unique_ptr<platform::JsonStoreWriter> clipboard_writer;
    // False when the store's file existed but could not be read at start-up (it was kept aside).
    // Deleting media that a store no longer names must not run for a store that did not load.
    std::atomic<bool> history_loaded{true};
    std::atomic<bool> clipboard_loaded{true};
    // False when settings.json existed but was refused at start-up: the program runs on the
    // defaults and the file was kept aside as "settings.json.invalid-<ms>".
    std::atomic<bool> settings_loaded{true};
    // False when a file of the configuration or clipboard folder was kept aside at start-up and
    // its list started without it: the sealed clipboard entries, pin_groups.json, swatches.json,
    // privacy.json (the consent is then asked again).
    std::atomic<bool> sealed_clipboard_loaded{true};
    std::atomic<bool> privacy_consent_loaded{true};
    std::atomic<bool> pin_groups_loaded{true};
    std::atomic<bool> color_swatches_loaded{true};
    // The credential store is read on its own thread (it may hold a call for seconds); the start
    // waits for it only briefly ("late" when it went on without it). Until the sealed entries are
    // back in the list the writer leaves their file alone.
    std::atomic<bool> sealed_clipboard_pending{false};
    std::atomic<bool> sealed_clipboard_late{false};
    std::atomic<bool> secrets_reader_stop{false};
    std::thread secrets_reader;

    Guarded<std::optional<std::string>> device_id{"device_id"};
    // media id -> file, for the "/media/" route; at most kMaxMediaPaths entries
    Guarded<MediaPathTable> media_paths{"media_paths"};
    // Names of media files being written whose record does not exist yet (MediaWriteInFlight).
    Guarded<std::multiset<std::string>> media_writes_in_flight{"media_writes_in_flight"};
    Guarded<AppSettings> settings{"settings"};
    Guarded<PrivacyConsentState> privacy_consent{"privacy_consent"};
    Guarded<std::vector<std::string>> clipboard_queue{"clipboard_queue"};
    Guarded<std::optional<std::string>> clipboard_last_seen_key{"clipboard_last_seen_key"};
    Guarded<std::string> teleprompter_text{"teleprompter_text", kTeleprompterWelcomeText};
    // Memory only, empty at every start: the shelf (newest first, at most kStagingShelfMax) and
    // the vault's mappings and custom terms.
    Guarded<std::vector<StagingShelfItem>> staging_shelf{"staging_shelf"};
    Guarded<PrivacyVault> privacy_vault{"privacy_vault"};
    // Pins that show a sensitive clipboard entry in full: pin id and entry id. Each pin closes
    // when its entry expires or is deleted.
    Guarded<std::vector<std::pair<std::string, std::string>>> sensitive_entry_pins{"sensitive_entry_pins"};
    Guarded<std::vector<PinGroupInfo>> pin_groups{"pin_groups"};
    Guarded<std::vector<ColorSwatchItem>> color_swatches{"color_swatches"};
    // Never on at start-up, whatever the settings say.
    Guarded<CameraBubbleConfig> camera_bubble_config{"camera_bubble_config"};
    // The open pins in creation order; poison text "pins lock poisoned".
    Guarded<std::vector<PinMeta>> pins{"pins"};
    // Labels of pin windows held back while a recording keeps our windows out of the picture, and
    // while a scrolling capture runs; each shown again when that ends.
    Guarded<std::vector<std::string>> recording_hidden_pin_labels{"recording_hidden_pin_labels"};
    Guarded<std::vector<std::string>> scroll_deferred_pin_labels{"scroll_deferred_pin_labels"};
    Guarded<bool> all_pins_hidden{"all_pins_hidden", false};
    // The session the overlay shows.
    Guarded<std::optional<CaptureSession>> active_capture{"active_capture"};
    // The scrolling capture; held only to put, take or look at the session.
    Guarded<std::shared_ptr<ScrollSession>> scroll_session{"scroll_session"};
    // The step recording; held only to put, take or look at the session.
    Guarded<std::shared_ptr<SopSession>> sop_recorder{"sop_recorder"};
    // The result the "ocr-result" window shows; poison text "active_ocr lock poisoned".
    Guarded<std::optional<OcrResult>> active_ocr{"active_ocr"};
    // The most recent QR scan of any feature; empty until the first. Keeps no frame.
    Guarded<std::optional<QrScanResult>> active_qr{"active_qr"};
    // The sending end of the background indexing queue; null when its worker could not start.
    std::shared_ptr<OcrIndexQueue> ocr_index_queue;
    // The waiting browser sign-in; held only to swap, compare or take the handle.
    Guarded<std::shared_ptr<PendingAccountLogin>> pending_account_login{"pending_account_login"};
    // The image the photo editor shows; its frame stays stored while it is here.
    Guarded<std::optional<PhotoEditorSession>> active_photo_editor{"active_photo_editor"};
    // The side dock and its cards (poison text "split_dock lock poisoned"), and the two images of
    // the compare window (memory only, empty at every start).
    Guarded<SplitDockState> split_dock{"split_dock"};
    Guarded<SplitCompareSession> split_compare{"split_compare"};
    // The outcome of the last hotkey registration pass; empty before any pass.
    Guarded<std::vector<HotkeyStatus>> hotkey_reports{"hotkey_reports"};

    // The screen recorder: the running take, the record the page reads, the configuration a
    // restart repeats, the audio meter's stop flag and the video session the studio shows.
    Guarded<std::optional<media::ScreenRecordingSession>> video_recorder{"video_recorder"};
    Guarded<RecordingStateSnapshot> recording_state{"recording_state"};
    Guarded<std::optional<media::RecordingConfig>> last_recording_config{"last_recording_config"};
    Guarded<std::shared_ptr<std::atomic<bool>>> recording_meter_stop{"recording_meter_stop"};
    Guarded<std::optional<VideoPreviewInfo>> active_video_export{"active_video_export"};
    // Set while a start is between its refusal check and installing its session.
    std::atomic<bool> recording_starting{false};
    // The region GIF recording: the state the gif bar reads and the running worker's handle.
    Guarded<GifRecordingState> gif_state{"gif_state"};
    Guarded<std::optional<GifRecorderHandle>> gif_recorder{"gif_recorder"};
    std::atomic<bool> gif_starting{false};

    std::atomic<bool> capture_starting{false};
    std::atomic<bool> clipboard_paused{false};
    std::atomic<bool> clipboard_queue_mode{false};
    std::atomic<bool> hide_self_from_capture{false};
    std::atomic<bool> ppocr_download_running{false};
};

// The crash log of the configuration folder (the crash hook is installed before the state exists).
std::filesystem::path crash_log_file(const std::filesystem::path& config_dir);

// Builds the state and loads every store (settings, consent, history, clipboard, pin groups,
// swatches). Never fails: file problems fall back to defaults. Main thread, once, before the
// state is shared.
std::unique_ptr<AppState> init_app_state(const std::filesystem::path& config_dir,
                                         const std::filesystem::path& data_root, bool portable_data);

// The cached device id, computed on first use (a poisoned lock is used anyway). May block on the
// credential store: call from a worker thread.
std::string get_device_id(AppState& state);

// Both list stores loaded at start-up; fails with a log text naming the store that did not.
Status check_list_stores_loaded(const AppState& state);

}  // namespace corvane::app
