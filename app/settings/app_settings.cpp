/*
 * Holds the built-in settings and the tables that tie each settings record to its JSON keys.
 * Loading parses the text into a tree, starts from a default record and lets the tables overwrite
 * what the tree contains. Saving walks the same tables the other way, so one row serves both
 * directions. Nested records such as the image upload settings have tables of their own, found by
 * overload on the record type.
 */
#include "settings/app_settings.h"

#include "corvane/json_list.h"

namespace corvane::app {

// Every binding starts enabled and with an empty conflict message. No two rows share an action or
// a shortcut, and a new row must keep it so, or two actions would ask for the same keys. Some
// differ in their modifiers alone: R is used with CommandOrControl+Alt, CommandOrControl+Shift and
// Alt+Shift.
std::vector<HotkeyBinding> default_hotkey_bindings() {
    struct Row {
        HotkeyAction action;
        const char* label;
        const char* shortcut;
    };
    static constexpr Row rows[] = {
        {HotkeyAction::Capture, "区域截图", "F1"},
        {HotkeyAction::DelayCapture, "延时截图（悬浮菜单）", "CommandOrControl+F1"},
        {HotkeyAction::RepeatLastCapture, "重复上次选区", "CommandOrControl+Alt+R"},
        {HotkeyAction::PinClipboard, "剪贴板贴图", "F3"},
        {HotkeyAction::ToggleAllPins, "隐藏 / 显示全部贴图", "Shift+F3"},
        {HotkeyAction::ToggleSplitDock, "侧边分屏停靠栏", "CommandOrControl+Shift+D"},
        {HotkeyAction::ClipboardHistory, "剪贴板历史面板", "CommandOrControl+Shift+V"},
        {HotkeyAction::PasteStackNext, "队列顺序粘贴下一条", "CommandOrControl+Alt+V"},
        {HotkeyAction::ToggleTeleprompter, "录屏隐形提词器", "CommandOrControl+Shift+P"},
        {HotkeyAction::ScrollCapture, "滚动长截图", "CommandOrControl+Shift+L"},
        {HotkeyAction::OcrCapture, "离线 OCR 识字", "CommandOrControl+Shift+O"},
        {HotkeyAction::RecordScreen, "全屏录屏（开始/停止）", "CommandOrControl+Shift+R"},
        {HotkeyAction::RecordRegion, "区域录屏", "Alt+Shift+R"},
        {HotkeyAction::RecordingMarker, "录屏实时打点标记", "CommandOrControl+Shift+M"},
        {HotkeyAction::GifCapture, "区域 GIF 动图", "CommandOrControl+Shift+G"},
        {HotkeyAction::ToggleClickThrough, "解除贴图鼠标穿透", "CommandOrControl+Shift+T"},
        {HotkeyAction::ColorPicker, "屏幕取色器", "CommandOrControl+Shift+C"},
        {HotkeyAction::QrScan, "离线屏幕扫码", "CommandOrControl+Shift+Q"},
    };
    std::vector<HotkeyBinding> out;
    out.reserve(std::size(rows));
    // The values are given by position, so they must follow the member order of HotkeyBinding:
    // action, label, shortcut, enabled, conflict message.
    for (const auto& row : rows) out.push_back({row.action, row.label, row.shortcut, true, ""});
    return out;
}

// Returned by value, so a caller can change its list without touching the defaults.
std::vector<std::string> default_clipboard_ignored_apps() {
    return {"1Password", "Bitwarden", "KeePass",  "KeePassXC",      "LastPass",
            "Dashlane",  "Enpass",    "RockVault", "Keychain Access"};
}

// The default values come from the record types themselves, so a default is changed in the type
// and not here.
AppSettings default_app_settings() { return AppSettings{}; }
TranslationConfig default_translation_config() { return TranslationConfig{}; }
ImageUploadConfig default_image_upload_config() { return ImageUploadConfig{}; }

// ---- field lists --------------------------------------------------------------------------
//
// One row per field, in file order. A read starts from the record's defaults, so a missing
// optional key keeps its default.

constexpr FieldRule kRequired = FieldRule::Required;
// For fields that may hold no value: the key is then left out when the record is written.
constexpr FieldRule kOmitWhenAbsent = FieldRule::OmitWhenAbsent;

// The pointer only selects the overload by its type; it has no name and is not read, so a null one
// will do. The table is a static constant, so the returned reference stays valid for the whole
// run. Four keys are required: a binding without "enabled" is an error and does not fall back to a
// default, while a missing "conflictMessage" is accepted.
const RecordFields<HotkeyBinding>& json_fields(HotkeyBinding*) {
    using R = HotkeyBinding;
    static constexpr JsonField<R> fields[] = {
        field<&R::action>("action", kRequired),
        field<&R::label>("label", kRequired),
        field<&R::shortcut>("shortcut", kRequired),
        field<&R::enabled>("enabled", kRequired),
        field<&R::conflictMessage>("conflictMessage"),
    };
    static constexpr RecordFields<R> record{"HotkeyBinding", fields};
    return record;
}

// The key strings are the file format. Renaming a member is harmless as long as its string stays,
// but a changed string makes values in existing files go unread, and the field falls back to its
// default. Of the secret, only the flag "hasSecret" has a row; a member without a row is neither
// written nor read.
const RecordFields<ImageUploadConfig>& json_fields(ImageUploadConfig*) {
    using R = ImageUploadConfig;
    static constexpr JsonField<R> fields[] = {
        field<&R::enabled>("enabled"),
        field<&R::provider>("provider"),
        field<&R::presetId>("presetId"),
        field<&R::endpoint>("endpoint"),
        field<&R::bucket>("bucket"),
        field<&R::region>("region"),
        field<&R::pathPrefix>("pathPrefix"),
        field<&R::accessKeyOrUser>("accessKeyOrUser"),
        field<&R::publicBaseUrl>("publicBaseUrl"),
        field<&R::customFormField>("customFormField"),
        field<&R::customResponsePath>("customResponsePath"),
        field<&R::customHeaderName>("customHeaderName"),
        field<&R::pathStyle>("pathStyle"),
        field<&R::linkFormat>("linkFormat"),
        field<&R::autoUploadOnCapture>("autoUploadOnCapture"),
        field<&R::syncImages>("syncImages"),
        field<&R::syncVideos>("syncVideos"),
        field<&R::syncClipboard>("syncClipboard"),
        field<&R::autoSyncVideos>("autoSyncVideos"),
        field<&R::autoSyncClipboard>("autoSyncClipboard"),
        field<&R::hasSecret>("hasSecret"),
    };
    static constexpr RecordFields<R> record{"ImageUploadConfig", fields};
    return record;
}

// As with the image upload, the table carries a flag saying that a secret exists and has no row
// for the secret itself.
const RecordFields<TranslationConfig>& json_fields(TranslationConfig*) {
    using R = TranslationConfig;
    static constexpr JsonField<R> fields[] = {
        field<&R::enabled>("enabled"),
        field<&R::provider>("provider"),
        field<&R::endpoint>("endpoint"),
        field<&R::model>("model"),
        field<&R::targetLang>("targetLang"),
        field<&R::hasSecret>("hasSecret"),
    };
    static constexpr RecordFields<R> record{"TranslationConfig", fields};
    return record;
}

// No key is required, so an object with nothing but "edge" is valid and the other three fields
// keep their defaults.
const RecordFields<SplitDockConfig>& json_fields(SplitDockConfig*) {
    using R = SplitDockConfig;
    static constexpr JsonField<R> fields[] = {
        field<&R::edge>("edge"),
        field<&R::widthLogical>("widthLogical"),
        field<&R::reserveWorkArea>("reserveWorkArea"),
        field<&R::excludeFromCapture>("excludeFromCapture"),
    };
    static constexpr RecordFields<R> record{"SplitDockConfig", fields};
    return record;
}

// Each folder is read on its own: a file that names only "videosDir" leaves the image and
// clipboard folders at their defaults.
const RecordFields<StorageLocationsConfig>& json_fields(StorageLocationsConfig*) {
    using R = StorageLocationsConfig;
    static constexpr JsonField<R> fields[] = {
        field<&R::imagesDir>("imagesDir"),
        field<&R::videosDir>("videosDir"),
        field<&R::clipboardDir>("clipboardDir"),
    };
    static constexpr RecordFields<R> record{"StorageLocationsConfig", fields};
    return record;
}

// "deviceId" is the one key here that can be missing from written output; the other six are
// written each time.
const RecordFields<CameraBubbleConfig>& json_fields(CameraBubbleConfig*) {
    using R = CameraBubbleConfig;
    static constexpr JsonField<R> fields[] = {
        field<&R::enabled>("enabled"),
        field<&R::shape>("shape"),
        field<&R::size>("size"),
        field<&R::corner>("corner"),
        field<&R::mirrored>("mirrored"),
        field<&R::excludeFromCapture>("excludeFromCapture"),
        field<&R::deviceId>("deviceId", kOmitWhenAbsent),
    };
    static constexpr RecordFields<R> record{"CameraBubbleConfig", fields};
    return record;
}

// A preset with only "color" is valid and takes its stroke width from the record's default. A
// preset without a background colour is written without that key.
const RecordFields<ToolStylePreset>& json_fields(ToolStylePreset*) {
    using R = ToolStylePreset;
    static constexpr JsonField<R> fields[] = {
        field<&R::color>("color"),
        field<&R::strokeWidth>("strokeWidth"),
        field<&R::backgroundColor>("backgroundColor", kOmitWhenAbsent),
    };
    static constexpr RecordFields<R> record{"ToolStylePreset", fields};
    return record;
}

// Neither key is required, so an empty object still reads as a region with default values. That
// differs from having no region at all, which AppSettings expresses by leaving out the whole
// "lastCaptureRegion" key.
const RecordFields<LastCaptureRegion>& json_fields(LastCaptureRegion*) {
    using R = LastCaptureRegion;
    static constexpr JsonField<R> fields[] = {
        field<&R::displayId>("displayId"),
        field<&R::region>("region"),
    };
    static constexpr RecordFields<R> record{"LastCaptureRegion", fields};
    return record;
}

// Here "conflictMessage" is left out when there is none, unlike in HotkeyBinding, where the key is
// written even when the message is empty.
const RecordFields<HotkeyStatus>& json_fields(HotkeyStatus*) {
    using R = HotkeyStatus;
    static constexpr JsonField<R> fields[] = {
        field<&R::action>("action"),
        field<&R::shortcut>("shortcut"),
        field<&R::registered>("registered"),
        field<&R::conflictMessage>("conflictMessage", kOmitWhenAbsent),
    };
    static constexpr RecordFields<R> record{"HotkeyStatus", fields};
    return record;
}

// No key is required at this level, so an empty object gives the default settings. Rules of nested
// records still hold: a file without "hotkeys" loads, but one whose hotkey entry lacks "label"
// breaks a required key. A new setting needs a row here as well as its member; without the row it
// is lost on saving and comes back as its default. "beautifyConfig" is the one field with a reader
// of its own, named in its row.
const RecordFields<AppSettings>& json_fields(AppSettings*) {
    using S = AppSettings;
    static constexpr JsonField<S> fields[] = {
        field<&S::exportFormat>("exportFormat"),
        field<&S::jpegQuality>("jpegQuality"),
        field<&S::autoCopyAfterCapture>("autoCopyAfterCapture"),
        field<&S::autoSaveToHistory>("autoSaveToHistory"),
        field<&S::historyRetentionDays>("historyRetentionDays"),
        field<&S::autoSaveToDownloadDir>("autoSaveToDownloadDir"),
        field<&S::minimizeToTrayOnClose>("minimizeToTrayOnClose"),
        field<&S::launchAtStartup>("launchAtStartup"),
        field<&S::trayLeftClickAction>("trayLeftClickAction"),
        field<&S::trayLeftClickExplicit>("trayLeftClickExplicit"),
        field<&S::showMagnifier>("showMagnifier"),
        field<&S::playShutterSound>("playShutterSound"),
        field<&S::showCornerToast>("showCornerToast"),
        field<&S::rightClickExitsCapture>("rightClickExitsCapture"),
        field<&S::recordingMode>("recordingMode"),
        field<&S::eyedropperDefaultFormat>("eyedropperDefaultFormat"),
        field<&S::maxScrollHeightPx>("maxScrollHeightPx"),
        field<&S::recordingFps>("recordingFps"),
        field<&S::recordingWidth>("recordingWidth"),
        field<&S::recordingHeight>("recordingHeight"),
        field<&S::recordingSystemAudio>("recordingSystemAudio"),
        field<&S::recordingMicrophone>("recordingMicrophone"),
        field<&S::preferredMicDeviceId>("preferredMicDeviceId", kOmitWhenAbsent),
        field<&S::showRecordingBorder>("showRecordingBorder"),
        field<&S::excludeSelfFromRecording>("excludeSelfFromRecording"),
        field<&S::lastCaptureRegion>("lastCaptureRegion", kOmitWhenAbsent),
        field<&S::toolStyles>("toolStyles"),
        field<&S::videoCodecPreset>("videoCodecPreset"),
        field<&S::videoQualityPreset>("videoQualityPreset"),
        field<&S::recordCountdownSeconds>("recordCountdownSeconds"),
        field<&S::recordCountdownExplicit>("recordCountdownExplicit"),
        field<&S::filenameTemplate>("filenameTemplate"),
        field<&S::defaultPinOpacity>("defaultPinOpacity"),
        field<&S::defaultDelaySeconds>("defaultDelaySeconds"),
        field<&S::gifFps>("gifFps"),
        field<&S::gifMaxDurationSec>("gifMaxDurationSec"),
        field<&S::enableSmartSnap>("enableSmartSnap"),
        field<&S::themeMode>("themeMode"),
        field<&S::selectedDisplayId>("selectedDisplayId"),
        field<&S::onboardingCompleted>("onboardingCompleted"),
        field<&S::completedCaptureCount>("completedCaptureCount"),
        field<&S::ratingPromptDismissed>("ratingPromptDismissed"),
        field<&S::hotkeys>("hotkeys"),
        field<&S::beautifyConfig, read_settings_beautify_config>("beautifyConfig"),
        field<&S::autoIndexHistoryOcr>("autoIndexHistoryOcr"),
        field<&S::imageUpload>("imageUpload"),
        field<&S::clipboardHistoryEnabled>("clipboardHistoryEnabled"),
        field<&S::clipboardMaxItems>("clipboardMaxItems"),
        field<&S::clipboardCaptureImages>("clipboardCaptureImages"),
        field<&S::clipboardAutoOcrImages>("clipboardAutoOcrImages"),
        field<&S::clipboardSensitiveAutoBurnSecs>("clipboardSensitiveAutoBurnSecs"),
        field<&S::clipboardIgnoredApps>("clipboardIgnoredApps"),
        field<&S::hdrToneMappingEnabled>("hdrToneMappingEnabled"),
        field<&S::showCrosshairGuides>("showCrosshairGuides"),
        field<&S::ocrEngineMode>("ocrEngineMode"),
        field<&S::ocrPreferredLanguage>("ocrPreferredLanguage"),
        field<&S::ocrEnhancePreprocessing>("ocrEnhancePreprocessing"),
        field<&S::translationConfig>("translationConfig"),
        field<&S::splitDockConfig>("splitDockConfig"),
        field<&S::storageLocations>("storageLocations"),
        field<&S::autoCheckUpdates>("autoCheckUpdates"),
        field<&S::skippedUpdateVersion>("skippedUpdateVersion"),
        field<&S::recordingWorkflowMode>("recordingWorkflowMode"),
        field<&S::recordingAutoZoom>("recordingAutoZoom"),
        field<&S::cameraBubble>("cameraBubble"),
    };
    // The initialisers must stay in the member order of RecordFields. The hook changes only what a
    // read starts from: default_app_settings does not pass through it and keeps the flag as the
    // type sets it. For example, a file with "trayLeftClickAction" but no "trayLeftClickExplicit"
    // loads its action with the flag false.
    static constexpr RecordFields<S> record{
        .name = "AppSettings",
        .fields = fields,
        // A file written before the tray flag existed holds no settled tray choice: the flag is
        // true only where the file says so.
        .read_defaults = [](S& s) { s.trayLeftClickExplicit = false; },
    };
    return record;
}

Result<AppSettings> deserialize_app_settings(std::string_view text) {
    JsonParseOptions options;
    // Limits how deeply the text may nest.
    options.max_depth = 128;
    // Marks the one object whose keys are data, not field names. The whole path is compared, so
    // "/toolStyles" matches, while an entry below it or a "toolStyles" elsewhere does not.
    options.is_map = [](std::string_view path) { return path == "/toolStyles"; };
    // The tree is a local that lives until the return, so it outlasts the read on the next line.
    // Text that does not parse ends here with the parser's error.
    const JsonTree value = CORVANE_TRY(parse_store_json_strict(text, options));
    return deserialize_app_settings_value(*value);
}

// The entry for JSON that is already parsed; the depth limit and the map rule above belong to
// parsing and are not applied here. The record is filled locally and returned only when the whole
// read succeeds, so a failure part of the way through gives the caller an error and no half-filled
// settings.
Result<AppSettings> deserialize_app_settings_value(const Json& value) {
    AppSettings settings;
    CORVANE_TRY(json_read(value, settings));
    return settings;
}

// Writes the tray flag even when it is false, so a file saved here does not depend on the starting
// value set by the read hook. Fields marked to be omitted are the ones whose keys may be missing
// from the result.
std::string serialize_app_settings_file(const AppSettings& settings) {
    return dump_json_pretty(json_write(settings));
}

}  // namespace corvane::app
