#include "settings/app_settings.h"

namespace corvane::app {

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
    for (const auto& row : rows) out.push_back({row.action, row.label, row.shortcut, true, ""});
    return out;
}

std::vector<std::string> default_clipboard_ignored_apps() {
    return {"1Password", "Bitwarden", "KeePass",  "KeePassXC",      "LastPass",
            "Dashlane",  "Enpass",    "RockVault", "Keychain Access"};
}

AppSettings default_app_settings() { return AppSettings{}; }
TranslationConfig default_translation_config() { return TranslationConfig{}; }
ImageUploadConfig default_image_upload_config() { return ImageUploadConfig{}; }

// ---- readers ------------------------------------------------------------------------------
//
// Each reader starts from the record's defaults, so a missing optional key keeps its default.

Status json_read(const Json& j, HotkeyBinding& out) {
    HotkeyBinding v;
    CORVANE_TRY(RecordReader(j, "HotkeyBinding")
                    .required("action", v.action)
                    .required("label", v.label)
                    .required("shortcut", v.shortcut)
                    .required("enabled", v.enabled)
                    .optional("conflictMessage", v.conflictMessage)
                    .finish());
    out = std::move(v);
    return ok();
}

Status json_read(const Json& j, WatermarkConfig& out) {
    WatermarkConfig v;
    CORVANE_TRY(RecordReader(j, "WatermarkConfig")
                    .optional("enabled", v.enabled)
                    .optional("text", v.text)
                    .optional("opacity", v.opacity)
                    .optional("position", v.position)
                    .optional("fontSizePx", v.fontSizePx)
                    .finish());
    out = std::move(v);
    return ok();
}

Status json_read(const Json& j, BeautifyConfig& out) {
    BeautifyConfig v;
    CORVANE_TRY(RecordReader(j, "BeautifyConfig")
                    .optional("enabled", v.enabled)
                    .optional("presetId", v.presetId)
                    .optional("paddingPx", v.paddingPx)
                    .optional("cornerRadiusPx", v.cornerRadiusPx)
                    .optional("shadowBlurPx", v.shadowBlurPx)
                    .optional("showWindowChrome", v.showWindowChrome)
                    .optional("gradientStart", v.gradientStart)
                    .optional("gradientEnd", v.gradientEnd)
                    .optional("angleDeg", v.angleDeg)
                    .optional("aspectRatio", v.aspectRatio)
                    .optional("autoEdgeGradient", v.autoEdgeGradient)
                    .optional("watermark", v.watermark)
                    .finish());
    out = std::move(v);
    return ok();
}

Status json_read(const Json& j, ImageUploadConfig& out) {
    ImageUploadConfig v;
    CORVANE_TRY(RecordReader(j, "ImageUploadConfig")
                    .optional("enabled", v.enabled)
                    .optional("provider", v.provider)
                    .optional("presetId", v.presetId)
                    .optional("endpoint", v.endpoint)
                    .optional("bucket", v.bucket)
                    .optional("region", v.region)
                    .optional("pathPrefix", v.pathPrefix)
                    .optional("accessKeyOrUser", v.accessKeyOrUser)
                    .optional("publicBaseUrl", v.publicBaseUrl)
                    .optional("customFormField", v.customFormField)
                    .optional("customResponsePath", v.customResponsePath)
                    .optional("customHeaderName", v.customHeaderName)
                    .optional("pathStyle", v.pathStyle)
                    .optional("linkFormat", v.linkFormat)
                    .optional("autoUploadOnCapture", v.autoUploadOnCapture)
                    .optional("syncImages", v.syncImages)
                    .optional("syncVideos", v.syncVideos)
                    .optional("syncClipboard", v.syncClipboard)
                    .optional("autoSyncVideos", v.autoSyncVideos)
                    .optional("autoSyncClipboard", v.autoSyncClipboard)
                    .optional("hasSecret", v.hasSecret)
                    .finish());
    out = std::move(v);
    return ok();
}

Status json_read(const Json& j, TranslationConfig& out) {
    TranslationConfig v;
    CORVANE_TRY(RecordReader(j, "TranslationConfig")
                    .optional("enabled", v.enabled)
                    .optional("provider", v.provider)
                    .optional("endpoint", v.endpoint)
                    .optional("model", v.model)
                    .optional("targetLang", v.targetLang)
                    .optional("hasSecret", v.hasSecret)
                    .finish());
    out = std::move(v);
    return ok();
}

