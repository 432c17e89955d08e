// The user's preferences: AppSettings with its nested records and enumerations.
//
// Member names are the JSON keys, so the file form, the page form and the code read alike.
// json_read follows the strict settings rules: exact keys, unknown keys passed over, missing keys
// take their defaults (required keys fail), duplicates refused, no clamping. json_write emits every
// key in declaration order and leaves absent optionals out.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/beautify_config.h"
#include "corvane/json.h"
#include "corvane/rect_area.h"

namespace corvane::app {

// ---- enumerations -------------------------------------------------------------------------

enum class ExportFormat { Png, Jpeg, Webp };
// The enumerators carry no explicit numbers, and JSON uses the texts in the tables below, so the
// order here does not affect stored settings.
enum class TrayLeftClickAction { Capture, ShowMain };
enum class RecordingMode { Fullscreen, Region };
enum class EyedropperFormat { Hex, HexNoHash, Rgb, Hsl, Tailwind };
enum class RecordingCodecPreset { H264Mp4, H265Mp4 };
// An identifier cannot begin with a digit, so P720, P1080 and K2 stand for the JSON texts "720p",
// "1080p" and "2k"; the table below holds the pairing.
enum class RecordingQualityPreset { P720, P1080, K2 };
enum class ThemeMode { System, Light, Dark };
enum class OcrEngineMode { Auto, Native, PpocrV5 };
enum class RecordingWorkflowMode { Studio, Instant };
// A new action needs a row in the HotkeyAction table below, and a binding in
// default_hotkey_bindings, which promises one per action in this order. The compiler does not tie
// these lists together, so an action left out of either still builds.
enum class HotkeyAction {
    Capture,
    DelayCapture,
    RepeatLastCapture,
    PinClipboard,
    ToggleAllPins,
    ToggleSplitDock,
    ClipboardHistory,
    PasteStackNext,
    ToggleTeleprompter,
    ScrollCapture,
    OcrCapture,
    RecordScreen,
    RecordRegion,
    RecordingMarker,
    GifCapture,
    ToggleClickThrough,
    ColorPicker,
    QrScan,
};
enum class SplitDockEdge { Left, Right };
enum class TranslationProvider { None, OpenaiCompatible, Deepl };
enum class UploadProvider { None, Webdav, S3Compatible, CustomHttp };
enum class UploadLinkFormat { Markdown, Html, Url };
enum class CameraBubbleShape { Circle, Rounded, Wide };
enum class CameraBubbleSize { Small, Medium, Large };
enum class CameraBubbleCorner { BottomLeft, BottomRight, TopLeft, TopRight };

// Defines one json_enum_table overload per enumeration. The unnamed pointer parameter is never
// read; its type alone selects the overload, so a null E* is enough. The preprocessor splits
// {ExportFormat::Png, "png"} at its comma, and __VA_ARGS__ joins the pieces again with the commas
// restored. std::to_array counts the rows, so adding one needs no size change, and constexpr makes
// the function implicitly inline, so several sources can include this header.
#define CORVANE_ENUM_TABLE(E, ...)                                                         \
    constexpr auto json_enum_table(E*) {                                                   \
        return std::to_array<std::pair<E, std::string_view>>({__VA_ARGS__});               \
    }

// These texts are the stored form of each value. Changing one leaves settings files written
// earlier with a spelling the table no longer holds, whereas renaming an enumerator without
// touching its text leaves the JSON as it was.
CORVANE_ENUM_TABLE(ExportFormat, {ExportFormat::Png, "png"}, {ExportFormat::Jpeg, "jpeg"},
                   {ExportFormat::Webp, "webp"})
CORVANE_ENUM_TABLE(TrayLeftClickAction, {TrayLeftClickAction::Capture, "capture"},
                   {TrayLeftClickAction::ShowMain, "show_main"})
CORVANE_ENUM_TABLE(RecordingMode, {RecordingMode::Fullscreen, "fullscreen"}, {RecordingMode::Region, "region"})
CORVANE_ENUM_TABLE(EyedropperFormat, {EyedropperFormat::Hex, "hex"}, {EyedropperFormat::HexNoHash, "hex_no_hash"},
                   {EyedropperFormat::Rgb, "rgb"}, {EyedropperFormat::Hsl, "hsl"},
                   {EyedropperFormat::Tailwind, "tailwind"})
CORVANE_ENUM_TABLE(RecordingCodecPreset, {RecordingCodecPreset::H264Mp4, "h264_mp4"},
                   {RecordingCodecPreset::H265Mp4, "h265_mp4"})
CORVANE_ENUM_TABLE(RecordingQualityPreset, {RecordingQualityPreset::P720, "720p"},
                   {RecordingQualityPreset::P1080, "1080p"}, {RecordingQualityPreset::K2, "2k"})
CORVANE_ENUM_TABLE(ThemeMode, {ThemeMode::System, "system"}, {ThemeMode::Light, "light"}, {ThemeMode::Dark, "dark"})
CORVANE_ENUM_TABLE(OcrEngineMode, {OcrEngineMode::Auto, "auto"}, {OcrEngineMode::Native, "native"},
                   {OcrEngineMode::PpocrV5, "ppocr_v5"})
CORVANE_ENUM_TABLE(RecordingWorkflowMode, {RecordingWorkflowMode::Studio, "studio"},
                   {RecordingWorkflowMode::Instant, "instant"})
CORVANE_ENUM_TABLE(HotkeyAction, {HotkeyAction::Capture, "capture"}, {HotkeyAction::DelayCapture, "delay_capture"},
                   {HotkeyAction::RepeatLastCapture, "repeat_last_capture"},
                   {HotkeyAction::PinClipboard, "pin_clipboard"}, {HotkeyAction::ToggleAllPins, "toggle_all_pins"},
                   {HotkeyAction::ToggleSplitDock, "toggle_split_dock"},
                   {HotkeyAction::ClipboardHistory, "clipboard_history"},
                   {HotkeyAction::PasteStackNext, "paste_stack_next"},
                   {HotkeyAction::ToggleTeleprompter, "toggle_teleprompter"},
                   {HotkeyAction::ScrollCapture, "scroll_capture"}, {HotkeyAction::OcrCapture, "ocr_capture"},
                   {HotkeyAction::RecordScreen, "record_screen"}, {HotkeyAction::RecordRegion, "record_region"},
                   {HotkeyAction::RecordingMarker, "recording_marker"}, {HotkeyAction::GifCapture, "gif_capture"},
                   {HotkeyAction::ToggleClickThrough, "toggle_click_through"},
                   {HotkeyAction::ColorPicker, "color_picker"}, {HotkeyAction::QrScan, "qr_scan"})
CORVANE_ENUM_TABLE(SplitDockEdge, {SplitDockEdge::Left, "left"}, {SplitDockEdge::Right, "right"})
CORVANE_ENUM_TABLE(TranslationProvider, {TranslationProvider::None, "none"},
                   {TranslationProvider::OpenaiCompatible, "openai_compatible"}, {TranslationProvider::Deepl, "deepl"})
CORVANE_ENUM_TABLE(UploadProvider, {UploadProvider::None, "none"}, {UploadProvider::Webdav, "webdav"},
                   {UploadProvider::S3Compatible, "s3_compatible"}, {UploadProvider::CustomHttp, "custom_http"})
CORVANE_ENUM_TABLE(UploadLinkFormat, {UploadLinkFormat::Markdown, "markdown"}, {UploadLinkFormat::Html, "html"},
                   {UploadLinkFormat::Url, "url"})
CORVANE_ENUM_TABLE(CameraBubbleShape, {CameraBubbleShape::Circle, "circle"},
                   {CameraBubbleShape::Rounded, "rounded"}, {CameraBubbleShape::Wide, "wide"})
CORVANE_ENUM_TABLE(CameraBubbleSize, {CameraBubbleSize::Small, "small"}, {CameraBubbleSize::Medium, "medium"},
                   {CameraBubbleSize::Large, "large"})
CORVANE_ENUM_TABLE(CameraBubbleCorner, {CameraBubbleCorner::BottomLeft, "bottom_left"},
                   {CameraBubbleCorner::BottomRight, "bottom_right"}, {CameraBubbleCorner::TopLeft, "top_left"},
                   {CameraBubbleCorner::TopRight, "top_right"})

#undef CORVANE_ENUM_TABLE

// ---- nested records -----------------------------------------------------------------------

struct HotkeyBinding {
    // The action identifies what the binding is for; the label and the shortcut are plain texts
    // that this record neither parses nor checks.
    HotkeyAction action = HotkeyAction::Capture;
    std::string label;
    std::string shortcut;
    bool enabled = true;
    // Empty means no conflict. Being a plain string rather than an optional, it is written to JSON
    // even when empty, unlike the field of the same name in HotkeyStatus.
    std::string conflictMessage;

