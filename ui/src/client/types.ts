// Records exchanged with the native core, in their JSON form (camelCase keys, snake_case values).

export type ThemeMode = "system" | "light" | "dark";

export interface HotkeyBinding {
  action: string;
  label: string;
  shortcut: string;
  enabled: boolean;
  conflictMessage: string;
}

export interface HotkeyStatus {
  action: string;
  shortcut: string;
  registered: boolean;
  [key: string]: unknown;
}

export interface WatermarkConfig {
  enabled: boolean;
  text: string;
  opacity: number;
  position: string;
  fontSizePx: number;
}

export interface BeautifyConfig {
  enabled: boolean;
  presetId: string;
  paddingPx: number;
  cornerRadiusPx: number;
  shadowBlurPx: number;
  showWindowChrome: boolean;
  gradientStart: string;
  gradientEnd: string;
  angleDeg: number;
  aspectRatio: string;
  autoEdgeGradient: boolean;
  watermark: WatermarkConfig;
}

export interface ImageUploadConfig {
  enabled: boolean;
  provider: string;
  presetId: string;
  endpoint: string;
  bucket: string;
  region: string;
  pathPrefix: string;
  accessKeyOrUser: string;
  publicBaseUrl: string;
  customFormField: string;
  customResponsePath: string;
  customHeaderName: string;
  pathStyle: boolean;
  linkFormat: string;
  autoUploadOnCapture: boolean;
  syncImages: boolean;
  syncVideos: boolean;
  syncClipboard: boolean;
  autoSyncVideos: boolean;
  autoSyncClipboard: boolean;
  hasSecret: boolean;
}

export interface TranslationConfig {
  enabled: boolean;
  provider: string;
  endpoint: string;
  model: string;
  targetLang: string;
  hasSecret: boolean;
}

export interface SplitDockConfig {
  edge: string;
  widthLogical: number;
  reserveWorkArea: boolean;
  excludeFromCapture: boolean;
}

export interface StorageLocationsConfig {
  imagesDir: string;
  videosDir: string;
  clipboardDir: string;
}

export interface CameraBubbleConfig {
  enabled: boolean;
  shape: string;
  size: string;
  corner: string;
  mirrored: boolean;
  excludeFromCapture: boolean;
  deviceId: string | null;
}

export interface RectArea {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface AppSettings {
  exportFormat: string;
  jpegQuality: number;
  autoCopyAfterCapture: boolean;
  autoSaveToHistory: boolean;
  historyRetentionDays: number;
  autoSaveToDownloadDir: boolean;
  minimizeToTrayOnClose: boolean;
  launchAtStartup: boolean;
  trayLeftClickAction: string;
  trayLeftClickExplicit: boolean;
  showMagnifier: boolean;
  playShutterSound: boolean;
  showCornerToast: boolean;
  rightClickExitsCapture: boolean;
  recordingMode: string;
  eyedropperDefaultFormat: string;
  maxScrollHeightPx: number;
  recordingFps: number;
  recordingWidth: number;
  recordingHeight: number;
  recordingSystemAudio: boolean;
  recordingMicrophone: boolean;
  preferredMicDeviceId: string | null;
  showRecordingBorder: boolean;
  excludeSelfFromRecording: boolean;
  lastCaptureRegion: { displayId: number; region: RectArea } | null;
  toolStyles: Record<string, { color: string; strokeWidth: number; backgroundColor?: string | null }>;
  videoCodecPreset: string;
  videoQualityPreset: string;
  recordCountdownSeconds: number;
  recordCountdownExplicit: boolean;
  filenameTemplate: string;
  defaultPinOpacity: number;
  defaultDelaySeconds: number;
  gifFps: number;
  gifMaxDurationSec: number;
  enableSmartSnap: boolean;
  themeMode: ThemeMode | string;
  selectedDisplayId: number;
  onboardingCompleted: boolean;
  completedCaptureCount: number;
  ratingPromptDismissed: boolean;
  hotkeys: HotkeyBinding[];
  beautifyConfig: BeautifyConfig;
  autoIndexHistoryOcr: boolean;
  imageUpload: ImageUploadConfig;
  clipboardHistoryEnabled: boolean;
  clipboardMaxItems: number;
  clipboardCaptureImages: boolean;
  clipboardAutoOcrImages: boolean;
  clipboardSensitiveAutoBurnSecs: number;
  clipboardIgnoredApps: string[];
  hdrToneMappingEnabled: boolean;
  showCrosshairGuides: boolean;
  ocrEngineMode: string;
  ocrPreferredLanguage: string;
  ocrEnhancePreprocessing: boolean;
  translationConfig: TranslationConfig;
  splitDockConfig: SplitDockConfig;
  storageLocations: StorageLocationsConfig;
  autoCheckUpdates: boolean;
  skippedUpdateVersion: string;
  recordingWorkflowMode: string;
  recordingAutoZoom: boolean;
  cameraBubble: CameraBubbleConfig;
}

export interface PrivacyConsentState {
  accepted: boolean;
  version: string;
  acceptedAt: number;
}

export interface PlatformPermissions {
  screenCaptureGranted: boolean;
  accessibilityGranted: boolean;
  nativeOcrAvailable: boolean;
  platformName: string;
}

export interface UpdateCheckResult {
  currentVersion: string;
  latestVersion: string;
  hasUpdate: boolean;
  releaseUrl: string;
  notes: string;
  checkedAt: number;
  assetUrl?: string;
  assetName?: string;
  assetSize?: number;
}

export interface StorageOverview {
  exeSiblingRoot: string;
  isExeSiblingWritable: boolean;
  appDataDir: string;
  effectiveImagesDir: string;
  effectiveVideosDir: string;
  effectiveClipboardDir: string;
  imagesUsingCustom: boolean;
  videosUsingCustom: boolean;
  clipboardUsingCustom: boolean;
  imagesBytes: number;
  imagesCount: number;
  videosBytes: number;
  videosCount: number;
  clipboardBytes: number;
  clipboardCount: number;
  detectedTargets: unknown[];
}

export interface DisplayInfo {
  displayId: number;
  name: string;
  x: number;
  y: number;
  widthPx: number;
  heightPx: number;
  scaleFactor: number;
  isDefault: boolean;
}
