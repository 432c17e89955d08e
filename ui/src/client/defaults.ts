// The page's default records: the state of a view before the first answer arrives, and the
// answers of the preview build. Every function returns a fresh copy that callers may change.
import type {
  AppSettings,
  BeautifyConfig,
  CameraBubbleConfig,
  HotkeyBinding,
  ImageUploadConfig,
  SplitDockConfig,
  StorageLocationsConfig,
  StorageOverview,
  TranslationConfig,
} from "./types";

export const PAGE_VERSION = "1.10.3";
export const PRIVACY_CONSENT_VERSION = "2.0.0";
export const DEFAULT_PIN_GROUP_ID = "default";
export const DEFAULT_FILENAME_TEMPLATE = "Corvane_{type}_{yyyyMMdd}_{HHmmss}";
export const DEFAULT_MAX_SCROLL_HEIGHT_PX = 16000;
export const MAKER_ORIGIN = "https://corvane.com";
export const PRODUCT_PAGE_URL = `${MAKER_ORIGIN}/`;
export const OCR_PACK_MANIFEST_URL = `${MAKER_ORIGIN}/downloads/corvane-ocr/manifest.json`;
export const PLATFORM_PACK_KEY = "linux-x64";

const HOTKEYS: ReadonlyArray<readonly [string, string, string]> = [
  ["capture", "区域截图", "F1"],
  ["delay_capture", "延时截图", "CommandOrControl+F1"],
  ["repeat_last_capture", "重复上次选区", "CommandOrControl+Alt+R"],
  ["pin_clipboard", "剪贴板贴图", "F3"],
  ["toggle_all_pins", "隐藏/显示全部贴图", "Shift+F3"],
  ["toggle_split_dock", "侧边分屏停靠栏", "CommandOrControl+Shift+D"],
  ["clipboard_history", "剪贴板历史", "CommandOrControl+Shift+V"],
  ["paste_stack_next", "队列粘贴下一条", "CommandOrControl+Alt+V"],
  ["toggle_teleprompter", "录屏隐形提词器", "CommandOrControl+Shift+P"],
  ["scroll_capture", "滚动长截图", "CommandOrControl+Shift+L"],
  ["ocr_capture", "离线 OCR 识字", "CommandOrControl+Shift+O"],
  ["record_screen", "全屏录屏（开始/停止）", "CommandOrControl+Shift+R"],
  ["record_region", "区域录屏", "Alt+Shift+R"],
  ["recording_marker", "录屏实时打点标记", "CommandOrControl+Shift+M"],
  ["gif_capture", "区域 GIF 动图", "CommandOrControl+Shift+G"],
  ["toggle_click_through", "解除贴图鼠标穿透", "CommandOrControl+Shift+T"],
  ["color_picker", "屏幕取色器", "CommandOrControl+Shift+C"],
  ["qr_scan", "离线屏幕扫码", "CommandOrControl+Shift+Q"],
];

export function defaultHotkeys(): HotkeyBinding[] {
  return HOTKEYS.map(([action, label, shortcut]) => ({ action, label, shortcut, enabled: true, conflictMessage: "" }));
}

export function defaultClipboardIgnoredApps(): string[] {
  return ["1password", "bitwarden", "keepass", "keepassxc", "enpass", "lastpass", "dashlane", "keychain access", "钥匙串访问"];
}

export function defaultCameraBubbleConfig(): CameraBubbleConfig {
  return { enabled: false, shape: "circle", size: "medium", corner: "bottom_left", mirrored: true, excludeFromCapture: false, deviceId: null };
}

export function defaultTranslationConfig(): TranslationConfig {
  return { enabled: false, provider: "none", endpoint: "http://127.0.0.1:11434/v1", model: "qwen2.5:7b", targetLang: "zh-CN", hasSecret: false };
}

export function defaultSplitDockConfig(): SplitDockConfig {
  return { edge: "right", widthLogical: 380, reserveWorkArea: true, excludeFromCapture: true };
}

export function defaultSplitDockState() {
  const zero = () => ({ x: 0, y: 0, width: 0, height: 0 });
  return {
    open: false,
    collapsed: false,
    edge: "right",
    widthLogical: 380,
    reserveWorkArea: true,
    workAreaReservedActive: false,
    excludeFromCapture: true,
    displayId: 0,
    dockRect: zero(),
    remainingWorkRect: zero(),
    items: [] as unknown[],
  };
}

export function defaultStorageLocations(): StorageLocationsConfig {
  return { imagesDir: "", videosDir: "", clipboardDir: "" };
}

export function emptyStorageOverview(): StorageOverview {
  return {
    exeSiblingRoot: "",
    isExeSiblingWritable: true,
    appDataDir: "",
    effectiveImagesDir: "",
    effectiveVideosDir: "",
    effectiveClipboardDir: "",
    imagesUsingCustom: false,
    videosUsingCustom: false,
    clipboardUsingCustom: false,
    imagesBytes: 0,
    imagesCount: 0,
    videosBytes: 0,
    videosCount: 0,
    clipboardBytes: 0,
    clipboardCount: 0,
    detectedTargets: [],
  };
}