    // Compares every member, so two bindings with the same shortcut but different conflict texts
    // are unequal.
    bool operator==(const HotkeyBinding&) const = default;
};

// One flat record serves every provider, so switching provider does not by itself discard the
// texts entered for another. The enabled flag and the provider are separate: enabled may be true
// while provider is still None, and code that acts on the record has to look at both.
struct ImageUploadConfig {
    bool enabled = false;
    UploadProvider provider = UploadProvider::None;
    std::string presetId;
    std::string endpoint;
    std::string bucket;
    std::string region = "auto";
    std::string pathPrefix = "corvane";
    std::string accessKeyOrUser;
    std::string publicBaseUrl;
    std::string customFormField = "file";
    std::string customResponsePath = "data.url";
    std::string customHeaderName;
    bool pathStyle = true;
    UploadLinkFormat linkFormat = UploadLinkFormat::Markdown;
    bool autoUploadOnCapture = false;
    bool syncImages = true;
    bool syncVideos = false;
    bool syncClipboard = false;
    bool autoSyncVideos = false;
    bool autoSyncClipboard = false;
    // Set from the credential store, never from a file or the page.
    bool hasSecret = false;

    // hasSecret takes part in the comparison, so storing or removing a credential makes two
    // otherwise identical configurations unequal.
    bool operator==(const ImageUploadConfig&) const = default;
};

struct TranslationConfig {
    bool enabled = false;
    TranslationProvider provider = TranslationProvider::None;
    // The default host is the loopback address, so an untouched endpoint points at this machine
    // and not at a remote service.
    std::string endpoint = "http://127.0.0.1:11434/v1";
    std::string model = "qwen2.5:7b";
    std::string targetLang = "zh-CN";
    // Set from the credential store, never from a file or the page.
    bool hasSecret = false;