Status json_read(const Json& j, SplitDockConfig& out) {
    SplitDockConfig v;
    CORVANE_TRY(RecordReader(j, "SplitDockConfig")
                    .optional("edge", v.edge)
                    .optional("widthLogical", v.widthLogical)
                    .optional("reserveWorkArea", v.reserveWorkArea)
                    .optional("excludeFromCapture", v.excludeFromCapture)
                    .finish());
    out = v;
    return ok();
}

Status json_read(const Json& j, StorageLocationsConfig& out) {
    StorageLocationsConfig v;
    CORVANE_TRY(RecordReader(j, "StorageLocationsConfig")
                    .optional("imagesDir", v.imagesDir)
                    .optional("videosDir", v.videosDir)
                    .optional("clipboardDir", v.clipboardDir)
                    .finish());
    out = std::move(v);
    return ok();
}

Status json_read(const Json& j, CameraBubbleConfig& out) {
    CameraBubbleConfig v;
    CORVANE_TRY(RecordReader(j, "CameraBubbleConfig")
                    .optional("enabled", v.enabled)
                    .optional("shape", v.shape)
                    .optional("size", v.size)
                    .optional("corner", v.corner)
                    .optional("mirrored", v.mirrored)
                    .optional("excludeFromCapture", v.excludeFromCapture)
                    .optional("deviceId", v.deviceId)
                    .finish());
    out = std::move(v);
    return ok();
}

Status json_read(const Json& j, ToolStylePreset& out) {
    ToolStylePreset v;
    CORVANE_TRY(RecordReader(j, "ToolStylePreset")
                    .optional("color", v.color)
                    .optional("strokeWidth", v.strokeWidth)
                    .optional("backgroundColor", v.backgroundColor)
                    .finish());
    out = std::move(v);
    return ok();
}

Status json_read(const Json& j, LastCaptureRegion& out) {
    LastCaptureRegion v;
    CORVANE_TRY(RecordReader(j, "LastCaptureRegion")
                    .optional("displayId", v.displayId)
                    .optional("region", v.region)
                    .finish());
    out = v;
    return ok();
}