export function defaultImageUploadConfig(): ImageUploadConfig {
  return {
    enabled: false,
    provider: "none",
    presetId: "",
    endpoint: "",
    bucket: "",
    region: "auto",
    pathPrefix: "corvane",
    accessKeyOrUser: "",
    publicBaseUrl: "",
    customFormField: "file",
    customResponsePath: "data.url",
    customHeaderName: "",
    pathStyle: true,
    linkFormat: "markdown",
    autoUploadOnCapture: false,
    syncImages: true,
    syncVideos: false,
    syncClipboard: false,
    autoSyncVideos: false,
    autoSyncClipboard: false,
    hasSecret: false,
  };
}

export function defaultBeautifyConfig(): BeautifyConfig {
  return {
    enabled: false,
    presetId: "glacier_blue",
    paddingPx: 48,
    cornerRadiusPx: 14,
    shadowBlurPx: 28,
    showWindowChrome: true,
    gradientStart: "#38BDF8",
    gradientEnd: "#2563EB",
    angleDeg: 135,
    aspectRatio: "auto",
    autoEdgeGradient: false,
    watermark: { enabled: false, text: "珂梵 Corvane · 内部参考", opacity: 0.28, position: "bottom_right", fontSizePx: 18 },
  };
}

export function defaultOcrEngineStatus() {
  return {
    activeMode: "auto",
    nativeAvailable: true,
    nativeEngineLabel: "系统原生离线 OCR（0-MB 增强版）",
    nativeLanguages: [
      { code: "auto", label: "自动（简体中文 + 英文）" },
      { code: "zh-Hans", label: "简体中文" },
      { code: "en-US", label: "English (US)" },
    ],
    preferredLanguage: "auto",
    enhancePreprocessing: true,
    ppocrInstalled: false,
    ppocrVersion: "",
    ppocrModelDir: "",
    ppocrDiskBytes: 0,
    ppocrPackSizeLabel: "22.9 MB",
    ppocrManifestUrl: OCR_PACK_MANIFEST_URL,
    platformPackKey: PLATFORM_PACK_KEY,
  };
}

export function signedOutProfile() {
  return { loggedIn: false, sub: "", name: "", email: "", role: "", expiresAt: 0 };
}

export function defaultClipboardStatus() {
  return { enabled: true, paused: false, totalItems: 0, pinnedItems: 0, maxItems: 200, queueMode: false, queueLength: 0, autoBurnSeconds: 300 };
}

export function defaultAppSettings(): AppSettings {
  return {
    exportFormat: "png",
    jpegQuality: 92,
    autoCopyAfterCapture: true,
    autoSaveToHistory: true,
    historyRetentionDays: 0,
    autoSaveToDownloadDir: false,
    minimizeToTrayOnClose: true,
    launchAtStartup: false,
    trayLeftClickAction: "show_main",
    trayLeftClickExplicit: true,
    showMagnifier: true,
    playShutterSound: true,
    showCornerToast: true,
    rightClickExitsCapture: true,
    recordingMode: "fullscreen",
    eyedropperDefaultFormat: "hex",
    maxScrollHeightPx: DEFAULT_MAX_SCROLL_HEIGHT_PX,
    recordingFps: 30,
    recordingWidth: 1920,
    recordingHeight: 1080,
    recordingSystemAudio: true,
    recordingMicrophone: false,
    preferredMicDeviceId: null,
    showRecordingBorder: true,
    excludeSelfFromRecording: true,
    lastCaptureRegion: null,
    toolStyles: {},
    videoCodecPreset: "h264_mp4",
    videoQualityPreset: "1080p",
    recordCountdownSeconds: 0,
    recordCountdownExplicit: true,
    filenameTemplate: DEFAULT_FILENAME_TEMPLATE,
    defaultPinOpacity: 1,
    defaultDelaySeconds: 3,
    gifFps: 10,
    gifMaxDurationSec: 20,
    enableSmartSnap: true,
    themeMode: "system",
    selectedDisplayId: -1,
    onboardingCompleted: false,
    completedCaptureCount: 0,
    ratingPromptDismissed: false,
    hotkeys: defaultHotkeys(),
    beautifyConfig: defaultBeautifyConfig(),
    autoIndexHistoryOcr: true,
    imageUpload: defaultImageUploadConfig(),
    clipboardHistoryEnabled: true,
    clipboardMaxItems: 200,
    clipboardCaptureImages: true,
    clipboardAutoOcrImages: true,
    clipboardSensitiveAutoBurnSecs: 300,
    clipboardIgnoredApps: defaultClipboardIgnoredApps(),
    hdrToneMappingEnabled: false,
    showCrosshairGuides: true,
    ocrEngineMode: "auto",
    ocrPreferredLanguage: "auto",
    ocrEnhancePreprocessing: true,
    translationConfig: defaultTranslationConfig(),
    splitDockConfig: defaultSplitDockConfig(),
    storageLocations: defaultStorageLocations(),
    autoCheckUpdates: true,
    skippedUpdateVersion: "",
    recordingWorkflowMode: "studio",
    recordingAutoZoom: true,
    cameraBubble: defaultCameraBubbleConfig(),
  };
}