    bool operator==(const TranslationConfig&) const = default;
};

struct SplitDockConfig {
    SplitDockEdge edge = SplitDockEdge::Right;
    std::uint32_t widthLogical = 380;
    bool reserveWorkArea = true;
    bool excludeFromCapture = true;

    bool operator==(const SplitDockConfig&) const = default;
};

// Empty texts mean the default folders.
struct StorageLocationsConfig {
    std::string imagesDir;
    std::string videosDir;
    std::string clipboardDir;

    bool operator==(const StorageLocationsConfig&) const = default;
};

struct CameraBubbleConfig {
    bool enabled = false;
    CameraBubbleShape shape = CameraBubbleShape::Circle;
    CameraBubbleSize size = CameraBubbleSize::Medium;
    CameraBubbleCorner corner = CameraBubbleCorner::BottomLeft;
    bool mirrored = true;
    // The default is the opposite of the field of the same name in SplitDockConfig, so the two
    // records cannot share one default.
    bool excludeFromCapture = false;
    // Absent and empty are different states: an absent id leaves the key out of the JSON, while an
    // empty text is still written as a value.
    std::optional<std::string> deviceId;

    bool operator==(const CameraBubbleConfig&) const = default;
};

struct ToolStylePreset {
    std::string color = "#EF4444";
    // Equality on this record compares the floating-point value exactly, without a tolerance: 3.0f
    // and 3.0001f are different presets.
    float strokeWidth = 3.0f;
    std::optional<std::string> backgroundColor;

    bool operator==(const ToolStylePreset&) const = default;
};

struct LastCaptureRegion {
    std::uint32_t displayId = 0;
    RectArea region;