namespace {

// The first half of the record's keys; split only to keep each function readable.
void read_capture_keys(RecordReader& r, AppSettings& v) {
    r.optional("exportFormat", v.exportFormat)
        .optional("jpegQuality", v.jpegQuality)
        .optional("autoCopyAfterCapture", v.autoCopyAfterCapture)
        .optional("autoSaveToHistory", v.autoSaveToHistory)
        .optional("historyRetentionDays", v.historyRetentionDays)
        .optional("autoSaveToDownloadDir", v.autoSaveToDownloadDir)
        .optional("minimizeToTrayOnClose", v.minimizeToTrayOnClose)
        .optional("launchAtStartup", v.launchAtStartup)
        .optional("trayLeftClickAction", v.trayLeftClickAction)
        .optional("trayLeftClickExplicit", v.trayLeftClickExplicit)
        .optional("showMagnifier", v.showMagnifier)
        .optional("playShutterSound", v.playShutterSound)
        .optional("showCornerToast", v.showCornerToast)
        .optional("rightClickExitsCapture", v.rightClickExitsCapture)
        .optional("recordingMode", v.recordingMode)
        .optional("eyedropperDefaultFormat", v.eyedropperDefaultFormat)
        .optional("maxScrollHeightPx", v.maxScrollHeightPx)
        .optional("recordingFps", v.recordingFps)
        .optional("recordingWidth", v.recordingWidth)
        .optional("recordingHeight", v.recordingHeight)
        .optional("recordingSystemAudio", v.recordingSystemAudio)
        .optional("recordingMicrophone", v.recordingMicrophone)
        .optional("preferredMicDeviceId", v.preferredMicDeviceId)
        .optional("showRecordingBorder", v.showRecordingBorder)
        .optional("excludeSelfFromRecording", v.excludeSelfFromRecording)
        .optional("lastCaptureRegion", v.lastCaptureRegion)
        .optional("toolStyles", v.toolStyles)
        .optional("videoCodecPreset", v.videoCodecPreset)
        .optional("videoQualityPreset", v.videoQualityPreset)
        .optional("recordCountdownSeconds", v.recordCountdownSeconds)
        .optional("recordCountdownExplicit", v.recordCountdownExplicit)
        .optional("filenameTemplate", v.filenameTemplate)
        .optional("defaultPinOpacity", v.defaultPinOpacity);
}

void read_other_keys(RecordReader& r, AppSettings& v) {
    r.optional("defaultDelaySeconds", v.defaultDelaySeconds)
        .optional("gifFps", v.gifFps)
        .optional("gifMaxDurationSec", v.gifMaxDurationSec)
        .optional("enableSmartSnap", v.enableSmartSnap)
        .optional("themeMode", v.themeMode)
        .optional("selectedDisplayId", v.selectedDisplayId)
        .optional("onboardingCompleted", v.onboardingCompleted)
        .optional("completedCaptureCount", v.completedCaptureCount)
        .optional("ratingPromptDismissed", v.ratingPromptDismissed)
        .optional("hotkeys", v.hotkeys)
        .optional("beautifyConfig", v.beautifyConfig)
        .optional("autoIndexHistoryOcr", v.autoIndexHistoryOcr)
        .optional("imageUpload", v.imageUpload)
        .optional("clipboardHistoryEnabled", v.clipboardHistoryEnabled)
        .optional("clipboardMaxItems", v.clipboardMaxItems)
        .optional("clipboardCaptureImages", v.clipboardCaptureImages)
        .optional("clipboardAutoOcrImages", v.clipboardAutoOcrImages)
        .optional("clipboardSensitiveAutoBurnSecs", v.clipboardSensitiveAutoBurnSecs)
        .optional("clipboardIgnoredApps", v.clipboardIgnoredApps)
        .optional("hdrToneMappingEnabled", v.hdrToneMappingEnabled)
        .optional("showCrosshairGuides", v.showCrosshairGuides)
        .optional("ocrEngineMode", v.ocrEngineMode)
        .optional("ocrPreferredLanguage", v.ocrPreferredLanguage)
        .optional("ocrEnhancePreprocessing", v.ocrEnhancePreprocessing)
        .optional("translationConfig", v.translationConfig)
        .optional("splitDockConfig", v.splitDockConfig)
        .optional("storageLocations", v.storageLocations)
        .optional("autoCheckUpdates", v.autoCheckUpdates)
        .optional("skippedUpdateVersion", v.skippedUpdateVersion)
        .optional("recordingWorkflowMode", v.recordingWorkflowMode)
        .optional("recordingAutoZoom", v.recordingAutoZoom)
        .optional("cameraBubble", v.cameraBubble);
}

}  // namespace

Status json_read(const Json& j, AppSettings& out) {
    AppSettings v;
    RecordReader r(j, "AppSettings");
    // A file written before the flag existed holds no settled tray choice.
    v.trayLeftClickExplicit = r.has("trayLeftClickExplicit");
    read_capture_keys(r, v);
    read_other_keys(r, v);
    CORVANE_TRY(r.finish());
    out = std::move(v);
    return ok();
}

// ---- writers ------------------------------------------------------------------------------

Json json_write(const HotkeyBinding& v) {
    Json j = Json::object();
    j["action"] = json_write(v.action);
    j["label"] = v.label;
    j["shortcut"] = v.shortcut;
    j["enabled"] = v.enabled;
    j["conflictMessage"] = v.conflictMessage;
    return j;
}

Json json_write(const WatermarkConfig& v) {
    Json j = Json::object();
    j["enabled"] = v.enabled;
    j["text"] = v.text;
    j["opacity"] = json_write(v.opacity);
    j["position"] = v.position;
    j["fontSizePx"] = v.fontSizePx;
    return j;
}

Json json_write(const BeautifyConfig& v) {
    Json j = Json::object();
    j["enabled"] = v.enabled;
    j["presetId"] = v.presetId;
    j["paddingPx"] = v.paddingPx;
    j["cornerRadiusPx"] = v.cornerRadiusPx;
    j["shadowBlurPx"] = v.shadowBlurPx;
    j["showWindowChrome"] = v.showWindowChrome;
    j["gradientStart"] = v.gradientStart;
    j["gradientEnd"] = v.gradientEnd;
    j["angleDeg"] = json_write(v.angleDeg);
    j["aspectRatio"] = json_write(v.aspectRatio);
    j["autoEdgeGradient"] = v.autoEdgeGradient;
    j["watermark"] = json_write(v.watermark);
    return j;
}