    bool operator==(const LastCaptureRegion&) const = default;
};

// The report of one binding from the last registration pass (AppState::hotkey_reports).
struct HotkeyStatus {
    // Repeats the binding's action so that a report can be matched to its binding without relying
    // on list positions.
    HotkeyAction action = HotkeyAction::Capture;
    // The binding's shortcut trimmed of white space.
    std::string shortcut;
    // False until a registration sets it, so a default-constructed report does not claim a working
    // hotkey.
    bool registered = false;
    // Left out of the JSON object when there is none.
    std::optional<std::string> conflictMessage;

    bool operator==(const HotkeyStatus&) const = default;
};

// ---- the record ---------------------------------------------------------------------------

// One binding per HotkeyAction in declared order, all enabled, no conflict text.
std::vector<HotkeyBinding> default_hotkey_bindings();
// Supplies the initial value of clipboardIgnoredApps. It has to be declared ahead of AppSettings
// because a member initializer there calls it, and it runs each time that member is
// default-initialized.
std::vector<std::string> default_clipboard_ignored_apps();

// Each member carries its own default, so a default-constructed record is complete before anything
// is read. A new preference needs a member with a default here and an entry in the AppSettings
// field list; without that entry it would work in memory but be neither read from nor written to
// JSON.
struct AppSettings {
    ExportFormat exportFormat = ExportFormat::Png;
    // The type admits 0 to 255 and the reader does not clamp, so a stored 150 fits the field. Code
    // that passes it to an encoder must not take a percentage range for granted.
    std::uint8_t jpegQuality = 92;
    bool autoCopyAfterCapture = true;
    bool autoSaveToHistory = true;
    std::uint32_t historyRetentionDays = 0;
    bool autoSaveToDownloadDir = false;
    bool minimizeToTrayOnClose = true;
    bool launchAtStartup = false;
    TrayLeftClickAction trayLeftClickAction = TrayLeftClickAction::ShowMain;
    // A fresh record holds true, but a file without this key reads as false. That keeps a file
    // that never stated the choice distinguishable from new settings, so parsing an empty object
    // does not give a record equal to the default one. Replacing the reader's special case with
    // the ordinary default would lose the distinction.
    bool trayLeftClickExplicit = true;
    bool showMagnifier = true;
    bool playShutterSound = true;
    bool showCornerToast = true;
    bool rightClickExitsCapture = true;
    RecordingMode recordingMode = RecordingMode::Fullscreen;
    EyedropperFormat eyedropperDefaultFormat = EyedropperFormat::Hex;
    std::uint32_t maxScrollHeightPx = 16000;
    std::uint32_t recordingFps = 30;
    // Width and height agree with the P1080 default of videoQualityPreset, but nothing in this
    // record keeps the three fields in step when one changes.
    std::uint32_t recordingWidth = 1920;
    std::uint32_t recordingHeight = 1080;
    bool recordingSystemAudio = true;
    bool recordingMicrophone = false;
    std::optional<std::string> preferredMicDeviceId;
    bool showRecordingBorder = true;
    bool excludeSelfFromRecording = true;
    // Absent means that no region is stored, which differs from a present record holding display 0
    // and a default rectangle.
    std::optional<LastCaptureRegion> lastCaptureRegion;
    // Keys are free texts, not an enumeration. The map holds one preset per key and iterates in
    // key order, so the order of insertion does not show. Its keys are exempt from the reader's
    // refusal of duplicates.
    std::map<std::string, ToolStylePreset> toolStyles;
    RecordingCodecPreset videoCodecPreset = RecordingCodecPreset::H264Mp4;
    RecordingQualityPreset videoQualityPreset = RecordingQualityPreset::P1080;
    std::uint32_t recordCountdownSeconds = 0;
    // Here the default and the reading of a missing key are both false, unlike
    // trayLeftClickExplicit, so a fresh record and a file without the key agree.
    bool recordCountdownExplicit = false;
    std::string filenameTemplate = "Corvane_{type}_{yyyyMMdd}_{HHmmss}";
    double defaultPinOpacity = 1.0;
    std::uint32_t defaultDelaySeconds = 3;
    std::uint32_t gifFps = 10;
    std::uint32_t gifMaxDurationSec = 20;
    bool enableSmartSnap = true;
    ThemeMode themeMode = ThemeMode::System;
    // Signed and 64 bits wide, so it holds every 32-bit display id as used in LastCaptureRegion
    // and still leaves -1 outside that range. Narrowing it to 32 unsigned bits would turn -1 into
    // 4294967295, which is a possible id.
    std::int64_t selectedDisplayId = -1;
    bool onboardingCompleted = false;
    std::uint32_t completedCaptureCount = 0;
    bool ratingPromptDismissed = false;
    // The default has one binding per action, but a vector does not enforce that: a list that was
    // read may lack an action or repeat one. Find bindings by their action, not by using the
    // enumerator as an index.
    std::vector<HotkeyBinding> hotkeys = default_hotkey_bindings();
    BeautifyConfig beautifyConfig;
    bool autoIndexHistoryOcr = true;
    ImageUploadConfig imageUpload;
    bool clipboardHistoryEnabled = true;
    std::uint32_t clipboardMaxItems = 200;
    bool clipboardCaptureImages = true;
    bool clipboardAutoOcrImages = true;
    std::uint32_t clipboardSensitiveAutoBurnSecs = 300;
    // The default list applies only when the key is missing. An empty array in the file is a
    // stated value and stays empty, so a user can clear the list for good.
    std::vector<std::string> clipboardIgnoredApps = default_clipboard_ignored_apps();
    bool hdrToneMappingEnabled = false;
    bool showCrosshairGuides = true;
    OcrEngineMode ocrEngineMode = OcrEngineMode::Auto;
    std::string ocrPreferredLanguage = "auto";
    bool ocrEnhancePreprocessing = true;
    TranslationConfig translationConfig;
    SplitDockConfig splitDockConfig;
    StorageLocationsConfig storageLocations;
    bool autoCheckUpdates = true;
    std::string skippedUpdateVersion;
    RecordingWorkflowMode recordingWorkflowMode = RecordingWorkflowMode::Studio;
    bool recordingAutoZoom = true;
    CameraBubbleConfig cameraBubble;