Json json_write(const ImageUploadConfig& v) {
    Json j = Json::object();
    j["enabled"] = v.enabled;
    j["provider"] = json_write(v.provider);
    j["presetId"] = v.presetId;
    j["endpoint"] = v.endpoint;
    j["bucket"] = v.bucket;
    j["region"] = v.region;
    j["pathPrefix"] = v.pathPrefix;
    j["accessKeyOrUser"] = v.accessKeyOrUser;
    j["publicBaseUrl"] = v.publicBaseUrl;
    j["customFormField"] = v.customFormField;
    j["customResponsePath"] = v.customResponsePath;
    j["customHeaderName"] = v.customHeaderName;
    j["pathStyle"] = v.pathStyle;
    j["linkFormat"] = json_write(v.linkFormat);
    j["autoUploadOnCapture"] = v.autoUploadOnCapture;
    j["syncImages"] = v.syncImages;
    j["syncVideos"] = v.syncVideos;
    j["syncClipboard"] = v.syncClipboard;
    j["autoSyncVideos"] = v.autoSyncVideos;
    j["autoSyncClipboard"] = v.autoSyncClipboard;
    j["hasSecret"] = v.hasSecret;
    return j;
}

Json json_write(const TranslationConfig& v) {
    Json j = Json::object();
    j["enabled"] = v.enabled;
    j["provider"] = json_write(v.provider);
    j["endpoint"] = v.endpoint;
    j["model"] = v.model;
    j["targetLang"] = v.targetLang;
    j["hasSecret"] = v.hasSecret;
    return j;
}

Json json_write(const SplitDockConfig& v) {
    Json j = Json::object();
    j["edge"] = json_write(v.edge);
    j["widthLogical"] = v.widthLogical;
    j["reserveWorkArea"] = v.reserveWorkArea;
    j["excludeFromCapture"] = v.excludeFromCapture;
    return j;
}

Json json_write(const StorageLocationsConfig& v) {
    Json j = Json::object();
    j["imagesDir"] = v.imagesDir;
    j["videosDir"] = v.videosDir;
    j["clipboardDir"] = v.clipboardDir;
    return j;
}

Json json_write(const CameraBubbleConfig& v) {
    Json j = Json::object();
    j["enabled"] = v.enabled;
    j["shape"] = json_write(v.shape);
    j["size"] = json_write(v.size);
    j["corner"] = json_write(v.corner);
    j["mirrored"] = v.mirrored;
    j["excludeFromCapture"] = v.excludeFromCapture;
    if (v.deviceId) j["deviceId"] = *v.deviceId;
    return j;
}

Json json_write(const ToolStylePreset& v) {
    Json j = Json::object();
    j["color"] = v.color;
    j["strokeWidth"] = json_write(v.strokeWidth);
    if (v.backgroundColor) j["backgroundColor"] = *v.backgroundColor;
    return j;
}

Json json_write(const LastCaptureRegion& v) {
    Json j = Json::object();
    j["displayId"] = v.displayId;
    j["region"] = json_write(v.region);
    return j;
}

Json json_write(const HotkeyStatus& v) {
    Json j = Json::object();
    j["action"] = json_write(v.action);
    j["shortcut"] = v.shortcut;
    j["registered"] = v.registered;
    if (v.conflictMessage) j["conflictMessage"] = *v.conflictMessage;
    return j;
}

namespace {

void write_capture_keys(Json& j, const AppSettings& v) {
    j["exportFormat"] = json_write(v.exportFormat);
    j["jpegQuality"] = v.jpegQuality;
    j["autoCopyAfterCapture"] = v.autoCopyAfterCapture;
    j["autoSaveToHistory"] = v.autoSaveToHistory;
    j["historyRetentionDays"] = v.historyRetentionDays;
    j["autoSaveToDownloadDir"] = v.autoSaveToDownloadDir;
    j["minimizeToTrayOnClose"] = v.minimizeToTrayOnClose;
    j["launchAtStartup"] = v.launchAtStartup;
    j["trayLeftClickAction"] = json_write(v.trayLeftClickAction);
    j["trayLeftClickExplicit"] = v.trayLeftClickExplicit;
    j["showMagnifier"] = v.showMagnifier;
    j["playShutterSound"] = v.playShutterSound;
    j["showCornerToast"] = v.showCornerToast;
    j["rightClickExitsCapture"] = v.rightClickExitsCapture;
    j["recordingMode"] = json_write(v.recordingMode);
    j["eyedropperDefaultFormat"] = json_write(v.eyedropperDefaultFormat);
    j["maxScrollHeightPx"] = v.maxScrollHeightPx;
    j["recordingFps"] = v.recordingFps;
    j["recordingWidth"] = v.recordingWidth;
    j["recordingHeight"] = v.recordingHeight;
    j["recordingSystemAudio"] = v.recordingSystemAudio;
    j["recordingMicrophone"] = v.recordingMicrophone;
    if (v.preferredMicDeviceId) j["preferredMicDeviceId"] = *v.preferredMicDeviceId;
    j["showRecordingBorder"] = v.showRecordingBorder;
    j["excludeSelfFromRecording"] = v.excludeSelfFromRecording;
    if (v.lastCaptureRegion) j["lastCaptureRegion"] = json_write(*v.lastCaptureRegion);
    j["toolStyles"] = json_write(v.toolStyles);
    j["videoCodecPreset"] = json_write(v.videoCodecPreset);
    j["videoQualityPreset"] = json_write(v.videoQualityPreset);
    j["recordCountdownSeconds"] = v.recordCountdownSeconds;
    j["recordCountdownExplicit"] = v.recordCountdownExplicit;
    j["filenameTemplate"] = v.filenameTemplate;
    j["defaultPinOpacity"] = v.defaultPinOpacity;
}

void write_other_keys(Json& j, const AppSettings& v) {
    j["defaultDelaySeconds"] = v.defaultDelaySeconds;
    j["gifFps"] = v.gifFps;
    j["gifMaxDurationSec"] = v.gifMaxDurationSec;
    j["enableSmartSnap"] = v.enableSmartSnap;
    j["themeMode"] = json_write(v.themeMode);
    j["selectedDisplayId"] = v.selectedDisplayId;
    j["onboardingCompleted"] = v.onboardingCompleted;
    j["completedCaptureCount"] = v.completedCaptureCount;
    j["ratingPromptDismissed"] = v.ratingPromptDismissed;
    j["hotkeys"] = json_write(v.hotkeys);
    j["beautifyConfig"] = json_write(v.beautifyConfig);
    j["autoIndexHistoryOcr"] = v.autoIndexHistoryOcr;
    j["imageUpload"] = json_write(v.imageUpload);
    j["clipboardHistoryEnabled"] = v.clipboardHistoryEnabled;
    j["clipboardMaxItems"] = v.clipboardMaxItems;
    j["clipboardCaptureImages"] = v.clipboardCaptureImages;
    j["clipboardAutoOcrImages"] = v.clipboardAutoOcrImages;
    j["clipboardSensitiveAutoBurnSecs"] = v.clipboardSensitiveAutoBurnSecs;
    j["clipboardIgnoredApps"] = json_write(v.clipboardIgnoredApps);
    j["hdrToneMappingEnabled"] = v.hdrToneMappingEnabled;
    j["showCrosshairGuides"] = v.showCrosshairGuides;
    j["ocrEngineMode"] = json_write(v.ocrEngineMode);
    j["ocrPreferredLanguage"] = v.ocrPreferredLanguage;
    j["ocrEnhancePreprocessing"] = v.ocrEnhancePreprocessing;
    j["translationConfig"] = json_write(v.translationConfig);
    j["splitDockConfig"] = json_write(v.splitDockConfig);
    j["storageLocations"] = json_write(v.storageLocations);
    j["autoCheckUpdates"] = v.autoCheckUpdates;
    j["skippedUpdateVersion"] = v.skippedUpdateVersion;
    j["recordingWorkflowMode"] = json_write(v.recordingWorkflowMode);
    j["recordingAutoZoom"] = v.recordingAutoZoom;
    j["cameraBubble"] = json_write(v.cameraBubble);
}

}  // namespace

Json json_write(const AppSettings& v) {
    Json j = Json::object();
    write_capture_keys(j, v);
    write_other_keys(j, v);
    return j;
}

Result<AppSettings> deserialize_app_settings(std::string_view text) {
    JsonParseOptions options;
    options.max_depth = 128;
    options.is_map = [](std::string_view path) { return path == "/toolStyles"; };
    auto value = CORVANE_TRY(parse_json_strict(text, options));
    return deserialize_app_settings_value(value);
}

Result<AppSettings> deserialize_app_settings_value(const Json& value) {
    AppSettings settings;
    CORVANE_TRY(json_read(value, settings));
    return settings;
}

std::string serialize_app_settings_file(const AppSettings& settings) {
    return dump_json_pretty(json_write(settings));
}

}  // namespace corvane::app