    // Covers the whole record, including completedCaptureCount and the hasSecret flags of the
    // nested records, so inequality does not prove that the user edited a preference.
    bool operator==(const AppSettings&) const = default;
};

// Every key at its default, trayLeftClickExplicit true, recordCountdownExplicit false.
AppSettings default_app_settings();
TranslationConfig default_translation_config();
ImageUploadConfig default_image_upload_config();

// ---- JSON ---------------------------------------------------------------------------------

// The value readers and writers of corvane stay visible beside the overloads below.
using corvane::json_read;
using corvane::json_write;
//
// Each record below is one field list (app_settings.cpp); json_read and json_write come from it.
// The readers take a parsed value; a missing trayLeftClickExplicit reads as false. Errors are
// descriptive English texts for logs; callers turn them into user-facing messages.

const RecordFields<HotkeyBinding>& json_fields(HotkeyBinding*);
// The pointer's type picks the overload, which lets generic JSON code reach a record's field list
// through argument-dependent lookup. The list comes back by reference, so callers read it in place
// and do not own it.
const RecordFields<ImageUploadConfig>& json_fields(ImageUploadConfig*);
const RecordFields<TranslationConfig>& json_fields(TranslationConfig*);
const RecordFields<SplitDockConfig>& json_fields(SplitDockConfig*);
const RecordFields<StorageLocationsConfig>& json_fields(StorageLocationsConfig*);
const RecordFields<CameraBubbleConfig>& json_fields(CameraBubbleConfig*);
const RecordFields<ToolStylePreset>& json_fields(ToolStylePreset*);
const RecordFields<LastCaptureRegion>& json_fields(LastCaptureRegion*);
// Written only (the hotkey reports).
const RecordFields<HotkeyStatus>& json_fields(HotkeyStatus*);
// The page form: every key in order, absent optionals left out.
const RecordFields<AppSettings>& json_fields(AppSettings*);

// Reads the text of settings.json strictly (no BOM, nothing after the object, no duplicate keys
// outside toolStyles, nesting up to 128). No side effects.
Result<AppSettings> deserialize_app_settings(std::string_view text);
// The same rules for a value already parsed (the page's copy).
Result<AppSettings> deserialize_app_settings_value(const Json& value);
// The file form: two-space indentation, no final newline.
std::string serialize_app_settings_file(const AppSettings& settings);

}  // namespace corvane::app
